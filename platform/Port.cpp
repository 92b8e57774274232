// Serial ports: opening a terminal exclusively, its settings and control lines, and overlapped reads,
// writes and line watches served by one poll loop per open port.
#include "platform/FileDescriptor.h"
#include "platform/LineSettings.h"
#include "platform/PortUsers.h"
#include "platform/SystemCalls.h"
#include "platform/TransferDeadlines.h"
#include "platform/Win32Api.h"
#include "platform/Win32Internal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace Win32Internal;

namespace {

using Clock = std::chrono::steady_clock;

// How often the DSR line is sampled while a line watch is pending on a device that has modem lines.
constexpr auto kModemPollInterval = std::chrono::milliseconds(50);
// Internal of a record whose operation is still in flight.
constexpr std::uintptr_t kStatusPending = 0x103;
constexpr std::string_view kDevicePrefix = "\\\\.\\";

// Record fields are written by the service thread and read by GetOverlappedResult on other threads;
// one lock for all of them keeps that exchange ordered, whether the port still exists or not. Never
// destroyed, like the handle table: service threads may still complete operations during exit.
struct RecordSync {
    std::mutex Lock;
    std::condition_variable Done;
};

RecordSync& Records() {
    static RecordSync* const records = new RecordSync;
    return *records;
}

// Unix98 pseudo-terminal slaves use the eight majors from 136 on; they have no entry in sysfs.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorCount = 8;
// The controlling terminal, the console and the pseudo-terminal multiplexer (an open makes a new pair).
constexpr unsigned kTtyAuxMajor = 5;
// The virtual consoles share their major with the 8250 serial ports, which begin at this minor.
constexpr unsigned kVirtualConsoleMajor = 4;
constexpr unsigned kSerialMinorFirst = 64;

// True when `kind` (stat of a name that has not been opened) is a terminal that can be a serial port:
// a device of the kernel's tty class or a pseudo-terminal slave. Told from the device number alone,
// because some devices act on a mere open (a watchdog starts, a tape rewinds).
bool IsTerminalDevice(const struct stat& kind) {
    if (!S_ISCHR(kind.st_mode)) {
        return false;
    }
    const unsigned deviceMajor = major(kind.st_rdev);
    const unsigned deviceMinor = minor(kind.st_rdev);
    if (deviceMajor >= kPtySlaveMajorFirst && deviceMajor < kPtySlaveMajorFirst + kPtySlaveMajorCount) {
        return true;
    }
    if (deviceMajor == kTtyAuxMajor ||
        (deviceMajor == kVirtualConsoleMajor && deviceMinor < kSerialMinorFirst)) {
        return false;
    }
    const std::string entry =
        "/sys/dev/char/" + std::to_string(deviceMajor) + ":" + std::to_string(deviceMinor) + "/subsystem";
    char target[PATH_MAX];
    const ssize_t length = ::readlink(entry.c_str(), target, sizeof target - 1);
    if (length <= 0) {
        return false;
    }
    const std::string_view subsystem(target, static_cast<std::size_t>(length));
    return subsystem == "tty" || (subsystem.size() > 4 && subsystem.substr(subsystem.size() - 4) == "/tty");
}

bool IsMissingModemLines(int error) {
    return error == ENOTTY || error == EINVAL;
}

enum class OperationKind { Read, Write, Watch };

struct Operation {
    OperationKind Kind{};
    OVERLAPPED* Record = nullptr;
    BYTE* ReadBuffer = nullptr;
    const BYTE* WriteBuffer = nullptr;
    DWORD Size = 0;
    DWORD Done = 0;
    LPDWORD EventMask = nullptr;
    std::thread::id Starter;
    // A read's or write's time limits, set when it reaches the front of its queue.
    std::optional<TransferDeadlines> Deadlines;
    int LineState = 0;
};

class Port final : public KernelObject {
public:
    Port(FileDescriptor fd, FileDescriptor wakeFd, bool modemLines)
        : Fd(std::move(fd)), WakeFd(std::move(wakeFd)), ModemLines(modemLines) {}
    ~Port() override { Close(); }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    void Start() {
        Service = std::thread([this] { Serve(); });
    }

