// Helpers for the link tests that both systems share: serving synchronised calls, opening and reading
// ports, test bytes.
#include "LinkTestSupport.h"

#include "platform/TThread.h"
#include "support/Deadline.h"

#include <algorithm>

namespace LinkTest {

using Clock = std::chrono::steady_clock;

// Checks `done` before each wait, so a condition that already holds returns true without serving
// anything; false comes only when the deadline passes first.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        // Serves pending synchronised calls in 5 ms slices, so `done` is checked again after each
        // slice.
        ThreadSync::CheckSynchronize(5ms);
    }
    return true;
}

void PumpFor(std::chrono::milliseconds duration) {
    const auto deadline = Clock::now() + duration;
    // Each slice is cut to what remains of the deadline, so the last wait does not run far past
    // `duration`.
    while (Clock::now() < deadline)
        ThreadSync::CheckSynchronize(std::chrono::milliseconds(std::min(RemainingMs(deadline), 5)));
}

bool PumpUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    auto lastCall = Clock::now();
    while (Clock::now() < deadline) {
        // A true result from CheckSynchronize counts as a call served and restarts the quiet
        // interval; only a run of false results lasting `quiet` returns true.
        if (ThreadSync::CheckSynchronize(5ms))
            lastCall = Clock::now();
        else if (Clock::now() - lastCall >= quiet)
            return true;
    }
    return false;
}

bool PumpOneCall(int& served, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (ThreadSync::CheckSynchronize(5ms)) {
            // Only the one call that ended the wait is counted; the function returns at once.
            ++served;
            return true;
        }
    }
    return false;
}

ByteBuffer ReadPort(HANDLE port, DWORD count, std::chrono::milliseconds limit) {
    // Manual-reset event, unsignalled, which the overlapped read signals when it completes.
    const HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED record{};
    record.hEvent = done;
    ByteBuffer bytes(count);
    DWORD got = 0;
    // A read that completes at once leaves its count in `got`; only ERROR_IO_PENDING goes on to
    // the wait.
    if (!ReadFile(port, bytes.data(), count, &got, &record)) {
        got = 0;
        if (GetLastError() != ERROR_IO_PENDING) {
            CloseHandle(done);
            return {};
        }
        // On time-out the read is cancelled and an empty buffer returned, the same as a failed
        // read.
        if (WaitForSingleObject(done, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
            CancelIoEx(port, &record);
            CloseHandle(done);
            return {};
        }
        if (!GetOverlappedResult(port, &record, &got, FALSE))
            got = 0;
    }
    CloseHandle(done);
    // Shrinks the buffer to the bytes actually read, so a short read gives a shorter buffer.
    bytes.resize(got);
    return bytes;
}

HANDLE OpenTestPort(const std::string& path, COMMTIMEOUTS timeouts) {
    const std::string device = "\\\\.\\" + path;
    const HANDLE port = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, 0);
    if (port == INVALID_HANDLE_VALUE)
        return port;
    DCB dcb{};
    // The mode string sets 115200 baud, no parity, 8 data bits, 2 stop bits; if any setup step
    // fails the handle is closed and INVALID_HANDLE_VALUE returned, as for a failed open.
    if (!BuildCommDCBA("115200,n,8,2", &dcb) || !SetCommState(port, &dcb) ||
        !SetCommTimeouts(port, &timeouts)) {
        CloseHandle(port);
        return INVALID_HANDLE_VALUE;
    }
    return port;
}

ByteBuffer Pattern(std::size_t count, unsigned seed) {
    ByteBuffer bytes(count);
    // The multiplier is odd, so distinct seeds start from distinct states; all arithmetic wraps
    // modulo 2^32.
    std::uint32_t state = seed * 2654435761u + 1u;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // Each byte is the top 8 bits of the state after one multiply-add step, so equal count and
        // seed always give equal bytes.
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

} // namespace LinkTest
