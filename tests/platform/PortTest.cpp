// Serial ports on pseudo-terminals: opening, line settings, control lines, overlapped reads and
// writes with their time-outs, cancellation, a vanished device, and injected system-call faults.
#include "support/PtyPair.h"
#include "support/TempDir.h"

#include "platform/SystemCalls.h"
#include "platform/Win32Api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Generous: how long a test waits for something that should happen within milliseconds.
constexpr DWORD kPatience = 5000;

// Asks for reading and writing with share mode 0 and overlapped I/O, so every test's reads, writes
// and watches go through OVERLAPPED records; a refusal gives INVALID_HANDLE_VALUE with the reason
// left in GetLastError.
HANDLE OpenPort(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, 0);
}

// Byte i is (i * 7 + 3) mod 256, so the sequence starts 3, 10, 17, 24. Because 7 is odd, all 256
// values appear before any repeats, so a dropped, doubled or reordered byte inside a run breaks
// the comparison.
Bytes Pattern(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xFF);
    }
    return bytes;
}

// A record with its own event.
struct Overlapped {
    // The event is manual-reset and starts unsignalled, so once an operation completes the signal
    // stays set; later Wait(0) checks can still see it after the fact.
    Overlapped() { Record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() { CloseHandle(Record.hEvent); }
    // Copying is refused because two copies would close the same event twice, and a pending
    // operation is bound to this record's address.
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;
    // Gives true only when the event was signalled within `ms` milliseconds; a time-out and a
    // failed wait both give false. Tests use a long limit to wait for completion and a short one
    // to show that an operation is still pending.
    bool Wait(DWORD ms = kPatience) const { return WaitForSingleObject(Record.hEvent, ms) == WAIT_OBJECT_0; }
    // Value-initialized, so Internal, InternalHigh and the offsets are zero before the record is
    // handed out; hEvent is filled in afterwards by the constructor body.
    OVERLAPPED Record{};
};

// A pty whose slave is open as a port configured as the instrument link uses it.
class PortTest : public ::testing::Test {
protected:
    // Skips the test when no pseudo-terminal could be made. Otherwise it opens the slave and sets
    // 115200 baud, 8 data bits, no parity and 2 stop bits, with DTR raised, RTS dropped and the
    // default time-outs. A failed assertion here ends SetUp early, and TearDown still closes any
    // handle that was opened.
    void SetUp() override {
        if (!Pty.Ok()) {
            GTEST_SKIP() << Pty.Error();
        }
        Port = OpenPort(Pty.SlavePath());
        ASSERT_NE(Port, INVALID_HANDLE_VALUE) << "error " << GetLastError();
        DCB dcb{};
        ASSERT_TRUE(BuildCommDCBA("115200,n,8,2", &dcb));
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        ASSERT_TRUE(SetCommState(Port, &dcb)) << "error " << GetLastError();
        // Reads get a 20 ms interval, 20 ms per requested byte and 50 ms more; writes keep the
        // defaults of 20 ms per byte plus 20 ms.
        SetTimeouts(20, 20, 50);
    }

    // Tests that close the port themselves set Port back to INVALID_HANDLE_VALUE so it is not
    // closed a second time here.
    void TearDown() override {
        if (Port != INVALID_HANDLE_VALUE) {
            CloseHandle(Port);
        }
    }

    // The values go in COMMTIMEOUTS field order: read interval, read multiplier, read constant,
    // write multiplier, write constant. An ASSERT inside this void helper returns only from the
    // helper, so the calling test goes on after a failure.
    void SetTimeouts(DWORD interval, DWORD multiplier, DWORD constant, DWORD writeMultiplier = 20,
                     DWORD writeConstant = 20) {
        COMMTIMEOUTS timeouts{interval, multiplier, constant, writeMultiplier, writeConstant};
        ASSERT_TRUE(SetCommTimeouts(Port, &timeouts));
    }

    // Starts a read that must go pending.
    void StartRead(std::uint8_t* buffer, DWORD count, Overlapped& op) {
        // A read that finished at once would make the test's later wait meaningless, so both an
        // immediate success and any error other than ERROR_IO_PENDING fail here.
        DWORD got = 0;
        const BOOL done = ReadFile(Port, buffer, count, &got, &op.Record);
        ASSERT_FALSE(done);
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }

    // Constructed before SetUp runs; Ok() tells whether the pair exists, and the master side is
    // where the tests play the instrument.
    PtyPair Pty;
    HANDLE Port = INVALID_HANDLE_VALUE;
};

// Checks the settings from both sides. tcgetattr on the master shows what the terminal really
// holds: raw mode, no hardware flow control, receiver on and modem lines ignored. GetCommState
// must give back the same values.
TEST_F(PortTest, LineSettingsReachTheTerminal) {
    termios tio{};
    ASSERT_EQ(::tcgetattr(Pty.Master(), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), B115200);
    EXPECT_EQ(::cfgetispeed(&tio), B115200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(tio.c_cflag & PARENB, 0u);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
    EXPECT_NE(tio.c_cflag & CREAD, 0u);
    // Canonical mode, echo, signal keys and extended input processing would each alter or hold
    // back bytes, so all four must be off.
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << "not raw";
    // No software flow control, no CR-to-NL mapping and no stripping of the eighth bit, so every
    // byte passes unchanged.
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);

    DCB back{};
    ASSERT_TRUE(GetCommState(Port, &back));
    EXPECT_EQ(back.BaudRate, 115200u);
    EXPECT_EQ(back.ByteSize, 8);
    EXPECT_EQ(back.Parity, NOPARITY);
    EXPECT_EQ(back.StopBits, TWOSTOPBITS);
    EXPECT_EQ(back.fDtrControl, DTR_CONTROL_ENABLE);
    EXPECT_EQ(back.fOutxCtsFlow, 0u);
}

// First a valid change to 9600,n,8,1 must reach the terminal. Then a baud rate that has no termios
// speed, and a 9-bit byte, must both be refused without changing the line.
TEST_F(PortTest, OtherSettingsApplyAndUnsupportedOnesFail) {
    DCB dcb{};
    ASSERT_TRUE(BuildCommDCBA("9600,n,8,1", &dcb));
    ASSERT_TRUE(SetCommState(Port, &dcb)) << GetLastError();
    termios tio{};
    ASSERT_EQ(::tcgetattr(Pty.Master(), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), B9600);
    EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);

