// The run record's line and file, the tally of a run, and the frame trace's text, without a window.
#include "run/RunRecord.h"
#include "run/FrameTrace.h"
#include "run/UpdateRun.h"

#include "platform/OwnFiles.h"
#include "platform/RecordFiles.h"
#include "platform/SystemCalls.h"

#include "RunRecordReader.h"
#include "support/FileWatch.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"
#include "support/TimeZone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <set>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using RunRecord::Cause;
using UpdateRules::Outcome;

// The run's line appended to the record with this version's header.
bool Append(const std::string& path, const std::string& line, std::string& error) {
    return RecordFiles::AppendLine(path, RunRecord::Header(), line, error);
}

// 2026-12-12 14:05:09.250 UTC
const auto kStart = std::chrono::system_clock::time_point(1'797'084'309'250ms);

struct FieldCase {
    const char* Name;
    std::string Text;
    std::string Field;
};

const FieldCase kFields[] = {
    {"Plain", "/home/ws/rvk 2.fwu", "/home/ws/rvk 2.fwu"},
    {"Empty", "", ""},
    {"CommaIsQuoted", "a,b", "\"a,b\""},
    {"QuotesAreDoubled", "say \"hi\"", "\"say \"\"hi\"\"\""},
    {"LineBreaksBecomeEscapes", "a\nb\r\n", "a\\x0Ab\\x0D\\x0A"},
    {"TabAndDeleteBecomeEscapes", "a\tb\x7F", "a\\x09b\\x7F"},
    {"EscapedAndQuoted", "x,\n\"", "\"x,\\x0A\"\"\""},
    {"Utf8KeptAsItIs", "Prüfplatz", "Prüfplatz"},
    // A backslash a reader would take for an escape is escaped itself; other backslashes stay.
    {"EscapeLookalikeIsEscaped", "C:\\x41\\fw.fwu", "C:\\x5Cx41\\fw.fwu"},
    {"WindowsPathUnchanged", "C:\\fw\\x1.fwu", "C:\\fw\\x1.fwu"},
};

class CsvFieldText : public testing::TestWithParam<FieldCase> {};

