// The run core held to the table of update runs through a recording driver, without widgets; several runs
// at once; the record and the trace it writes.
#include "run/UpdateRun.h"
#include "platform/RecordFiles.h"

#include "RunRecordReader.h"
#include "RunTable.h"
#include "support/TempDir.h"

#include "package/UpdateFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <set>

namespace {

// A front end without widgets: answers the questions from a script, keeps what a window would show, and
// stops the run the way the window's Stop does.
class RecordingDriver : public RunDriver {
public:
    UpdateRun* Run = nullptr;
    std::deque<bool> Answers;
    bool StopAtNextServe = false; // a Stop comes while the next frame's handling serves the front end
    RunTable::View View;
    std::vector<std::string> Calls; // every call, in order
    int InstructionsClosed = 0;

    bool AskSwitchOff(VersionCheck check, const std::string& text) override {
        Calls.push_back(check == VersionCheck::Hardware ? "ask hardware" : "ask software");
        View.Boxes.push_back(RunTable::BoxKey(true, text));
        const bool answer = !Answers.empty() && Answers.front();
        if (!Answers.empty()) {
            Answers.pop_front();
        }
        return answer;
    }
    void ShowNotice(const std::string& text) override {
        Calls.push_back("notice");
        View.Boxes.push_back(RunTable::BoxKey(false, text));
    }
    void SendFrame(const ByteBuffer& frame) override {
        const int page = (frame.at(2) | (frame.at(3) << 8)) & 0x0FFF;
        Calls.push_back("send " + std::to_string(page));
        View.Sent.push_back(page);
    }
    void StopRun() override {
        Calls.push_back("stop");
        Run->Finish();
    }
    void StopLink() override { Calls.push_back("stop link"); }
    void RunEnded(UpdateRules::Outcome) override {
        Calls.push_back("ended");
        View.Running = false;
    }
    void ServeEvents() override {
        if (StopAtNextServe) {
            StopAtNextServe = false;
            StopRun();
        }
    }
    void CloseInstructions() override { ++InstructionsClosed; }
    void ShowProgress(int position, int) override { View.Position = position; }
    void ToggleIndicator() override { View.Yellow = !View.Yellow; }
    void ShowCaption(const char* caption) override { View.Caption = RunTable::CaptionKey(caption); }
    void ShowCheckOff(VersionCheck check) override {
        (check == VersionCheck::Hardware ? View.HardwareCheckOff : View.SoftwareCheckOff) = true;
    }
    void ReportProblem(const std::string& text) override { Calls.push_back("problem: " + text); }
};

class CoreRun : public testing::TestWithParam<RunTable::Case> {
protected:
    // A run of the row, as the window starts it: the table's file loaded (unless the row has none).
    RunSetup Setup(const RunTable::Case& row) {
        RunSetup setup;
        setup.PageCount = RunTable::kDesignedMax;
        if (row.FileLoaded) {
            const std::string file = Dir.File("run.fwu");
            WriteUpdateFile(file, RunTable::Layout());
            UpdateFileResult read = ReadUpdateFile(file);
            EXPECT_TRUE(read.Ok) << read.Error;
            setup.File = {file, read.FileSize, read.Sha256, read.PageCount};
            setup.Package = std::move(read.Package);
            setup.PageCount = read.PageCount;
        }
        setup.HardwareCheckOff = row.HardwareCheckOff;
        setup.SoftwareCheckOff = row.SoftwareCheckOff;
        setup.Port = "/dev/ttyUSB0";
        setup.RecordFile = Dir.File("record.csv");
        setup.TraceFile = Dir.File("trace.txt");
        return setup;
    }

    // Carries out one step and tells what the driver shows after it.
    std::string Play(UpdateRun& run, const RunTable::Step& step) {
        Driver.View.Boxes.clear();
        Driver.View.Sent.clear();
        Driver.Answers.assign(step.Answers.begin(), step.Answers.end());
        if (step.Stop) {
            Driver.StopRun();
        } else if (step.PortLost) {
            run.NotePort(false);
        } else {
            Driver.StopAtNextServe = step.StopAtHead;
            Buffer.insert(Buffer.end(), step.Bytes.begin(), step.Bytes.end());
            run.Received(&Buffer, Buffer);
        }
        Driver.View.Left = Buffer.size();
        return RunTable::Describe(Driver.View);
    }

