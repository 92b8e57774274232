// Update runs end to end: the real main window against the simulated instrument on a virtual port, every
// outcome of a run, and the instrument's misbehaviour.
#include "E2eFixture.h"

#include "app/controls/WindowLook.h"
#include "package/Sha256.h"

namespace e2e {
namespace {

// The moment a row's Stop is pressed or its window closed, for a run that does not end by itself.
enum class Moment {
    None,       // the run ends through the instrument's frames and the answers
    Waiting,    // the port is open and the instruction window shown
    SimEnded,   // the simulator has ended (it hung up or gave up)
    AtProgress, // the progress bar reached `At` (and, with MeasureCpu, after a calm wait)
};

// What happens to the update file after Start has loaded it.
enum class FileChange { None, Delete, Replace };

struct Scenario {
    const char* Name;
    std::vector<std::string> SimArgs{};
    std::vector<bool> Answers{};      // to the questions after the confirmation (which gets Yes)
    std::vector<ExpectedBox> Boxes{}; // after the confirmation
    Moment When = Moment::None;
    int At = 0;
    int PagesCorrect = 0; // pages the simulator got right; -1: not known in advance
    int SimExit = 1;      // 0 only for a run that completed byte-exact
    bool Label4 = false;
    bool Label8 = false;
    QString Label1 = "Updating progress:";
    bool LoadFile = true; // false: no file in the settings, and the file dialog is cancelled
    FileChange Change = FileChange::None;
    bool CheckIndicator = true; // every request the simulator sent reached the program intact
    bool MeasureCpu = false;
    std::uint16_t Pages = 16;
    int ThinkMs = 0;        // how long each message box stays up before it is answered
    const char* Cause = ""; // the cause the run record gives; empty for a complete run
};

void PrintTo(const Scenario& row, std::ostream* out) {
    *out << row.Name;
}

// Runs that the instrument's frames and the answers end.
const Scenario kRunsEndingByThemselves[] = {
    {.Name = "Complete", .Boxes = {Notice(kComplete)}, .PagesCorrect = 16, .SimExit = 0},
    {.Name = "PageFlagsAnsweredUnchanged",
     .SimArgs = {"--page-flags", "9"},
     .Boxes = {Notice(kComplete)},
     .PagesCorrect = 16,
     .SimExit = 0},
    {.Name = "HardwareCheckFailedYes",
     .SimArgs = {"--hw-minor", "999"},
     .Answers = {true},
     .Boxes = {Question(kHardwareQuestion), Notice(kIncomplete)},
     .Label4 = true,
     .Cause = "hardware check switched off"},
    {.Name = "HardwareCheckFailedYesSoftwareStillChecked",
     .SimArgs = {"--hw-revision", "6", "--sw-version", "0x2000"},
     .Answers = {true, false},
     .Boxes = {Question(kHardwareQuestion), Question(kSoftwareQuestion), Notice(kSoftwareRefused),
               Notice(kIncomplete)},
     .Label4 = true,
     .Cause = "hardware check switched off; software check refused"},
    {.Name = "HardwareCheckFailedNoSoftwareNotAsked",
     .SimArgs = {"--hw-major", "3", "--sw-version", "0x2000"},
     .Answers = {false},
     .Boxes = {Question(kHardwareQuestion), Notice(kHardwareRefused), Notice(kIncomplete)},
     .Cause = "hardware check refused"},
    {.Name = "SoftwareCheckFailedYes",
     .SimArgs = {"--sw-version", "0x1A07"},
     .Answers = {true},
     .Boxes = {Question(kSoftwareQuestion), Notice(kIncomplete)},
     .Label8 = true,
     .Cause = "software check switched off"},
    {.Name = "SoftwareCheckFailedNo",
     .SimArgs = {"--sw-version", "0x1A07"},
     .Answers = {false},
     .Boxes = {Question(kSoftwareQuestion), Notice(kSoftwareRefused), Notice(kIncomplete)},
     .Cause = "software check refused"},
    {.Name = "BothChecksFailedBothYes",
     .SimArgs = {"--hw-minor", "1001", "--sw-version", "0x0001"},
     .Answers = {true, true},
     .Boxes = {Question(kHardwareQuestion), Question(kSoftwareQuestion), Notice(kIncomplete)},
     .Label4 = true,
     .Label8 = true,
     .Cause = "hardware check switched off; software check switched off"},
    {.Name = "PageNumberPastTheEndMidRun",
     .SimArgs = {"--bad-page-at", "5"},
     .Boxes = {Notice("Incorrect page number: 16"), Notice(kIncomplete)},
     .PagesCorrect = 5,
     .Cause = "incorrect page number 16"},
    {.Name = "DefectReport",
     .SimArgs = {"--defective-after", "3"},
     .Boxes = {Notice(kIncomplete), Notice(kDefective), Notice(kIncomplete)},
     .PagesCorrect = 4,
     .ThinkMs = 600,
     .Cause = "defect report"},
    {.Name = "LoadingModeAsksNothing",
     .SimArgs = {"--loading", "--hw-minor", "1", "--hw-revision", "9", "--sw-version", "0x0001"},
     .Boxes = {Notice(kComplete)},
     .PagesCorrect = 16,
     .SimExit = 0,
     .Label1 = "Loading progress:"},
    {.Name = "NoiseAndBrokenFrames",
     .SimArgs = {"--noise", "24", "--broken-check", "5", "--timeout", "200"},
     .Boxes = {Notice(kComplete)},
     .PagesCorrect = 16,
     .SimExit = 0,
     .CheckIndicator = false},
};

// Runs that Stop ends.
const Scenario kRunsStopped[] = {
    {.Name = "StopBeforeTheInstrumentSendsAnything",
     .SimArgs = {"--power-on-delay", "60000"},
     .Boxes = {Notice(kIncomplete)},
     .When = Moment::Waiting,
     .Label1 = "Update Progress:",
     .Cause = "Stop"},
    {.Name = "NoUpdateFileOnlyTogglesTheIndicator",
     .SimArgs = {"--timeout", "100", "--max-retries", "4"},
     .Boxes = {Notice(kIncomplete)},
     .When = Moment::SimEnded,
     .Label1 = "Update Progress:",
     .LoadFile = false,
     .Cause = "port lost"},
    {.Name = "InstrumentHangsUpMidRun",
     .SimArgs = {"--hangup-after", "4"},
     .Boxes = {Notice(kIncomplete)},
     .When = Moment::SimEnded,
     .PagesCorrect = 5,
     .MeasureCpu = true,
     .Cause = "port lost"},
};

// The instrument's faults: the program keeps its calm, and every run ends as documented with the port
// closed.
const Scenario kFaultsEndingByThemselves[] = {
    {.Name = "InstrumentBabblesThenCompletes",
     .SimArgs = {"--noise", "400", "--seed", "7"},
     .Boxes = {Notice(kComplete)},
     .PagesCorrect = -1,
     .SimExit = 0,
     .CheckIndicator = false,
     .Pages = 64},
    {.Name = "FrameOfUnknownType",
     .SimArgs = {"--unknown-type-at", "3"},
     .Boxes = {Notice(kComplete)},
     .PagesCorrect = 16,
     .SimExit = 0},
    {.Name = "FirstRequestPastTheEnd",
     .SimArgs = {"--bad-page-at", "0"},
     .Boxes = {Notice("Incorrect page number: 16"), Notice(kIncomplete)},
     .Label1 = "Update Progress:",
     .Cause = "incorrect page number 16"},
    {.Name = "UpdateFileDeletedAfterStart",
     .SimArgs = {"--power-on-delay", "800"},
     .Boxes = {Notice(kComplete)},
     .PagesCorrect = 16,
     .SimExit = 0,
     .Change = FileChange::Delete},
    {.Name = "UpdateFileReplacedAfterStart",
     .SimArgs = {"--power-on-delay", "800"},
     .Boxes = {Notice(kComplete)},
     .PagesCorrect = 16,
     .SimExit = 0,
     .Change = FileChange::Replace},
    {.Name = "SwitchedOffAndOnMidRun",
     .SimArgs = {"--power-cycle-at", "5", "--power-off-ms", "300"},
     .Boxes = {Notice(kComplete)},
     .PagesCorrect = 16 + 6,
     .SimExit = 0},
};

// Faults that Stop ends.
const Scenario kFaultsStopped[] = {
    {.Name = "InstrumentGoesSilent",
     .SimArgs = {"--silent-after", "4"},
     .Boxes = {Notice(kIncomplete)},
     .When = Moment::AtProgress,
     .At = 4,
     .PagesCorrect = 5,
     .MeasureCpu = true,
     .Cause = "Stop"},
};

// Faults that the window's close ends.
const Scenario kFaultsWindowClosed[] = {
    {.Name = "WindowClosedMidRun",
     .Boxes = {},
     .When = Moment::AtProgress,
     .At = 3,
     .PagesCorrect = -1,
     .CheckIndicator = false,
     .Pages = 256,
     .Cause = "window closed"},
    {.Name = "WindowClosedWhileWaiting",
     .SimArgs = {"--power-on-delay", "60000"},
     .Boxes = {},
     .When = Moment::Waiting,
     .PagesCorrect = -1,
     .CheckIndicator = false,
     .Cause = "window closed"},
};

class UpdateRun : public E2eFixture, public testing::WithParamInterface<Scenario> {
protected:
    // Loads the row's file (or leaves it out), starts the simulator and the window (Form), and starts
    // the run: the confirmation answered Yes, then the row's answers. The update file changes as the row
    // says.
    void StartRun() {
        const Scenario& row = GetParam();
        Layout.PageCount = row.Pages;
        ASSERT_NO_FATAL_FAILURE(StartSim(row.SimArgs));
        TFormProgFrm& form = OpenWindow(row.LoadFile);
        Answerer.ThinkTime = std::chrono::milliseconds(row.ThinkMs);
        Answerer.Answers = {true};
        Answerer.Answers.insert(Answerer.Answers.end(), row.Answers.begin(), row.Answers.end());
        PressButton();
        ASSERT_FALSE(Idle()) << "Start answered Yes with a port chosen puts Stop on the button";
        EXPECT_FALSE(form.SpeedButton1->isEnabled()) << "no other file can be chosen during the run";
        if (row.Change == FileChange::Delete) {
            std::filesystem::remove(UpdateFile());
        } else if (row.Change == FileChange::Replace) {
            WriteText(UpdateFile(), "not an update file");
        }
    }