    // Completes everything pending as aborted, stops the service thread and gives the device up. The
    // exclusive-use flag is cleared before the descriptor is closed: it belongs to the device, not to
    // the descriptor, and would otherwise outlive us on a terminal whose other side stays open. DTR is
    // not touched here (whoever closes the port drops it first if it wants to); the terminal's own
    // hang-up-on-close setting still applies.
    void Close() override {
        {
            std::lock_guard lock(Lock);
            if (Closing) {
                return;
            }
            Closing = true;
            CancelMatching([](const Operation&) { return true; });
        }
        Wake();
        if (Service.joinable()) {
            Service.join();
        }
        std::lock_guard lock(Lock);
        Sys().Ioctl(Fd.Get(), TIOCNXCL, nullptr);
        Fd.Reset();
        WakeFd.Reset();
    }

    // Runs `call` under the port's lock; a port being closed refuses it with ERROR_INVALID_HANDLE. The
    // calls below expect to be run this way.
    template <class Call> BOOL Guarded(Call call) {
        std::lock_guard lock(Lock);
        return Closing ? Fail(ERROR_INVALID_HANDLE) : call();
    }

    // Queues a read or a write, its kind, buffer and size filled in.
    BOOL StartTransfer(Operation op, OVERLAPPED* record) {
        if (!Usable(record)) {
            return FALSE;
        }
        if (Dead) {
            return Fail(DeadError);
        }
        std::deque<Operation>& queue = op.Kind == OperationKind::Read ? Reads : Writes;
        return Begin(std::move(op), record, queue);
    }

    BOOL StartWatch(LPDWORD eventMask, OVERLAPPED* record) {
        if (!Usable(record)) {
            return FALSE;
        }
        if (Mask == 0 || Watch) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        if (Dead) {
            return Fail(DeadError);
        }
        Operation op;
        op.Kind = OperationKind::Watch;
        op.EventMask = eventMask;
        op.Starter = std::this_thread::get_id();
        op.Record = record;
        if (Sampling()) {
            op.LineState = ReadLines().value_or(0);
        }
        if (record->hEvent != 0) {
            ResetEvent(record->hEvent);
        }
        {
            std::lock_guard recordLock(Records().Lock);
            record->Internal = kStatusPending;
            record->InternalHigh = 0;
        }
        Watch = std::move(op);
        Wake();
        return Fail(ERROR_IO_PENDING);
    }

    // Cancels the operations for which `match` holds; true when there was at least one.
    template <class Match> bool Cancel(Match match) {
        const bool any = CancelMatching(match);
        if (any) {
            Wake();
        }
        return any;
    }

    BOOL SetMask(DWORD mask) {
        Mask = mask;
        // A watch in progress ends when the mask changes, reporting no event.
        if (Watch) {
            Finish(*Watch, ERROR_SUCCESS, 0);
            Watch.reset();
        }
        return TRUE;
    }

    BOOL SetTimeouts(const COMMTIMEOUTS& timeouts) {
        Timeouts = timeouts;
        return TRUE;
    }

    BOOL GetTimeouts(COMMTIMEOUTS& timeouts) {
        timeouts = Timeouts;
        return TRUE;
    }

    BOOL SetState(const DCB& dcb) {
        DWORD error = ERROR_SUCCESS;
        if (!LineSettings::Apply(Fd.Get(), dcb, error)) {
            return Fail(error);
        }
        if (dcb.fDtrControl == DTR_CONTROL_ENABLE || dcb.fDtrControl == DTR_CONTROL_DISABLE) {
            if (!SetLine(TIOCM_DTR, dcb.fDtrControl == DTR_CONTROL_ENABLE)) {
                return FALSE;
            }
        }
        if (dcb.fRtsControl == RTS_CONTROL_ENABLE || dcb.fRtsControl == RTS_CONTROL_DISABLE) {
            if (!SetLine(TIOCM_RTS, dcb.fRtsControl == RTS_CONTROL_ENABLE)) {
                return FALSE;
            }
        }
        Control = dcb;
        HaveControl = true;
        return TRUE;
    }

    BOOL GetState(DCB& dcb) {
        DCB result{};
        if (HaveControl) {
            result = Control;
        } else {
            result.fDtrControl = DTR_CONTROL_ENABLE;
            result.fRtsControl = RTS_CONTROL_ENABLE;
        }
        DWORD error = ERROR_SUCCESS;
        if (!LineSettings::Read(Fd.Get(), result, error)) {
            return Fail(error);
        }
        dcb = result;
        return TRUE;
    }

