// The connector and the I/O thread on a Windows COM port, against a second COM port joined to it back to
// back (under Wine: two pseudo-terminals that scripts/windows-test.sh joins and maps as COM ports). The
// test plays the instrument on the second port.
#include "LinkTestSupport.h"
#include "link/COMConnector.h"
#include "link/IOUnit.h"
#include "platform/TThread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace LinkTest;

namespace {

using Clock = std::chrono::steady_clock;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The port under test and the instrument's end of the line.
class ComLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ThreadSync::SetMainThread();
        PortName = Environment("PW_TEST_COM_PORT");
        PeerName = Environment("PW_TEST_COM_PEER");
        if (PortName.empty() || PeerName.empty()) {
            GTEST_SKIP() << "no pair of COM ports joined back to back: PW_TEST_COM_PORT and PW_TEST_COM_PEER "
                            "name them (scripts/windows-test.sh maps a pair under Wine)";
        }
        Peer = OpenTestPort(PeerName);
        ASSERT_NE(Peer, INVALID_HANDLE_VALUE) << PeerName << " does not open: error " << GetLastError();
        // Bytes an earlier test left on the line are no part of this one.
        PurgeComm(Peer, PURGE_RXCLEAR | PURGE_TXCLEAR);
    }

    void TearDown() override {
        if (Peer != INVALID_HANDLE_VALUE)
            CloseHandle(Peer);
    }

    // Writes all of `bytes` from the instrument's end.
    bool PeerWrite(const ByteBuffer& bytes) {
        const HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        OVERLAPPED record{};
        record.hEvent = done;
        DWORD written = 0;
        bool ok = WriteFile(Peer, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &record) != FALSE;
        if (!ok && GetLastError() == ERROR_IO_PENDING)
            ok = GetOverlappedResult(Peer, &record, &written, TRUE) != FALSE;
        CloseHandle(done);
        return ok && written == bytes.size();
    }

    // Reads at the instrument's end until `count` bytes have come or `limit` has passed, serving the
    // workers' synchronised calls meanwhile.
    ByteBuffer PeerRead(std::size_t count, std::chrono::milliseconds limit = 10s) {
        ByteBuffer got;
        const auto deadline = Clock::now() + limit;
        while (got.size() < count && Clock::now() < deadline) {
            const ByteBuffer part = ReadPort(Peer, static_cast<DWORD>(count - got.size()), 1s);
            got.insert(got.end(), part.begin(), part.end());
            ThreadSync::CheckSynchronize(0ms);
        }
        return got;
    }

    std::string PortName;
    std::string PeerName;
    HANDLE Peer = INVALID_HANDLE_VALUE;
};

class ConnectorOnComTest : public ComLineTest {
protected:
    void SetUp() override {
        ComLineTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Connector = std::make_unique<TComConnector>(true);
        Connector->OnOpen = [this](TThread*) { Log.push_back("Open"); };
        Connector->OnOpenFailed = [this](TThread*) {
            OpenErrors.push_back(GetLastError());
            Log.push_back("OpenFailed");
        };
        Connector->OnClose = [this](TThread*) { Log.push_back("Close"); };
        Connector->OnDsrOn = [this](TThread*) { Log.push_back("DsrOn"); };
        Connector->OnDsrOff = [this](TThread*) { Log.push_back("DsrOff"); };
    }

    void TearDown() override {
        if (Connector) {
            Connector->Shutdown();
            Connector->WaitFor();
            Connector.reset();
        }
        ComLineTest::TearDown();
    }

    int Count(const std::string& hook) const {
        int n = 0;
        for (const auto& entry : Log)
            n += entry == hook ? 1 : 0;
        return n;
    }

    void OpenAndSettle() {
        Connector->Resume();
        Connector->SetPortName(PortName);
        ASSERT_TRUE(PumpUntil([&] { return Count("Open") == 1; })) << PortName << " never opened";
        ASSERT_TRUE(PumpUntilQuiet()) << "the connector keeps calling the main thread";
    }

    std::unique_ptr<TComConnector> Connector;
    std::vector<std::string> Log;
    std::vector<DWORD> OpenErrors;
};

using Hooks = std::vector<std::string>;

