// pagewright-record over a small record: which runs each filter lets through, the counts and first-pass
// yield of the summary, the exports read back, and the exit status of every kind of failure.
#include "record/RecordTool.h"
#include "record/RecordExport.h"
#include "run/RecordReader.h"

#include "support/TempDir.h"
#include "support/TimeZone.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using RecordQuery::Entry;
using RecordQuery::Group;
using RecordQuery::Grouping;
using RunRecord::Row;
using UpdateRules::Outcome;

// 2026-12-12 00:00:00 UTC
const auto kDay = std::chrono::system_clock::time_point(1'797'033'600s);
const std::string kShaA = "1a2b3c4d" + std::string(56, 'a');
const std::string kShaB = "9f8e7d6c" + std::string(56, 'b');

// One run: its id, when it started (from kDay), its place, its file and how it ended.
Row Run(const std::string& id, std::chrono::seconds at, const std::string& place, char file, Outcome outcome,
        bool instrumentSpoke = true) {
    Row row;
    row.RunId = id;
    row.Start = kDay + at;
    row.Duration = 2'500ms;
    row.ProgramVersion = "0.1.0";
    if (file != '-') {
        row.FilePath = file == 'A' ? "/srv/fw/rvk-2.4.fwu" : "/srv/fw/Prüfplatz/rvk-2.5.fwu";
        row.FileSha256 = file == 'A' ? kShaA : kShaB;
        row.FileSize = 4378;
        row.PageCount = 16;
        row.PageRecordSize = 72;
    }
    if (place.rfind("/dev/serial", 0) == 0) {
        row.Slot = place;
        row.Port = "/dev/ttyUSB" + std::to_string(place.size() % 4);
        row.StationRun = "20261212T080000-ab12";
    } else {
        row.Port = place;
    }
    if (instrumentSpoke) {
        row.Instrument = RunRecord::InstrumentVersions{2, 1000, 5, 0x1A05};
    }
    row.Outcome = outcome;
    if (outcome == Outcome::Incomplete) {
        row.Causes = {instrumentSpoke ? RunRecord::Cause::PortLost : RunRecord::Cause::Stop};
    }
    return row;
}

const std::string kSlot1 = "/dev/serial/by-path/slot-1";
const std::string kSlot2 = "/dev/serial/by-path/slot-2";

// A day of two slots of the station and the window's port, in the order the runs ended.
std::vector<Row> Day() {
    return {
        Run("r1", 8h, kSlot1, 'A', Outcome::Complete),
        Run("r2", 8h + 1s, kSlot2, 'A', Outcome::Incomplete),            // slot 2's first instrument fails,
        Run("r3", 8h + 5min, kSlot2, 'A', Outcome::Incomplete),          // fails again,
        Run("r4", 8h + 10min, kSlot2, 'A', Outcome::Complete),           // and is complete at the third go
        Run("r5", 8h + 11min, kSlot2, 'A', Outcome::Complete),           // the next instrument: first pass
        Run("r6", 9h, kSlot1, 'A', Outcome::Incomplete, false),          // nobody spoke: no attempt
        Run("r7", 9h + 1min, kSlot1, 'B', Outcome::CompleteSoftwareOff), // another file
        Run("r8", 24h + 9h, "/dev/ttyUSB7", 'B', Outcome::Incomplete),   // the window, the next day
    };
}

std::string RecordText(const std::vector<Row>& rows) {
    std::string text = RunRecord::Header() + "\n";
    for (const Row& row : rows) {
        text += RunRecord::Line(row) + "\n";
    }
    return text;
}

struct Result {
    int Status = -1;
    std::string Out;
    std::string Err;
};

class RecordTool : public testing::Test {
protected:
    RecordTool() {
        WriteText(Record, RecordText(Day()));
        Context.ProgramVersion = "0.1.0";
        Context.RecordFile = Record;
        Context.Machine = "bench-3";
    }

    Result Tool(std::vector<std::string> args) const {
        std::ostringstream out;
        std::ostringstream err;
        Result result;
        result.Status = RecordQuery::RunTool(args, Context, out, err);
        result.Out = out.str();
        result.Err = err.str();
        return result;
    }

    // The run ids `list` gives, in its order.
    std::string Listed(std::vector<std::string> filters) const {
        filters.insert(filters.begin(), "list");
        const Result result = Tool(filters);
        EXPECT_EQ(result.Status, 0) << result.Err;
        std::string ids;
        std::istringstream lines(result.Out);
        for (std::string line; std::getline(lines, line);) {
            if (!ids.empty()) {
                ids += ' ';
            }
            ids += line.substr(line.rfind(' ') + 1);
        }
        return ids;
    }

    const TimeZone Utc{"UTC0"};
    TempDir Dir;
    std::string Record = Dir.File("runs.csv");
    RecordQuery::ToolContext Context;
};

struct FilterCase {
    const char* Name;
    std::vector<std::string> Filters;
    const char* Runs;
};

const FilterCase kFilters[] = {
    {"None", {}, "r1 r2 r3 r4 r5 r6 r7 r8"},
    {"SinceLocalTime", {"--since", "2026-12-12T09:00"}, "r6 r7 r8"},
    {"SinceWithOffset", {"--since", "2026-12-12T10:00:30+01:00"}, "r7 r8"},
    {"UntilDayCountsWhole", {"--until", "2026-12-12"}, "r1 r2 r3 r4 r5 r6 r7"},
    {"UntilIsBefore", {"--until", "2026-12-12T08:05:00Z"}, "r1 r2"},
    {"SinceAndUntil", {"--since=2026-12-12T08:05", "--until=2026-12-12T08:11"}, "r3 r4"},
    {"Sha256Prefix", {"--sha256", "9F8E7D6C"}, "r7 r8"},
    {"Sha256Whole", {"--sha256", "1a2b3c4d" + std::string(56, 'a')}, "r1 r2 r3 r4 r5 r6"},
    {"FileName", {"--file", "rvk-2.5.fwu"}, "r7 r8"},
    {"FilePath", {"--file", "/srv/fw/rvk-2.4.fwu"}, "r1 r2 r3 r4 r5 r6"},
    {"FileOtherFolderIsNotIt", {"--file", "/elsewhere/rvk-2.4.fwu"}, ""},
    {"OutcomeComplete", {"--outcome", "complete"}, "r1 r4 r5 r7"},
    {"OutcomeIncomplete", {"--outcome", "incomplete"}, "r2 r3 r6 r8"},
    {"OutcomeSoftwareCheckOff", {"--outcome", "software-check-off"}, "r7"},
    {"MachineAnyCase", {"--machine", "BENCH-3"}, "r1 r2 r3 r4 r5 r6 r7 r8"},
    {"OtherMachine", {"--machine", "bench-4"}, ""},
    {"Slot", {"--slot", "/dev/serial/by-path/slot-2"}, "r2 r3 r4 r5"},
    {"SlotIsTheWindowsPort", {"--slot", "/dev/ttyUSB7"}, "r8"},
    {"StationRun", {"--station-run", "20261212T080000-ab12"}, "r1 r2 r3 r4 r5 r6 r7"},
    {"Together",
     {"--slot", "/dev/serial/by-path/slot-1", "--outcome", "complete", "--file", "rvk-2.4.fwu"},
     "r1"},
};

class RecordToolFilter : public RecordTool, public testing::WithParamInterface<FilterCase> {};

TEST_P(RecordToolFilter, ListsTheRunsThatPass) {
    EXPECT_EQ(Listed(GetParam().Filters), GetParam().Runs);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordToolFilter, testing::ValuesIn(kFilters),
                         [](const testing::TestParamInfo<FilterCase>& c) {
                             return std::string(c.param.Name);
                         });

// Counts as "runs complete incomplete instruments first-pass complete-at-last".
std::string Counts(const Group& g) {
    return std::to_string(g.Runs) + " " + std::to_string(g.Complete) + " " + std::to_string(g.Incomplete) +
           " " + std::to_string(g.Instruments) + " " + std::to_string(g.FirstPass) + " " +
           std::to_string(g.CompleteAtLast);
}

std::map<std::string, std::string> SummaryOf(const std::vector<Entry>& entries, Grouping by) {
    RecordQuery::Summary summary({by});
    for (const Entry& entry : entries) {
        summary.Add(entry);
    }
    std::map<std::string, std::string> counts;
    const std::vector<std::vector<Group>> groups = summary.Groups();
    for (const Group& g : groups[0]) {
        counts[g.Label] = Counts(g);
    }
    return counts;
}

// An instrument's attempts are the runs on its place with its file up to its first complete one; a run
// nobody spoke in is none; the instrument counts where its first attempt was.
TEST(RecordSummary, FirstPassIsTheFirstAttemptOfEachInstrument) {
    const TimeZone utc("UTC0");
    std::vector<Entry> entries;
    for (const Row& row : Day()) {
        entries.push_back({row, "bench-3"});
    }
    using Counted = std::map<std::string, std::string>;
    EXPECT_EQ(SummaryOf(entries, Grouping::Slot),
              (Counted{{kSlot1, "3 2 1 2 2 2"}, {kSlot2, "4 2 2 2 1 2"}, {"/dev/ttyUSB7", "1 0 1 1 0 0"}}));
    EXPECT_EQ(SummaryOf(entries, Grouping::File),
              (Counted{{"rvk-2.4.fwu", "6 3 3 3 2 3"}, {"rvk-2.5.fwu", "2 1 1 2 1 1"}}));
    EXPECT_EQ(SummaryOf(entries, Grouping::Day),
              (Counted{{"2026-12-12", "7 4 3 4 3 4"}, {"2026-12-13", "1 0 1 1 0 0"}}));

    // The same runs from two machines with the same slot names, handed over in any order: each machine's
    // instruments apart, told apart in the order the runs started.
    std::vector<Entry> two;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        two.push_back(*it);
        two.push_back({it->Row, "bench-4"});
    }
    EXPECT_EQ(SummaryOf(two, Grouping::Machine),
              (Counted{{"bench-3", "8 4 4 5 3 4"}, {"bench-4", "8 4 4 5 3 4"}}));
    const RecordQuery::Summary none({Grouping::File});
    EXPECT_TRUE(none.Groups()[0].empty());
    Group empty;
    EXPECT_FALSE(empty.FirstPassYield());
}