    DCB bad = dcb;
    bad.BaudRate = 12345;
    EXPECT_FALSE(SetCommState(Port, &bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    bad = dcb;
    bad.ByteSize = 9;
    EXPECT_FALSE(SetCommState(Port, &bad));
    ASSERT_EQ(::tcgetattr(Pty.Master(), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), B9600) << "a refused setting must leave the line as it was";

    // Some terminals cannot carry every framing (pseudo-terminals keep 8 bits without parity):
    // success is reported only when the terminal took the setting.
    ASSERT_TRUE(BuildCommDCBA("9600,e,7,1", &dcb));
    // The error is taken before tcgetattr, so nothing after SetCommState can replace it.
    const BOOL ok = SetCommState(Port, &dcb);
    const DWORD error = GetLastError();
    ASSERT_EQ(::tcgetattr(Pty.Master(), &tio), 0);
    // The port's answer and the terminal's state must agree. It succeeds exactly when both CS7 and
    // PARENB are now set; otherwise it fails with ERROR_INVALID_PARAMETER.
    const bool took = (tio.c_cflag & CSIZE) == CS7 && (tio.c_cflag & PARENB) != 0;
    EXPECT_EQ(ok != FALSE, took);
    if (!ok) {
        EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
    }
}

TEST_F(PortTest, OpenIsExclusiveUntilClosed) {
    // A second open of the same slave from this process must be refused by the port itself.
    const HANDLE second = OpenPort(Pty.SlavePath());
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(GetLastError() == ERROR_SHARING_VIOLATION || GetLastError() == ERROR_ACCESS_DENIED)
        << GetLastError();
    // Another program is kept out as well: by the terminal's exclusive flag, and (the super-user, whom
    // the flag does not stop) by the lock.
    const auto exclusiveFlag = [this] {
        // Opens the slave again without making it the controlling terminal and without blocking,
        // only to read TIOCGEXCL; -1 means the flag could not be read. While the flag is set, a
        // process that is not the super-user cannot open the terminal at all, which is why the
        // flag is checked only as root.
        const int fd = ::open(Pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        int flag = -1;
        if (fd >= 0) {
            if (::ioctl(fd, TIOCGEXCL, &flag) != 0) {
                flag = -1;
            }
            ::close(fd);
        }
        return flag;
    };
    // A separate descriptor must not get the exclusive lock while the port holds it. If this open
    // is refused by the exclusive flag, there is nothing to check.
    const int fd = ::open(Pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
    }
    if (::geteuid() == 0) {
        EXPECT_EQ(exclusiveFlag(), 1);
    }

    // Once the port is closed, the flag must be cleared even though the master side is still open.
    ASSERT_TRUE(CloseHandle(Port));
    if (::geteuid() == 0) {
        EXPECT_EQ(exclusiveFlag(), 0) << "the exclusive flag outlived the port on a terminal still in use";
    }
    // The "\\.\" device prefix must be accepted and stripped. This open also shows that closing
    // released both the flag and the lock. The handle goes into Port so TearDown closes it.
    Port = OpenPort("\\\\.\\" + Pty.SlavePath());
    EXPECT_NE(Port, INVALID_HANDLE_VALUE)
        << "the device prefix is stripped and the port free again, error " << GetLastError();
}

// One refused open: the case's display name, the path passed to CreateFileA, and the error it must
// leave.
struct RefusedOpen {
    const char* Name;
    std::string Path;
    DWORD Error;
};

class RefusedOpenTest : public ::testing::TestWithParam<RefusedOpen> {};

TEST_P(RefusedOpenTest, Fails) {
    // Clearing the last error first means a code left by an earlier call cannot make the check
    // pass.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(OpenPort(GetParam().Path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), GetParam().Error);
}

// A regular file of this test process's own, in a temporary folder removed when the process ends.
std::string RegularFile() {
    // A function-local static, so the folder is made on the first call and lasts until the process
    // exits. kRefusedOpens calls this during static initialization, before any test runs, and the
    // path stays valid for every case.
    static const TempDir dir;
    const std::string path = dir.File("regular-file");
    WriteText(path, "not a terminal\n");
    return path;
}

// A missing name gives not-found with or without the device prefix, and so does an empty name. A
// regular file and /dev/null exist but are not terminals, so they are refused as not supported.
const RefusedOpen kRefusedOpens[] = {
    {"Missing", "/dev/pagewright-no-such-port", ERROR_FILE_NOT_FOUND},
    {"MissingWithPrefix", "\\\\.\\/dev/pagewright-no-such-port", ERROR_FILE_NOT_FOUND},
    {"Empty", "", ERROR_FILE_NOT_FOUND},
    {"RegularFile", RegularFile(), ERROR_NOT_SUPPORTED},
    {"NotATerminal", "/dev/null", ERROR_NOT_SUPPORTED},
};

INSTANTIATE_TEST_SUITE_P(Port, RefusedOpenTest, ::testing::ValuesIn(kRefusedOpens),
                         [](const ::testing::TestParamInfo<RefusedOpen>& c) { return c.param.Name; });

// What the port's open did with every name it opened: whether it asked for reading or writing.
std::mutex OpenedLock;
// The flags of every open made through RecordedOpen, in call order; OpenedLock guards the appends
// from whichever thread calls the hook.
std::vector<int> OpenedFlags;

// Replaces the table's Open: it logs the flags and then passes the call unchanged to the real
// table, so the port behaves as usual.
int RecordedOpen(const char* path, int flags, mode_t mode) {
    {
        std::lock_guard guard(OpenedLock);
        OpenedFlags.push_back(flags);
    }
    return RealSystemCalls().Open(path, flags, mode);
}

// One kind of filesystem name, a maker that creates it, and whether the port must accept it as a
// terminal.
struct NameKind {
    const char* Name;
    // Makes the name in `dir` (a pty's slave comes from `pty`) and gives its path.
    std::string (*Make)(const TempDir& dir, const PtyPair& pty);
    bool Terminal;
};

// Each maker works in the test's own temporary folder. The null device and the folder need nothing
// made, and the link points at the pty's slave, so the link is the only case that is a terminal.
const NameKind kNameKinds[] = {
    {"RegularFile",
     [](const TempDir& dir, const PtyPair&) {
         WriteText(dir.File("file"), "not a terminal\n");
         return dir.File("file");
     },
     false},
    {"Fifo",
     [](const TempDir& dir, const PtyPair&) {
         ::mkfifo(dir.File("fifo").c_str(), 0600);
         return dir.File("fifo");
     },
     false},
    {"NullDevice", [](const TempDir&, const PtyPair&) { return std::string("/dev/null"); }, false},
    {"Folder", [](const TempDir& dir, const PtyPair&) { return dir.Path.string(); }, false},
    {"TerminalThroughALink",
     [](const TempDir& dir, const PtyPair& pty) {
         std::filesystem::create_symlink(pty.SlavePath(), dir.File("link"));
         return dir.File("link");
     },
     true},
};

// Lets gtest print a parameter by its name in failure messages instead of as raw bytes.
void PrintTo(const NameKind& kind, std::ostream* out) {
    *out << kind.Name;
}

class OpenOnlyTerminalsTest : public ::testing::TestWithParam<NameKind> {
protected:
    // Puts the real system calls back even when a test failed with the hook installed.
    void TearDown() override { SetSystemCalls(nullptr); }
};

// A name is opened for reading and writing only once it is known to be a terminal: some devices act on a
// mere open, and a pattern may match any node. Before that it is looked at through a descriptor that
// reaches no driver.
TEST_P(OpenOnlyTerminalsTest, NothingElseIsOpenedForWriting) {
    // Each case makes its own pty, even though only the link case uses it.
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    const TempDir dir;
    const std::string path = GetParam().Make(dir, pty);
    // Cleared before the hook goes in, and the hook is taken out right after OpenPort and
    // GetLastError, so only this one OpenPort's opens are recorded.
    OpenedFlags.clear();
    SystemCalls calls = RealSystemCalls();
    calls.Open = RecordedOpen;
    SetSystemCalls(&calls);
    SetLastError(ERROR_SUCCESS);
    const HANDLE port = OpenPort(path);
    const DWORD error = GetLastError();
    SetSystemCalls(nullptr);
    std::vector<int> writing;
    for (const int flags : OpenedFlags) {
        // An open counts as writing unless it uses O_PATH or asks for read-only access. For
        // example, O_RDWR | O_NOCTTY counts, and O_PATH | O_NOFOLLOW does not.
        if ((flags & O_PATH) == 0 && (flags & O_ACCMODE) != O_RDONLY) {
            writing.push_back(flags);
        }
    }
    // A terminal must be opened for writing exactly once, and the first recorded open must be the
    // O_PATH look. Any other name must be refused as not supported without a single open that
    // could write.
    if (GetParam().Terminal) {
        EXPECT_NE(port, INVALID_HANDLE_VALUE) << "error " << error;
        EXPECT_EQ(writing.size(), 1u);
        ASSERT_FALSE(OpenedFlags.empty());
        EXPECT_NE(OpenedFlags.front() & O_PATH, 0) << "looked at before it was opened";
        CloseHandle(port);
    } else {
        EXPECT_EQ(port, INVALID_HANDLE_VALUE);
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
        EXPECT_TRUE(writing.empty()) << "opened for writing " << writing.size() << " times";
    }
}

INSTANTIATE_TEST_SUITE_P(Port, OpenOnlyTerminalsTest, ::testing::ValuesIn(kNameKinds),
                         [](const ::testing::TestParamInfo<NameKind>& c) { return c.param.Name; });

// A closed handle must fail, even when its descriptor number now belongs to another file.
TEST_F(PortTest, ClosedHandleNeverReachesAnotherFile) {
    ASSERT_TRUE(CloseHandle(Port));
    // The stale value is kept for the calls below, and Port is reset so TearDown does not close it
    // again.
    const HANDLE stale = Port;
    Port = INVALID_HANDLE_VALUE;
    const TempDir dir;
    const std::string path = dir.File("reused-fd");
    std::vector<int> fds;
    for (int i = 0; i < 8; ++i) { // take the freed descriptor numbers, whichever they were
        // Each open creates or truncates the same empty file; if an open failed, fstat on -1 fails
        // the assertion below.
        fds.push_back(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
    }
    const Bytes data = Pattern(16);
    Overlapped op;
    DWORD count = 99;
    // Each call on the stale handle must fail, most of them checked for ERROR_INVALID_HANDLE, and
    // none may act on a descriptor that now holds the reused number.
    EXPECT_FALSE(WriteFile(stale, data.data(), 16, &count, &op.Record));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    std::uint8_t buffer[16] = {};
    EXPECT_FALSE(ReadFile(stale, buffer, 16, &count, &op.Record));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    DCB dcb{};
    EXPECT_FALSE(GetCommState(stale, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(EscapeCommFunction(stale, CLRDTR));
    EXPECT_FALSE(ClearCommError(stale, nullptr, nullptr));
    EXPECT_FALSE(CancelIo(stale));
    EXPECT_FALSE(CloseHandle(stale));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The file must still be empty when seen through every descriptor, which shows the write never
    // landed on a reused number.
    for (const int fd : fds) {
        struct stat st {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        EXPECT_EQ(st.st_size, 0) << "bytes reached the file behind descriptor " << fd;
        ::close(fd);
    }
}

// A pseudo-terminal reports no modem status bits. Raising and dropping DTR still succeed, but an
// unknown function code such as 99 is refused.
TEST_F(PortTest, PtyHasNoModemLines) {
    DWORD status = 0xFFFF;
    ASSERT_TRUE(GetCommModemStatus(Port, &status));
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(EscapeCommFunction(Port, SETDTR));
    EXPECT_TRUE(EscapeCommFunction(Port, CLRDTR));
    EXPECT_FALSE(EscapeCommFunction(Port, 99));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The four ways a test can end a pending operation; only CloseHandle also ends the handle.
enum class CancelBy { CancelIo, CancelIoExRecord, CancelIoExAll, CloseHandle };

struct WatchCase {
    const char* Name;
    CancelBy How;
};

// PortTest's fixture, run once for each WatchCase.
class LineWatchTest : public PortTest, public ::testing::WithParamInterface<WatchCase> {};

// On a device without modem lines the DSR watch never completes by itself, and its cancellation
// completes it as aborted.
TEST_P(LineWatchTest, StaysPendingUntilCancelled) {
    // Only DSR changes are watched, and a pty never produces one.
    ASSERT_TRUE(SetCommMask(Port, EV_DSR));
    Overlapped op;
    DWORD mask = 0xABCD;
    ASSERT_FALSE(WaitCommEvent(Port, &mask, &op.Record));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // No completion within 150 ms is taken to mean pending; a non-waiting GetOverlappedResult must
    // then report ERROR_IO_INCOMPLETE.
    EXPECT_FALSE(op.Wait(150));
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(Port, &op.Record, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    // A second watch while one is pending is refused.
    Overlapped other;
    // Only one line watch may be pending on a port at a time.
    EXPECT_FALSE(WaitCommEvent(Port, &mask, &other.Record));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    switch (GetParam().How) {
    case CancelBy::CancelIo:
        ASSERT_TRUE(CancelIo(Port));
        break;
    case CancelBy::CancelIoExRecord:
        ASSERT_TRUE(CancelIoEx(Port, &op.Record));
        break;
    case CancelBy::CancelIoExAll:
        ASSERT_TRUE(CancelIoEx(Port, nullptr));
        break;
    case CancelBy::CloseHandle:
        ASSERT_TRUE(CloseHandle(Port));
        break;
    }
    // Completed by the time the call returned.
    EXPECT_TRUE(op.Wait(0));
    // In the CloseHandle case Port is already closed here, yet the result must still be read from
    // the record as aborted.
    EXPECT_FALSE(GetOverlappedResult(Port, &op.Record, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    // Port is reset only after the checks above have used it, so TearDown does not close it a
    // second time.
    if (GetParam().How == CancelBy::CloseHandle) {
        Port = INVALID_HANDLE_VALUE;
    }
}

const WatchCase kWatchCases[] = {
    {"CancelIo", CancelBy::CancelIo},
    {"CancelIoExRecord", CancelBy::CancelIoExRecord},
    {"CancelIoExAll", CancelBy::CancelIoExAll},
    {"CloseHandle", CancelBy::CloseHandle},
};

INSTANTIATE_TEST_SUITE_P(Port, LineWatchTest, ::testing::ValuesIn(kWatchCases),
                         [](const ::testing::TestParamInfo<WatchCase>& c) { return c.param.Name; });

// A 10-byte read could wait up to 10 x 20 + 50 = 250 ms, but 25 bytes arrive at once. It must end
// on the count and hold exactly the first 10 bytes.
TEST_F(PortTest, ReadCompletesOnTheCount) {
    SetTimeouts(20, 20, 50);
    std::array<std::uint8_t, 10> buffer{};
    Overlapped op;
    StartRead(buffer.data(), 10, op);
    const Bytes sent = Pattern(25);
    ASSERT_TRUE(Pty.Write(sent));
    ASSERT_TRUE(op.Wait());
    DWORD count = 0;
    ASSERT_TRUE(GetOverlappedResult(Port, &op.Record, &count, FALSE));
    EXPECT_EQ(count, 10u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), sent.begin()));

    // The rest is there for the next read, in order.
    std::array<std::uint8_t, 15> rest{};
    Overlapped next;
    // The 15 bytes are already queued, so this read may finish at once; both outcomes are
    // accepted, and the test relies on the event being signalled in either case.
    const BOOL done = ReadFile(Port, rest.data(), 15, &count, &next.Record);
    ASSERT_TRUE(done || GetLastError() == ERROR_IO_PENDING);
    ASSERT_TRUE(next.Wait());
    ASSERT_TRUE(GetOverlappedResult(Port, &next.Record, &count, FALSE));
    EXPECT_EQ(count, 15u);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), sent.begin() + 10));
}

// An 80-byte read gets 12 bytes and then silence. With no per-byte term and a 60 s constant, only
// the 20 ms gap after the last byte can end it within kPatience, and it must report all 12 bytes.
TEST_F(PortTest, ReadEndsOnTheIntervalAfterBytes) {
    SetTimeouts(20, 0, 60000); // only the interval can end this read soon
    std::array<std::uint8_t, 80> buffer{};
    Overlapped op;
    StartRead(buffer.data(), 80, op);
    const Bytes sent = Pattern(12);
    ASSERT_TRUE(Pty.Write(sent));
    ASSERT_TRUE(op.Wait(kPatience)) << "the 20 ms interval did not end the read";
    DWORD count = 0;
    ASSERT_TRUE(GetOverlappedResult(Port, &op.Record, &count, FALSE)) << GetLastError();
    EXPECT_EQ(count, 12u);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), buffer.begin()));
}

// The read must wait out the whole total time, report success with zero bytes, and leave the 0x5A
// fill untouched.
TEST_F(PortTest, SilentLineEndsOnTheTotalTimeOutWithNothing) {
    SetTimeouts(20, 1, 100); // 80 x 1 + 100 = 180 ms; the interval does not run before a first byte
    std::array<std::uint8_t, 80> buffer{};
    buffer.fill(0x5A);
    Overlapped op;
    const auto start = Clock::now();
    StartRead(buffer.data(), 80, op);
    ASSERT_TRUE(op.Wait());
    // Timed from before StartRead, so the time spent starting the read counts toward the 180 ms.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(180));
    DWORD count = 99;
    ASSERT_TRUE(GetOverlappedResult(Port, &op.Record, &count, FALSE)) << "a time-out is not an error";
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0x5A; }));
}