TEST_P(CsvFieldText, IsOneSpreadsheetCell) {
    EXPECT_EQ(RunRecord::CsvField(GetParam().Text), GetParam().Field);
    // A reader gets the text back, control characters as their escapes.
    EXPECT_EQ(SplitCsvLine(RunRecord::CsvField(GetParam().Text)).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CsvFieldText, testing::ValuesIn(kFields),
                         [](const testing::TestParamInfo<FieldCase>& c) {
                             return std::string(c.param.Name);
                         });

RunRecord::Row CompleteRow() {
    RunRecord::Row row;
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
    return row;
}

TEST(RunRecordLine, HoldsEveryColumnInHeaderOrder) {
    const TimeZone utc("UTC0");
    EXPECT_EQ(RunRecord::Header(),
              "start,duration_s,program_version,file,file_size,file_sha256,page_count,record_size,port,"
              "port_description,port_serial_number,hardware_version,software_version,hardware_check,"
              "software_check,pages_served,repeated_requests,last_page_done,outcome,cause,trace_file,slot,"
              "station_run,run_id");
    EXPECT_EQ(RunRecord::Line(CompleteRow()),
              "2026-12-12T14:05:09+00:00,12.345,0.1.0,/srv/fw/rvk.fwu,4378," + std::string(64, 'a') +
                  ",16,72,/dev/ttyUSB0,FT232R USB UART,A10K3XYZ,2.1000.5,1.10.0.5,"
                  "on,on,16,1,15,complete,,,,,");
}

TEST(RunRecordLine, IncompleteRunWithoutFileOrRequestLeavesThoseColumnsEmpty) {
    const TimeZone utc("UTC0");
    RunRecord::Row row;
    row.Start = kStart;
    row.Port = "/run/user/0/serialcomm/rvk";
    row.PortDescription = "virtual port -> /dev/pts/4";
    row.HardwareCheckOff = true;
    row.Causes = {Cause::HardwareSwitchedOff, Cause::SoftwareRefused};
    const auto header = SplitCsvLine(RunRecord::Header());
    auto fields = RecordFields(header, SplitCsvLine(RunRecord::Line(row)));
    for (const char* empty : {"file", "file_size", "file_sha256", "page_count", "record_size",
                              "hardware_version", "software_version", "last_page_done", "trace_file"}) {
        EXPECT_EQ(fields[empty], "") << empty;
    }
    EXPECT_EQ(fields["hardware_check"], "off");
    EXPECT_EQ(fields["software_check"], "on");
    EXPECT_EQ(fields["pages_served"], "0");
    EXPECT_EQ(fields["outcome"], "incomplete");
    EXPECT_EQ(fields["cause"], "hardware check switched off; software check refused");
}

// Paths and device texts may hold anything a file name can: the line stays one line with every column in
// its place, and a reader gets the texts back.
TEST(RunRecordLine, AwkwardTextsStayInTheirColumns) {
    RunRecord::Row row = CompleteRow();
    row.FilePath = "/srv/fw/a,b \"new\"\n.fwu";
    row.PortDescription = "Adapter, \"rev B\"";
    row.PortSerialNumber = "\t";
    const std::string line = RunRecord::Line(row);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    const auto header = SplitCsvLine(RunRecord::Header());
    const auto split = SplitCsvLine(line);
    ASSERT_EQ(split.size(), header.size());
    auto fields = RecordFields(header, split);
    EXPECT_EQ(fields["file"], "/srv/fw/a,b \"new\"\\x0A.fwu");
    EXPECT_EQ(fields["port_description"], "Adapter, \"rev B\"");
    EXPECT_EQ(fields["port_serial_number"], "'\\x09"); // a tab first reads as a formula
    EXPECT_EQ(fields["outcome"], "complete");
}

// A name is bytes and need not be UTF-8: the record keeps every byte, a byte that is no part of a UTF-8
// character written as \xNN as a control byte is, and a character of UTF-8 as it is.
TEST(RunRecordLine, NamesThatAreNotUtf8KeepEveryByte) {
    struct Case {
        const char* Name;
        std::string Text;
        std::string Field;
    };
    const Case cases[] = {
        {"BytesOfAnotherEncoding", "/srv/fw/\xFF\xFE.fwu", "/srv/fw/\\xFF\\xFE.fwu"},
        {"Latin1Umlaut", "M\xFCller", "M\\xFCller"},
        {"Utf8Kept", "M\xC3\xBCller \xE2\x9C\x93 \xF0\x9F\x94\x8C",
         "M\xC3\xBCller \xE2\x9C\x93 \xF0\x9F\x94\x8C"},
        {"CutAtTheEnd", "ttyUSB\xC3", "ttyUSB\\xC3"},
        {"CutBeforeAnotherCharacter", "\xE2\x9Cx", "\\xE2\\x9Cx"},
        {"OverlongSlash", "\xC0\xAF", "\\xC0\\xAF"},
        {"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"AboveTheLastCodePoint", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"StrayContinuationByteAndAComma", "a\x80,b", "\"a\\x80,b\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunRecord::CsvField(c.Text), c.Field) << c.Name;
        RunRecord::Row row = CompleteRow();
        row.FilePath = row.Port = c.Text;
        auto fields = RecordFields(SplitCsvLine(RunRecord::Header()), SplitCsvLine(RunRecord::Line(row)));
        EXPECT_EQ(fields["port"], fields["file"]) << c.Name;
        EXPECT_EQ(fields["file_size"], "4378") << c.Name << ": every column in its place";
    }
}

struct OutsideCase {
    const char* Name;
    std::string Text;
    std::string Read; // the field as a spreadsheet reads it
};

const OutsideCase kOutside[] = {
    {"Equals", "=HYPERLINK(\"http://x\",\"fw\")", "'=HYPERLINK(\"http://x\",\"fw\")"},
    {"Plus", "+1+cmd|' /C calc'!A0", "'+1+cmd|' /C calc'!A0"},
    {"Minus", "-2+3", "'-2+3"},
    {"At", "@SUM(1,2)", "'@SUM(1,2)"},
    {"Tab", "\t=1", "'\\x09=1"},
    {"CarriageReturn", "\r=1", "'\\x0D=1"},
    {"PlainPathUnchanged", "/srv/fw/rvk-2.fwu", "/srv/fw/rvk-2.fwu"},
    {"SignsInsideUnchanged", "a=b+c-d@e", "a=b+c-d@e"},
    // A quote before a formula's sign gets one more, so that taking the first one off gives the name.
    {"QuoteBeforeEquals", "'=1", "''=1"},
    {"QuotesBeforePlus", "''+1", "'''+1"},
    {"QuoteBeforeTextUnchanged", "'fw.fwu", "'fw.fwu"},
};

void PrintTo(const OutsideCase& c, std::ostream* out) {
    *out << c.Name;
}

class RunRecordOutsideText : public testing::TestWithParam<OutsideCase> {};

// Texts that come from outside the program (file names, what an adapter says of itself) are never read
// by a spreadsheet as a formula; the program's own fields and the numbers stay as they are.
TEST_P(RunRecordOutsideText, IsNeverAFormula) {
    const TimeZone utc("UTC0");
    RunRecord::Row row = CompleteRow();
    row.FilePath = row.Port = row.PortDescription = row.PortSerialNumber = row.TraceFile = GetParam().Text;
    const auto header = SplitCsvLine(RunRecord::Header());
    const auto split = SplitCsvLine(RunRecord::Line(row));
    ASSERT_EQ(split.size(), header.size());
    auto fields = RecordFields(header, split);
    for (const char* column : {"file", "port", "port_description", "port_serial_number", "trace_file"}) {
        EXPECT_EQ(fields[column], GetParam().Read) << column;
    }
    EXPECT_EQ(fields["start"], "2026-12-12T14:05:09+00:00");
    EXPECT_EQ(fields["duration_s"], "12.345");
    EXPECT_EQ(fields["file_size"], "4378");
    EXPECT_EQ(fields["software_version"], "1.10.0.5");
    EXPECT_EQ(fields["outcome"], "complete");
}

INSTANTIATE_TEST_SUITE_P(Cases, RunRecordOutsideText, testing::ValuesIn(kOutside),
                         [](const testing::TestParamInfo<OutsideCase>& c) {
                             return std::string(c.param.Name);
                         });

TEST(RunRecordLine, InstrumentVersionsAndCauses) {
    EXPECT_EQ(RunRecord::HardwareText({255, 1, 9, 0x0001}), "loading mode");
    EXPECT_EQ(RunRecord::HardwareText({254, 65535, 255, 0}), "254.65535.255");
    EXPECT_EQ(RunRecord::SoftwareText({2, 0, 0, 0xFEDC}), "15.14.13.12");
    EXPECT_EQ(RunRecord::CauseName(Cause::IncorrectPage, 16), "incorrect page number 16");
    EXPECT_EQ(std::string(RunRecord::OutcomeName(Outcome::CompleteSoftwareOff)),
              "complete, software check off");
}

struct ZoneCase {
    const char* Zone;
    const char* Text;
};

TEST(RunRecordLine, StartIsLocalTimeWithItsOffset) {
    for (const ZoneCase& c : {ZoneCase{"UTC0", "2026-12-12T14:05:09+00:00"},
                              ZoneCase{"<+0530>-5:30", "2026-12-12T19:35:09+05:30"},
                              ZoneCase{"<-03>3", "2026-12-12T11:05:09-03:00"}}) {
        const TimeZone zone(c.Zone);
        EXPECT_EQ(RunRecord::LocalTimeText(kStart), c.Text) << c.Zone;
    }
}

// The record of the version before run_id: its lines have no run's identifier, so it is moved aside too.
TEST(RunRecordFile, RecordWithoutRunIdIsMovedAside) {
    const TempDir dir;
    const std::string path = dir.File("runs.csv");
    const std::string header = RunRecord::Header();
    const std::string older = header.substr(0, header.rfind(",run_id")) + "\nold line\n";
    ASSERT_EQ(older.find("run_id"), std::string::npos);
    WriteText(path, older);
    std::string error;
    ASSERT_TRUE(Append(path, "new line", error)) << error;
    EXPECT_EQ(ReadText(path), header + "\nnew line\n");
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path)) {
        if (entry.path().filename() != "runs.csv") {
            ++aside;
            EXPECT_EQ(ReadText(entry.path().string()), older);
        }
    }
    EXPECT_EQ(aside, 1);
}

