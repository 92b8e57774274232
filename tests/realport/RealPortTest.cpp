// The platform layer, the connector and the I/O thread on a real serial driver (run in the test bed's
// guest): the port under test is PW_REALPORT_DEVICE, and PW_REALPORT_PEER is the port wired to it.
#include "LinkTestSupport.h"

#include "link/COMConnector.h"
#include "link/IOUnit.h"
#include "platform/TThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace LinkTest;

namespace {

// The guest is slow and loaded: waits are generous, and nothing asserts on time.
constexpr auto kPatience = 60s;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A raw descriptor on a terminal device, at the instrument's line settings, outside the layer under test.
class RawLine {
public:
    explicit RawLine(const std::string& path) {
        Fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (Fd < 0)
            return;
        termios settings{};
        ::tcgetattr(Fd, &settings);
        ::cfmakeraw(&settings);
        ::cfsetispeed(&settings, B115200);
        ::cfsetospeed(&settings, B115200);
        settings.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
        ::tcsetattr(Fd, TCSANOW, &settings);
    }
    ~RawLine() {
        if (Fd >= 0)
            ::close(Fd);
    }
    RawLine(const RawLine&) = delete;
    RawLine& operator=(const RawLine&) = delete;

    bool Write(const ByteBuffer& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(Fd, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            } else {
                pollfd p{Fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
        return true;
    }

    // Reads until `count` bytes came or `limit` passed, serving the workers' calls meanwhile.
    ByteBuffer Read(std::size_t count, std::chrono::milliseconds limit = kPatience) const {
        ByteBuffer got;
        PumpUntil(
            [&] {
                std::uint8_t chunk[256];
                const ssize_t n = ::read(Fd, chunk, sizeof chunk);
                if (n > 0)
                    got.insert(got.end(), chunk, chunk + n);
                return got.size() >= count;
            },
            limit);
        return got;
    }

    int Lines() const {
        int lines = 0;
        return ::ioctl(Fd, TIOCMGET, &lines) == 0 ? lines : -1;
    }

    int Fd = -1;
};

class RealPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ThreadSync::SetMainThread();
        Device = Env("PW_REALPORT_DEVICE");
        const std::string peer = Env("PW_REALPORT_PEER");
        if (Device.empty() || peer.empty())
            GTEST_SKIP()
                << "runs in the real-port test bed (scripts/realport.sh), which sets PW_REALPORT_DEVICE";
        Peer = std::make_unique<RawLine>(peer);
        ASSERT_GE(Peer->Fd, 0) << peer << ": " << std::strerror(errno);
        ::tcflush(Peer->Fd, TCIOFLUSH);
    }

    void TearDown() override {
        if (Port != INVALID_HANDLE_VALUE)
            CloseHandle(Port);
    }