    BOOL Escape(DWORD function) {
        switch (function) {
        case SETDTR:
            return SetLine(TIOCM_DTR, true) ? TRUE : FALSE;
        case CLRDTR:
            return SetLine(TIOCM_DTR, false) ? TRUE : FALSE;
        default:
            return Fail(ERROR_INVALID_PARAMETER);
        }
    }

    BOOL ModemStatus(DWORD& status) {
        status = 0;
        if (!ModemLines) {
            return TRUE;
        }
        int lines = 0;
        if (Sys().Ioctl(Fd.Get(), TIOCMGET, &lines) != 0) {
            if (IsMissingModemLines(errno)) {
                ModemLines = false;
                return TRUE;
            }
            return FailWithErrno(errno);
        }
        status = StatusOf(lines);
        return TRUE;
    }

    BOOL ClearError(LPDWORD errors, LPCOMSTAT comStat) {
        if (errors != nullptr) {
            *errors = 0;
        }
        if (comStat != nullptr) {
            int in = 0;
            int out = 0;
            if (Sys().Ioctl(Fd.Get(), FIONREAD, &in) != 0 || in < 0) {
                in = 0;
            }
            if (Sys().Ioctl(Fd.Get(), TIOCOUTQ, &out) != 0 || out < 0) {
                out = 0;
            }
            comStat->cbInQue = static_cast<DWORD>(in);
            comStat->cbOutQue = static_cast<DWORD>(out);
        }
        return TRUE;
    }

private:
    static DWORD StatusOf(int lines) {
        DWORD status = 0;
        if ((lines & TIOCM_CTS) != 0) {
            status |= MS_CTS_ON;
        }
        if ((lines & TIOCM_DSR) != 0) {
            status |= MS_DSR_ON;
        }
        if ((lines & TIOCM_RI) != 0) {
            status |= MS_RING_ON;
        }
        if ((lines & TIOCM_CD) != 0) {
            status |= MS_RLSD_ON;
        }
        return status;
    }

    // Checks that the record is fit for a new operation (Lock held).
    bool Usable(OVERLAPPED* record) {
        if (record == nullptr) {
            Fail(ERROR_INVALID_PARAMETER);
            return false;
        }
        const auto uses = [record](const Operation& op) { return op.Record == record; };
        if (std::any_of(Reads.begin(), Reads.end(), uses) ||
            std::any_of(Writes.begin(), Writes.end(), uses) || (Watch && Watch->Record == record)) {
            Fail(ERROR_INVALID_PARAMETER);
            return false;
        }
        return true;
    }

    // Queues a read or write (Lock held). An empty transfer completes at once.
    BOOL Begin(Operation op, OVERLAPPED* record, std::deque<Operation>& queue) {
        op.Record = record;
        op.Starter = std::this_thread::get_id();
        if (record->hEvent != 0) {
            ResetEvent(record->hEvent);
        }
        if (op.Size == 0) {
            Finish(op, ERROR_SUCCESS, 0);
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        {
            std::lock_guard recordLock(Records().Lock);
            record->Internal = kStatusPending;
            record->InternalHigh = 0;
        }
        queue.push_back(std::move(op));
        Wake();
        return Fail(ERROR_IO_PENDING);
    }

    // Writes the outcome into the caller's record, then signals its event (Lock held).
    void Finish(Operation& op, DWORD error, DWORD mask) {
        if (op.Kind == OperationKind::Watch && op.EventMask != nullptr) {
            *op.EventMask = mask;
        }
        // Once the status is written the caller may reuse or free the record: nothing of it is read
        // after that. Setting an event the caller has closed meanwhile fails harmlessly.
        const HANDLE event = op.Record->hEvent;
        {
            std::lock_guard recordLock(Records().Lock);
            op.Record->Internal = error;
            op.Record->InternalHigh = op.Done;
        }
        Records().Done.notify_all();
        if (event != 0) {
            SetEvent(event);
        }
    }

    template <class Match> bool CancelMatching(Match match) {
        bool any = false;
        for (auto* queue : {&Reads, &Writes}) {
            for (auto it = queue->begin(); it != queue->end();) {
                if (match(*it)) {
                    Finish(*it, ERROR_OPERATION_ABORTED, 0);
                    it = queue->erase(it);
                    any = true;
                } else {
                    ++it;
                }
            }
        }
        if (Watch && match(*Watch)) {
            Finish(*Watch, ERROR_OPERATION_ABORTED, 0);
            Watch.reset();
            any = true;
        }
        return any;
    }

    void Wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(WakeFd.Get(), &one, sizeof one);
    }