    // Waits until the row's moment has come in the running window.
    void WaitForMoment(TFormProgFrm& form) {
        const Scenario& row = GetParam();
        switch (row.When) {
        case Moment::None:
            break;
        case Moment::Waiting:
            ASSERT_TRUE(WaitUntil([&] { return form.Link.IOThread && ShowMsgFrm->isVisible(); }, kLimit));
            break;
        case Moment::SimEnded:
            ASSERT_TRUE(WaitUntil([&] { return !Sim->Running(); }, kLimit));
            // The simulator's port went with it: the window has let it go and waits for it to come back.
            ASSERT_TRUE(WaitUntil([&] { return form.ComboBox1Color() == QColor(Qt::red); }, kLimit));
            break;
        case Moment::AtProgress:
            ASSERT_TRUE(WaitUntil([&] { return form.ProgressBar1->Position() >= row.At; }, kLimit));
            break;
        }
    }

    // The run has ended with the row's boxes, and the window, the record and the simulator show it;
    // `cpuShare`: the program's share of a core while it waited, where the row measured it.
    void ExpectEnded(TFormProgFrm& form, const LivenessProbe& probe, double cpuShare) {
        const Scenario& row = GetParam();
        ASSERT_TRUE(WaitForRunEnd(row.Boxes.size() + 1)) << BoxesSeen();
        std::vector<ExpectedBox> boxes{Question(kConfirmStart)};
        boxes.insert(boxes.end(), row.Boxes.begin(), row.Boxes.end());
        ExpectBoxes(boxes);
        EXPECT_EQ(form.BitBtn1->text(), "Start");
        EXPECT_TRUE(form.SpeedButton1->isEnabled()) << "however the run ended, a file can be chosen again";
        EXPECT_EQ(form.Label4->isVisible(), row.Label4);
        EXPECT_EQ(form.Label8->isVisible(), row.Label8);
        EXPECT_EQ(form.HardwareCheckOff, row.Label4);
        EXPECT_EQ(form.SoftwareCheckOff, row.Label8);
        EXPECT_EQ(form.Label1->text(), row.Label1);
        EXPECT_TRUE(ShowMsgFrm->isHidden());
        EXPECT_EQ(Answerer.FileDialogs, row.LoadFile ? 0 : 1);
        EXPECT_LT(probe.LongestGapUntilNow(), 3000) << "the window stopped serving its messages";
        ExpectRecord(RecordOutcome(row.Boxes));
        if (row.MeasureCpu) {
            EXPECT_LT(cpuShare, 0.05) << "the program works while it waits for the instrument";
            RecordProperty("waiting_cpu_permille", static_cast<int>(cpuShare * 1000));
        }

        ASSERT_TRUE(WaitUntil([&] { return !Sim->Running(); }, kLimit)) << ReadText(SimLog());
        EXPECT_EQ(Sim->ExitStatus(), row.SimExit) << ReadText(SimLog());
        const std::string report = ReadText(ReportFile());
        ASSERT_FALSE(report.empty()) << ReadText(SimLog());
        EXPECT_EQ(JsonNumber(report, "pages_wrong"), 0) << report;
        if (row.PagesCorrect >= 0) {
            EXPECT_EQ(JsonNumber(report, "pages_correct"), row.PagesCorrect) << report;
        }
        if (row.SimExit == 0) {
            EXPECT_EQ(form.ProgressBar1->Position(), row.Pages - 1);
        }
        if (row.CheckIndicator) {
            // Green at the start, one change of colour per page request.
            const int requests = static_cast<int>(JsonNumber(report, "requests"));
            EXPECT_EQ(form.Shape1->BrushColor(), requests % 2 == 0 ? kGreen : kYellow)
                << requests << " requests";
        }
    }