    void PlayRow(const RunTable::Case& row) {
        UpdateRun run(Driver, Setup(row));
        Driver.Run = &run;
        Driver.View.Caption = "designed";
        Driver.View.Running = true;
        Driver.View.HardwareCheckOff = row.HardwareCheckOff;
        Driver.View.SoftwareCheckOff = row.SoftwareCheckOff;
        for (std::size_t i = 0; i < row.Steps.size(); ++i) {
            EXPECT_EQ(Play(run, row.Steps[i]), row.Steps[i].Shows) << "step " << i;
        }
        const bool stopAtHead = std::any_of(row.Steps.begin(), row.Steps.end(),
                                            [](const RunTable::Step& step) { return step.StopAtHead; });
        EXPECT_TRUE(stopAtHead || Driver.Answers.empty()) << "a question the table expects was not asked";
        EXPECT_FALSE(run.Active());
        const auto lines = ReadCsvFile(Dir.File("record.csv"));
        ASSERT_EQ(lines.size(), 2u) << "one line under the header";
        EXPECT_EQ(RunTable::DescribeRecord(lines[0], lines[1]), row.Record);
        ASSERT_TRUE(run.Record());
        EXPECT_EQ(RunTable::DescribeRecord(lines[0], SplitCsvLine(RunRecord::Line(*run.Record()))),
                  row.Record)
            << "the run's own row is the line it wrote";
    }

    TempDir Dir;
    RecordingDriver Driver;
    ByteBuffer Buffer;
};

TEST_P(CoreRun, ShowsWhatTheTableSays) {
    PlayRow(GetParam());
}

std::string RowName(const testing::TestParamInfo<RunTable::Case>& row) {
    return row.param.Name;
}

INSTANTIATE_TEST_SUITE_P(Table, CoreRun, testing::ValuesIn(RunTable::Cases()), RowName);

// A Stop served at the head of a frame's handling ends the run: that frame then only closes the
// instruction window, asks nothing and sends nothing.
class CoreStopAtTheHeadOfAFrame : public CoreRun {};

TEST_P(CoreStopAtTheHeadOfAFrame, EndsTheFramesHandling) {
    PlayRow(GetParam());
    EXPECT_EQ(Driver.Calls.back(), "ended");
}

INSTANTIATE_TEST_SUITE_P(Table, CoreStopAtTheHeadOfAFrame, testing::ValuesIn(RunTable::StopAtHeadCases()),
                         RowName);

TEST_F(CoreRun, TheTraceTellsTheRunFromStartToEnd) {
    PlayRow(RunTable::Cases().front()); // complete
    const std::string trace = ReadText(Dir.File("trace.txt"));
    EXPECT_NE(trace.find("note   start: port /dev/ttyUSB0, file " + Dir.File("run.fwu") + ", 4 pages"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("did    page 3 sent"), std::string::npos) << trace;
    EXPECT_NE(trace.find("did    last page done: the run ends"), std::string::npos) << trace;
    EXPECT_NE(trace.find("note   end: complete"), std::string::npos) << trace;
    const auto lines = ReadCsvFile(Dir.File("record.csv"));
    EXPECT_EQ(RecordFields(lines[0], lines[1])["trace_file"], Dir.File("trace.txt"));
}

TEST_F(CoreRun, ARecordThatCannotBeWrittenIsReportedAfterTheOutcome) {
    RunSetup setup = Setup(RunTable::Cases().front());
    setup.RecordFile = Dir.File("no-such-folder-file/record.csv");
    WriteText(Dir.File("no-such-folder-file"), "a file where the folder should be");
    UpdateRun run(Driver, std::move(setup));
    Driver.Run = &run;
    run.Finish();
    ASSERT_GE(Driver.Calls.size(), 3u);
    EXPECT_EQ(Driver.Calls[Driver.Calls.size() - 3], "notice");
    EXPECT_EQ(Driver.Calls[Driver.Calls.size() - 2].rfind("problem: ", 0), 0u) << Driver.Calls[1];
    EXPECT_EQ(Driver.Calls.back(), "ended");
    ASSERT_TRUE(run.Record());
    EXPECT_EQ(run.Record()->Causes, std::vector<RunRecord::Cause>{RunRecord::Cause::Stop});
}

// The record and the trace go to the state folder; without one (neither XDG_STATE_HOME nor HOME) nothing
// is written anywhere, and the run's end says so in one report.
TEST_F(CoreRun, RecordAndTraceArePlacedInTheStateFolderOrSaidToHaveNone) {
    RunSetup placed = Setup(RunTable::Cases().front());
    UpdateRun::PlaceInStateFolder(placed, Dir.File("state"), true, "/dev/ttyUSB0");
    EXPECT_EQ(placed.RecordFile, Dir.File("state") + "/runs.csv");
    EXPECT_EQ(placed.TraceFile.rfind(Dir.File("state") + "/trace-", 0), 0u) << placed.TraceFile;
    EXPECT_EQ(placed.Unplaced, "");

    RunSetup setup = Setup(RunTable::Cases().front());
    UpdateRun::PlaceInStateFolder(setup, RecordFiles::Folder(nullptr, nullptr), true);
    const auto before = std::distance(std::filesystem::directory_iterator(Dir.Path), {});
    UpdateRun run(Driver, std::move(setup));
    Driver.Run = &run;
    run.Finish();
    const std::string noFolder = RecordFiles::NoStateFolder();
    EXPECT_NE(std::find(Driver.Calls.begin(), Driver.Calls.end(),
                        "problem: Cannot write the frame trace: " + noFolder +
                            "; Cannot write the run record: " + noFolder),
              Driver.Calls.end());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path), {}), before) << "nothing written";
    ASSERT_TRUE(run.Record());
    EXPECT_EQ(run.Record()->TraceFile, "");
}