    // Whether a pending line watch samples the lines. A device without them, or one whose lines can no
    // longer be read, leaves the watch pending at no cost.
    bool Sampling() const { return ModemLines && !SamplingStopped; }

    std::optional<int> ReadLines() {
        int lines = 0;
        if (Sys().Ioctl(Fd.Get(), TIOCMGET, &lines) != 0) {
            if (IsMissingModemLines(errno)) {
                ModemLines = false;
            } else {
                SamplingStopped = true;
            }
            return std::nullopt;
        }
        return lines;
    }

    // Raises or drops one modem-control line; a device without such lines accepts it as a no-op.
    bool SetLine(int line, bool raise) {
        if (Sys().Ioctl(Fd.Get(), raise ? TIOCMBIS : TIOCMBIC, &line) != 0 && !IsMissingModemLines(errno)) {
            FailWithErrno(errno);
            return false;
        }
        return true;
    }

    // Starts the time limits of the operations now at the front of their queues.
    void Activate(Clock::time_point now) {
        if (!Reads.empty() && !Reads.front().Deadlines) {
            Reads.front().Deadlines = TransferDeadlines::ForRead(Timeouts, Reads.front().Size, now);
        }
        if (!Writes.empty() && !Writes.front().Deadlines) {
            Writes.front().Deadlines = TransferDeadlines::ForWrite(Timeouts, Writes.front().Size, now);
        }
    }

    std::optional<Clock::time_point> NextDeadline() const {
        std::optional<Clock::time_point> next;
        const auto consider = [&next](std::optional<Clock::time_point> t) {
            if (t && (!next || *t < *next)) {
                next = t;
            }
        };
        for (const auto* queue : {&Reads, &Writes}) {
            if (!queue->empty() && queue->front().Deadlines) {
                consider(queue->front().Deadlines->Next());
            }
        }
        if (Watch && Sampling()) {
            consider(NextLineSample);
        }
        return next;
    }

    // The device has gone (end of file, hang-up or a hard error): fail what is pending, the line watch
    // included, and everything started later, and stop polling the descriptor, which would report the
    // hang-up forever. The failed watch is how the port's owner learns of it while nothing is read.
    void GoDead(DWORD error) {
        Dead = true;
        DeadError = error;
        for (auto* queue : {&Reads, &Writes}) {
            for (Operation& op : *queue) {
                Finish(op, error, 0);
            }
            queue->clear();
        }
        if (Watch) {
            Finish(*Watch, error, 0);
            Watch.reset();
        }
    }

    // `hungUp`: poll reported the other end gone, so a read of 0 bytes is the end of the line. Without
    // it a 0 only means an empty queue (a terminal left with VMIN 0 by someone else).
    void ReadAvailable(Clock::time_point now, bool hungUp) {
        while (!Reads.empty() && !Dead) {
            Operation& op = Reads.front();
            const ssize_t got = Sys().Read(Fd.Get(), op.ReadBuffer + op.Done, op.Size - op.Done);
            if (got > 0) {
                op.Done += static_cast<DWORD>(got);
                if (op.Deadlines) {
                    op.Deadlines->BytesArrived(now);
                }
                if (op.Done == op.Size) {
                    Finish(op, ERROR_SUCCESS, 0);
                    Reads.pop_front();
                    Activate(now);
                }
                continue;
            }
            if (got == 0) {
                if (hungUp) {
                    GoDead(ERROR_DEVICE_REMOVED);
                }
                return;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN) {
                GoDead(ErrorFromErrno(errno));
            }
            return;
        }
    }

    void WriteAvailable(Clock::time_point now) {
        while (!Writes.empty() && !Dead) {
            Operation& op = Writes.front();
            const ssize_t put = Sys().Write(Fd.Get(), op.WriteBuffer + op.Done, op.Size - op.Done);
            if (put > 0) {
                op.Done += static_cast<DWORD>(put);
                if (op.Done == op.Size) {
                    Finish(op, ERROR_SUCCESS, 0);
                    Writes.pop_front();
                    Activate(now);
                }
                continue;
            }
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0 && errno != EAGAIN) {
                GoDead(ErrorFromErrno(errno));
            }
            return;
        }
    }