    // The run left one line in the record: its file as Start loaded it, its port, and how it ended.
    void ExpectRecord(const std::string& outcome) {
        const Scenario& row = GetParam();
        const auto records = RecordLines();
        ASSERT_EQ(records.size(), 1u) << ReadText(RecordFile());
        auto line = records[0];
        EXPECT_EQ(line["outcome"], outcome);
        EXPECT_EQ(line["cause"], row.Cause);
        EXPECT_GT(std::stod(line["duration_s"]), 0.0);
        EXPECT_EQ(line["port"], PortLink());
        EXPECT_EQ(line["port_description"].rfind("virtual port", 0), 0u) << line["port_description"];
        EXPECT_EQ(line["hardware_check"], "on");
        EXPECT_EQ(line["software_check"], "on");
        EXPECT_EQ(line["trace_file"], "");
        EXPECT_TRUE(TraceFiles().empty()) << "the frame trace is off unless switched on";
        if (row.LoadFile) {
            const ByteBuffer bytes = MakeUpdateData(Layout);
            EXPECT_EQ(line["file"], UpdateFile());
            EXPECT_EQ(line["file_size"], std::to_string(bytes.size()));
            // Also when the file was deleted or replaced after Start.
            EXPECT_EQ(line["file_sha256"], DigestHex(Sha256::Of(bytes.data(), bytes.size())));
            EXPECT_EQ(line["page_count"], std::to_string(row.Pages));
            EXPECT_EQ(line["record_size"], "72");
        } else {
            EXPECT_EQ(line["file"], "");
            EXPECT_EQ(line["pages_served"], "0");
        }
        if (row.Label1 == "Loading progress:") {
            EXPECT_EQ(line["hardware_version"], "loading mode");
        }
        if (outcome != "incomplete") {
            EXPECT_EQ(line["pages_served"], std::to_string(row.Pages));
            EXPECT_EQ(line["last_page_done"], std::to_string(row.Pages - 1));
            EXPECT_FALSE(line["hardware_version"].empty());
            EXPECT_FALSE(line["software_version"].empty());
        }
    }

private:
    // The record's outcome for the outcome message a run ended with.
    static std::string RecordOutcome(const std::vector<ExpectedBox>& boxes) {
        if (!boxes.empty() && boxes.back().Text == kComplete) {
            return "complete";
        }
        if (!boxes.empty() && boxes.back().Text == kCompleteSoftwareOff) {
            return "complete, software check off";
        }
        return "incomplete";
    }
};

std::string RowName(const testing::TestParamInfo<Scenario>& row) {
    return row.param.Name;
}

// The instrument's frames and the answers to the questions end the run.
class RunEndsByItself : public UpdateRun {};

TEST_P(RunEndsByItself, AsDocumented) {
    ASSERT_NO_FATAL_FAILURE(StartRun());
    TFormProgFrm& form = *Form;
    LivenessProbe probe;
    ExpectEnded(form, probe, 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, RunEndsByItself, testing::ValuesIn(kRunsEndingByThemselves), RowName);
INSTANTIATE_TEST_SUITE_P(Faults, RunEndsByItself, testing::ValuesIn(kFaultsEndingByThemselves), RowName);

// Stop ends the run at the row's moment; the program keeps calm (and, where the row measures it, idle)
// while it waits for the instrument up to then.
class RunEndsAtStop : public UpdateRun {};

TEST_P(RunEndsAtStop, AsDocumented) {
    const Scenario& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartRun());
    TFormProgFrm& form = *Form;
    LivenessProbe probe;
    ASSERT_NO_FATAL_FAILURE(WaitForMoment(form));
    const double cpuShare = row.MeasureCpu ? CpuShareWhileServing(2000ms) : 0;
    ASSERT_FALSE(Idle()) << BoxesSeen();
    PressButton();
    ExpectEnded(form, probe, cpuShare);
}

INSTANTIATE_TEST_SUITE_P(Runs, RunEndsAtStop, testing::ValuesIn(kRunsStopped), RowName);
INSTANTIATE_TEST_SUITE_P(Faults, RunEndsAtStop, testing::ValuesIn(kFaultsStopped), RowName);

// The main window is closed mid-run: the port is let go, so the simulator sees its run abandoned; the
// settings keep the file, no box comes after the confirmation, and the record says how the run ended.
class RunEndsWithTheWindow : public UpdateRun {};

TEST_P(RunEndsWithTheWindow, AsDocumented) {
    ASSERT_NO_FATAL_FAILURE(StartRun());
    TFormProgFrm& form = *Form;
    LivenessProbe probe;
    ASSERT_NO_FATAL_FAILURE(WaitForMoment(form));
    if (GetParam().When == Moment::Waiting) {
        // Past the first empty read of the silent line: the I/O thread has a delivery of its own waiting
        // for the window when the window closes.
        ServeEventsFor(2000ms);
        ASSERT_TRUE(ShowMsgFrm->isVisible());
    }
    ASSERT_FALSE(Idle());
    probe.Stop(); // the teardown waits for the running I/O thread without serving messages
    QElapsedTimer teardown;
    teardown.start();
    form.close();
    Form.reset();
    RecordProperty("teardown_ms", static_cast<int>(teardown.elapsed()));
    ASSERT_TRUE(WaitUntil([&] { return !Sim->Running(); }, kLimit));
    EXPECT_EQ(Sim->ExitStatus(), 1);
    EXPECT_EQ(JsonText(ReadText(ReportFile()), "outcome"), "abandoned") << ReadText(ReportFile());
    EXPECT_EQ(JsonNumber(ReadText(ReportFile()), "pages_wrong"), 0);
    EXPECT_TRUE(ReadText(SettingsFile()).find("FileName=" + UpdateFile()) != std::string::npos)
        << ReadText(SettingsFile());
    ExpectBoxes({Question(kConfirmStart)});
    ExpectRecord("incomplete");
}

// The close alone does the whole teardown, before the window object goes: the end of a Windows session
// closes the window and then ends the process, leaving no time for more.
TEST_P(RunEndsWithTheWindow, CloseAloneRecordsTheRunAndSavesTheSettings) {
    ASSERT_NO_FATAL_FAILURE(StartRun());
    TFormProgFrm& form = *Form;
    ASSERT_NO_FATAL_FAILURE(WaitForMoment(form));
    ASSERT_FALSE(Idle());
    form.close();
    EXPECT_TRUE(ReadText(SettingsFile()).find("FileName=" + UpdateFile()) != std::string::npos)
        << ReadText(SettingsFile());
    ExpectRecord("incomplete");
    ASSERT_TRUE(WaitUntil([&] { return !Sim->Running(); }, kLimit)) << "the port stayed open";
    Form.reset();
}

INSTANTIATE_TEST_SUITE_P(Faults, RunEndsWithTheWindow, testing::ValuesIn(kFaultsWindowClosed), RowName);

// Runs that span several Starts of one window, against a simulator that serves one run per opening.
class UpdateRuns : public E2eFixture {};

TEST_F(UpdateRuns, SecondRunOnTheSameWindowCompletesToo) {
    ASSERT_NO_FATAL_FAILURE(StartSim({}, false));
    TFormProgFrm& form = OpenWindow();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_NO_FATAL_FAILURE(RunToEnd({}, 2));
        ExpectBoxes({Question(kConfirmStart), Notice(kComplete)});
        ASSERT_TRUE(WaitForReport());
        const std::string report = ReadText(ReportFile());
        EXPECT_EQ(JsonText(report, "outcome"), "complete") << report;
        EXPECT_EQ(JsonNumber(report, "pages_correct"), 16);
        EXPECT_EQ(JsonNumber(report, "pages_wrong"), 0);
        EXPECT_EQ(form.ProgressBar1->Position(), 15);
    }
}

TEST_F(UpdateRuns, SoftwareOverrideHoldsForTheNextStartUntilAFileIsChosen) {
    ASSERT_NO_FATAL_FAILURE(StartSim({"--sw-version", "0x1A07"}, false));
    TFormProgFrm& form = OpenWindow();

    // A Yes switches the check off and ends this run without a page.
    ASSERT_NO_FATAL_FAILURE(RunToEnd({true}, 3));
    ExpectBoxes({Question(kConfirmStart), Question(kSoftwareQuestion), Notice(kIncomplete)});
    EXPECT_TRUE(form.Label8->isVisible());
    ASSERT_TRUE(WaitForReport());
    EXPECT_EQ(JsonNumber(ReadText(ReportFile()), "pages_correct"), 0);

    // The next Start with the same file skips the check and completes with the matching outcome.
    ASSERT_NO_FATAL_FAILURE(RunToEnd({}, 2));
    ExpectBoxes({Question(kConfirmStart), Notice(kCompleteSoftwareOff)});
    EXPECT_TRUE(form.Label8->isVisible());
    ASSERT_TRUE(WaitForReport());
    EXPECT_EQ(JsonNumber(ReadText(ReportFile()), "pages_correct"), 16);
    EXPECT_EQ(JsonNumber(ReadText(ReportFile()), "pages_wrong"), 0);

    // Choosing a file brings the check back: the next run asks again.
    Answerer.FileAnswers = {QString::fromStdString(UpdateFile())};
    form.SpeedButton1->click();
    EXPECT_EQ(Answerer.FileDialogs, 1);
    EXPECT_FALSE(form.Label8->isVisible());
    EXPECT_FALSE(form.SoftwareCheckOff);
    ASSERT_NO_FATAL_FAILURE(RunToEnd({false}, 4));
    ExpectBoxes({Question(kConfirmStart), Question(kSoftwareQuestion), Notice(kSoftwareRefused),
                 Notice(kIncomplete)});
}

TEST_F(UpdateRuns, HardwareOverrideHoldsForTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(StartSim({"--hw-minor", "7"}, false));
    TFormProgFrm& form = OpenWindow();
    ASSERT_NO_FATAL_FAILURE(RunToEnd({true}, 3));
    ExpectBoxes({Question(kConfirmStart), Question(kHardwareQuestion), Notice(kIncomplete)});
    ASSERT_NO_FATAL_FAILURE(RunToEnd({}, 2));
    // The hardware switch has no outcome of its own.
    ExpectBoxes({Question(kConfirmStart), Notice(kComplete)});
    EXPECT_TRUE(form.Label4->isVisible());
    EXPECT_FALSE(form.Label8->isVisible());
}

TEST_F(UpdateRuns, FileCannotBeChosenDuringARunWhichCompletesWithTheFileItStartedWith) {
    // Two files of the same versions whose first 100 pages are equal: a run that took the shorter one
    // mid-way would end "successfully" at its page 99, and the longer file's last pages would be lost.
    Layout.PageCount = 128;
    Layout.PatternSeed = 3;
    UpdateFileLayout shorter = Layout;
    shorter.PageCount = 100;
    const std::string shortFile = Dir.File("short.fwu");
    WriteUpdateFile(shortFile, shorter);
    ASSERT_NO_FATAL_FAILURE(StartSim({"--baud", "115200"}));
    TFormProgFrm& form = OpenWindow();
    EXPECT_TRUE(form.SpeedButton1->isEnabled());

    Answerer.Answers = {true};
    Answerer.FileAnswers = {QString::fromStdString(shortFile)}; // taken only by a dialog that opens
    PressButton();
    ASSERT_FALSE(Idle());
    EXPECT_FALSE(form.SpeedButton1->isEnabled()) << "disabled from the Yes that starts the run";

    bool enabledDuringRun = false;
    const auto watch = [&] {
        enabledDuringRun = enabledDuringRun || (!Idle() && form.SpeedButton1->isEnabled());
    };
    ASSERT_TRUE(WaitUntil(
        [&] {
            watch();
            return form.ProgressBar1->Position() >= 10 || Idle();
        },
        kLimit));
    ASSERT_FALSE(Idle()) << BoxesSeen();
    form.SpeedButton1->click();
    form.ActionOpenExecute(form.SpeedButton1); // the handler itself refuses too
    EXPECT_EQ(Answerer.FileDialogs, 0);
    EXPECT_EQ(form.ProgressBar1->Max(), 128);

    ASSERT_TRUE(WaitUntil(
        [&] {
            watch();
            return Answerer.Boxes.size() >= 2 && Idle() && PortClosed();
        },
        kLimit))
        << BoxesSeen();
    EXPECT_FALSE(enabledDuringRun);
    ExpectBoxes({Question(kConfirmStart), Notice(kComplete)});
    EXPECT_EQ(form.ProgressBar1->Position(), 127);
    ASSERT_TRUE(WaitUntil([&] { return !Sim->Running(); }, kLimit));
    EXPECT_EQ(Sim->ExitStatus(), 0) << ReadText(SimLog());
    const std::string report = ReadText(ReportFile());
    EXPECT_EQ(JsonNumber(report, "pages_correct"), 128) << report;
    EXPECT_EQ(JsonNumber(report, "pages_wrong"), 0) << report;

    // The run is over: "..." chooses a file again.
    EXPECT_TRUE(form.SpeedButton1->isEnabled());
    form.SpeedButton1->click();
    EXPECT_EQ(Answerer.FileDialogs, 1);
    EXPECT_EQ(form.ProgressBar1->Max(), 100);
    EXPECT_EQ(form.FileNameEdit->text(), QString::fromStdString(shortFile));
}

TEST_F(UpdateRuns, RefusedFileAfterACompleteRunNeverReportsSuccess) {
    ASSERT_NO_FATAL_FAILURE(StartSim({}, false));
    TFormProgFrm& form = OpenWindow();
    ASSERT_NO_FATAL_FAILURE(RunToEnd({}, 2));
    ExpectBoxes({Question(kConfirmStart), Notice(kComplete)});
    ASSERT_EQ(form.ProgressBar1->Position(), 15);

    // The file is damaged before the next Start: the refusal is shown, the loaded package stays, and a
    // Stop before the instrument reported anything is no success, whatever the progress bar still shows.
    WriteText(UpdateFile(), "not an update file");
    Answerer.Boxes.clear();
    Answerer.Answers = {true};
    PressButton();
    ASSERT_FALSE(Idle());
    PressButton();
    ASSERT_TRUE(WaitForRunEnd(3)) << BoxesSeen();
    ASSERT_EQ(Answerer.Boxes.size(), 3u) << BoxesSeen();
    EXPECT_EQ(Answerer.Boxes[0].Kind, BoxKind::Notice) << "the refusal";
    EXPECT_EQ(Answerer.Boxes[1], Question(kConfirmStart));
    EXPECT_EQ(Answerer.Boxes[2], Notice(kIncomplete));
}

TEST_F(UpdateRuns, PortThatAppearsLaterTurnsTheBoxBackAndTheRunCompletes) {
    WriteUpdateFile(UpdateFile(), Layout);
    TFormProgFrm& form = OpenWindow(); // the instrument's port is listed but does not exist yet
    Answerer.Answers = {true};
    PressButton();
    ASSERT_TRUE(WaitUntil([&] { return form.ComboBox1Color() == QColor(Qt::red); }, kLimit));
    EXPECT_FALSE(Idle()) << "the run waits for the port";

    ASSERT_NO_FATAL_FAILURE(StartSim({}));
    ASSERT_TRUE(WaitForRunEnd(2)) << BoxesSeen();
    ExpectBoxes({Question(kConfirmStart), Notice(kComplete)});
    EXPECT_EQ(form.ComboBox1Color(), ButtonFaceColor());
    ASSERT_TRUE(WaitUntil([&] { return !Sim->Running(); }, kLimit));
    EXPECT_EQ(Sim->ExitStatus(), 0) << ReadText(SimLog());
}

// The instrument's port vanishes mid-run (a pulled cable; here the simulator hangs up after page 4 and
// ends): the port is released at once and its box turns red while the run goes on waiting. With the
// port back (a new simulator under the same name) it opens again and the instrument, switched on again,
// asks for every page from page 0: the run completes. Stop while the port is gone ends the run
// incomplete.
struct PulledCable {
    const char* Name;
    bool PlugBackIn;
};

class PulledCableRun : public E2eFixture, public testing::WithParamInterface<PulledCable> {};

TEST_P(PulledCableRun, PortIsReleasedAndTheRunGoesOnWhenItIsBack) {
    ASSERT_NO_FATAL_FAILURE(StartSim({"--hangup-after", "4"}));
    TFormProgFrm& form = OpenWindow();
    Answerer.Answers = {true};
    PressButton();
    ASSERT_TRUE(WaitUntil([&] { return !Sim->Running(); }, kLimit)) << "the simulator did not hang up";
    ASSERT_TRUE(WaitUntil([&] { return form.ComboBox1Color() == QColor(Qt::red); }, kLimit))
        << "the port box did not turn red";
    EXPECT_TRUE(PortClosed()) << "the vanished port is still held";
    EXPECT_FALSE(Idle()) << "the run waits for the port";
    EXPECT_EQ(form.ProgressBar1->Position(), 4);

    if (!GetParam().PlugBackIn) {
        PressButton();
        ASSERT_TRUE(WaitForRunEnd(2)) << BoxesSeen();
        ExpectBoxes({Question(kConfirmStart), Notice(kIncomplete)});
        // The record names the lost port, not the Stop it led to.
        auto records = RecordLines();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["outcome"], "incomplete");
        EXPECT_EQ(records[0]["cause"], "port lost");
        EXPECT_EQ(records[0]["last_page_done"], "4");
        return;
    }
    // The report read below must be the new simulator's, not the one the pulled simulator left.
    std::filesystem::remove(ReportFile());
    ASSERT_NO_FATAL_FAILURE(StartSim({}));
    ASSERT_TRUE(WaitForRunEnd(2)) << BoxesSeen();
    ExpectBoxes({Question(kConfirmStart), Notice(kComplete)});
    // Back before the end: the run is complete; the instrument asked again for the pages before the cut.
    auto records = RecordLines();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["outcome"], "complete");
    EXPECT_EQ(records[0]["cause"], "");
    EXPECT_EQ(records[0]["pages_served"], "16");
    EXPECT_GE(std::stoi(records[0]["repeated_requests"]), 4);
    EXPECT_EQ(form.ComboBox1Color(), ButtonFaceColor());
    ASSERT_TRUE(WaitForReport());
    const std::string report = ReadText(ReportFile());
    EXPECT_EQ(JsonText(report, "outcome"), "complete") << report;
    EXPECT_EQ(JsonNumber(report, "pages_correct"), 16);
    EXPECT_EQ(JsonNumber(report, "pages_wrong"), 0);
}