// A run's identifier is a version-4 UUID in its lowercase text, and identifiers drawn one after another
// never repeat.
TEST(RunRecordRunId, IsRandomUuidText) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = RunRecord::NewRunId();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t at = 0; at < id.size(); ++at) {
            const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
            EXPECT_EQ(id[at] == '-', dash) << id;
            if (!dash) {
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(id[at])) || (id[at] >= 'a' && id[at] <= 'f'))
                    << id;
            }
        }
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

// A terminal behind a link in the record's or the trace's place is refused without being opened: opening
// a serial terminal for writing can act on the device.
TEST(RunRecordFile, RecordAndTraceNeverOpenATerminalInTheirPlace) {
    const TempDir dir;
    const PtyPair terminal;
    if (!terminal.Ok()) {
        GTEST_SKIP() << terminal.Error();
    }
    const std::string record = dir.File("runs.csv");
    const std::string tracePath = dir.File("trace.txt");
    std::filesystem::create_symlink(terminal.SlavePath(), record);
    std::filesystem::create_symlink(terminal.SlavePath(), tracePath);
    const OpenWatch watch(terminal.SlavePath());
    ASSERT_TRUE(watch.Watching());

    std::string error;
    EXPECT_FALSE(Append(record, "line", error));
    EXPECT_EQ(error, "Cannot write the run record \"" + record + "\": Is a device, not a regular file");
    TFrameTrace trace(tracePath, std::chrono::steady_clock::now());
    trace.Note("start");
    EXPECT_FALSE(trace.Flush(error));
    EXPECT_EQ(error, "Cannot write the frame trace \"" + tracePath + "\": Is a device, not a regular file");
    EXPECT_FALSE(watch.Opened()) << terminal.SlavePath() << " was opened";
}

