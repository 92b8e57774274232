// The run record read back: every row a line was written from comes back as it was, and a line that is
// no run's line is reported by its number and passed over.
#include "run/RecordReader.h"
#include "support/TimeZone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using RunRecord::Cause;
using RunRecord::Row;
using UpdateRules::Outcome;

// 2026-12-12 14:05:09 UTC: the record holds whole seconds.
const auto kStart = std::chrono::system_clock::time_point(1'797'084'309s);

Row Station(Row row) {
    row.Slot = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
    row.StationRun = "20261213T091502-cf2c";
    return row;
}

Row Complete() {
    Row row;
    row.Start = kStart;
    row.Duration = 12'345ms;
    row.ProgramVersion = "0.1.0";
    row.FilePath = "/srv/fw/rvk.fwu";
    row.FileSize = 4378;
    row.FileSha256 = std::string(64, 'a');
    row.PageCount = 16;
    row.PageRecordSize = 72;
    row.Port = "/dev/ttyUSB0";
    row.PortDescription = "FT232R USB UART";
    row.PortSerialNumber = "A10K3XYZ";
    row.Instrument = RunRecord::InstrumentVersions{2, 1000, 5, 0x1A05};
    row.PagesServed = 16;
    row.RepeatedRequests = 1;
    row.LastPageDone = 15;
    row.Outcome = Outcome::Complete;
    row.RunId = "3f2b9c1e-8d4a-4e5f-9b0c-2a7d6e1f4c38";
    return row;
}

// Every text that comes from outside the program, at once.
Row Named(const std::string& name) {
    Row row = Complete();
    row.FilePath = row.Port = row.PortDescription = row.PortSerialNumber = row.TraceFile = row.Slot = name;
    row.ProgramVersion = row.StationRun = name;
    return row;
}

struct RoundTripCase {
    const char* Name;
    Row Written;
};

const RoundTripCase kRoundTrips[] = {
    {"CompleteRun", Complete()},
    {"StationRun", Station(Complete())},
    {"NoFileNoRequest",
     [] {
         Row row;
         row.Start = kStart;
         row.Port = "/run/user/0/serialcomm/rvk";
         row.PortDescription = "virtual port -> /dev/pts/4";
         row.HardwareCheckOff = true;
         row.Causes = {Cause::Stop};
         return row;
     }()},
    {"LoadingModeSoftwareOff",
     [] {
         Row row = Complete();
         row.Instrument = RunRecord::InstrumentVersions{255, 0, 0, 0xFFFF};
         row.Outcome = Outcome::CompleteSoftwareOff;
         row.SoftwareCheckOff = true;
         return row;
     }()},
    {"EveryCause",
     [] {
         Row row = Station(Complete());
         row.Outcome = Outcome::Incomplete;
         row.LastPageDone.reset();
         row.Causes = {Cause::PortLost,        Cause::Stop,
                       Cause::HardwareRefused, Cause::HardwareSwitchedOff,
                       Cause::SoftwareRefused, Cause::SoftwareSwitchedOff,
                       Cause::IncorrectPage,   Cause::Defective,
                       Cause::WindowClosed,    Cause::Stopped,
                       Cause::Silent};
         row.IncorrectPageNumber = 4095;
         return row;
     }()},
    {"LargestNumbers",
     [] {
         Row row = Complete();
         row.Duration = 86'400'000'001ms;
         row.FileSize = std::numeric_limits<std::uint64_t>::max();
         row.PageCount = 65535;
         row.PageRecordSize = std::numeric_limits<std::uint32_t>::max();
         row.Instrument = RunRecord::InstrumentVersions{254, 65535, 255, 0xFFFF};
         row.PagesServed = 4096;
         row.RepeatedRequests = 1'000'000;
         row.LastPageDone = 65535;
         return row;
     }()},
    {"Accents", Named("/home/técnico/Prüfplatz/ñandú.fwu")},
    {"OtherScripts", Named("/srv/検査台/Прошивка/עדכון/固件.fwu")},
    {"CommasAndQuotes", Named("a,b \"c\", \"\"d")},
    {"LineBreaksAndControls", Named("a\nb\r\n\tc\x7F\x01")},
    {"NotUtf8", Named("caf\xE9 \xFF\xC3")},
    {"FormulaLike", Named("=HYPERLINK(\"x\")")},
    {"QuotedFormulaLike", Named("'=1")},
    {"QuoteThenText", Named("'fw")},
    {"EscapeLookalike", Named("C:\\x41\\fw\\x0A.fwu \\xZZ \\x4")},
    {"EmptyTexts",
     [] {
         Row row = Named("");
         row.FilePath = "fw.fwu"; // a run without a file leaves the file's columns empty
         return row;
     }()},
};

void PrintTo(const RoundTripCase& c, std::ostream* out) {
    *out << c.Name;
}

class RecordRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Read back in time zones east and west of UTC, with half hours: the instant is the one written.
TEST_P(RecordRoundTrip, GivesBackTheRowItWasWrittenFrom) {
    for (const char* zone : {"UTC0", "NPT-5:45", "NST3:30NDT,M3.2.0,M11.1.0"}) {
        SCOPED_TRACE(zone);
        const TimeZone timeZone(zone);
        const std::string line = RunRecord::Line(GetParam().Written);
        Row read;
        std::string reason;
        ASSERT_TRUE(RunRecord::ParseLine(line, read, reason)) << reason << "\n" << line;
        EXPECT_TRUE(read == GetParam().Written) << line << "\n" << RunRecord::Line(read);
        EXPECT_EQ(RunRecord::Line(read), line);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const testing::TestParamInfo<RoundTripCase>& c) {
                             return std::string(c.param.Name);
                         });

struct BadLineCase {
    const char* Name;
    std::string Line;
    std::string Reason; // a part of the reason given
};

// The complete run's line with one column replaced.
std::string With(std::size_t column, const std::string& field) {
    const TimeZone utc("UTC0");
    std::vector<std::string> fields;
    std::string ignored;
    RunRecord::SplitFields(RunRecord::Line(Complete()), fields, ignored);
    fields.at(column) = field;
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        line += (i == 0 ? "" : ",") + fields[i];
    }
    return line;
}