// The port opens with the boot loader's line settings; a port without modem lines opens all the same,
// with DSR inactive, and leaves the connector waiting instead of asking for the lines again and again.
TEST_F(ConnectorOnComTest, OpensWithTheInstrumentsLineSettingsAndThenWaits) {
    OpenAndSettle();
    EXPECT_EQ(Log, (Hooks{"Open"}));
    EXPECT_FALSE(Connector->DsrActive());

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(Connector->PortHandle(), &dcb));
    EXPECT_EQ(dcb.BaudRate, 115200u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
    EXPECT_EQ(dcb.fOutxDsrFlow, 0u);

    const double cpuBefore = ProcessCpuSeconds();
    const auto wallBefore = Clock::now();
    EXPECT_TRUE(PumpUntilQuiet(1s));
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    EXPECT_LT(cpu, 0.2 * wall) << "a thread spins: " << cpu << " s of CPU in " << wall << " s";
}

TEST_F(ConnectorOnComTest, ShutdownWhileOpenClosesThePort) {
    OpenAndSettle();
    Connector->Shutdown();
    EXPECT_EQ(Connector->WaitFor(), TComConnector::kStoppedReturnValue);
    EXPECT_EQ(Log, (Hooks{"Open", "Close"}));
    EXPECT_EQ(Connector->PortHandle(), INVALID_HANDLE_VALUE);

    const HANDLE again = OpenTestPort(PortName);
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << "the port is still held";
    CloseHandle(again);
}

// A port held by another handle: every attempt fails with the system's reason, and the attempts go on
// until the port is let go.
TEST_F(ConnectorOnComTest, PortHeldElsewhereOpensOnceItIsLetGo) {
    HANDLE holder = OpenTestPort(PortName);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const HANDLE second = OpenTestPort(PortName);
    if (second != INVALID_HANDLE_VALUE) {
        CloseHandle(second);
        CloseHandle(holder);
        GTEST_SKIP() << PortName << " opens a second time while held: Wine does not keep a COM port to the "
                     << "program that opened it, as Windows does";
    }
    Connector->Resume();
    Connector->SetPortName(PortName);
    ASSERT_TRUE(PumpUntil([&] { return Count("OpenFailed") >= 3; }));
    EXPECT_EQ(Count("Open"), 0);
    ASSERT_FALSE(OpenErrors.empty());
    EXPECT_TRUE(OpenErrors[0] == ERROR_ACCESS_DENIED || OpenErrors[0] == ERROR_SHARING_VIOLATION)
        << "error " << OpenErrors[0];

    CloseHandle(holder);
    EXPECT_TRUE(PumpUntil([&] { return Count("Open") == 1; })) << "the freed port was not opened";
    EXPECT_EQ(Count("Close"), 0);
}

TEST_F(ConnectorOnComTest, MissingPortFailsEveryAttempt) {
    Connector->Resume();
    Connector->SetPortName("COM199");
    ASSERT_TRUE(PumpUntil([&] { return Count("OpenFailed") >= 3; }));
    EXPECT_EQ(Count("Open"), 0);
    EXPECT_EQ(OpenErrors, std::vector<DWORD>(OpenErrors.size(), ERROR_FILE_NOT_FOUND));
}

// DSR at the port follows DTR at the other end of a null-modem line. Needs modem lines at both ends.
TEST_F(ConnectorOnComTest, DsrFollowsTheOtherEndsDtr) {
    if (!EscapeCommFunction(Peer, CLRDTR) && GetLastError() == ERROR_NOT_SUPPORTED) {
        GTEST_SKIP() << PeerName << " has no modem lines (under Wine a COM port on a pseudo-terminal has "
                     << "none); the DSR cases need a real serial driver";
    }
    OpenAndSettle();
    ASSERT_TRUE(EscapeCommFunction(Peer, SETDTR));
    EXPECT_TRUE(PumpUntil([&] { return Count("DsrOn") == 1; }, 5s));
    ASSERT_TRUE(EscapeCommFunction(Peer, CLRDTR));
    EXPECT_TRUE(PumpUntil([&] { return Count("DsrOff") == 1; }, 5s));
    EXPECT_EQ(Log, (Hooks{"Open", "DsrOn", "DsrOff"}));
}

