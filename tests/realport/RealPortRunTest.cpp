// Whole update runs of the program (its real window, offscreen) on a real serial driver in the test
// bed's guest, against the simulator playing the instrument on the port wired to it; and the adapter
// pulled out and plugged back through the virtual machine's monitor, which the guest asks for on its
// console.
#include "../e2e/E2eFixture.h"

#include "app/controls/WindowLook.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The guest runs code about 16 times slower than the host, on a machine others share.
constexpr auto kGuestLimit = std::chrono::milliseconds(180'000);

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// How often the threads went to sleep and were woken again: the main thread's count, and the sum of
// every other thread's.
struct WakeupCount {
    long Main = 0;
    long Workers = 0;
};

WakeupCount Wakeups() {
    WakeupCount count;
    const std::string self = std::to_string(::getpid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                const long n = std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
                (task.path().filename() == self ? count.Main : count.Workers) += n;
            }
        }
    }
    return count;
}

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Asks the test bed, through the console, to pull the adapter out or plug it back in.
void AskTestBed(const char* what) {
    std::printf("@@realport %s\n", what);
    std::fflush(stdout);
}

class RealPortRun : public E2eFixture {
protected:
    void SetUp() override {
        Device = Env("PW_REALPORT_DEVICE");
        Peer = Env("PW_REALPORT_PEER");
        if (Device.empty() || Peer.empty()) {
            GTEST_SKIP()
                << "runs in the real-port test bed (scripts/realport.sh), which sets PW_REALPORT_DEVICE";
        }
        E2eFixture::SetUp();
        Layout.PageCount = 24;
    }

    // The simulator on the peer port: it asks for page 0 at once and again until the program answers.
    void StartLineSim() {
        WriteUpdateFile(UpdateFile(), Layout);
        std::filesystem::remove(ReportFile());
        Sim.reset();
        Sim = std::make_unique<SimProcess>(
            std::vector<std::string>{"--file", UpdateFile(), "--line", Peer, "--report", ReportFile(),
                                     "--power-on-delay", "200", "--timeout", "5000", "--max-retries",
                                     "100000", "--once"},
            SimLog());
        ASSERT_TRUE(Sim->Started());
        ASSERT_TRUE(WaitUntil(
            [&] {
                return ReadText(SimLog()).find("playing the instrument") != std::string::npos ||
                       !Sim->Running();
            },
            kGuestLimit));
        ASSERT_TRUE(Sim->Running()) << ReadText(SimLog());
    }

    TFormProgFrm& OpenRealWindow() {
        WriteText(SettingsFile(), "[Common]\nPortIndex=0\nFileName=" + UpdateFile() + "\n");
        Ports->Entries = {
            {QString::fromStdString(Device.substr(Device.rfind('/') + 1)), QString::fromStdString(Device)}};
        Form = std::make_unique<TFormProgFrm>();
        ShowMsgFrm = new TShowMsgFrm(nullptr);
        Form->show();
        QCoreApplication::processEvents();
        return *Form;
    }

    void Start() {
        Answerer.Boxes.clear();
        Answerer.Answers = {true};
        PressButton();
        ASSERT_FALSE(Idle());
    }

    bool WaitRunEnd(std::size_t boxes) {
        return WaitUntil([&] { return Answerer.Boxes.size() >= boxes && Idle() && PortClosed(); },
                         kGuestLimit);
    }

    // The simulator's report of the run that ended: every page right, none wrong.
    void ExpectByteExact() {
        ASSERT_TRUE(WaitUntil([&] { return !Sim->Running(); }, kGuestLimit)) << ReadText(SimLog());
        const std::string report = ReadText(ReportFile());
        EXPECT_EQ(JsonText(report, "outcome"), "complete") << report;
        EXPECT_EQ(JsonNumber(report, "pages_correct"), Layout.PageCount) << report;
        EXPECT_EQ(JsonNumber(report, "pages_wrong"), 0) << report;
        EXPECT_EQ(Sim->ExitStatus(), 0) << ReadText(SimLog());
        std::printf("realport: whole update over %s: %.0f pages right, %.0f wrong, run time %.0f ms\n",
                    Device.c_str(), JsonNumber(report, "pages_correct"), JsonNumber(report, "pages_wrong"),
                    JsonNumber(report, "run_time_ms"));
    }

