# Sourced by the Windows tests that are scripts: their result written as GoogleTest writes its own report,
# for the stage's count. The sourcing script sets `report` (the report's path), `suite` and `case` (the
# names it reports) first. Exit status 77: skipped, with the reason.

write_report() { # result message
    local result=$1 message=$2 failures=0
    [[ $result == failed ]] && failures=1
    message=${message//&/\&amp;}
    message=${message//\"/\&quot;}
    message=${message//</\&lt;}
    {
        echo '<?xml version="1.0" encoding="UTF-8"?>'
        echo "<testsuites tests=\"1\" failures=\"$failures\" name=\"AllTests\">"
        echo "  <testsuite name=\"$suite\" tests=\"1\" failures=\"$failures\">"
        case $result in
            passed) echo "    <testcase name=\"$case\" result=\"completed\" classname=\"$suite\"/>" ;;
            skipped)
                echo "    <testcase name=\"$case\" result=\"skipped\" classname=\"$suite\">"
                echo "      <skipped message=\"$message\"/>"
                echo '    </testcase>'
                ;;
            failed)
                echo "    <testcase name=\"$case\" result=\"completed\" classname=\"$suite\">"
                echo "      <failure message=\"$message\"/>"
                echo '    </testcase>'
                ;;
        esac
        echo '  </testsuite>'
        echo '</testsuites>'
    } >"$report"
}
skip() {
    echo "skipped: $*"
    write_report skipped "$*"
    exit 77
}
fail() {
    echo "FAILED: $*"
    write_report failed "$*"
    exit 1
}
