// The time limits of one read or write on a port, worked out from the port's time-outs: a total limit
// that runs from when the transfer reaches the front of its queue, and for a read an interval limit
// that runs from the latest byte. Pure arithmetic on time points the caller supplies.
#pragma once

#include "platform/Win32Api.h"

#include <chrono>
#include <optional>

// A read interval time-out of all ones sets no interval limit; with no total limit either, the read
// returns at once with whatever has arrived.
inline constexpr DWORD kReadIntervalNone = 0xFFFFFFFFu;

class TransferDeadlines {
public:
    using Clock = std::chrono::steady_clock;

    // The limits of a read (`size` bytes asked) or a write (`size` bytes given) that starts at `start`.
    static TransferDeadlines ForRead(const COMMTIMEOUTS& timeouts, DWORD size, Clock::time_point start);
    static TransferDeadlines ForWrite(const COMMTIMEOUTS& timeouts, DWORD size, Clock::time_point start);

    // Bytes arrived at `now`: the interval limit runs from here.
    void BytesArrived(Clock::time_point now);
    // Whether a limit has been reached at `now`; the transfer then ends with what it has.
    bool Expired(Clock::time_point now) const;
    // The earliest time point at which a limit is reached; none while no limit runs.
    std::optional<Clock::time_point> Next() const;

private:
    std::optional<Clock::time_point> Total;
    std::chrono::milliseconds Interval{0}; // zero: no interval limit
    std::optional<Clock::time_point> LastByte;
};
