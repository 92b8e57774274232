// The CSV, JSON lines and JUnit XML of the record's runs.
#include "record/RecordExport.h"

#include "common/Utf8.h"

#include <cstdio>

namespace RecordQuery {

namespace {

// Calls `text(piece)` for each run of well-formed UTF-8 and `bad(byte)` for each byte that is none.
template <typename Text, typename Bad> void ForUtf8(std::string_view bytes, Text text, Bad bad) {
    // Walks the bytes once: an ASCII byte passes as a piece of one byte, and a byte above 0x7F is
    // handed to Utf8Sequence for the length of the character it starts. A length of 0 reports only
    // that one byte as bad, and the walk resumes at the next byte, so a broken sequence costs one
    // byte and not the rest of the text.
    for (std::size_t at = 0; at < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        std::size_t length = 1;
        char32_t code = 0;
        if (byte > 0x7F && (length = Utf8Sequence(bytes.substr(at), code)) == 0) {
            bad(byte);
            ++at;
            continue;
        }
        // Each call gets one character, so callers can choose an escape by looking at piece[0]
        // alone.
        text(bytes.substr(at, length));
        at += length;
    }
}

std::string Hex(const char* format, unsigned value) {
    char text[12];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Whole milliseconds as seconds with three decimals: 1234 ms gives "1.234", 0 gives "0.000".
std::string Seconds(std::chrono::milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

} // namespace

// The machine column goes last, so the record's own columns keep their order and positions.
std::string CsvHeader() {
    return RunRecord::Header() + ",machine";
}

std::string CsvLine(const Entry& entry) {
    // The machine passes through the record's own OutsideText and CsvField, so the added field is
    // written the way the record writes its text fields.
    return RunRecord::Line(entry.Row) + "," + RunRecord::CsvField(RunRecord::OutsideText(entry.Machine));
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    ForUtf8(
        text,
        [&](std::string_view piece) {
            // For a character of several bytes, piece[0] is above 0x7F, so only ASCII characters
            // reach the escapes below, and every other character is copied whole.
            const auto byte = static_cast<unsigned char>(piece[0]);
            if (byte == '"' || byte == '\\') {
                out += '\\';
                out += piece[0];
            } else if (byte < 0x20 || byte == 0x7F) {
                out += Hex("\\u%04x", byte);
            } else {
                out += piece;
            }
        },
        [&](unsigned char byte) { out += Hex("\\\\x%02X", byte); });
    return out + "\"";
}

std::string JsonLine(const Entry& entry) {
    const RunRecord::Row& row = entry.Row;
    // Size, hash, page count and record size are written as null when the row has no file path,
    // whatever numbers the row holds.
    const bool file = !row.FilePath.empty();
    const auto number = [](auto value) { return std::to_string(value); };
    const auto text = [](const std::string& value) {
        // Empty text becomes null rather than "", so an empty value and a missing one look the
        // same in the output.
        return value.empty() ? std::string("null") : JsonString(value);
    };
    std::string line = "{\"start\":" + JsonString(RunRecord::LocalTimeText(row.Start));
    line += ",\"duration_s\":" + Seconds(row.Duration);
    line += ",\"program_version\":" + text(row.ProgramVersion);
    line += ",\"file\":" + text(row.FilePath);
    line += ",\"file_size\":" + (file ? number(row.FileSize) : "null");
    line += ",\"file_sha256\":" + (file ? text(row.FileSha256) : "null");
    line += ",\"page_count\":" + (file ? number(row.PageCount) : "null");
    line += ",\"record_size\":" + (file ? number(row.PageRecordSize) : "null");
    line += ",\"port\":" + text(row.Port);
    line += ",\"port_description\":" + text(row.PortDescription);
    line += ",\"port_serial_number\":" + text(row.PortSerialNumber);
    // The two version fields come from the instrument's answer and are null for a run with no
    // instrument.
    line += ",\"hardware_version\":" +
            (row.Instrument ? JsonString(RunRecord::HardwareText(*row.Instrument)) : "null");
    line += ",\"software_version\":" +
            (row.Instrument ? JsonString(RunRecord::SoftwareText(*row.Instrument)) : "null");
    // Both checks are written as "off" or "on" for every run, never as null.
    line += std::string(",\"hardware_check\":\"") + (row.HardwareCheckOff ? "off" : "on") + "\"";
    line += std::string(",\"software_check\":\"") + (row.SoftwareCheckOff ? "off" : "on") + "\"";
    line += ",\"pages_served\":" + number(row.PagesServed);
    line += ",\"repeated_requests\":" + number(row.RepeatedRequests);
    line += ",\"last_page_done\":" + (row.LastPageDone ? number(*row.LastPageDone) : "null");
    line += ",\"outcome\":" + JsonString(RunRecord::OutcomeName(row.Outcome));
    line += ",\"cause\":" + text(RunRecord::CauseText(row));
    line += ",\"trace_file\":" + text(row.TraceFile);
    line += ",\"slot\":" + text(row.Slot);
    line += ",\"station_run\":" + text(row.StationRun);
    line += ",\"run_id\":" + text(row.RunId);
    line += ",\"machine\":" + text(entry.Machine);
    return line + "}";
}

std::string XmlText(std::string_view text) {
    std::string out;
    ForUtf8(
        text,
        [&](std::string_view piece) {
            // The five characters XML reserves become entities, so the result can stand inside the
            // double-quoted attributes that JUnitCase writes.
            switch (piece[0]) {
            case '&':
                out += "&amp;";
                return;
            case '<':
                out += "&lt;";
                return;
            case '>':
                out += "&gt;";
                return;
            case '"':
                out += "&quot;";
                return;
            case '\'':
                out += "&apos;";
                return;
            default:
                break;
            }
            const auto byte = static_cast<unsigned char>(piece[0]);
            if (byte < 0x20 || byte == 0x7F) {
                // A control byte, tab and newline included, is written as the text \xNN: a tab
                // gives \x09 and a newline gives \x0A.
                out += Hex("\\x%02X", byte);
            } else {
                out += piece;
            }
        },
        [&](unsigned char byte) { out += Hex("\\x%02X", byte); });
    return out;
}

void JUnitTotals::Add(const Entry& entry) {
    // Tests is increased after the test, so First takes the start of the first entry added, in the
    // order the source hands them over, and not necessarily the earliest start.
    if (Tests++ == 0) {
        First = entry.Row.Start;
    }
    // Only Incomplete counts as a failure; both complete outcomes, software check off included,
    // pass.
    Failures += entry.Row.Outcome == UpdateRules::Outcome::Incomplete ? 1 : 0;
    Time += entry.Row.Duration;
}

std::string JUnitHead(const JUnitTotals& totals) {
    const std::string counts = "tests=\"" + std::to_string(totals.Tests) + "\" failures=\"" +
                               std::to_string(totals.Failures) + "\" errors=\"0\" skipped=\"0\" time=\"" +
                               Seconds(totals.Time) + "\"";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites name=\"pagewright-record\" " + counts + ">\n";
    xml += "  <testsuite name=\"pagewright runs\" " + counts;
    if (totals.Tests > 0) {
        // With no tests, First was never set, so the timestamp is left out rather than written
        // from a default time point.
        xml += " timestamp=\"" + XmlText(RunRecord::LocalTimeText(totals.First)) + "\"";
    }
    return xml + ">\n";
}

std::string JUnitCase(const Entry& entry) {
    const RunRecord::Row& row = entry.Row;
    // A run without a file is put under "no file", so the classname never ends in a bare dot after
    // the machine.
    const std::string file = row.FilePath.empty() ? "no file" : FileNameOf(row);
    std::string xml = "    <testcase classname=\"" + XmlText(entry.Machine + "." + file) + "\" name=\"" +
                      XmlText(PlaceOf(row) + " " + RunRecord::LocalTimeText(row.Start) + " " + row.RunId) +
                      "\" time=\"" + Seconds(row.Duration) + "\">\n";
    if (row.Outcome == UpdateRules::Outcome::Incomplete) {
        const std::string cause = RunRecord::CauseText(row);
        // The cause appears twice: briefly in the message attribute, and in the body with the
        // pages served and the last page done ("none" when no page was done).
        xml += "      <failure type=\"incomplete\" message=\"" + XmlText("incomplete: " + cause) + "\">" +
               XmlText("pages served " + std::to_string(row.PagesServed) + ", last page done " +
                       (row.LastPageDone ? std::to_string(*row.LastPageDone) : std::string("none")) +
                       ", cause " + cause) +
               "</failure>\n";
    }
    // Each case repeats the CSV header and the run's CSV line, so the report alone shows the whole
    // record row; both pass through XmlText because CSV text may hold quotes or ampersands.
    xml += "      <system-out>" + XmlText(CsvHeader()) + "\n" + XmlText(CsvLine(entry)) + "</system-out>\n";
    return xml + "    </testcase>\n";
}

std::string JUnitTail() {
    return "  </testsuite>\n</testsuites>\n";
}

// Two passes over the entries, because the head needs the totals before any case is written.
std::string JUnitDocument(const std::vector<Entry>& entries) {
    JUnitTotals totals;
    for (const Entry& entry : entries) {
        totals.Add(entry);
    }
    std::string xml = JUnitHead(totals);
    for (const Entry& entry : entries) {
        xml += JUnitCase(entry);
    }
    return xml + JUnitTail();
}

} // namespace RecordQuery