TEST_F(RecordTool, SummaryPrintsEveryGroupingOrTheOnesAskedFor) {
    const Result all = Tool({"summary"});
    EXPECT_EQ(all.Status, 0) << all.Err;
    for (const std::string heading : {"file ", "machine ", "slot ", "day "}) {
        EXPECT_TRUE(all.Out.rfind(heading, 0) == 0 || all.Out.find("\n" + heading) != std::string::npos)
            << heading;
    }
    EXPECT_NE(all.Out.find("rvk-2.4.fwu (1a2b3c4daaaa)"), std::string::npos) << all.Out;
    EXPECT_NE(all.Out.find("66.7%"), std::string::npos) << all.Out;

    const Result slots = Tool({"summary", "--by", "slot", "--json"});
    EXPECT_EQ(slots.Status, 0) << slots.Err;
    std::istringstream lines(slots.Out);
    std::vector<nlohmann::json> groups;
    for (std::string line; std::getline(lines, line);) {
        groups.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(groups.size(), 3u) << slots.Out;
    EXPECT_EQ(groups[1]["key"], kSlot2);
    EXPECT_EQ(groups[1]["instruments"], 2);
    EXPECT_EQ(groups[1]["first_pass"], 1);
    EXPECT_DOUBLE_EQ(groups[1]["first_pass_yield"].get<double>(), 0.5);
    EXPECT_TRUE(groups[0]["first_pass_yield"].is_number());
}

// The CSV export is the record again (with the machine after it): the record's reader gets every run
// back; each JSON line is valid JSON with the same values, odd names included.
TEST_F(RecordTool, ExportsReadBackAsTheRuns) {
    std::vector<Row> rows = Day();
    rows[0].FilePath = "/srv/fw/a,\"b\"\n\xFF=c.fwu";
    rows[1].Slot = "=HYPERLINK(\"x\")";
    rows[2].PortDescription = "Прошивка 検査台 \\x41";
    WriteText(Record, RecordText(rows));

    const Result csv = Tool({"export", "--csv"});
    ASSERT_EQ(csv.Status, 0) << csv.Err;
    EXPECT_EQ(csv.Out.substr(0, csv.Out.find('\n')), RunRecord::Header() + ",machine");
    std::vector<RunRecord::BadLine> bad;
    EXPECT_TRUE(RunRecord::ReadRows(csv.Out, bad) == rows);
    EXPECT_TRUE(bad.empty()) << bad[0].Reason;

    const Result json = Tool({"export", "--json"});
    ASSERT_EQ(json.Status, 0) << json.Err;
    std::istringstream lines(json.Out);
    std::size_t at = 0;
    for (std::string line; std::getline(lines, line); ++at) {
        SCOPED_TRACE(line);
        ASSERT_LT(at, rows.size());
        const auto object = nlohmann::json::parse(line);
        EXPECT_EQ(object["run_id"], rows[at].RunId);
        EXPECT_EQ(object["machine"], "bench-3");
        EXPECT_EQ(object["duration_s"].get<double>(), 2.5);
        EXPECT_EQ(object["outcome"], RunRecord::OutcomeName(rows[at].Outcome));
    }
    EXPECT_EQ(at, rows.size());
    EXPECT_EQ(nlohmann::json::parse(json.Out.substr(0, json.Out.find('\n')))["file"],
              "/srv/fw/a,\"b\"\n\\xFF=c.fwu");
}

TEST(RecordExport, XmlAndJsonTextsHoldAnyName) {
    EXPECT_EQ(RecordQuery::XmlText("a<b>&\"c\"'d'"), "a&lt;b&gt;&amp;&quot;c&quot;&apos;d&apos;");
    EXPECT_EQ(RecordQuery::XmlText("x\n\x01y\x7F\xC3(z é"), "x\\x0A\\x01y\\x7F\\xC3(z é");
    EXPECT_EQ(RecordQuery::JsonString("a\"\\\n\x1F\xFF é"), "\"a\\\"\\\\\\u000a\\u001f\\\\xFF é\"");
}

// One test case per run, a failure for each run not complete, the counts on the suite.
TEST_F(RecordTool, JUnitHasOneCasePerRunAndAFailureForEachIncompleteOne) {
    const Result junit = Tool({"export", "--junit", "--slot", kSlot2});
    ASSERT_EQ(junit.Status, 0) << junit.Err;
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = junit.Out.find(what); at != std::string::npos;
             at = junit.Out.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(junit.Out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites ", 0), 0u);
    EXPECT_EQ(count("<testcase "), 4u);
    EXPECT_EQ(count("<failure "), 2u);
    EXPECT_NE(junit.Out.find("<testsuite name=\"pagewright runs\" tests=\"4\" failures=\"2\" errors=\"0\""),
              std::string::npos)
        << junit.Out;
    EXPECT_NE(junit.Out.find("message=\"incomplete: port lost\""), std::string::npos);
    EXPECT_NE(junit.Out.find("classname=\"bench-3.rvk-2.4.fwu\""), std::string::npos);
}

struct FailureCase {
    const char* Name;
    std::vector<std::string> Args;
    int Status;
    const char* Said; // a part of what standard error says
};

const FailureCase kFailures[] = {
    {"NoCommand", {}, RecordExit::Usage, "no command"},
    {"UnknownCommand", {"lsit"}, RecordExit::Usage, "unknown command \"lsit\""},
    {"TwoCommands", {"list", "summary"}, RecordExit::Usage, "one command only"},
    {"UnknownOption", {"list", "--colour"}, RecordExit::Usage, "unknown option --colour"},
    {"ValueMissing", {"list", "--since"}, RecordExit::Usage, "--since needs a value"},
    {"NoTime", {"list", "--since", "yesterday"}, RecordExit::Usage, "--since \"yesterday\" is no time"},
    {"NoSuchDay", {"list", "--until", "2026-02-30"}, RecordExit::Usage, "is no time"},
    {"ShaNotHex", {"list", "--sha256", "xyz"}, RecordExit::Usage, "--sha256 \"xyz\""},
    {"OutcomeUnknown", {"list", "--outcome", "done"}, RecordExit::Usage, "--outcome \"done\""},
    {"ByUnknown", {"summary", "--by", "week"}, RecordExit::Usage, "--by \"week\""},
    {"ByNotForList", {"list", "--by", "day"}, RecordExit::Usage, "--by is for summary"},
    {"TwoFormats", {"export", "--csv", "--junit"}, RecordExit::Usage, "choose one of"},
    {"JunitNotForList", {"list", "--junit"}, RecordExit::Usage, "for export"},
    {"FlagWithValue", {"list", "--json=yes"}, RecordExit::Usage, "--json takes no value"},
    {"ControlBytesShownEscaped", {"list", "--file\n"}, RecordExit::Usage, "unknown option --file\\x0A"},
    {"MissingFile",
     {"--record", "/nonexistent/runs.csv", "list"},
     RecordExit::RecordUnreadable,
     "Cannot read the run record \"/nonexistent/runs.csv\": No such file or directory"},
    {"FolderForFile", {"--record", "/", "summary"}, RecordExit::RecordUnreadable, "\"/\": Is a directory"},
    {"DatabaseNotBuilt",
     {"--db", "postgresql:///plant", "list"},
     RecordExit::DatabaseUnusable,
     "--db: not built with the database"},
    {"SyncNotBuilt",
     {"--db", "postgresql:///plant", "sync"},
     RecordExit::DatabaseUnusable,
     "sync: not built with the database"},
};

class RecordToolFailure : public RecordTool, public testing::WithParamInterface<FailureCase> {};

TEST_P(RecordToolFailure, EndsWithItsStatusAndSaysWhy) {
    const Result result = Tool(GetParam().Args);
    EXPECT_EQ(result.Status, GetParam().Status);
    EXPECT_NE(result.Err.find(GetParam().Said), std::string::npos) << result.Err;
    EXPECT_EQ(result.Out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordToolFailure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase>& c) {
                             return std::string(c.param.Name);
                         });

// Lines that hold no run are told with their file and number, and the rest is answered: status 1.
TEST_F(RecordTool, LinesThatHoldNoRunAreToldAndPassedOver) {
    std::string text = RecordText(Day());
    text.insert(text.find('\n') + 1, "not a run\n");
    WriteText(Record, text + "2026-12-12T08:00:00+00:00,1.000\n");
    const Result result = Tool({"list"});
    EXPECT_EQ(result.Status, RecordExit::LinesPassedOver);
    EXPECT_EQ(std::count(result.Out.begin(), result.Out.end(), '\n'), 8);
    EXPECT_NE(result.Err.find(Record + ":2: 1 columns where the header has 24"), std::string::npos)
        << result.Err;
    EXPECT_NE(result.Err.find(Record + ":11: 2 columns"), std::string::npos) << result.Err;

    // Without a state folder there is no record to read unless one is named.
    Context.RecordFile.clear();
    const Result none = Tool({"summary"});
    EXPECT_EQ(none.Status, RecordExit::RecordUnreadable);
    EXPECT_NE(none.Err.find("no state folder"), std::string::npos) << none.Err;
}

TEST(RecordTimeArgument, ReadsDaysLocalTimesAndOffsets) {
    const TimeZone zone("<+0530>-5:30");
    using RecordQuery::TimeArgument;
    EXPECT_EQ(TimeArgument("2026-12-12", false), kDay - 5h - 30min);
    EXPECT_EQ(TimeArgument("2026-12-12", true), kDay + 24h - 5h - 30min);
    EXPECT_EQ(TimeArgument("2026-12-12T08:00", false), kDay + 8h - 5h - 30min);
    EXPECT_EQ(TimeArgument("2026-12-12T08:00:30Z", false), kDay + 8h + 30s);
    EXPECT_EQ(TimeArgument("2026-12-12T08:00:30-03:30", true), kDay + 11h + 30min + 30s);
    for (const char* wrong : {"", "2026-12-1", "2026-13-01", "2026-12-12T25:00", "2026-12-12T08:00+1",
                              "2026-12-12 08:00", "2026-12-12T08:00:30+01:00x", "1969-12-31", "2300-01-01"}) {
        EXPECT_FALSE(TimeArgument(wrong, false)) << wrong;
    }
}

} // namespace