class IOUnitOnComTest : public ComLineTest {
protected:
    void SetUp() override {
        ComLineTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Port = OpenTestPort(PortName);
        ASSERT_NE(Port, INVALID_HANDLE_VALUE) << PortName << " does not open: error " << GetLastError();
        PurgeComm(Port, PURGE_RXCLEAR | PURGE_TXCLEAR);
        Unit = std::make_unique<TIOUnit>(true, Port);
    }

    void TearDown() override {
        if (Unit) {
            Unit->Stop();
            Unit->WaitFor();
            Unit.reset();
        }
        if (Port != INVALID_HANDLE_VALUE)
            CloseHandle(Port);
        ComLineTest::TearDown();
    }

    void RecordCalls(std::function<void(ByteBuffer&)> consume = {}) {
        Unit->OnReceive = [this, consume](TThread*, ByteBuffer& buffer) {
            Seen.push_back(buffer);
            if (consume)
                consume(buffer);
        };
    }

    HANDLE Port = INVALID_HANDLE_VALUE;
    std::unique_ptr<TIOUnit> Unit;
    std::vector<ByteBuffer> Seen;
};

// The instrument's bytes reach the handler whole and in order, in reads of at most 80 bytes; the answer
// the handler sends reaches the instrument whole and once.
TEST_F(IOUnitOnComTest, BytesGoBothWaysWholeAndOnce) {
    const ByteBuffer request = Pattern(200, 1);
    const ByteBuffer answer = Pattern(300, 2);
    RecordCalls([&](ByteBuffer& buffer) {
        if (buffer.size() == request.size()) {
            Unit->Send(answer);
            buffer.clear();
        }
    });
    Unit->Resume();
    ASSERT_TRUE(PeerWrite(request));

    ASSERT_TRUE(PumpUntil([&] { return !Seen.empty() && Seen.back().size() >= request.size(); }));
    EXPECT_EQ(Seen.back(), request);
    for (std::size_t i = 1; i < Seen.size(); ++i)
        EXPECT_LE(Seen[i].size() - Seen[i - 1].size(), 80u) << "call " << i;

    EXPECT_EQ(PeerRead(answer.size()), answer);
    EXPECT_TRUE(PeerRead(1, 300ms).empty()) << "bytes written twice";
}

// With nothing on the line, reads still end on the port's total time-out: the receive passes go on,
// and no handler is called.
TEST_F(IOUnitOnComTest, ReadsOnASilentLineEndOnTheirTimeOut) {
    RecordCalls();
    Unit->Resume();
    int served = 0;
    ASSERT_TRUE(PumpOneCall(served, 5s));
    ASSERT_TRUE(PumpOneCall(served, 5s)) << "no receive pass after the silent read";
    EXPECT_TRUE(Seen.empty());
}

// A read of 80 bytes that gets 12 ends on the gap after the last of them, with those 12.
TEST_F(IOUnitOnComTest, ReadEndsOnTheGapAfterTheLastByte) {
    const ByteBuffer burst = Pattern(12, 3);
    ASSERT_TRUE(PeerWrite(burst));
    EXPECT_EQ(ReadPort(Port, 80, 5s), burst);
}

TEST_F(IOUnitOnComTest, StopFromTheHandlerEndsTheThreadAndLeavesLaterBytes) {
    RecordCalls([&](ByteBuffer& buffer) {
        Unit->Stop();
        buffer.clear();
    });
    Unit->Resume();
    ASSERT_TRUE(PeerWrite({1, 2, 3}));
    ASSERT_TRUE(PumpUntil([&] { return Seen.size() == 1; }));

    EXPECT_EQ(Unit->WaitFor(), TIOUnit::kStoppedReturnValue);
    EXPECT_EQ(WaitForSingleObject(Unit->StoppedEvent(), 0), WAIT_OBJECT_0);
    // The read the last pass started was cancelled: new bytes go to whoever reads next.
    ASSERT_TRUE(PeerWrite({4, 5, 6, 7}));
    EXPECT_EQ(ReadPort(Port, 80), (ByteBuffer{4, 5, 6, 7}));
}

} // namespace