// The write total is 20 ms per byte plus 1000 ms, which for 6000 bytes is 121 s. That is far
// beyond kPatience, so no time-out can cut this write short.
TEST_F(PortTest, WriteOfSeveralKilobytesArrivesIntact) {
    SetTimeouts(20, 20, 50, 20, 1000);
    const Bytes sent = Pattern(6000);
    Overlapped op;
    DWORD count = 0;
    const BOOL done = WriteFile(Port, sent.data(), static_cast<DWORD>(sent.size()), &count, &op.Record);
    ASSERT_TRUE(done || GetLastError() == ERROR_IO_PENDING);
    // The master is read while the write may still be pending, so the write can finish even if the
    // terminal cannot hold all 6000 bytes unread.
    const Bytes got = Pty.Read(sent.size(), std::chrono::milliseconds(kPatience));
    ASSERT_TRUE(op.Wait());
    ASSERT_TRUE(GetOverlappedResult(Port, &op.Record, &count, FALSE));
    EXPECT_EQ(count, sent.size());
    EXPECT_EQ(got, sent);
}

// Two writes start one after the other without waiting. Under the default write time-outs (20 x
// 300 + 20 = 6020 ms for the first), the instrument side must see all 300 bytes of the first
// before the 50 bytes of 0xEE.
TEST_F(PortTest, WritesQueueInOrder) {
    const Bytes first = Pattern(300);
    const Bytes second(50, 0xEE);
    Overlapped a;
    Overlapped b;
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(Port, first.data(), 300, &count, &a.Record) || GetLastError() == ERROR_IO_PENDING);
    ASSERT_TRUE(WriteFile(Port, second.data(), 50, &count, &b.Record) || GetLastError() == ERROR_IO_PENDING);
    // Sized up front: g++ 12 at -O3 takes an append to a copy for an overflow of the copy.
    Bytes expected(first.size() + second.size());
    // The inner copy puts `first` at the start and returns its end, which is where `second` is
    // copied.
    std::copy(second.begin(), second.end(), std::copy(first.begin(), first.end(), expected.begin()));
    EXPECT_EQ(Pty.Read(expected.size(), std::chrono::milliseconds(kPatience)), expected);
    // Both writes must have completed once all their bytes have arrived.
    ASSERT_TRUE(a.Wait());
    ASSERT_TRUE(b.Wait());
}

