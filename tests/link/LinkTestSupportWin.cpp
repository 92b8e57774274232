// Helpers for the link tests on Windows: CPU time.
#include "LinkTestSupport.h"

namespace LinkTest {

double ProcessCpuSeconds() {
    FILETIME created{};
    FILETIME ended{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user))
        return 0;
    const auto seconds = [](const FILETIME& time) {
        const ULONGLONG ticks = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
        return static_cast<double>(ticks) / 1e7; // 100 ns ticks
    };
    return seconds(kernel) + seconds(user);
}

} // namespace LinkTest
