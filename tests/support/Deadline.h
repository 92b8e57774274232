// Waiting in the tests up to a fixed deadline, so that retries never stretch a limit.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>

// The milliseconds left until `deadline`, as poll() takes them: 0 once it has passed.
inline int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}
