// TComConnector against pseudo-terminals: open attempts, line settings, name changes, shutdown.
#include "LinkTestSupport.h"
#include "support/TempDir.h"

#include "link/COMConnector.h"
#include "platform/SystemCalls.h"
#include "platform/TThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace LinkTest;

namespace {

class ConnectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ThreadSync::SetMainThread();
        Connector = std::make_unique<TComConnector>(true);
        Connector->OnOpen = [this](TThread* sender) { Record("Open", sender); };
        Connector->OnOpenFailed = [this](TThread* sender) {
            OpenErrors.push_back(GetLastError());
            Record("OpenFailed", sender);
        };
        Connector->OnClose = [this](TThread* sender) { Record("Close", sender); };
        Connector->OnDsrOn = [this](TThread* sender) { Record("DsrOn", sender); };
        Connector->OnDsrOff = [this](TThread* sender) { Record("DsrOff", sender); };
    }

    void TearDown() override {
        if (Connector) {
            Connector->Shutdown();
            Connector->WaitFor();
            Connector.reset();
        }
        EXPECT_TRUE(HooksOnMainThread) << "a hook ran outside the main thread";
        EXPECT_TRUE(SenderWasConnector) << "a hook got another Sender";
    }

    void Record(const std::string& hook, TThread* sender) {
        Log.push_back(hook);
        HooksOnMainThread = HooksOnMainThread && ThreadSync::IsMainThread();
        SenderWasConnector = SenderWasConnector && sender == Connector.get();
    }

    int Count(const std::string& hook) const {
        int n = 0;
        for (const auto& entry : Log)
            n += entry == hook ? 1 : 0;
        return n;
    }

    // Opens `pty` and lets the connector settle: its line check has run and its watch is pending.
    void OpenAndSettle(const PtyPair& pty) {
        Connector->SetPortName(pty.SlavePath());
        ASSERT_TRUE(PumpUntil([&] { return Count("Open") == 1; })) << "port never opened";
        ASSERT_TRUE(PumpUntilQuiet());
    }

    std::unique_ptr<TComConnector> Connector;
    std::vector<std::string> Log;
    // GetLastError as OnOpenFailed saw it, one per failed attempt.
    std::vector<DWORD> OpenErrors;
    bool HooksOnMainThread = true;
    bool SenderWasConnector = true;
};

using Hooks = std::vector<std::string>;

