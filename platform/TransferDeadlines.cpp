// The time limits of one read or write on a port.
#include "platform/TransferDeadlines.h"

#include <algorithm>
#include <cstdint>

namespace {

// The longest total limit kept: a multiplier and a size near their maxima give a product of milliseconds
// beyond what a time point can hold. Thirty years is as good as no limit and cannot wrap.
constexpr std::uint64_t kLongestTotalMs = 1'000'000'000'000u;

std::optional<TransferDeadlines::Clock::time_point> TotalLimit(DWORD multiplier, DWORD constant, DWORD size,
                                                               TransferDeadlines::Clock::time_point start) {
    const std::uint64_t total = std::uint64_t{multiplier} * size + constant;
    if (total == 0) {
        return std::nullopt;
    }
    return start + std::chrono::milliseconds(std::min(total, kLongestTotalMs));
}

} // namespace

TransferDeadlines TransferDeadlines::ForRead(const COMMTIMEOUTS& timeouts, DWORD size,
                                             Clock::time_point start) {
    TransferDeadlines limits;
    limits.Total =
        TotalLimit(timeouts.ReadTotalTimeoutMultiplier, timeouts.ReadTotalTimeoutConstant, size, start);
    if (timeouts.ReadIntervalTimeout == kReadIntervalNone) {
        if (!limits.Total) {
            limits.Total = start; // return at once with whatever has arrived
        }
    } else {
        limits.Interval = std::chrono::milliseconds(timeouts.ReadIntervalTimeout);
    }
    return limits;
}

TransferDeadlines TransferDeadlines::ForWrite(const COMMTIMEOUTS& timeouts, DWORD size,
                                              Clock::time_point start) {
    TransferDeadlines limits;
    limits.Total =
        TotalLimit(timeouts.WriteTotalTimeoutMultiplier, timeouts.WriteTotalTimeoutConstant, size, start);
    return limits;
}

void TransferDeadlines::BytesArrived(Clock::time_point now) {
    LastByte = now;
}

bool TransferDeadlines::Expired(Clock::time_point now) const {
    const std::optional<Clock::time_point> next = Next();
    return next && now >= *next;
}

std::optional<TransferDeadlines::Clock::time_point> TransferDeadlines::Next() const {
    std::optional<Clock::time_point> next = Total;
    if (LastByte && Interval.count() != 0) {
        const Clock::time_point interval = *LastByte + Interval;
        if (!next || interval < *next) {
            next = interval;
        }
    }
    return next;
}