const PulledCable kPulledCables[] = {{"PluggedBackIn", true}, {"StopWhileOut", false}};
INSTANTIATE_TEST_SUITE_P(Cable, PulledCableRun, testing::ValuesIn(kPulledCables),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST_F(UpdateRuns, NextStartAfterAHangUpOpensTheInstrumentsNewPort) {
    // Without --once the simulator publishes a new port under the same name after hanging up.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--hangup-after", "4"}, false));
    TFormProgFrm& form = OpenWindow();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::filesystem::remove(ReportFile());
        Answerer.Boxes.clear();
        Answerer.Answers = {true};
        PressButton();
        ASSERT_TRUE(WaitForReport()) << "the simulator hung up";
        EXPECT_EQ(JsonText(ReadText(ReportFile()), "outcome"), "hung-up") << ReadText(ReportFile());
        EXPECT_EQ(JsonNumber(ReadText(ReportFile()), "pages_correct"), 5);
        EXPECT_EQ(form.ProgressBar1->Position(), 4);
        ASSERT_FALSE(Idle());
        PressButton();
        ASSERT_TRUE(WaitForRunEnd(2)) << BoxesSeen();
        ExpectBoxes({Question(kConfirmStart), Notice(kIncomplete)});
    }
}

} // namespace
} // namespace e2e