// Polls `condition` every few milliseconds until it holds or `limit` ms have passed; for states that
// signal no event (bytes arriving in a terminal's queue).
template <class Condition> bool WaitUntil(Condition condition, DWORD limit = kPatience) {
    // An event that nobody sets, used only to sleep 2 ms at a time. The condition is checked once
    // before any wait, so a state that already holds returns at once, and the result is that of
    // the last check.
    const HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const auto end = Clock::now() + std::chrono::milliseconds(limit);
    bool held = condition();
    while (!held && Clock::now() < end) {
        WaitForSingleObject(never, 2);
        held = condition();
    }
    CloseHandle(never);
    return held;
}

// The count of bytes waiting to be read, as ClearCommError reports it; a failed call gives
// 0xFFFFFFFF, which never matches a count a test waits for.
DWORD InQueue(HANDLE port) {
    COMSTAT stat{};
    return ClearCommError(port, nullptr, &stat) ? stat.cbInQue : 0xFFFFFFFFu;
}

TEST_F(PortTest, ClearCommErrorReportsQueues) {
    ASSERT_TRUE(Pty.Write(Pattern(7)));
    // The bytes reach the port's queue some time after the master writes them, so the test polls
    // before making exact checks.
    EXPECT_TRUE(WaitUntil([this] { return InQueue(Port) == 7; })) << InQueue(Port);
    COMSTAT stat{};
    DWORD errors = 99;
    ASSERT_TRUE(ClearCommError(Port, &errors, &stat));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(stat.cbInQue, 7u);
    // Both output pointers may be null.
    EXPECT_TRUE(ClearCommError(Port, nullptr, nullptr));
}