TEST_F(ConnectorTest, OpensOnceWithTheInstrumentsLineSettings) {
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    Connector->Resume();
    OpenAndSettle(pty);

    EXPECT_EQ(Log, (Hooks{"Open"}));
    EXPECT_NE(Connector->PortHandle(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Connector->DsrActive()) << "a pseudo-terminal has no DSR line";

    termios tio{};
    ASSERT_EQ(tcgetattr(pty.Master(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B115200);
    EXPECT_EQ(cfgetispeed(&tio), B115200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(tio.c_cflag & PARENB, 0u);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
}

TEST_F(ConnectorTest, SameNameAgainChangesNothing) {
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    Connector->Resume();
    OpenAndSettle(pty);
    const HANDLE port = Connector->PortHandle();

    Connector->SetPortName(pty.SlavePath());
    ASSERT_TRUE(PumpUntilQuiet(500ms));

    EXPECT_EQ(Log, (Hooks{"Open"}));
    EXPECT_EQ(Connector->PortHandle(), port);
}

TEST_F(ConnectorTest, NewNameClosesTheOldPortBeforeOpeningTheNew) {
    PtyPair first;
    PtyPair second;
    if (!first.Ok()) {
        GTEST_SKIP() << first.Error();
    }
    if (!second.Ok()) {
        GTEST_SKIP() << second.Error();
    }
    Connector->Resume();
    OpenAndSettle(first);

    Connector->SetPortName(second.SlavePath());
    ASSERT_TRUE(PumpUntil([&] { return Count("Open") == 2; }));

    EXPECT_EQ(Log, (Hooks{"Open", "Close", "Open"}));
    EXPECT_TRUE(first.WaitHangUp(2s)) << "the old port is still open";
    EXPECT_EQ(Connector->PortName(), second.SlavePath());
}

TEST_F(ConnectorTest, ClearedNameClosesThePortAndOpensNothing) {
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    Connector->Resume();
    OpenAndSettle(pty);

    Connector->SetPortName("");
    ASSERT_TRUE(PumpUntil([&] { return Count("Close") == 1; }));
    // The empty-name attempts that follow every 100 ms call no hook.
    PumpFor(500ms);

    EXPECT_EQ(Log, (Hooks{"Open", "Close"}));
    EXPECT_EQ(Connector->PortHandle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(pty.WaitHangUp(2s));
}

TEST_F(ConnectorTest, NameThatBecomesOpenableOpensOnALaterAttempt) {
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    Connector->Resume();
    Connector->SetPortName("/dev/pagewright-no-such-port");
    ASSERT_TRUE(PumpUntil([&] { return Count("OpenFailed") >= 2; }));

    Connector->SetPortName(pty.SlavePath());
    ASSERT_TRUE(PumpUntil([&] { return Count("Open") == 1; }));
    EXPECT_EQ(Count("Close"), 0);
    EXPECT_NE(Connector->PortHandle(), INVALID_HANDLE_VALUE);
}

TEST_F(ConnectorTest, ShutdownWhileOpenClosesThePortAndReturnsStopValue) {
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    Connector->Resume();
    OpenAndSettle(pty);

    Connector->Shutdown();
    EXPECT_EQ(Connector->WaitFor(), TComConnector::kStoppedReturnValue);

    EXPECT_EQ(Log, (Hooks{"Open", "Close"}));
    EXPECT_EQ(Connector->PortHandle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(pty.WaitHangUp(2s));
}

// An owner going away: the port is closed and released, but no hook reaches the owner any more.
TEST_F(ConnectorTest, BeginShutdownClosesThePortWithoutAHook) {
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    Connector->Resume();
    OpenAndSettle(pty);

    BeginShutdown(*Connector);
    Connector->WaitFor();

    EXPECT_EQ(Log, (Hooks{"Open"}));
    EXPECT_EQ(Connector->PortName(), "");
    EXPECT_EQ(Connector->PortHandle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(pty.WaitHangUp(2s));
}

TEST_F(ConnectorTest, ShutdownBeforeResumeEndsWithoutAnyPortStep) {
    Connector->SetPortName("/dev/pagewright-no-such-port");
    Connector->Shutdown();
    Connector->WaitFor();

    EXPECT_TRUE(Connector->Finished());
    EXPECT_TRUE(Log.empty());
}

// Destroying a connector whose thread still runs ends the thread without a hook and releases the port.
TEST_F(ConnectorTest, DestroyingARunningConnectorReleasesThePortSilently) {
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    Connector->Resume();
    OpenAndSettle(pty);

    Connector.reset();

    EXPECT_EQ(Log, (Hooks{"Open"}));
    EXPECT_TRUE(pty.WaitHangUp(2s));
    const HANDLE again = OpenTestPort(pty.SlavePath());
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << "the port is still held";
    CloseHandle(again);
}

// The device under the open port vanishes (an unplugged adapter; here the instrument's end of the
// terminal closes and its name goes away): the connector closes the port at once, so the device is
// free to come back under its name, goes on trying to open the name without spinning or flooding the
// main thread, and opens it again once a device is back under it.
TEST_F(ConnectorTest, VanishedDeviceClosesThePortAndReopensWhenItIsBack) {
    const TempDir dir;
    const std::string name = dir.File("replug");
    auto first = std::make_unique<PtyPair>();
    if (!first->Ok()) {
        GTEST_SKIP() << first->Error();
    }
    ASSERT_EQ(::symlink(first->SlavePath().c_str(), name.c_str()), 0);
    Connector->Resume();
    Connector->SetPortName(name);
    ASSERT_TRUE(PumpUntil([&] { return Count("Open") == 1; })) << "port never opened";
    ASSERT_TRUE(PumpUntilQuiet());

    first->CloseMaster();
    ::unlink(name.c_str());
    ASSERT_TRUE(PumpUntil([&] { return Count("Close") == 1; })) << "the port was kept open";
    EXPECT_EQ(Connector->PortHandle(), INVALID_HANDLE_VALUE);

    int served = 0;
    const double cpuBefore = ProcessCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    const auto end = wallBefore + 1500ms;
    while (std::chrono::steady_clock::now() < end)
        served += ThreadSync::CheckSynchronize(5ms) ? 1 : 0;
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    EXPECT_LT(cpu, 0.2 * wall) << "a thread spins: " << cpu << " s of CPU in " << wall << " s";
    // One open attempt per retry pause (about 15 here); a spinning connector makes thousands.
    EXPECT_LT(served, 100) << "open attempts flood the main thread";
    EXPECT_GE(Count("OpenFailed"), 3) << "the open attempts stopped";

    PtyPair second;
    if (!second.Ok()) {
        GTEST_SKIP() << second.Error();
    }
    ASSERT_EQ(::symlink(second.SlavePath().c_str(), name.c_str()), 0);
    EXPECT_TRUE(PumpUntil([&] { return Count("Open") == 2; }))
        << "the device back under its name was not opened";
    EXPECT_NE(Connector->PortHandle(), INVALID_HANDLE_VALUE);
    ASSERT_GE(Log.size(), 3u);
    EXPECT_EQ(Log[0], "Open");
    EXPECT_EQ(Log[1], "Close");
    EXPECT_EQ(Log.back(), "Open");
}

// Names the connector cannot open: each attempt reports OnOpenFailed, with the reason readable through
// GetLastError in the hook, and the attempts go on.
struct UnopenableCase {
    const char* Name;
    enum { Missing, NotATerminal, InUse } Kind;
    DWORD Error;
};

const UnopenableCase kUnopenableCases[] = {
    {"Missing", UnopenableCase::Missing, ERROR_FILE_NOT_FOUND},
    {"NotATerminal", UnopenableCase::NotATerminal, ERROR_NOT_SUPPORTED},
    {"InUse", UnopenableCase::InUse, ERROR_SHARING_VIOLATION},
};

class UnopenableNameTest : public ConnectorTest, public ::testing::WithParamInterface<UnopenableCase> {
protected:
    void TearDown() override {
        ConnectorTest::TearDown();
        if (Holder != INVALID_HANDLE_VALUE)
            CloseHandle(Holder);
    }

    std::string MakeName() {
        switch (GetParam().Kind) {
        case UnopenableCase::Missing:
            return "/dev/pagewright-no-such-port";
        case UnopenableCase::NotATerminal: {
            const std::string path = Dir.File("not-a-port");
            WriteText(path, "");
            return path;
        }
        case UnopenableCase::InUse:
            Holder = OpenTestPort(Pty.SlavePath());
            return Pty.SlavePath();
        }
        return {};
    }

    PtyPair Pty;
    HANDLE Holder = INVALID_HANDLE_VALUE;
    TempDir Dir;
};

TEST_P(UnopenableNameTest, EveryAttemptFailsAndTheAttemptsGoOn) {
    if (!Pty.Ok()) {
        GTEST_SKIP() << Pty.Error();
    }
    const std::string name = MakeName();
    if (GetParam().Kind == UnopenableCase::InUse) {
        ASSERT_NE(Holder, INVALID_HANDLE_VALUE);
    }
    Connector->Resume();
    Connector->SetPortName(name);

    ASSERT_TRUE(PumpUntil([&] { return Count("OpenFailed") >= 4; }));

    EXPECT_EQ(Count("Open"), 0);
    EXPECT_EQ(Count("Close"), 0) << "no port was open, so nothing was closed";
    EXPECT_EQ(Connector->PortHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenErrors, std::vector<DWORD>(OpenErrors.size(), GetParam().Error));
}

INSTANTIATE_TEST_SUITE_P(Names, UnopenableNameTest, ::testing::ValuesIn(kUnopenableCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.Name); });

// A port that refuses the modem-line calls: refused as "not supported" (a port without modem lines, as a
// pseudo-terminal behind a COM name is on Windows), it opens and works with DSR inactive; refused for
// any other reason, the open fails as for any broken port.
struct ModemRefusalCase {
    const char* Name;
    unsigned long Request; // TIOCMBIS: raising DTR; TIOCMGET: reading the modem status
    int Errno;
    DWORD Error; // what OnOpenFailed sees; ERROR_SUCCESS: the port opens
};

const ModemRefusalCase kModemRefusalCases[] = {
    {"DtrNotSupported", TIOCMBIS, EOPNOTSUPP, ERROR_SUCCESS},
    {"DtrDeviceGone", TIOCMBIS, EIO, ERROR_DEVICE_REMOVED},
    {"StatusNotSupported", TIOCMGET, EOPNOTSUPP, ERROR_SUCCESS},
    {"StatusDeviceGone", TIOCMGET, EIO, ERROR_DEVICE_REMOVED},
};

std::atomic<unsigned long> RefusedRequest{0};
std::atomic<int> RefusedErrno{0};
std::atomic<bool> OpeningPort{false};
std::atomic<int> RaisesSinceOpen{0};

// Refuses the case's request where the connector makes it itself. The open (TIOCEXCL, then one
// TIOCMGET) finds modem lines, so that the later status reads reach the device and meet the refusal;
// the line settings raise DTR first, the connector's own SETDTR is the second raise.
int RefusingIoctl(int fd, unsigned long request, void* argument) {
    if (request == TIOCEXCL) {
        OpeningPort = true;
        RaisesSinceOpen = 0;
    } else if (request == TIOCMGET && OpeningPort.exchange(false)) {
        *static_cast<int*>(argument) = 0;
        return 0;
    }
    const bool settingsRaise = request == TIOCMBIS && ++RaisesSinceOpen == 1;
    if (request == RefusedRequest && !settingsRaise) {
        errno = RefusedErrno;
        return -1;
    }
    return RealSystemCalls().Ioctl(fd, request, argument);
}

class ModemRefusalTest : public ConnectorTest, public ::testing::WithParamInterface<ModemRefusalCase> {
protected:
    void TearDown() override {
        ConnectorTest::TearDown();
        SetSystemCalls(nullptr);
    }
    SystemCalls Calls = RealSystemCalls();
};

TEST_P(ModemRefusalTest, OnlyMissingLinesAreTolerated) {
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    RefusedRequest = GetParam().Request;
    RefusedErrno = GetParam().Errno;
    Calls.Ioctl = RefusingIoctl;
    SetSystemCalls(&Calls);
    Connector->Resume();
    Connector->SetPortName(pty.SlavePath());

    if (GetParam().Error == ERROR_SUCCESS) {
        ASSERT_TRUE(PumpUntil([&] { return Count("Open") == 1; })) << "port never opened";
        ASSERT_TRUE(PumpUntilQuiet()) << "the connector keeps calling the main thread";
        EXPECT_EQ(Log, (Hooks{"Open"}));
        EXPECT_FALSE(Connector->DsrActive());
        EXPECT_NE(Connector->PortHandle(), INVALID_HANDLE_VALUE);
        return;
    }
    ASSERT_TRUE(PumpUntil([&] { return Count("OpenFailed") >= 3; }));
    EXPECT_EQ(Connector->PortHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenErrors, std::vector<DWORD>(OpenErrors.size(), GetParam().Error));
    EXPECT_EQ(Count("Close"), 0);
    // A refused status comes after OnOpen: the owner sees both for the same attempt.
    EXPECT_EQ(Count("Open") > 0, GetParam().Request == TIOCMGET);
}

INSTANTIATE_TEST_SUITE_P(Refusals, ModemRefusalTest, ::testing::ValuesIn(kModemRefusalCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.Name); });

} // namespace