const BadLineCase kBadLines[] = {
    {"Empty", "", "columns"},
    {"TooFewColumns", "2026-12-12T14:05:09+00:00,1.000", "2 columns where the header has 24"},
    {"TooManyColumns", With(23, "a,b"), "25 columns"},
    {"QuoteNeverClosed", With(3, "\"/srv/fw,x"), "never closed"},
    {"TextAfterQuote", With(3, "\"a\"b"), "closing quote"},
    {"StartNotATime", With(0, "yesterday"), "column start (\"yesterday\")"},
    {"StartNoOffset", With(0, "2026-12-12T14:05:09"), "column start"},
    {"StartNoSuchDay", With(0, "2026-02-30T14:05:09+00:00"), "column start"},
    // Past the system clock's last year: never read as an earlier year.
    {"StartBeyondTheClock", With(0, "4052-12-12T14:05:09+00:00"), "column start"},
    {"DurationNotSeconds", With(1, "12"), "column duration_s"},
    {"DurationNegative", With(1, "-1.000"), "column duration_s"},
    {"FileSizeSigned", With(4, "+4378"), "column file_size"},
    {"FileSizeTooLarge", With(4, "18446744073709551616"), "column file_size"},
    {"PageCountOver16Bits", With(6, "65536"), "column page_count"},
    {"HardwareVersionShort", With(11, "2.1000"), "column hardware_version"},
    {"HardwareMajorOfLoadingMode", With(11, "255.0.0"), "column hardware_version"},
    {"SoftwareDigitOver15", With(12, "1.16.0.5"), "column hardware_version"},
    {"CheckNeitherOnNorOff", With(13, "yes"), "column hardware_check (\"yes\") is not on or off"},
    {"PagesServedWord", With(15, "all"), "column pages_served"},
    {"OutcomeUnknown", With(18, "done"), "column outcome (\"done\")"},
    {"CauseUnknown", With(19, "Stop; gremlins"), "column cause"},
    {"CauseTwice", With(19, "Stop; Stop"), "column cause"},
    {"CauseTrailingSeparator", With(19, "Stop; "), "column cause"},
    {"ControlBytesShownEscaped", With(18, "a\\x0Ab"), "(\"a\\x0Ab\")"},
};