// The instrument's side going away fails the read (never a successful empty one) and the line watch,
// fails later reads, writes and watches at once, and costs no processor time.
TEST_F(PortTest, VanishedDeviceFailsTheReadWithoutSpinning) {
    SetTimeouts(0, 0, 0); // no time-out: only the count or the device's end can end the read
    ASSERT_TRUE(SetCommMask(Port, EV_DSR));
    Overlapped watch;
    DWORD mask = 0;
    // This watch stays pending through the whole test and must end when the device goes away.
    ASSERT_FALSE(WaitCommEvent(Port, &mask, &watch.Record));

    // Five bytes wait in the terminal, are taken by the read, and then the device disappears.
    ASSERT_TRUE(Pty.Write(Pattern(5)));
    // Waiting until all five bytes are queued, and then until the read has emptied the queue,
    // fixes the order: bytes arrive, the read takes them, then the device goes.
    ASSERT_TRUE(WaitUntil([this] { return InQueue(Port) == 5; }));
    std::array<std::uint8_t, 80> buffer{};
    Overlapped op;
    StartRead(buffer.data(), 80, op);
    ASSERT_TRUE(WaitUntil([this] { return InQueue(Port) == 0; }));
    // Closing the master is how the instrument vanishes.
    Pty.CloseMaster();

    ASSERT_TRUE(op.Wait()) << "the read did not end when the device went away";
    DWORD count = 0;
    // The read must fail rather than succeed with a partial count, yet count still reports the 5
    // bytes already placed in the buffer.
    EXPECT_FALSE(GetOverlappedResult(Port, &op.Record, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_REMOVED);
    EXPECT_EQ(count, 5u) << "the bytes got before the end are reported";
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 5, Pattern(5).begin()));

    Overlapped again;
    EXPECT_FALSE(ReadFile(Port, buffer.data(), 80, &count, &again.Record));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_REMOVED);
    EXPECT_FALSE(WriteFile(Port, buffer.data(), 4, &count, &again.Record));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_REMOVED);

    ASSERT_TRUE(watch.Wait()) << "the line watch did not end when the device went away";
    EXPECT_FALSE(GetOverlappedResult(Port, &watch.Record, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_REMOVED);
    Overlapped watchAgain;
    EXPECT_FALSE(WaitCommEvent(Port, &mask, &watchAgain.Record));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_REMOVED) << "a watch on a vanished device fails at once";

    // With the device gone, the service loop must cost (almost) nothing.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    // The new watch has already failed, so its event should stay unset for the whole second, and
    // that second serves as idle time for measuring processor use.
    EXPECT_FALSE(watchAgain.Wait(1000));
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // Adds user and system time in microseconds; the limit of 100,000 µs is a tenth of the idle
    // second.
    const auto cpu = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1'000'000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
    };
    EXPECT_LT(cpu(after) - cpu(before), 100'000L) << "microseconds of processor time in one idle second";
}

// With nothing being read, the line watch alone tells the port's owner that the device went away.
TEST_F(PortTest, VanishedDeviceEndsALoneLineWatch) {
    ASSERT_TRUE(SetCommMask(Port, EV_DSR));
    Overlapped watch;
    DWORD mask = 0;
    ASSERT_FALSE(WaitCommEvent(Port, &mask, &watch.Record));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // No read is pending, so the pending watch is the only operation that can report the loss.
    Pty.CloseMaster();
    ASSERT_TRUE(watch.Wait()) << "the line watch did not end when the device went away";
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(Port, &watch.Record, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_REMOVED);
    EXPECT_EQ(mask, 0u) << "no line event is reported";
}