    // Starts the DSR watch that the connector keeps on an open port; it stays pending.
    void StartLineWatch(OVERLAPPED& record, DWORD& mask) {
        ASSERT_TRUE(SetCommMask(Port, EV_DSR));
        record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_FALSE(WaitCommEvent(Port, &mask, &record));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    void Open(COMMTIMEOUTS timeouts = {20, 20, 50, 20, 20}) {
        {
            // Nothing left over from an earlier test waits in the driver.
            RawLine flush(Device);
            ASSERT_GE(flush.Fd, 0) << Device << ": " << std::strerror(errno);
            ::tcflush(flush.Fd, TCIOFLUSH);
        }
        Port = OpenTestPort(Device, timeouts);
        ASSERT_NE(Port, INVALID_HANDLE_VALUE) << Device << ": error " << GetLastError();
        ClearCommError(Port, nullptr, nullptr);
    }

    std::string Device;
    std::unique_ptr<RawLine> Peer;
    HANDLE Port = INVALID_HANDLE_VALUE;
};

TEST_F(RealPortTest, LineSettingsApplyAndReadBackFromTheDriver) {
    Open();
    DCB dcb{};
    ASSERT_TRUE(GetCommState(Port, &dcb));
    EXPECT_EQ(dcb.BaudRate, 115200u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
    // The driver's own view, through a descriptor of its own.
    RawLine check(Device);
    ASSERT_GE(check.Fd, 0);
    termios settings{};
    ASSERT_EQ(::tcgetattr(check.Fd, &settings), 0);
    EXPECT_EQ(::cfgetospeed(&settings), B115200);
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_NE(settings.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(settings.c_cflag & PARENB, 0u);
    EXPECT_EQ(settings.c_cflag & CRTSCTS, 0u);
}

TEST_F(RealPortTest, DtrFollowsTheEscapesAndTheModemStatusReads) {
    Open();
    RawLine check(Device);
    ASSERT_GE(check.Fd, 0);
    ASSERT_TRUE(EscapeCommFunction(Port, SETDTR));
    EXPECT_NE(check.Lines() & TIOCM_DTR, 0) << "lines " << check.Lines();
    ASSERT_TRUE(EscapeCommFunction(Port, CLRDTR));
    EXPECT_EQ(check.Lines() & TIOCM_DTR, 0) << "lines " << check.Lines();
    ASSERT_TRUE(EscapeCommFunction(Port, SETDTR));
    EXPECT_NE(check.Lines() & TIOCM_DTR, 0);
    DWORD status = 0xFFFF;
    ASSERT_TRUE(GetCommModemStatus(Port, &status)) << "error " << GetLastError();
    EXPECT_EQ(status & ~DWORD{MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON}, 0u);
    std::printf("modem status of %s: 0x%02X\n", Device.c_str(), static_cast<unsigned>(status));
}

// Reads end on their count, on the interval after the last byte, or on the total time-out with nothing.
struct ReadCase {
    const char* Name;
    COMMTIMEOUTS Timeouts;
    DWORD Asked;
    std::size_t Sent;
};

const ReadCase kReads[] = {
    {"EndsOnTheCount", {0, 0, 0, 20, 20}, 40, 40},
    {"EndsOnTheInterval", {20, 0, 0, 20, 20}, 80, 7},
    {"EndsOnTheTotalWithNothing", {0, 0, 300, 20, 20}, 10, 0},
};

class RealPortReadTest : public RealPortTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(RealPortReadTest, ReadEnds) {
    ASSERT_NO_FATAL_FAILURE(Open(GetParam().Timeouts));
    const ByteBuffer sent = Pattern(GetParam().Sent, 3);
    std::vector<std::uint8_t> buffer(GetParam().Asked);
    OVERLAPPED record{};
    record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD count = 0;
    const BOOL atOnce = ReadFile(Port, buffer.data(), GetParam().Asked, &count, &record);
    ASSERT_TRUE(atOnce || GetLastError() == ERROR_IO_PENDING);
    ASSERT_TRUE(Peer->Write(sent));
    ASSERT_EQ(WaitForSingleObject(record.hEvent, 60000), WAIT_OBJECT_0) << "the read never ended";
    ASSERT_TRUE(GetOverlappedResult(Port, &record, &count, FALSE)) << "error " << GetLastError();
    EXPECT_EQ(count, sent.size());
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), buffer.begin()));
    CloseHandle(record.hEvent);
}

INSTANTIATE_TEST_SUITE_P(Reads, RealPortReadTest, ::testing::ValuesIn(kReads),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST_F(RealPortTest, WritesArriveWholeAtTheOtherEnd) {
    Open();
    const ByteBuffer sent = Pattern(600, 5);
    OVERLAPPED record{};
    record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD count = 0;
    const BOOL atOnce = WriteFile(Port, sent.data(), static_cast<DWORD>(sent.size()), &count, &record);
    ASSERT_TRUE(atOnce || GetLastError() == ERROR_IO_PENDING);
    EXPECT_EQ(Peer->Read(sent.size()), sent);
    ASSERT_EQ(WaitForSingleObject(record.hEvent, 60000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(Port, &record, &count, FALSE));
    EXPECT_EQ(count, sent.size());
    CloseHandle(record.hEvent);
}

TEST_F(RealPortTest, LineWatchStaysPendingAndIsCancelled) {
    Open();
    OVERLAPPED record{};
    DWORD mask = 0;
    ASSERT_NO_FATAL_FAILURE(StartLineWatch(record, mask));
    EXPECT_EQ(WaitForSingleObject(record.hEvent, 500), WAIT_TIMEOUT) << "DSR did not change";
    ASSERT_TRUE(CancelIoEx(Port, &record));
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(Port, &record, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    CloseHandle(record.hEvent);
}

// A serial line that hangs up (a 16550 losing DCD while CLOCAL is cleared) must be reported as a vanished
// device, as for a pulled adapter, through the line watch that the connector keeps pending. The
// emulated 16550 does not signal a DCD change to the driver, so the hang-up is made the way the driver
// makes it on carrier loss, through the terminal layer's hang-up of the line.
TEST_F(RealPortTest, HangUpOfTheLineIsAVanishedDevice) {
    if (Env("PW_REALPORT_HANGUP").empty())
        GTEST_SKIP() << "the line's hang-up is made only on the test bed's 16550 port (PW_REALPORT_HANGUP)";
    Open();
    OVERLAPPED record{};
    DWORD mask = 0;
    ASSERT_NO_FATAL_FAILURE(StartLineWatch(record, mask));
    {
        RawLine control(Device);
        ASSERT_GE(control.Fd, 0);
        ASSERT_EQ(::ioctl(control.Fd, TIOCVHANGUP), 0) << std::strerror(errno);
    }
    ASSERT_EQ(WaitForSingleObject(record.hEvent, 60000), WAIT_OBJECT_0) << "the hang-up was not reported";
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(Port, &record, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_REMOVED);
    std::uint8_t byte = 0;
    OVERLAPPED read{};
    EXPECT_FALSE(ReadFile(Port, &byte, 1, &count, &read));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_REMOVED) << "a hung-up line stays gone";
    CloseHandle(Port);
    Port = INVALID_HANDLE_VALUE;
    CloseHandle(record.hEvent);
    // The node stays: the line opens again at once, as the connector's next attempt does.
    Open();
}

// The connector opens the real port with DTR raised and drops it at close; the I/O thread it serves moves
// bytes both ways: what the instrument's side sends reaches the handler, what the handler sends arrives.
TEST_F(RealPortTest, ConnectorAndIOThreadMoveBytesBothWays) {
    TComConnector connector(true);
    std::unique_ptr<TIOUnit> unit;
    ByteBuffer received;
    const ByteBuffer reply = Pattern(300, 9);
    connector.OnOpen = [&](TThread*) {
        unit = std::make_unique<TIOUnit>(true, connector.PortHandle());
        unit->OnReceive = [&](TThread*, ByteBuffer& buffer) {
            received.insert(received.end(), buffer.begin(), buffer.end());
            buffer.clear();
            if (received.size() == 200)
                unit->Send(reply);
        };
        unit->Resume();
    };
    connector.Resume();
    connector.SetPortName(Device);
    ASSERT_TRUE(PumpUntil([&] { return unit != nullptr; }, kPatience)) << "the port did not open";
    RawLine check(Device);
    ASSERT_GE(check.Fd, 0);
    EXPECT_NE(check.Lines() & TIOCM_DTR, 0) << "DTR is not raised while the port is open";

    const ByteBuffer sent = Pattern(200, 7);
    ASSERT_TRUE(Peer->Write(sent));
    EXPECT_TRUE(PumpUntil([&] { return received.size() >= sent.size(); }, kPatience));
    EXPECT_EQ(received, sent);
    EXPECT_EQ(Peer->Read(reply.size()), reply);

    unit->Stop();
    ASSERT_TRUE(PumpUntil([&] { return WaitForSingleObject(unit->StoppedEvent(), 0) == WAIT_OBJECT_0; }));
    connector.SetPortName("");
    ASSERT_TRUE(PumpUntil([&] { return connector.PortHandle() == INVALID_HANDLE_VALUE; }, kPatience));
    EXPECT_EQ(check.Lines() & TIOCM_DTR, 0) << "DTR is still raised after the port closed";
    unit->WaitFor();
    connector.Shutdown();
    connector.WaitFor();
}

} // namespace