// A port's name in a trace file's name: a line break, a folder separator or a name longer than a file
// name may be gives a file that can be written and listed, and two long names with one end stay apart.
TEST_F(CoreRun, TraceFileNamesAreSafeAndShortWhateverThePortsName) {
    const std::string longEnd =
        "/dev/serial/by-path/pci-0000:00:14.0-usb-0:" + std::string(400, '1') + "-port";
    const std::string names[] = {"/dev/tty\nUSB0\x1b[2J", longEnd + "3", "x" + longEnd + "3",
                                 "/dev/\xc3\xa9" + std::string(300, 'e') + "\xc3\xa9"};
    std::set<std::string> files;
    for (const std::string& name : names) {
        SCOPED_TRACE(name.substr(0, 40));
        const std::string file =
            UpdateRun::TraceFileIn(Dir.File("traces"), std::chrono::system_clock::now(), name);
        const std::string base = std::filesystem::path(file).filename().string();
        EXPECT_LE(base.size(), 160u);
        EXPECT_EQ(std::count_if(base.begin(), base.end(),
                                [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
                  0);
        EXPECT_EQ(std::filesystem::path(file).parent_path(), std::filesystem::path(Dir.File("traces")));
        WriteText(file, "trace\n");
        EXPECT_EQ(ReadText(file), "trace\n");
        files.insert(base);
    }
    EXPECT_EQ(files.size(), std::size(names)) << "two names with one end got one file";
    EXPECT_NE(UpdateRun::TraceTag(longEnd + "3").find("-port3"), std::string::npos) << "the end is kept";
}

// The label of a complete run names a check only where it was off and the instrument would have failed
// it; a check that was off and found the versions matching overrode nothing.
struct LabelCase {
    const char* Name;
    bool HardwareOff;
    bool SoftwareOff;
    std::uint16_t HwMinor; // the file's is 1000
    std::uint16_t Sw;      // the file's is 0x1A05
    const char* Label;
};

const LabelCase kLabelCases[] = {
    {"ChecksOnVersionsMatch", false, false, 1000, 0x1A05, "complete"},
    {"SoftwareOffButMatching", false, true, 1000, 0x1A05, "complete"},
    {"SoftwareOffAndOther", false, true, 1000, 0x1A07, "complete, software check off"},
    {"HardwareOffButMatching", true, false, 1000, 0x1A05, "complete"},
    {"HardwareOffAndOther", true, false, 999, 0x1A05, "complete, hardware check off"},
    {"BothOffBothOther", true, true, 999, 0x1A07, "complete, hardware and software checks off"},
    {"BothOffOnlySoftwareOther", true, true, 1000, 0x1A07, "complete, software check off"},
};

TEST_F(CoreRun, TheOutcomeLabelNamesWhatWasOverridden) {
    for (const LabelCase& c : kLabelCases) {
        SCOPED_TRACE(c.Name);
        RunTable::Case row = RunTable::Cases().front();
        row.HardwareCheckOff = c.HardwareOff;
        row.SoftwareCheckOff = c.SoftwareOff;
        RecordingDriver driver;
        ByteBuffer buffer;
        UpdateRun run(driver, Setup(row));
        driver.Run = &run;
        for (std::uint16_t page = 0; page < 4; ++page) {
            for (const std::uint8_t type : {FramePageRequest, FrameProgress}) {
                const DeviceFrame frame = MakeDeviceFrame(type, c.Sw, c.HwMinor, 5, 2, page);
                buffer.insert(buffer.end(), frame.Bytes.begin(), frame.Bytes.end());
                run.Received(&buffer, buffer);
            }
        }
        EXPECT_FALSE(run.Active());
        EXPECT_EQ(driver.View.Sent.size(), 4u);
        EXPECT_EQ(run.OutcomeLabel(), c.Label);
    }
}

TEST_F(CoreRun, AnIncompleteRunIsLabelledSoWhateverItsChecks) {
    RunTable::Case row = RunTable::Cases().front();
    row.SoftwareCheckOff = true;
    UpdateRun run(Driver, Setup(row));
    Driver.Run = &run;
    run.Finish();
    EXPECT_EQ(run.OutcomeLabel(), "incomplete");
}

TEST_F(CoreRun, ClosingDuringTheRunWritesTheRecordWithoutABoxAndOnlyOnce) {
    UpdateRun run(Driver, Setup(RunTable::Cases().front()));
    Driver.Run = &run;
    run.EndOnClose();
    run.EndOnClose();
    EXPECT_TRUE(Driver.View.Boxes.empty());
    const auto lines = ReadCsvFile(Dir.File("record.csv"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(RecordFields(lines[0], lines[1])["cause"], "window closed");
    EXPECT_FALSE(run.Active());
}

// One front end driving a run on each of two ports, their deliveries interleaved: each run serves its own
// instrument, keeps its own tally and writes its own line.
TEST_F(CoreRun, RunsOnSeveralPortsAtOnceKeepTheirOwnState) {
    const RunTable::Case& complete = RunTable::Cases().front();
    RecordingDriver drivers[2];
    ByteBuffer buffers[2];
    std::vector<std::unique_ptr<UpdateRun>> runs;
    for (int port = 0; port < 2; ++port) {
        RunSetup setup = Setup(complete);
        setup.Port = "/dev/ttyUSB" + std::to_string(port);
        setup.TraceFile = UpdateRun::TraceFileIn(Dir.File("traces"), setup.Start, setup.Port);
        runs.push_back(std::make_unique<UpdateRun>(drivers[port], std::move(setup)));
        drivers[port].Run = runs.back().get();
        drivers[port].View.Running = true;
    }
    // The second port's instrument is one step behind the first's.
    for (std::size_t step = 0; step <= complete.Steps.size(); ++step) {
        for (int port = 0; port < 2; ++port) {
            if (step < static_cast<std::size_t>(port) ||
                step - static_cast<std::size_t>(port) >= complete.Steps.size()) {
                continue;
            }
            const std::size_t own = step - static_cast<std::size_t>(port);
            const ByteBuffer& bytes = complete.Steps[own].Bytes;
            buffers[port].insert(buffers[port].end(), bytes.begin(), bytes.end());
            runs[static_cast<std::size_t>(port)]->Received(&buffers[port], buffers[port]);
        }
    }
    for (int port = 0; port < 2; ++port) {
        SCOPED_TRACE(port);
        EXPECT_FALSE(runs[static_cast<std::size_t>(port)]->Active());
        EXPECT_EQ(drivers[port].View.Sent, (std::vector<int>{0, 1, 2, 3}));
        EXPECT_EQ(drivers[port].View.Boxes, std::vector<std::string>{"!complete"});
    }
    EXPECT_NE(runs[0]->Record()->TraceFile, runs[1]->Record()->TraceFile);
    EXPECT_NE(runs[1]->Record()->TraceFile.find("-_dev_ttyUSB1.txt"), std::string::npos);
    EXPECT_FALSE(ReadText(runs[1]->Record()->TraceFile).empty());
    const auto lines = ReadCsvFile(Dir.File("record.csv"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(RecordFields(lines[0], lines[1])["port"], "/dev/ttyUSB0");
    EXPECT_EQ(RecordFields(lines[0], lines[2])["port"], "/dev/ttyUSB1");
    // Each run names itself in its line, and no two runs share a name.
    EXPECT_EQ(RecordFields(lines[0], lines[1])["run_id"], runs[0]->Record()->RunId);
    EXPECT_EQ(RecordFields(lines[0], lines[2])["run_id"], runs[1]->Record()->RunId);
    EXPECT_EQ(runs[0]->Record()->RunId.size(), 36u);
    EXPECT_NE(runs[0]->Record()->RunId, runs[1]->Record()->RunId);
    EXPECT_EQ(RecordFields(lines[0], lines[2])["pages_served"], "4");
}

} // namespace