// After CancelIo returns, the cancelled read's buffer and record are left alone, however much arrives.
TEST_F(PortTest, CancelledReadIsNeverWrittenAgain) {
    // With every time-out zero, a read ends only when its buffer is full, so the 4096-byte reads
    // stay pending until they are cancelled.
    SetTimeouts(0, 0, 0);
    std::atomic<bool> feeding{true};
    // The feeder never blocks in write(): once the reads stop, nobody empties the terminal.
    ASSERT_EQ(::fcntl(Pty.Master(), F_SETFL, ::fcntl(Pty.Master(), F_GETFL) | O_NONBLOCK), 0);
    // Writes 16-byte chunks whenever the master can take them. The poll waits at most 10 ms, so
    // the flag is checked at least that often; failed or short writes are ignored.
    std::thread feeder([this, &feeding] {
        const Bytes chunk = Pattern(16);
        while (feeding) {
            pollfd fd{Pty.Master(), POLLOUT, 0};
            if (::poll(&fd, 1, 10) > 0) {
                [[maybe_unused]] const auto n = ::write(Pty.Master(), chunk.data(), chunk.size());
            }
        }
    });
    // Each of the 50 rounds starts a 4096-byte read, cancels it at once, takes a snapshot of the
    // buffer and the record, and then checks that neither changed while a new read completed.
    for (int round = 0; round < 50; ++round) {
        std::array<std::uint8_t, 4096> buffer{};
        Overlapped op;
        DWORD count = 0;
        // A read that finished at once leaves nothing to cancel, so that round is skipped.
        if (ReadFile(Port, buffer.data(), static_cast<DWORD>(buffer.size()), &count, &op.Record)) {
            continue;
        }
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        ASSERT_TRUE(CancelIo(Port));
        // The snapshot is taken after CancelIo has returned; from this point neither the buffer
        // nor the record may change.
        const auto snapshot = buffer;
        const OVERLAPPED record = op.Record;
        // With a wait limit of 0, the event must already be set, so the cancelled read is complete
        // by the time CancelIo returns.
        ASSERT_TRUE(op.Wait(0));
        // It may have completed just before the cancel; either way it is over.
        EXPECT_TRUE(record.Internal == ERROR_OPERATION_ABORTED || record.Internal == ERROR_SUCCESS);

        // A later read that completes proves the service loop went on reading meanwhile.
        std::array<std::uint8_t, 64> later{};
        Overlapped next;
        // With no time-outs, this 64-byte read completes only after 64 new bytes have come in.
        ASSERT_TRUE(ReadFile(Port, later.data(), 64, &count, &next.Record) ||
                    GetLastError() == ERROR_IO_PENDING);
        ASSERT_TRUE(next.Wait());
        // ASSERT stops the test at the first round that shows a change.
        ASSERT_EQ(buffer, snapshot) << "round " << round;
        ASSERT_EQ(op.Record.Internal, record.Internal);
        ASSERT_EQ(op.Record.InternalHigh, record.InternalHigh);
    }
    // The feeder is stopped and joined before the fixture closes the port and the pty.
    feeding = false;
    feeder.join();
}

// CancelIo cancels only what the calling thread started; CancelIoEx picks one record.
TEST_F(PortTest, CancelIoIsPerThreadAndCancelIoExPerRecord) {
    SetTimeouts(0, 0, 0);
    ASSERT_TRUE(SetCommMask(Port, EV_DSR));
    Overlapped watch;
    DWORD mask = 0;
    ASSERT_FALSE(WaitCommEvent(Port, &mask, &watch.Record));

    std::array<std::uint8_t, 8> buffer{};
    Overlapped read;
    // The read is started on another thread, which then ends. Joining before CancelIo makes sure
    // the read has been started and is still pending on Port.
    std::thread other([&] {
        DWORD count = 0;
        ReadFile(Port, buffer.data(), 8, &count, &read.Record);
    });
    other.join();
    // CancelIo from this thread must end the watch this thread started and leave the other
    // thread's read pending.
    ASSERT_TRUE(CancelIo(Port));
    EXPECT_TRUE(watch.Wait(0));
    EXPECT_FALSE(read.Wait(50)) << "another thread's read was cancelled";

    // The watch has already completed, so CancelIoEx with its record finds nothing and fails with
    // ERROR_NOT_FOUND. The read's own record then cancels that read alone.
    EXPECT_FALSE(CancelIoEx(Port, &watch.Record)) << "nothing pending on that record any more";
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
    ASSERT_TRUE(CancelIoEx(Port, &read.Record));
    EXPECT_TRUE(read.Wait(0));
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(Port, &read.Record, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
}

// The event is set beforehand, and starting the read must reset it, so an old signal cannot pass
// for completion. The final CancelIo ends the pending read before op is destroyed.
TEST_F(PortTest, StartedOperationResetsItsEvent) {
    Overlapped op;
    ASSERT_TRUE(SetEvent(op.Record.hEvent));
    std::array<std::uint8_t, 4> buffer{};
    StartRead(buffer.data(), 4, op);
    EXPECT_FALSE(op.Wait(0));
    ASSERT_TRUE(CancelIo(Port));
}

// With no record, WriteFile and ReadFile block until they finish. The write returns once all six
// bytes have gone out, and the read finds the six bytes already sent from the master.
TEST_F(PortTest, BlockingCallsWithoutRecord) {
    const Bytes sent = Pattern(6);
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(Port, sent.data(), 6, &count, nullptr));
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(Pty.Read(6, std::chrono::milliseconds(kPatience)), sent);
    ASSERT_TRUE(Pty.Write(sent));
    std::array<std::uint8_t, 6> buffer{};
    ASSERT_TRUE(ReadFile(Port, buffer.data(), 6, &count, nullptr));
    EXPECT_EQ(count, 6u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), sent.begin()));
}

// ---- Injected system-call faults ----

std::atomic<int> FaultsLeft{0};
// FaultErrno is the errno each injected read failure leaves, and FaultsLeft counts down how many
// more reads fail.
std::atomic<int> FaultErrno{0};

ssize_t ShortWrite(int fd, const void* buffer, size_t count) {
    // Every other call would block; the others take one byte at most.
    static std::atomic<unsigned> calls{0};
    // The static counter is shared across all tests and never reset. Even-numbered calls (0, 2, 4,
    // ...) fail with EAGAIN and odd ones write a single byte, so 700 bytes take about 1400 calls.
    if ((calls++ & 1u) == 0) {
        errno = EAGAIN;
        return -1;
    }
    // A zero-length request is passed on as zero length.
    return RealSystemCalls().Write(fd, buffer, count > 0 ? 1 : 0);
}

// fetch_sub returns the old value, so with Times 5 the first five calls see 5, 4, 3, 2, 1 and
// fail, and from the sixth on every read goes through. The counter keeps falling below zero, which
// has no further effect.
ssize_t FaultyRead(int fd, void* buffer, size_t count) {
    if (FaultsLeft.fetch_sub(1) > 0) {
        errno = FaultErrno;
        return -1;
    }
    return RealSystemCalls().Read(fd, buffer, count);
}

// Calls 0, 3, 6 and so on fail with EINTR, as if a signal had interrupted them, and the rest poll
// for real. The counter is shared across tests.
int InterruptedPoll(pollfd* fds, nfds_t count, const timespec* timeout) {
    static std::atomic<unsigned> calls{0};
    if ((calls++ % 3u) == 0) {
        errno = EINTR;
        return -1;
    }
    return RealSystemCalls().Poll(fds, count, timeout);
}