constexpr uid_t kOtherUser = 65534; // nobody

// The places the state folder is looked for, laid out in a test's folder, and where the record lands.
struct StatePlace {
    const char* Name;
    void (*Make)(const TempDir& dir);
    const char* StateHome; // XDG_STATE_HOME in the test's folder; null: unset
    const char* Home;      // HOME in the test's folder; null: unset
    const char* Lands;     // the record in the test's folder; null: refused as another user's link
};

void PrintTo(const StatePlace& c, std::ostream* out) {
    *out << c.Name;
}

void OtherUsersLink(const TempDir& dir, const char* to, const char* at) {
    std::filesystem::create_symlink(dir.File(to), dir.File(at));
    ::lchown(dir.File(at).c_str(), kOtherUser, kOtherUser);
}
// A sticky folder every user may write to, where another user put `pagewright` first.
void MakeSharedFolderWithAnotherUsersLink(const TempDir& dir) {
    std::filesystem::create_directory(dir.File("victim"));
    std::filesystem::create_directory(dir.File("shared"));
    ::chmod(dir.File("shared").c_str(), 01777);
    OtherUsersLink(dir, "victim", "shared/pagewright");
}
void MakeAnotherUsersLinkOnTheWay(const TempDir& dir) {
    std::filesystem::create_directory(dir.File("victim"));
    std::filesystem::create_directory(dir.File("home"));
    OtherUsersLink(dir, "victim", "home/.local");
}
void MakeAnotherUsersLinkBehindAnOwnLink(const TempDir& dir) {
    std::filesystem::create_directories(dir.File("victim"));
    std::filesystem::create_directories(dir.File("kept"));
    std::filesystem::create_directory(dir.File("home"));
    std::filesystem::create_symlink(dir.File("kept"), dir.File("home/.local"));
    OtherUsersLink(dir, "victim", "kept/state");
}
void MakeOwnLinkOnTheWay(const TempDir& dir) {
    std::filesystem::create_directories(dir.File("victim"));
    std::filesystem::create_directories(dir.File("kept"));
    std::filesystem::create_directory(dir.File("home"));
    std::filesystem::create_symlink("../kept", dir.File("home/.local"));
}

const StatePlace kStatePlaces[] = {
    {"SharedFolderWithAnotherUsersLink", MakeSharedFolderWithAnotherUsersLink, "shared", "home", nullptr},
    {"AnotherUsersLinkOnTheWay", MakeAnotherUsersLinkOnTheWay, nullptr, "home", nullptr},
    {"AnotherUsersLinkBehindAnOwnLink", MakeAnotherUsersLinkBehindAnOwnLink, nullptr, "home", nullptr},
    {"OwnLinkOnTheWay", MakeOwnLinkOnTheWay, nullptr, "home", "kept/state/pagewright/runs.csv"},
};

