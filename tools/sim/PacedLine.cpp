// Paced sending and time-stamped receiving on the simulator's pty master.
#include "tools/sim/PacedLine.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace {

// At 115200 baud this gives 115200 / 11 ≈ 10472.7 bytes per second, about 95.5 µs for each byte.
constexpr double BitsPerByte = 11;
// Bytes are written in groups no longer than this on the line: fine enough that the program's
// 20 ms read interval sees a steady stream, coarse enough to keep system calls few.
constexpr auto GroupTime = std::chrono::milliseconds(2);
// Size of the stack buffer each read uses; ReadAvailable keeps reading until EAGAIN, so this
// limits only a single read call, not how much one Pump takes in.
constexpr std::size_t ReadChunk = 4096;

} // namespace

PacedLine::PacedLine(int fd, int stopFd, std::uint32_t baud)
    : Fd(fd), StopFd(stopFd), BytesPerSecond(static_cast<double>(baud) / BitsPerByte) {
    // Bytes that fit in one 2 ms group: at 115200 baud 10472.7 × 0.002 ≈ 20.9, truncated to 20.
    const double perGroup = BytesPerSecond * std::chrono::duration<double>(GroupTime).count();
    // At slow rates the product drops below one (300 baud gives about 0.05), so a group holds at
    // least one byte.
    GroupSize = std::max<std::size_t>(1, static_cast<std::size_t>(perGroup));
}

SimClock::duration PacedLine::LineTime(std::size_t count) const {
    // The duration is truncated to the clock's tick; for example, 20 bytes at 115200 baud come to
    // about 1.91 ms.
    return std::chrono::duration_cast<SimClock::duration>(
        std::chrono::duration<double>(static_cast<double>(count) / BytesPerSecond));
}

SimClock::time_point PacedLine::Send(const ByteBuffer& bytes, SimClock::time_point notBefore) {
    // The latest of now, the end of the previous Send and `notBefore`, so frames never overlap on
    // the line; the default `notBefore` is the clock's epoch and never wins.
    const SimClock::time_point start = std::max({SimClock::now(), LineFree, notBefore});
    for (std::size_t at = 0; at < bytes.size(); at += GroupSize) {
        const std::size_t end = std::min(bytes.size(), at + GroupSize);
        // Each group is due when its last byte would have left: 50 bytes with GroupSize 20 give
        // groups of 20, 20 and 10, due at start + LineTime(20), LineTime(40) and LineTime(50).
        Queue.push_back(
            Group{start + LineTime(end), ByteBuffer(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                    bytes.begin() + static_cast<std::ptrdiff_t>(end))});
    }
    LineFree = start + LineTime(bytes.size());
    return LineFree;
}

bool PacedLine::WriteDue(SimClock::time_point now, bool& blocked) {
    blocked = false;
    // Groups go out strictly in queue order, and only once due; a group not yet due holds back
    // every group behind it.
    while (!Queue.empty() && Queue.front().Due <= now) {
        Group& group = Queue.front();
        const ssize_t n = ::write(Fd, group.Bytes.data(), group.Bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                blocked = true; // the program is not reading; wait until the pty takes more
                return true;
            }
            return false;
        }
        FBytesSent += static_cast<std::uint64_t>(n);
        // After a partial write, only the bytes written are removed; the rest stays at the front
        // and the loop tries it again at once.
        group.Bytes.erase(group.Bytes.begin(), group.Bytes.begin() + n);
        if (group.Bytes.empty()) {
            Queue.pop_front();
        }
    }
    return true;
}

bool PacedLine::ReadAvailable(bool& got) {
    got = false;
    std::uint8_t chunk[ReadChunk];
    while (true) {
        const ssize_t n = ::read(Fd, chunk, sizeof chunk);
        if (n > 0) {
            const auto now = SimClock::now();
            FReceived.insert(FReceived.end(), chunk, chunk + n);
            // Every byte taken by one read gets the same arrival time, and FReceivedAt stays the
            // same length as FReceived.
            FReceivedAt.insert(FReceivedAt.end(), static_cast<std::size_t>(n), now);
            FBytesReceived += static_cast<std::uint64_t>(n);
            got = true;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return true;
        }
        return false; // EIO: no process holds the slave any more
    }
}

PacedLine::Event PacedLine::Pump(SimClock::time_point deadline) {
    while (true) {
        bool blocked = false;
        if (!WriteDue(SimClock::now(), blocked)) {
            return Event::Hangup;
        }
        const auto now = SimClock::now();
        SimClock::time_point wake = deadline;
        // While blocked, the due time of the next group is ignored, because POLLOUT wakes the poll
        // once the pty takes more.
        if (!Queue.empty() && !blocked) {
            wake = std::min(wake, Queue.front().Due);
        }
        const auto left = std::max(SimClock::duration::zero(), wake - now);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        timespec wait{
            static_cast<std::time_t>(seconds.count()),
            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
        // POLLOUT is asked for only when blocked; otherwise a writable master would end every poll
        // at once.
        pollfd fds[2] = {{Fd, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0}, {StopFd, POLLIN, 0}};
        const int ready = ::ppoll(fds, 2, &wait, nullptr);
        if (ready < 0 && errno != EINTR) {
            return Event::Hangup;
        }
        // The stop descriptor is checked before any read, so a stop wins over bytes that arrived
        // at the same moment.
        if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
            return Event::Stop;
        }
        if (ready > 0) {
            bool got = false;
            const bool alive = ReadAvailable(got);
            // Received is returned as soon as any byte is read, even if the deadline has passed as
            // well.
            if (got) {
                return Event::Received;
            }
            if (!alive || (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                return Event::Hangup;
            }
        }
        if (SimClock::now() >= deadline) {
            return Event::Deadline;
        }
    }
}

PacedLine::Event PacedLine::Drain() {
    while (!Queue.empty()) {
        // Pumps toward the due time of the last group; a Received event does not end the drain,
        // and the bytes received stay in Received() for the caller.
        const Event event = Pump(Queue.back().Due);
        if (event == Event::Hangup || event == Event::Stop) {
            return event;
        }
    }
    return Event::Deadline;
}

PacedLine::Event PacedLine::Idle(SimClock::time_point deadline) {
    while (true) {
        const Event event = Pump(deadline);
        // Drops everything unconsumed after each pump, including bytes that were waiting before
        // Idle was called.
        Consume(FReceived.size());
        if (event != Event::Received) {
            return event;
        }
    }
}

void PacedLine::Consume(std::size_t count) {
    // Counts above what is held are clamped, and both buffers are cut by the same amount so times
    // stay matched to bytes.
    count = std::min(count, FReceived.size());
    FReceived.erase(FReceived.begin(), FReceived.begin() + static_cast<std::ptrdiff_t>(count));
    FReceivedAt.erase(FReceivedAt.begin(), FReceivedAt.begin() + static_cast<std::ptrdiff_t>(count));
}