// TearDown closes the port first and restores the real calls only afterwards, so the port never
// runs on a table that is no longer there. Install keeps its own copy in Calls, so the pointer
// given to SetSystemCalls stays valid for the whole test.
class InjectedFaultTest : public PortTest {
protected:
    void TearDown() override {
        PortTest::TearDown();
        SetSystemCalls(nullptr);
    }
    void Install(SystemCalls calls) {
        Calls = calls;
        SetSystemCalls(&Calls);
    }
    SystemCalls Calls{};
};

// Writes that take one byte at a time, alternating with would-block errors and interrupted polls,
// must still deliver all 700 bytes in order and report 700. Both write time-outs are zero, so no
// time-out ends the write early.
TEST_F(InjectedFaultTest, ShortWritesAreCompleted) {
    SystemCalls calls = RealSystemCalls();
    calls.Write = ShortWrite;
    calls.Poll = InterruptedPoll;
    Install(calls);
    SetTimeouts(20, 20, 50, 0, 0);
    const Bytes sent = Pattern(700);
    Overlapped op;
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(Port, sent.data(), 700, &count, &op.Record) || GetLastError() == ERROR_IO_PENDING);
    EXPECT_EQ(Pty.Read(sent.size(), std::chrono::milliseconds(kPatience)), sent);
    ASSERT_TRUE(op.Wait());
    ASSERT_TRUE(GetOverlappedResult(Port, &op.Record, &count, FALSE));
    EXPECT_EQ(count, 700u);
}

// Which errno the read fails with, on how many calls, and whether the read must then end as a
// vanished device.
struct ReadFault {
    const char* Name;
    int Errno;
    int Times;
    bool Fails;
};

class ReadFaultTest : public InjectedFaultTest, public ::testing::WithParamInterface<ReadFault> {};

TEST_P(ReadFaultTest, ReadOutcome) {
    SystemCalls calls = RealSystemCalls();
    calls.Read = FaultyRead;
    calls.Poll = InterruptedPoll;
    Install(calls);
    SetTimeouts(0, 0, 0);
    FaultErrno = GetParam().Errno;
    FaultsLeft = GetParam().Times;
    const Bytes sent = Pattern(20);
    std::array<std::uint8_t, 20> buffer{};
    Overlapped op;
    StartRead(buffer.data(), 20, op);
    ASSERT_TRUE(Pty.Write(sent));
    ASSERT_TRUE(op.Wait());
    DWORD count = 0;
    const BOOL ok = GetOverlappedResult(Port, &op.Record, &count, FALSE);
    // EIO and ENXIO end the read with ERROR_DEVICE_REMOVED, and every later read fails the same
    // way. EINTR and EAGAIN must be retried until all 20 bytes have arrived.
    if (GetParam().Fails) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetLastError(), ERROR_DEVICE_REMOVED);
        EXPECT_FALSE(ReadFile(Port, buffer.data(), 20, &count, &op.Record)) << "a vanished device stays gone";
        EXPECT_EQ(GetLastError(), ERROR_DEVICE_REMOVED);
    } else {
        ASSERT_TRUE(ok);
        EXPECT_EQ(count, 20u);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), sent.begin()));
    }
}