class RecordAndTracePlace : public testing::TestWithParam<StatePlace> {};

// A link of another user anywhere on the way to the state folder could send the record and the traces
// (of the administrator, say) wherever its owner likes: neither is written, and nothing is made there.
TEST_P(RecordAndTracePlace, NoLinkOfAnotherUserIsFollowedOnTheWay) {
    const StatePlace& c = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a link to another user needs root";
    }
    const TempDir dir;
    c.Make(dir);
    const std::string home = c.Home ? dir.File(c.Home) : std::string();
    const std::string stateHome = c.StateHome ? dir.File(c.StateHome) : std::string();
    const std::string folder =
        RecordFiles::Folder(c.StateHome ? stateHome.c_str() : nullptr, c.Home ? home.c_str() : nullptr);

    std::string error;
    const bool recorded = Append(RecordFiles::FilePath(folder), "line", error);
    TFrameTrace trace(UpdateRun::TraceFileIn(folder, std::chrono::system_clock::now()),
                      std::chrono::steady_clock::now());
    trace.Note("start");
    std::string traceError;
    const bool traced = trace.Flush(traceError);
    if (c.Lands) {
        EXPECT_TRUE(recorded) << error;
        EXPECT_TRUE(traced) << traceError;
        EXPECT_EQ(ReadText(dir.File(c.Lands)), RunRecord::Header() + "\nline\n");
        EXPECT_EQ(std::filesystem::canonical(OwnFiles::FolderOf(trace.Path())),
                  std::filesystem::canonical(OwnFiles::FolderOf(dir.File(c.Lands))));
        EXPECT_TRUE(std::filesystem::is_regular_file(trace.Path()));
    } else {
        EXPECT_FALSE(recorded);
        EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
        EXPECT_FALSE(traced);
        EXPECT_NE(traceError.find("belongs to another user"), std::string::npos) << traceError;
    }
    EXPECT_TRUE(Snapshot(dir.File("victim")).empty()) << "something was made behind the link";
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordAndTracePlace, testing::ValuesIn(kStatePlaces),
                         [](const testing::TestParamInfo<StatePlace>& c) {
                             return std::string(c.param.Name);
                         });

// With neither XDG_STATE_HOME nor HOME there is no folder for the trace either: it is written nowhere
// (not to the root folder), and its writing out says why.
TEST(FrameTraceFile, WithoutAStateFolderNothingIsWritten) {
    const auto start = std::chrono::system_clock::now();
    const std::string path = UpdateRun::TraceFileIn(RecordFiles::Folder(nullptr, nullptr), start);
    EXPECT_EQ(path, "");
    TFrameTrace trace(path, std::chrono::steady_clock::now());
    trace.Note("start");
    std::string error;
    EXPECT_FALSE(trace.Flush(error));
    EXPECT_EQ(error,
              "Cannot write the frame trace: no state folder (neither XDG_STATE_HOME nor HOME is set)");
    EXPECT_FALSE(std::filesystem::exists("/" + TFrameTrace::FileName(start)));
}