void PrintTo(const BadLineCase& c, std::ostream* out) {
    *out << c.Name;
}

class RecordBadLine : public testing::TestWithParam<BadLineCase> {};

// A line no version wrote, between two good ones: it is reported by its number with the column and the
// value, and the lines around it are read.
TEST_P(RecordBadLine, IsReportedByNumberAndPassedOver) {
    const TimeZone utc("UTC0");
    const std::string good = RunRecord::Line(Complete());
    const std::string text = RunRecord::Header() + "\n" + good + "\n" + GetParam().Line + "\n" + good + "\n";
    std::vector<RunRecord::BadLine> bad;
    const auto rows = RunRecord::ReadRows(text, bad);
    EXPECT_EQ(rows.size(), 2u);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].Number, 3u);
    EXPECT_NE(bad[0].Reason.find(GetParam().Reason), std::string::npos) << bad[0].Reason;
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordBadLine, testing::ValuesIn(kBadLines),
                         [](const testing::TestParamInfo<BadLineCase>& c) {
                             return std::string(c.param.Name);
                         });

// Records as other versions and other programs leave them: an earlier version's header (its lines lack
// the later columns), a later version's (more columns, ignored), line breaks of a spreadsheet saved on
// Windows, no final line break, and a first line that is no header.
TEST(RecordReader, ReadsEveryVersionsHeaderAndLineEnds) {
    const TimeZone utc("UTC0");
    const std::string header = RunRecord::Header();
    const std::string line = RunRecord::Line(Station(Complete()));
    // A run of an earlier version: no station, no identifier; its line ends with those columns empty.
    Row earlier = Complete();
    earlier.RunId.clear();
    const std::string earlierLine = RunRecord::Line(earlier);
    ASSERT_EQ(earlierLine.substr(earlierLine.size() - 4), ",,,,");

    struct Case {
        const char* Name;
        std::string Text;
        std::vector<Row> Rows;
        std::vector<std::size_t> BadLines;
    };
    const Case cases[] = {
        {"WithoutRunId",
         header.substr(0, header.rfind(",run_id")) + "\r\n" + earlierLine.substr(0, earlierLine.size() - 1) +
             "\r\n",
         {earlier},
         {}},
        {"BeforeStation",
         header.substr(0, header.find(",slot")) + "\n" + earlierLine.substr(0, earlierLine.size() - 3),
         {earlier},
         {}},
        {"LaterVersion", header + ",later_column\n" + line + ",later value\n", {Station(Complete())}, {}},
        {"NoHeader", line + "\n" + line + "\n", {Station(Complete()), Station(Complete())}, {}},
        {"OtherFilesHeader", "name,when\n" + line + "\n", {Station(Complete())}, {1}},
        {"EmptyLines", header + "\n\n" + line + "\n\n", {Station(Complete())}, {2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<RunRecord::BadLine> bad;
        const auto rows = RunRecord::ReadRows(c.Text, bad);
        std::vector<std::size_t> numbers;
        for (const auto& b : bad) {
            numbers.push_back(b.Number);
        }
        EXPECT_EQ(numbers, c.BadLines) << (bad.empty() ? "" : bad[0].Reason);
        EXPECT_TRUE(rows == c.Rows) << rows.size() << " rows";
    }
    std::vector<RunRecord::BadLine> bad;
    RunRecord::ReadRows("name,when\n", bad);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_NE(bad[0].Reason.find("not the record's header"), std::string::npos) << bad[0].Reason;
}

} // namespace
