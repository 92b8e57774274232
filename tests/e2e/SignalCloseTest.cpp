// A kill, Ctrl+C or the end of the session closes the window as its close button does: the run's record
// line with the cause "window closed", its frame trace, the settings, and the port let go.
#include "E2eFixture.h"

#include "app/Application.h"

#include <csignal>

namespace e2e {
namespace {

struct SignalCase {
    const char* Name;
    int Signal;
    // The signal comes while the start question is up rather than during the run.
    bool DuringQuestion = false;
};

const SignalCase kSignalCases[] = {
    {"TermMidRun", SIGTERM},
    {"InterruptMidRun", SIGINT},
    {"HangUpMidRun", SIGHUP},
    {"TermWhileAsked", SIGTERM, true},
};

class SignalClose : public E2eFixture, public testing::WithParamInterface<SignalCase> {
protected:
    void TearDown() override {
        Application::StopClosingOnSignals();
        EXPECT_FALSE(Application::ClosingOnSignal()) << "a later window's boxes would not be asked";
        E2eFixture::TearDown();
    }
};

TEST_P(SignalClose, ClosesTheWindowWithItsWholeTeardown) {
    const SignalCase& row = GetParam();
    Layout.PageCount = 256;
    ExtraSettings = "[Trace]\nFrames=1\n";
    ASSERT_NO_FATAL_FAILURE(StartSim({}));
    TFormProgFrm& form = OpenWindow();
    Application::CloseOnSignals(&form);
    const auto signal = [&row] { ASSERT_EQ(::kill(::getpid(), row.Signal), 0); };

    if (row.DuringQuestion) {
        // Nobody answers the question: the signal closes it, and the window after it.
        Answerer.ThinkTime = std::chrono::milliseconds(kLimit);
        QTimer::singleShot(300, &form, signal);
        PressButton();
    } else {
        Answerer.Answers = {true};
        PressButton();
        ASSERT_TRUE(WaitUntil([&] { return form.ProgressBar1->Position() >= 3; }, kLimit)) << BoxesSeen();
        signal();
    }
    ASSERT_TRUE(WaitUntil([&] { return !form.isVisible(); }, kLimit)) << "the signal did not close the window";
    EXPECT_TRUE(Application::ClosingOnSignal());
    Form.reset(); // as the program does once its message loop has ended

    const std::string settings = ReadText(SettingsFile());
    EXPECT_NE(settings.find("PortIndex=0"), std::string::npos) << settings;
    EXPECT_NE(settings.find("FileName=" + UpdateFile()), std::string::npos) << settings;
    if (row.DuringQuestion) {
        ExpectBoxes({});
        EXPECT_TRUE(RecordLines().empty()) << "no run was started";
        return;
    }
    ExpectBoxes({Question(kConfirmStart)});
    // The port is let go: the simulator sees its run abandoned and ends.
    ASSERT_TRUE(WaitUntil([&] { return !Sim->Running(); }, kLimit));
    EXPECT_EQ(JsonText(ReadText(ReportFile()), "outcome"), "abandoned") << ReadText(ReportFile());
    const auto records = RecordLines();
    ASSERT_EQ(records.size(), 1u) << ReadText(RecordFile());
    auto line = records[0];
    EXPECT_EQ(line["outcome"], "incomplete");
    EXPECT_EQ(line["cause"], "window closed");
    const std::vector<std::string> traces = TraceFiles();
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(line["trace_file"], traces[0]);
    const std::string trace = ReadText(traces[0]);
    for (const char* expected : {"did    page 3 sent\n", "note   end: incomplete"}) {
        EXPECT_NE(trace.find(expected), std::string::npos) << expected << "\n" << trace;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalClose, testing::ValuesIn(kSignalCases),
                         [](const testing::TestParamInfo<SignalCase>& c) { return std::string(c.param.Name); });

} // namespace
} // namespace e2e