    // Pulls the adapter and waits until the program has let the port go and shows the red box.
    void PullAndWaitForRed() {
        AskTestBed("pull");
        ASSERT_TRUE(WaitUntil([&] { return !Exists(Device); }, kGuestLimit)) << "the adapter was not pulled";
        ASSERT_TRUE(
            WaitUntil([&] { return PortClosed() && Form->ComboBox1Color() == QColor(Qt::red); }, kGuestLimit))
            << "the program kept the vanished port or the box did not turn red";
    }

    // Keeps the cable out for `out` while the window runs, and reports the program's processor time.
    void MeasureWhileOut(std::chrono::milliseconds out) {
        const double cpu = CpuSeconds();
        const WakeupCount wakeups = Wakeups();
        const auto wall = Clock::now();
        // The window's own event loop, as in the program: nothing of the test wakes it.
        QEventLoop loop;
        QTimer::singleShot(out, &loop, &QEventLoop::quit);
        loop.exec();
        const double used = CpuSeconds() - cpu;
        const double seconds = std::chrono::duration<double>(Clock::now() - wall).count();
        const WakeupCount after = Wakeups();
        // Worker threads that ended meanwhile (the I/O thread) take their counts with them; that only
        // lowers the figure for the first interval.
        std::printf("realport: cable out %.2f s, the program used %.3f s of processor time (%.1f %%); "
                    "wake-ups a second: main thread %.0f (the test's box answerer polls every 5 ms), "
                    "other threads %.0f\n",
                    seconds, used, 100.0 * used / seconds,
                    static_cast<double>(after.Main - wakeups.Main) / seconds,
                    static_cast<double>(after.Workers - wakeups.Workers) / seconds);
        std::fflush(stdout);
        CpuShares.push_back(used / seconds);
    }

    // Plugs the adapter back and waits until it is back under its old name.
    void PlugBack() {
        AskTestBed("plug");
        ASSERT_TRUE(WaitUntil([&] { return Exists(Device); }, kGuestLimit))
            << "the adapter did not come back";
        EXPECT_FALSE(Exists("/dev/ttyUSB1")) << "the adapter came back under another name";
    }

    std::string Device;
    std::string Peer;
    std::vector<double> CpuShares;
};

TEST_F(RealPortRun, WholeUpdateIsByteExact) {
    ASSERT_NO_FATAL_FAILURE(StartLineSim());
    OpenRealWindow();
    const auto start = Clock::now();
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitRunEnd(2)) << BoxesSeen();
    std::printf("realport: the program's run over %s took %.1f s from Start\n", Device.c_str(),
                std::chrono::duration<double>(Clock::now() - start).count());
    ExpectBoxes({Question(kConfirmStart), Notice(kComplete)});
    EXPECT_EQ(Form->ProgressBar1->Position(), Layout.PageCount - 1);
    ExpectByteExact();
}

// (a) The adapter pulled three times in one run, each time after page 8, and plugged back 3 s later:
// each time the port is let go, the box turns red, the port opens again under the same name, the
// instruction window asks again to switch the instrument on, and the instrument (switched off and on)
// asks again from page 0. The run completes byte-exact.
TEST_F(RealPortRun, PulledThreeTimesDuringARunAndPluggedBack) {
    if (Env("PW_REALPORT_PULL").empty()) {
        GTEST_SKIP() << "this port cannot be pulled";
    }
    ASSERT_NO_FATAL_FAILURE(StartLineSim());
    TFormProgFrm& form = OpenRealWindow();
    ASSERT_NO_FATAL_FAILURE(Start());
    for (int pull = 0; pull < 3; ++pull) {
        SCOPED_TRACE(pull);
        ASSERT_TRUE(WaitUntil([&] { return form.ProgressBar1->Position() >= 8; }, kGuestLimit))
            << "the run did not reach page 8";
        // Handles are never given twice, so a new one proves a new opening.
        const HANDLE before = form.Link.Connector->PortHandle();
        ASSERT_NO_FATAL_FAILURE(PullAndWaitForRed());
        EXPECT_FALSE(Idle()) << "the run must wait for the port";
        MeasureWhileOut(3000ms);
        ASSERT_NO_FATAL_FAILURE(PlugBack());
        ASSERT_TRUE(
            WaitUntil([&] { return !PortClosed() && form.Link.Connector->PortHandle() != before; }, kGuestLimit))
            << "the port did not open again";
        EXPECT_EQ(form.ComboBox1Color(), ButtonFaceColor());
        EXPECT_TRUE(ShowMsgFrm->isVisible()) << "the instruction window did not ask again";
        Sim->Signal(SIGUSR1); // the technician switches the instrument off and on
        ASSERT_TRUE(WaitUntil([&] { return form.ProgressBar1->Position() < 8; }, kGuestLimit))
            << "the instrument did not start again";
    }
    ASSERT_TRUE(WaitRunEnd(2)) << BoxesSeen();
    ExpectBoxes({Question(kConfirmStart), Notice(kComplete)});
    ExpectByteExact();
    for (const double share : CpuShares) {
        EXPECT_LT(share, 0.5) << "a thread spins while the cable is out";
    }
}