// Fills the small disk's free room with a file of its own; whatever room is left in a page a file already
// holds stays, as it does on a real disk.
void FillDisk(const SmallDisk& disk) {
    const FileDescriptor filler(::open(disk.File("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const std::string block(4096, 'f');
    while (::write(filler.Get(), block.data(), block.size()) > 0) {
    }
    while (::write(filler.Get(), "f", 1) > 0) {
    }
}

// On a full disk the record and the trace name the reason the system gives for it, keep no part of a
// line and leave no empty file behind.
TEST(RunRecordFile, FullDiskIsNamedAndLeavesNoPartOrEmptyFile) {
    const SmallDisk disk(64);
    if (!disk.Ok()) {
        GTEST_SKIP() << disk.Error();
    }
    const std::string record = disk.File("runs.csv");
    std::string error;
    ASSERT_TRUE(Append(record, "first", error)) << error;
    FillDisk(disk);
    const std::string kept = ReadText(record);

    // Longer than the room left in the record's last page: the disk takes a part of it, then no more.
    EXPECT_FALSE(Append(record, std::string(6000, 'x'), error));
    EXPECT_EQ(error, "Cannot write the run record \"" + record + "\": No space left on device");
    EXPECT_EQ(ReadText(record), kept);

    const std::string fresh = disk.File("fresh.csv");
    EXPECT_FALSE(Append(fresh, std::string(6000, 'x'), error));
    EXPECT_EQ(error, "Cannot write the run record \"" + fresh + "\": No space left on device");
    TFrameTrace trace(disk.File("trace.txt"), std::chrono::steady_clock::now());
    trace.Note(std::string(6000, 'x'));
    EXPECT_FALSE(trace.Flush(error));
    EXPECT_EQ(error,
              "Cannot write the frame trace \"" + disk.File("trace.txt") + "\": No space left on device");
    const auto left = Snapshot(disk.Path());
    EXPECT_EQ(left.size(), 2u) << "only the record and the filler stay";
    EXPECT_EQ(left.count("runs.csv"), 1u);
}

DeviceFrame Request(std::uint16_t page, std::uint8_t HwMajor = 2, std::uint16_t SwVersion = 0x1A05) {
    return MakeDeviceFrame(FramePageRequest, SwVersion, 1000, 5, HwMajor, page);
}

TEST(RunTally, CountsPagesRepeatsAndTheFirstRequestsVersions) {
    RunRecord::Tally tally;
    tally.PageRequest(Request(0)); // before Begin: not counted
    RunRecord::Row start;
    start.Port = "p";
    const auto t0 = std::chrono::steady_clock::time_point(10s);
    tally.Begin(start, t0);
    EXPECT_TRUE(tally.Active());
    for (const std::uint16_t page : std::vector<std::uint16_t>{0, 1, 1, 2, 0, 3}) {
        tally.PageRequest(Request(page, page == 0 ? 2 : 255, static_cast<std::uint16_t>(0x1A05 + page)));
        tally.PageServed(page);
    }
    tally.Progress(2);
    tally.Progress(3);
    const RunRecord::Row row = tally.End(Outcome::Complete, t0 + 1500ms);
    EXPECT_FALSE(tally.Active());
    EXPECT_EQ(row.Port, "p");
    EXPECT_EQ(row.Duration, 1500ms);
    ASSERT_TRUE(row.Instrument);
    EXPECT_EQ(row.Instrument->HwMajor, 2);
    EXPECT_EQ(row.Instrument->SwVersion, 0x1A05);
    EXPECT_EQ(row.PagesServed, 4u);
    EXPECT_EQ(row.RepeatedRequests, 2u);
    EXPECT_EQ(row.LastPageDone, 3);
    EXPECT_TRUE(row.Causes.empty());
}

struct CauseCase {
    const char* Name;
    std::vector<Cause> Noted;
    bool PortLost;
    Outcome Ended;
    std::vector<Cause> Causes;
};

const CauseCase kCauses[] = {
    {"NothingNotedIsAStop", {}, false, Outcome::Incomplete, {Cause::Stop}},
    {"NotedCausesInOrderOnce",
     {Cause::HardwareSwitchedOff, Cause::SoftwareRefused, Cause::HardwareSwitchedOff},
     false,
     Outcome::Incomplete,
     {Cause::HardwareSwitchedOff, Cause::SoftwareRefused}},
    {"PortStillLostComesFirst", {}, true, Outcome::Incomplete, {Cause::PortLost}},
    {"PortLostBeforeTheWindowClosed",
     {Cause::WindowClosed},
     true,
     Outcome::Incomplete,
     {Cause::PortLost, Cause::WindowClosed}},
    {"CompleteRunHasNoCause", {Cause::Stop}, true, Outcome::CompleteSoftwareOff, {}},
};

class RunTallyCauses : public testing::TestWithParam<CauseCase> {};

TEST_P(RunTallyCauses, NameWhyTheRunEnded) {
    RunRecord::Tally tally;
    tally.Begin({}, {});
    for (const Cause cause : GetParam().Noted) {
        tally.Note(cause);
    }
    tally.SetPortLost(GetParam().PortLost);
    const RunRecord::Row row = tally.End(GetParam().Ended, {});
    EXPECT_EQ(row.Causes, GetParam().Causes);
    EXPECT_EQ(row.Outcome, GetParam().Ended);
    // Once ended, notes belong to no run; the next run starts clean.
    tally.Note(Cause::Defective);
    tally.Begin({}, {});
    EXPECT_EQ(tally.End(Outcome::Incomplete, {}).Causes, std::vector<Cause>{Cause::Stop});
}

INSTANTIATE_TEST_SUITE_P(Cases, RunTallyCauses, testing::ValuesIn(kCauses),
                         [](const testing::TestParamInfo<CauseCase>& c) {
                             return std::string(c.param.Name);
                         });

TEST(FrameTrace, ShowsNewBytesFramesNoiseAndShortenedPages) {
    const TempDir dir;
    TFrameTrace trace(dir.File("trace.txt"), std::chrono::steady_clock::now());
    int source = 0;
    ByteBuffer buffer = {0x00, 0x55, 0x02};
    trace.Delivered(&source, buffer);
    trace.Scanned(&source, buffer); // three bytes kept for the next delivery
    buffer.push_back(0xAB);
    trace.Delivered(&source, buffer);
    trace.Dropped(buffer.data(), 1);
    trace.Frame(Request(7, 255));
    trace.Action("page 7 sent");
    trace.Action("error shown:\nline two");
    ByteBuffer longFrame(14 + 2 * 32, 0x11);
    longFrame.front() = 0x55;
    longFrame[longFrame.size() - 2] = 0xC1;
    longFrame.back() = 0xA1;
    trace.Sent(longFrame);
    trace.Sent(ByteBuffer{0x55, 0x03, 0x01});

    std::string error;
    ASSERT_TRUE(trace.Flush(error)) << error;
    EXPECT_TRUE(trace.Pending().empty());
    const std::string text = ReadText(dir.File("trace.txt"));
    EXPECT_NE(text.find("in     3 bytes: 00 55 02\n"), std::string::npos) << text;
    EXPECT_NE(text.find("in     1 bytes: AB\n"), std::string::npos) << text;
    EXPECT_NE(text.find("noise  1 bytes dropped: 00\n"), std::string::npos) << text;
    EXPECT_NE(text.find("frame  page request (type 2), page 7, flags 0, hardware loading mode, software "
                        "1.10.0.5: 55 02"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("did    page 7 sent\n"), std::string::npos) << text;
    EXPECT_NE(text.find("did    error shown:\\x0Aline two\n"), std::string::npos) << text;
    EXPECT_NE(
        text.find("out    78 bytes: 55 11 11 11 11 11 11 11 11 11 11 11 ... (64 data bytes) ... C1 A1\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("out    3 bytes: 55 03 01\n"), std::string::npos) << text;

    // A second flush appends.
    trace.Note("end");
    ASSERT_TRUE(trace.Flush(error)) << error;
    EXPECT_EQ(ReadText(dir.File("trace.txt")).find(text), 0u);
    EXPECT_NE(ReadText(dir.File("trace.txt")).find("note   end\n"), std::string::npos);
}

TEST(FrameTrace, FileThatCannotBeWrittenGivesAnErrorAndHoldsNothing) {
    const TempDir dir;
    TFrameTrace trace(dir.File("missing/trace.txt"), std::chrono::steady_clock::now());
    trace.Note("start");
    std::string error;
    EXPECT_FALSE(trace.Flush(error));
    EXPECT_EQ(error, "Cannot write the frame trace \"" + dir.File("missing/trace.txt") +
                         "\": No such file or directory");
    EXPECT_TRUE(trace.Pending().empty());
    // Every later write says the same, reason included, and holds nothing either.
    trace.Note("more");
    const std::string first = error;
    EXPECT_FALSE(trace.Flush(error));
    EXPECT_EQ(error, first);
    EXPECT_TRUE(trace.Pending().empty());
}

// A long run's trace does not pile up in memory: past the limit it is written out as it goes.
TEST(FrameTrace, LongRunIsWrittenOutInPieces) {
    const TempDir dir;
    TFrameTrace trace(dir.File("trace.txt"), std::chrono::steady_clock::now());
    const ByteBuffer burst(80, 0x5A);
    for (int i = 0; i < 10'000; ++i) {
        trace.Received(burst.data(), burst.size());
        ASSERT_LE(trace.Pending().size(), TFrameTrace::kFlushAbove + 1024);
    }
    std::string error;
    ASSERT_TRUE(trace.Flush(error)) << error;
    EXPECT_GT(ReadText(dir.File("trace.txt")).size(), 10'000u * 80 * 3);
}

} // namespace