    // A time-out ends a read or write successfully with the bytes it has, possibly none.
    void CheckDeadlines(Clock::time_point now) {
        for (auto* queue : {&Reads, &Writes}) {
            if (!queue->empty() && queue->front().Deadlines && queue->front().Deadlines->Expired(now)) {
                Finish(queue->front(), ERROR_SUCCESS, 0);
                queue->pop_front();
            }
        }
        Activate(now);
    }

    void SampleLines(Clock::time_point now) {
        if (!Watch || !Sampling() || now < NextLineSample) {
            return;
        }
        NextLineSample = now + kModemPollInterval;
        const std::optional<int> lines = ReadLines();
        if (!lines) {
            return; // the watch stays pending, as on a device without modem lines
        }
        if ((Mask & EV_DSR) != 0 && ((*lines ^ Watch->LineState) & TIOCM_DSR) != 0) {
            Finish(*Watch, ERROR_SUCCESS, EV_DSR);
            Watch.reset();
        }
    }

    // The service thread: waits for the descriptor or the next time limit and completes operations.
    void Serve() {
        std::unique_lock lock(Lock);
        while (!Closing) {
            const Clock::time_point start = Clock::now();
            Activate(start);
            if (Watch && Sampling() && NextLineSample < start) {
                NextLineSample = start;
            }
            short events = 0;
            if (!Dead) {
                if (!Reads.empty()) {
                    events = static_cast<short>(events | POLLIN);
                }
                if (!Writes.empty()) {
                    events = static_cast<short>(events | POLLOUT);
                }
            }
            // A pending watch keeps the descriptor in the set with no events asked: a hang-up or a
            // removed device is reported all the same.
            const bool polled = !Dead && (events != 0 || Watch);
            pollfd fds[2] = {{WakeFd.Get(), POLLIN, 0}, {polled ? Fd.Get() : -1, events, 0}};
            const std::optional<Clock::time_point> deadline = NextDeadline();
            timespec wait{};
            if (deadline) {
                wait = PollTimeout(*deadline - start);
            }
            lock.unlock();
            const int ready = Sys().Poll(fds, 2, deadline ? &wait : nullptr);
            const int pollError = errno;
            lock.lock();
            if (Closing) {
                break;
            }
            if (ready < 0) {
                if (pollError != EINTR) {
                    GoDead(ErrorFromErrno(pollError));
                }
                continue;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto drained = ::read(WakeFd.Get(), &count, sizeof count);
            }
            const Clock::time_point now = Clock::now();
            // An operation queued while the loop waited starts its time limits now, before any bytes.
            Activate(now);
            const short revents = fds[1].revents;
            if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                ReadAvailable(now, (revents & (POLLHUP | POLLERR)) != 0);
            }
            if ((revents & (POLLOUT | POLLHUP | POLLERR)) != 0) {
                WriteAvailable(now);
            }
            if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && !Dead) {
                GoDead(ERROR_DEVICE_REMOVED);
            }
            CheckDeadlines(now);
            SampleLines(now);
        }
    }

    std::mutex Lock;
    FileDescriptor Fd;
    FileDescriptor WakeFd;
    bool ModemLines;
    bool SamplingStopped = false;
    bool Closing = false;
    bool Dead = false;
    DWORD DeadError = ERROR_SUCCESS;
    DWORD Mask = 0;
    COMMTIMEOUTS Timeouts{};
    DCB Control{};
    bool HaveControl = false;
    std::deque<Operation> Reads;
    std::deque<Operation> Writes;
    std::optional<Operation> Watch;
    Clock::time_point NextLineSample{};
    std::thread Service;
};

// Waits for an operation started without a caller's record to end, and reports it like a blocking call.
BOOL WaitBlocking(BOOL started, OVERLAPPED& record, LPDWORD count) {
    if (started) {
        if (count != nullptr) {
            *count = static_cast<DWORD>(record.InternalHigh);
        }
        return TRUE;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        return FALSE;
    }
    std::unique_lock lock(Records().Lock);
    Records().Done.wait(lock, [&record] { return record.Internal != kStatusPending; });
    if (count != nullptr) {
        *count = static_cast<DWORD>(record.InternalHigh);
    }
    if (record.Internal != ERROR_SUCCESS) {
        return Fail(static_cast<DWORD>(record.Internal));
    }
    return TRUE;
}

