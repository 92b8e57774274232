// A kill, Ctrl+C or the end of the session closes the window as its close button does: the run's record
// line with the cause "window closed", its frame trace, the settings, and the port let go.
#include "E2eFixture.h"

#include "app/Application.h"

#include <QMessageBox>
#include <QTimer>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {
namespace {

// When the signal comes.
enum class Moment {
    MidRun,
    // While the start question is up: no run has begun.
    StartQuestion,
    // While the question about a hardware version that does not match is up: the run has begun, and
    // closing the question must not end it as refused.
    HardwareQuestion,
};

struct SignalCase {
    const char* Name;
    int Signal;
    Moment When = Moment::MidRun;
};

void PrintTo(const SignalCase& row, std::ostream* out) {
    *out << row.Name;
}

const SignalCase kSignalCases[] = {
    {"TermMidRun", SIGTERM},
    {"InterruptMidRun", SIGINT},
    {"HangUpMidRun", SIGHUP},
    {"TermWhileAskedToStart", SIGTERM, Moment::StartQuestion},
    {"HangUpWhileAskedAboutTheHardware", SIGHUP, Moment::HardwareQuestion},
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
    ASSERT_NO_FATAL_FAILURE(StartSim(row.When == Moment::HardwareQuestion
                                         ? std::vector<std::string>{"--hw-minor", "999"}
                                         : std::vector<std::string>{}));
    TFormProgFrm& form = OpenWindow();
    // As the program wires it.
    Application::CloseOnSignals(&form, [&form] { form.EndRunOnClose(); });
    const auto signal = [&row] { ASSERT_EQ(::kill(::getpid(), row.Signal), 0); };
    // The signal once the box with `text` is up; the box is left unanswered.
    QTimer whenAsked;
    const auto signalWhenAsked = [&](const QString& text) {
        Answerer.ThinkTime = std::chrono::milliseconds(kLimit);
        whenAsked.setInterval(20);
        QObject::connect(&whenAsked, &QTimer::timeout, &form, [&, text] {
            const auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box != nullptr && box->text() == text) {
                whenAsked.stop();
                signal();
            }
        });
        whenAsked.start();
    };

    switch (row.When) {
    case Moment::StartQuestion:
        signalWhenAsked(kConfirmStart);
        PressButton();
        break;
    case Moment::HardwareQuestion:
        Answerer.Answers = {true};
        PressButton();
        signalWhenAsked(kHardwareQuestion);
        break;
    case Moment::MidRun:
        Answerer.Answers = {true};
        PressButton();
        ASSERT_TRUE(WaitUntil([&] { return form.ProgressBar1->Position() >= 3; }, kLimit)) << BoxesSeen();
        signal();
        break;
    }
    ASSERT_TRUE(WaitUntil([&] { return !form.isVisible(); }, kLimit)) << "the signal did not close the window";
    EXPECT_TRUE(Application::ClosingOnSignal());
    Form.reset(); // as the program does once its message loop has ended

    const std::string settings = ReadText(SettingsFile());
    EXPECT_NE(settings.find("PortIndex=0"), std::string::npos) << settings;
    EXPECT_NE(settings.find("FileName=" + UpdateFile()), std::string::npos) << settings;
    if (row.When == Moment::StartQuestion) {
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
    const char* served = row.When == Moment::MidRun ? "did    page 3 sent\n" : "frame  page request (type 2), page 0";
    for (const char* expected : {served, "note   end: incomplete (window closed)"}) {
        EXPECT_NE(trace.find(expected), std::string::npos) << expected << "\n" << trace;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalClose, testing::ValuesIn(kSignalCases),
                         [](const testing::TestParamInfo<SignalCase>& c) { return std::string(c.param.Name); });

} // namespace
} // namespace e2e
