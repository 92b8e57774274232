// Helpers for the link tests on POSIX: the pseudo-terminal's side of a transfer, CPU time.
#include "LinkTestSupport.h"

#include "platform/TThread.h"

#include <ctime>

namespace LinkTest {

using Clock = std::chrono::steady_clock;

ByteBuffer ReadWhilePumping(PtyPair& pty, std::size_t count, std::chrono::milliseconds limit) {
    ByteBuffer got;
    const auto deadline = Clock::now() + limit;
    while (got.size() < count && Clock::now() < deadline) {
        const ByteBuffer part = pty.Read(count - got.size(), 5ms);
        got.insert(got.end(), part.begin(), part.end());
        ThreadSync::CheckSynchronize(0ms);
    }
    return got;
}

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace LinkTest