// The one guard of every port call: finds the handle's port and runs `call` on it under the port's
// lock. An unknown or closed handle, or a port being closed, fails with ERROR_INVALID_HANDLE.
template <class Call> BOOL WithPort(HANDLE handle, Call call) {
    const auto port = Find<Port>(handle);
    return port ? port->Guarded([&] { return call(*port); }) : FALSE;
}

// WithPort for a call on the caller's structure: a null pointer to it is an invalid parameter.
template <class T, class Call> BOOL WithPortAnd(HANDLE handle, T* argument, Call call) {
    return WithPort(handle, [&](Port& port) {
        return argument != nullptr ? call(port, *argument) : Fail(ERROR_INVALID_PARAMETER);
    });
}

// ReadFile and WriteFile: starts the transfer `op` describes and, without a caller's record, waits for it.
BOOL Transfer(HANDLE handle, Operation op, LPDWORD transferred, LPOVERLAPPED overlapped) {
    OVERLAPPED own{};
    OVERLAPPED* record = overlapped != nullptr ? overlapped : &own;
    const BOOL started = WithPort(handle, [&](Port& port) {
        if (transferred != nullptr) {
            *transferred = 0;
        }
        if (op.ReadBuffer == nullptr && op.WriteBuffer == nullptr && op.Size != 0) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        return port.StartTransfer(std::move(op), record);
    });
    if (overlapped != nullptr && !started) {
        return FALSE;
    }
    // Done at once (an empty transfer), or waited for on our own record.
    return WaitBlocking(started, *record, transferred);
}

} // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    // A port is always opened for reading and writing, overlapped and unshared, whatever is asked.
    (void)desiredAccess;
    (void)shareMode;
    (void)attributes;
    (void)flagsAndAttributes;
    (void)templateFile;
    if (fileName == nullptr || creationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string_view name(fileName);
    if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix) {
        name.remove_prefix(kDevicePrefix.size());
    }
    if (name.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path(name);
    // The name is looked at through a descriptor that reaches no driver, and the device is opened for
    // reading and writing only once it is known to be a terminal: a pattern may match any file or device
    // node, and the program may run as the super-user. The device is then opened through that descriptor,
    // so that a name replaced meanwhile cannot slip another file in.
    FileDescriptor place(Sys().Open(path.c_str(), O_PATH | O_CLOEXEC, 0));
    if (!place) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat kind {};
    if (::fstat(place.Get(), &kind) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    if (!IsTerminalDevice(kind)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    const std::string reopen = "/proc/self/fd/" + std::to_string(place.Get());
    FileDescriptor device(Sys().Open(reopen.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0));
    if (!device) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    place.Reset();
    const int fd = device.Get();
    // A refused open closes the descriptor as `device` goes.
    const auto refuse = [](DWORD error) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    };
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_rdev != kind.st_rdev || !::isatty(fd)) {
        return refuse(ERROR_NOT_SUPPORTED);
    }
    // Exclusive use: the lock first, so that a refused open leaves the holder's exclusive flag alone.
    // The flag keeps other programs out; the lock also stops the super-user, whom the flag does not.
    if (Sys().Flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return refuse(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ErrorFromErrno(errno));
    }
    // Nobody else on the line. Another program's record lock or lock file keeps the port, whoever that
    // program belongs to; these are looked at first, as they cost little. Then a terminal another
    // program already has open is refused as well, even when that program took no lock nor the flag (a
    // terminal program, a shell redirection), as far as this user may see its descriptors.
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) &&
        (!FindLockHolders(path, status).empty() || !FindDeviceUsers(status.st_rdev).empty())) {
        return refuse(ERROR_SHARING_VIOLATION);
    }
    if (Sys().Ioctl(fd, TIOCEXCL, nullptr) != 0 && errno != ENOTTY) {
        return refuse(ErrorFromErrno(errno));
    }
    int lines = 0;
    const bool modemLines = Sys().Ioctl(fd, TIOCMGET, &lines) == 0;
    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        const int error = errno;
        Sys().Ioctl(fd, TIOCNXCL, nullptr);
        return refuse(ErrorFromErrno(error));
    }
    auto port = std::make_shared<Port>(std::move(device), std::move(wake), modemLines);
    port->Start();
    SetLastError(ERROR_SUCCESS);
    return AddHandle(std::move(port));
}

BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) {
    (void)inQueue;
    (void)outQueue;
    return WithPort(port, [](Port&) { return TRUE; });
}

BOOL GetCommState(HANDLE port, LPDCB dcb) {
    return WithPortAnd(port, dcb, [](Port& object, DCB& state) { return object.GetState(state); });
}

BOOL SetCommState(HANDLE port, LPDCB dcb) {
    return WithPortAnd(port, dcb, [](Port& object, DCB& state) { return object.SetState(state); });
}

BOOL SetCommTimeouts(HANDLE port, LPCOMMTIMEOUTS timeouts) {
    return WithPortAnd(port, timeouts,
                       [](Port& object, COMMTIMEOUTS& limits) { return object.SetTimeouts(limits); });
}

BOOL GetCommTimeouts(HANDLE port, LPCOMMTIMEOUTS timeouts) {
    return WithPortAnd(port, timeouts,
                       [](Port& object, COMMTIMEOUTS& limits) { return object.GetTimeouts(limits); });
}

BOOL SetCommMask(HANDLE port, DWORD eventMask) {
    return WithPort(port, [eventMask](Port& object) { return object.SetMask(eventMask); });
}

BOOL EscapeCommFunction(HANDLE port, DWORD function) {
    return WithPort(port, [function](Port& object) { return object.Escape(function); });
}

BOOL GetCommModemStatus(HANDLE port, LPDWORD modemStatus) {
    return WithPort(port, [modemStatus](Port& object) {
        if (modemStatus == nullptr) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        DWORD status = 0;
        const BOOL ok = object.ModemStatus(status);
        if (ok) {
            *modemStatus = status;
        }
        return ok;
    });
}

BOOL WaitCommEvent(HANDLE port, LPDWORD eventMask, LPOVERLAPPED overlapped) {
    OVERLAPPED own{};
    OVERLAPPED* record = overlapped != nullptr ? overlapped : &own;
    const BOOL started = WithPort(port, [&](Port& object) { return object.StartWatch(eventMask, record); });
    return overlapped != nullptr ? started : WaitBlocking(started, own, nullptr);
}

BOOL ClearCommError(HANDLE port, LPDWORD errors, LPCOMSTAT status) {
    return WithPort(port, [&](Port& object) { return object.ClearError(errors, status); });
}

BOOL ReadFile(HANDLE port, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
    Operation op;
    op.Kind = OperationKind::Read;
    op.ReadBuffer = static_cast<BYTE*>(buffer);
    op.Size = bytesToRead;
    return Transfer(port, std::move(op), bytesRead, overlapped);
}

BOOL WriteFile(HANDLE port, const void* buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
    Operation op;
    op.Kind = OperationKind::Write;
    op.WriteBuffer = static_cast<const BYTE*>(buffer);
    op.Size = bytesToWrite;
    return Transfer(port, std::move(op), bytesWritten, overlapped);
}

// Reads the outcome from the record alone, so it still answers after the port was closed (its pending
// operations were then completed as aborted).
BOOL GetOverlappedResult(HANDLE port, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL bWait) {
    if (overlapped == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::unique_lock lock(Records().Lock);
    if (overlapped->Internal == kStatusPending) {
        if (!bWait) {
            return Fail(ERROR_IO_INCOMPLETE);
        }
        lock.unlock();
        // Only a live port can still complete it.
        if (!Find<Port>(port)) {
            return FALSE;
        }
        lock.lock();
        Records().Done.wait(lock, [overlapped] { return overlapped->Internal != kStatusPending; });
    }
    if (bytesTransferred != nullptr) {
        *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
    }
    if (overlapped->Internal != ERROR_SUCCESS) {
        return Fail(static_cast<DWORD>(overlapped->Internal));
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CancelIo(HANDLE port) {
    const auto self = std::this_thread::get_id();
    return WithPort(port, [self](Port& object) {
        object.Cancel([self](const Operation& op) { return op.Starter == self; });
        return TRUE;
    });
}

BOOL CancelIoEx(HANDLE port, LPOVERLAPPED overlapped) {
    return WithPort(port, [overlapped](Port& object) {
        const bool any = object.Cancel(
            [overlapped](const Operation& op) { return overlapped == nullptr || op.Record == overlapped; });
        return any ? TRUE : Fail(ERROR_NOT_FOUND);
    });
}