// (b) Pulled, then Stop: the incomplete outcome, and the port released (the adapter comes back under
// its own name).
TEST_F(RealPortRun, PulledThenStopEndsIncomplete) {
    if (Env("PW_REALPORT_PULL").empty()) {
        GTEST_SKIP() << "this port cannot be pulled";
    }
    ASSERT_NO_FATAL_FAILURE(StartLineSim());
    TFormProgFrm& form = OpenRealWindow();
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitUntil([&] { return form.ProgressBar1->Position() >= 4; }, kGuestLimit));
    ASSERT_NO_FATAL_FAILURE(PullAndWaitForRed());
    PressButton();
    ASSERT_TRUE(WaitRunEnd(2)) << BoxesSeen();
    ExpectBoxes({Question(kConfirmStart), Notice(kIncomplete)});
    ASSERT_NO_FATAL_FAILURE(PlugBack());
}

// (c) Pulled and plugged back while no run goes on: nothing happens, and the next run completes.
TEST_F(RealPortRun, PulledWhileIdleChangesNothing) {
    if (Env("PW_REALPORT_PULL").empty()) {
        GTEST_SKIP() << "this port cannot be pulled";
    }
    TFormProgFrm& form = OpenRealWindow();
    AskTestBed("pull");
    ASSERT_TRUE(WaitUntil([&] { return !Exists(Device); }, kGuestLimit));
    WaitUntil([] { return false; }, 1000ms);
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(Answerer.Boxes.empty()) << BoxesSeen();
    EXPECT_EQ(form.ComboBox1Color(), ButtonFaceColor());
    ASSERT_NO_FATAL_FAILURE(PlugBack());
    ASSERT_NO_FATAL_FAILURE(StartLineSim());
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitRunEnd(2)) << BoxesSeen();
    ExpectBoxes({Question(kConfirmStart), Notice(kComplete)});
    ExpectByteExact();
}

// (d) The port list follows the adapter: pulled out, it leaves the list; plugged back in, it comes back,
// chosen again only by the user. The list is the machine's own here, read through the device events.
TEST_F(RealPortRun, PortListFollowsTheAdapter) {
    if (Env("PW_REALPORT_PULL").empty()) {
        GTEST_SKIP() << "this port cannot be pulled";
    }
    TFormProgFrm::SetPortSource(nullptr);
    TFormProgFrm& form = OpenRealWindow();
    const QString device = QString::fromStdString(Device);
    const int at = form.ComboBox1->findText(device);
    ASSERT_GE(at, 0) << "the adapter is not in the machine's port list";
    std::printf("realport: the opened list shows \"%s\"\n",
                form.ComboBox1->PopupText(at).toLocal8Bit().constData());
    form.ComboBox1->setCurrentIndex(at);

    AskTestBed("pull");
    ASSERT_TRUE(WaitUntil([&] { return !Exists(Device); }, kGuestLimit)) << "the adapter was not pulled";
    auto since = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return form.ComboBox1->findText(device) < 0; }, kGuestLimit))
        << "the pulled adapter stayed in the list";
    std::printf("realport: %s left the port list %.0f ms after its device went\n", Device.c_str(),
                std::chrono::duration<double, std::milli>(Clock::now() - since).count());
    EXPECT_EQ(form.ComboBox1->currentIndex(), -1) << "the chosen port went while no run used it";

    AskTestBed("plug");
    ASSERT_TRUE(WaitUntil([&] { return Exists(Device); }, kGuestLimit)) << "the adapter did not come back";
    since = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return form.ComboBox1->findText(device) >= 0; }, kGuestLimit))
        << "the adapter plugged back did not come back into the list";
    std::printf("realport: %s came back into the port list %.0f ms after its device\n", Device.c_str(),
                std::chrono::duration<double, std::milli>(Clock::now() - since).count());
    std::fflush(stdout);
    // No other port was chosen while it was away: the adapter is the chosen port again.
    EXPECT_EQ(form.ComboBox1->currentIndex(), form.ComboBox1->findText(device))
        << "the port chosen before it went was not chosen again when it came back";
}

} // namespace
} // namespace e2e
