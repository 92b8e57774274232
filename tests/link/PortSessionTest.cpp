// The port session on pseudo-terminals: what its listener hears, and the order a port ends in: its I/O
// thread first, its handle after, whether the owner waits for the thread or lets it end on its own.
#include "LinkTestSupport.h"

#include "link/PortSession.h"
#include "platform/TThread.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace LinkTest;

namespace {

// The listener's calls, by name.
class Heard : public PortListener {
public:
    void PortOpened() override { Calls.push_back("opened"); }
    void PortOpenFailed(const std::string& hint) override { Calls.push_back("open failed: " + hint.substr(0, hint.find(':'))); }
    void PortLost() override { Calls.push_back("lost"); }
    void BytesReceived(TThread*, ByteBuffer& Buffer) override {
        Bytes.insert(Bytes.end(), Buffer.begin(), Buffer.end());
        Buffer.clear();
    }

    std::vector<std::string> Calls;
    ByteBuffer Bytes;
};

class PortSessionTest : public testing::TestWithParam<TPortSession::CloseMode> {
protected:
    void SetUp() override {
        ThreadSync::SetMainThread();
        if (!Pty->Ok()) {
            GTEST_SKIP() << Pty->Error();
        }
        Link = Dir / "rvk";
        std::filesystem::create_directories(Dir);
        std::filesystem::create_symlink(Pty->SlavePath(), Link);
        Session.Start();
    }

    void TearDown() override {
        Session.BeginTeardown();
        EXPECT_TRUE(Session.EndTeardown(std::chrono::seconds(5)).empty());
        std::filesystem::remove_all(Dir);
    }

    std::unique_ptr<PtyPair> Pty = std::make_unique<PtyPair>();
    std::filesystem::path Dir = std::filesystem::temp_directory_path() / ("pw-session-" + std::to_string(::getpid()));
    std::filesystem::path Link;
    Heard Listener;
    TPortSession Session{Listener, GetParam(), std::chrono::seconds(5)};
};

// Opened, bytes, the device gone (told once however often the next attempts fail), back again.
TEST_P(PortSessionTest, TellsTheListenerWhatHappensOnThePort) {
    Session.SetPortName(Link.string());
    ASSERT_TRUE(PumpUntil([&] { return Session.PortOpen(); }));
    ASSERT_TRUE(Pty->Write(Pattern(12, 1)));
    ASSERT_TRUE(PumpUntil([&] { return Listener.Bytes.size() == 12; }));
    EXPECT_EQ(Listener.Bytes, Pattern(12, 1));

    std::filesystem::remove(Link);
    Pty.reset();
    ASSERT_TRUE(PumpUntil([&] { return Listener.Calls.size() >= 3; }));
    PumpFor(std::chrono::milliseconds(500)); // several more attempts fail the same way
    Pty = std::make_unique<PtyPair>();
    std::filesystem::create_symlink(Pty->SlavePath(), Link);
    ASSERT_TRUE(PumpUntil([&] { return Session.PortOpen(); }));
    EXPECT_EQ(Listener.Calls,
              (std::vector<std::string>{"opened", "lost", "open failed: " + Link.string() + " is gone", "opened"}));
}

// A port closed by its owner: when the connector is done closing, the port's handle is either still open
// (the I/O thread closes it when it ends) or the thread has stopped already; never closed under a thread
// that may still call on it. Nothing is told of a port the owner let go.
TEST_P(PortSessionTest, ThreadStopsBeforeTheHandleCloses) {
    Session.SetPortName(Link.string());
    ASSERT_TRUE(PumpUntil([&] { return Session.PortOpen(); }));
    TIOUnit* thread = Session.IOThread.get();
    bool closedUnderTheThread = false;
    bool closeSeen = false;
    const TNotifyEvent closed = Session.Connector->OnClose;
    Session.Connector->OnClose = [&, closed](TThread* Sender) {
        closeSeen = true;
        closedUnderTheThread = Pty->WaitHangUp(std::chrono::milliseconds(0)) &&
                               WaitForSingleObject(thread->StoppedEvent(), 0) != WAIT_OBJECT_0;
        closed(Sender);
    };
    Session.SetPortName("");
    ASSERT_TRUE(PumpUntil([&] { return closeSeen; }));
    EXPECT_FALSE(closedUnderTheThread);
    EXPECT_TRUE(Pty->WaitHangUp(std::chrono::seconds(5)));
    EXPECT_EQ(Listener.Calls, std::vector<std::string>{"opened"});
}

INSTANTIATE_TEST_SUITE_P(, PortSessionTest,
                         testing::Values(TPortSession::CloseMode::Wait, TPortSession::CloseMode::LetEnd),
                         [](const testing::TestParamInfo<TPortSession::CloseMode>& param) {
                             return param.param == TPortSession::CloseMode::Wait ? "Wait" : "LetEnd";
                         });

// The handle a closing port hands to its I/O thread stays the thread's until the thread has ended, also
// when another handle is made meanwhile: nothing of the thread reaches the other one, and the handle is
// closed once the thread has ended.
TEST(IOThreadHandle, HandedOverHandleIsClosedOnlyWhenTheThreadHasEnded) {
    ThreadSync::SetMainThread();
    PtyPair first;
    PtyPair second;
    if (!first.Ok() || !second.Ok()) {
        GTEST_SKIP() << first.Error() << second.Error();
    }
    const HANDLE port = OpenTestPort(first.SlavePath());
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    TIOUnit thread(true, port); // not started: it has not ended
    thread.Send(Pattern(8, 2));
    ASSERT_TRUE(thread.HandOverHandle());
    EXPECT_FALSE(thread.HandOverHandle()) << "a handle is handed over once";

    const HANDLE other = OpenTestPort(second.SlavePath());
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_NE(other, port);
    EXPECT_FALSE(first.WaitHangUp(std::chrono::milliseconds(100))) << "closed before the thread ended";

    thread.Stop();
    thread.WaitFor();
    EXPECT_TRUE(first.WaitHangUp(std::chrono::seconds(5))) << "not closed when the thread ended";
    EXPECT_TRUE(second.Read(64, std::chrono::milliseconds(200)).empty()) << "bytes went to the other handle";
    EXPECT_FALSE(second.WaitHangUp(std::chrono::milliseconds(0)));
    CloseHandle(other);
}

// Handed over after the thread ended, the handle is closed at once.
TEST(IOThreadHandle, HandleHandedOverAfterTheThreadEndedIsClosedAtOnce) {
    ThreadSync::SetMainThread();
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    const HANDLE port = OpenTestPort(pty.SlavePath());
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    TIOUnit thread(true, port);
    thread.Stop();
    thread.WaitFor();
    EXPECT_FALSE(pty.WaitHangUp(std::chrono::milliseconds(100)));
    ASSERT_TRUE(thread.HandOverHandle());
    EXPECT_TRUE(pty.WaitHangUp(std::chrono::seconds(5)));
}

} // namespace