// Five interrupted or would-block reads are each retried, while a single EIO or ENXIO means the
// device is gone.
const ReadFault kReadFaults[] = {
    {"Interrupted", EINTR, 5, false},
    {"WouldBlock", EAGAIN, 5, false},
    {"DeviceGone", EIO, 1, true},
    {"NoDevice", ENXIO, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Port, ReadFaultTest, ::testing::ValuesIn(kReadFaults),
                         [](const ::testing::TestParamInfo<ReadFault>& c) { return c.param.Name; });

// An open or a lock the system refuses: its reason reaches GetLastError, no descriptor stays open, and
// the port opens as before once the system allows it again.
struct OpenFault {
    // The case's display name.
    const char* Name;
    bool InLock; // the lock is refused, after the open went through
    // The errno the refused call leaves.
    int Errno;
    // The Win32 error GetLastError must then give.
    DWORD Error;
};

std::atomic<int> OpenFaultErrno{0};

// Replaces Open: every call fails with OpenFaultErrno, so the port never gets a descriptor.
int DeniedOpen(const char*, int, mode_t) {
    errno = OpenFaultErrno;
    return -1;
}

// Replaces Flock: every lock fails with OpenFaultErrno after the real open has gone through, so
// the port must close the descriptor it already holds.
int DeniedLock(int, int) {
    errno = OpenFaultErrno;
    return -1;
}

// How many descriptors this process has open.
std::size_t OpenDescriptors() {
    // Counts the entries of /proc/self/fd. The iterator's own descriptor is among them, but it is
    // counted the same way on every call, so the counts can be compared.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

class OpenFaultTest : public ::testing::TestWithParam<OpenFault> {
protected:
    // Puts the real calls back even after a failure; Calls starts as a copy of the real table, and
    // each test replaces a single entry.
    void TearDown() override { SetSystemCalls(nullptr); }
    SystemCalls Calls = RealSystemCalls();
};

TEST_P(OpenFaultTest, IsReportedAndHoldsNothing) {
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    OpenFaultErrno = GetParam().Errno;
    if (GetParam().InLock) {
        Calls.Flock = DeniedLock;
    } else {
        Calls.Open = DeniedOpen;
    }
    // Counted before the faulty table is installed, so any descriptor the refused open leaves
    // behind shows up as a difference.
    const std::size_t before = OpenDescriptors();
    SetSystemCalls(&Calls);
    SetLastError(ERROR_SUCCESS);
    const HANDLE refused = OpenPort(pty.SlavePath());
    EXPECT_EQ(refused, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), GetParam().Error);
    // Restored before the retry, so the second open goes through the real calls.
    SetSystemCalls(nullptr);
    if (refused != INVALID_HANDLE_VALUE) {
        CloseHandle(refused);
    }
    EXPECT_EQ(OpenDescriptors(), before) << "the refused open left a descriptor open";
    const HANDLE port = OpenPort(pty.SlavePath());
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << "the refused open left the port held, error " << GetLastError();
    CloseHandle(port);
}

// Four opens refused with different errno values and two locks refused after a successful open,
// each paired with the Win32 error it must produce.
const OpenFault kOpenFaults[] = {
    {"OpenDenied", false, EACCES, ERROR_ACCESS_DENIED},
    {"OpenOfAVanishedName", false, ENOENT, ERROR_FILE_NOT_FOUND},
    {"OpenOfAnUnpluggedDevice", false, ENXIO, ERROR_DEVICE_REMOVED},
    {"OpenOutOfDescriptors", false, EMFILE, ERROR_GEN_FAILURE},
    {"LockHeldByAnotherProgram", true, EWOULDBLOCK, ERROR_SHARING_VIOLATION},
    {"LockOutOfMemory", true, ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
};

INSTANTIATE_TEST_SUITE_P(Port, OpenFaultTest, ::testing::ValuesIn(kOpenFaults),
                         [](const ::testing::TestParamInfo<OpenFault>& c) { return c.param.Name; });

// A device with modem lines, played through the system-call table: the lines live in `FakeLines`.
std::atomic<int> FakeLines{0};
// FakeLineError: when it is nonzero, TIOCMGET fails with this errno; FakeLines holds TIOCM_ bits.
std::atomic<int> FakeLineError{0};

// TIOCMGET reads FakeLines, TIOCMBIS sets the given bits and TIOCMBIC clears them, and every other
// request goes to the real ioctl. For example, starting from 0, a TIOCMBIS with TIOCM_DTR leaves
// TIOCM_DTR set. Only TIOCMGET honours FakeLineError.
int FakeModemIoctl(int fd, unsigned long request, void* argument) {
    int* bits = static_cast<int*>(argument);
    switch (request) {
    case TIOCMGET:
        if (FakeLineError != 0) {
            errno = FakeLineError;
            return -1;
        }
        *bits = FakeLines;
        return 0;
    case TIOCMBIS:
        FakeLines |= *bits;
        return 0;
    case TIOCMBIC:
        FakeLines &= ~*bits;
        return 0;
    default:
        return RealSystemCalls().Ioctl(fd, request, argument);
    }
}

class ModemLineTest : public InjectedFaultTest {
protected:
    // The fake lines are global and outlive each test, so they are reset first.
    void SetUp() override {
        FakeLines = 0;
        FakeLineError = 0;
        SystemCalls calls = RealSystemCalls();
        calls.Ioctl = FakeModemIoctl;
        Install(calls); // before the port opens, so that it is seen to have modem lines
        PortTest::SetUp();
    }
};

TEST_F(ModemLineTest, DtrFollowsTheSettingsAndEscapes) {
    // The settings applied in SetUp must already have driven the fake lines.
    EXPECT_NE(FakeLines & TIOCM_DTR, 0) << "DTR_CONTROL_ENABLE raises DTR";
    EXPECT_EQ(FakeLines & TIOCM_RTS, 0) << "RTS_CONTROL_DISABLE drops RTS";
    ASSERT_TRUE(EscapeCommFunction(Port, CLRDTR));
    EXPECT_EQ(FakeLines & TIOCM_DTR, 0);
    ASSERT_TRUE(EscapeCommFunction(Port, SETDTR));
    EXPECT_NE(FakeLines & TIOCM_DTR, 0);
}

TEST_F(ModemLineTest, StatusReportsTheLines) {
    // Each TIOCM bit maps to its MS_ flag, with CD shown as RLSD; the second reading checks that
    // bits from the first reading do not linger.
    FakeLines = TIOCM_DSR | TIOCM_CTS | TIOCM_CD | TIOCM_RI;
    DWORD status = 0;
    ASSERT_TRUE(GetCommModemStatus(Port, &status));
    EXPECT_EQ(status, MS_DSR_ON | MS_CTS_ON | MS_RLSD_ON | MS_RING_ON);
    FakeLines = TIOCM_CTS;
    ASSERT_TRUE(GetCommModemStatus(Port, &status));
    EXPECT_EQ(status, MS_CTS_ON);
    FakeLineError = EIO;
    EXPECT_FALSE(GetCommModemStatus(Port, &status)) << "a device that vanished cannot report its lines";
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_REMOVED);
}

// Runs twice, first with DSR going on and then off. Each watch must ignore a CTS flip for 150 ms
// and complete on the DSR change with mask EV_DSR; the change can be seen only through TIOCMGET.
TEST_F(ModemLineTest, WatchCompletesWhenDsrChanges) {
    ASSERT_TRUE(SetCommMask(Port, EV_DSR));
    for (const int dsr : {TIOCM_DSR, 0}) {
        Overlapped watch;
        DWORD mask = 0;
        ASSERT_FALSE(WaitCommEvent(Port, &mask, &watch.Record));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        FakeLines ^= TIOCM_CTS; // another line changing is not a DSR event
        EXPECT_FALSE(watch.Wait(150));
        // Only the DSR bit changes, and the CTS state left by the flip is kept.
        FakeLines = (FakeLines & ~TIOCM_DSR) | dsr;
        ASSERT_TRUE(watch.Wait()) << "DSR " << (dsr != 0 ? "on" : "off") << " not seen";
        DWORD count = 0;
        ASSERT_TRUE(GetOverlappedResult(Port, &watch.Record, &count, FALSE));
        EXPECT_EQ(mask, EV_DSR);
    }
}

// While the lines cannot be read, raising DSR must neither complete nor fail the watch for 300 ms,
// and CancelIo must then end it at once.
TEST_F(ModemLineTest, WatchStaysPendingWhenTheLinesCannotBeRead) {
    ASSERT_TRUE(SetCommMask(Port, EV_DSR));
    Overlapped watch;
    DWORD mask = 0;
    ASSERT_FALSE(WaitCommEvent(Port, &mask, &watch.Record));
    FakeLineError = EIO;
    FakeLines = TIOCM_DSR;
    EXPECT_FALSE(watch.Wait(300));
    ASSERT_TRUE(CancelIo(Port));
    EXPECT_TRUE(watch.Wait(0));
}

// A write that the device does not take in time ends on its total time-out, successfully, with the
// count that went out.
TEST_F(PortTest, WriteEndsOnItsTotalTimeOutWithAPartialCount) {
    // There is no per-byte write term, so the write's total time-out is a flat 200 ms.
    SetTimeouts(20, 20, 50, 0, 200);
    const Bytes sent = Pattern(256 * 1024); // far more than a terminal buffers while nobody reads
    Overlapped op;
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(Port, sent.data(), static_cast<DWORD>(sent.size()), &count, &op.Record) ||
                GetLastError() == ERROR_IO_PENDING);
    ASSERT_TRUE(op.Wait());
    ASSERT_TRUE(GetOverlappedResult(Port, &op.Record, &count, FALSE)) << GetLastError();
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, sent.size());
    // The bytes that went out are already buffered in the terminal, so reading exactly count bytes
    // must give the start of the pattern.
    const Bytes got = Pty.Read(count, std::chrono::milliseconds(kPatience));
    EXPECT_EQ(got.size(), count);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin()));
}

} // namespace
