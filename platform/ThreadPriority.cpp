// Thread priority on POSIX: a lower nice value for the highest priority.
#include "platform/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace {
constexpr int kHighestNice = -10;
} // namespace

namespace ThreadPriority {

std::intptr_t CurrentThread() {
    return ::gettid();
}

void Apply(std::intptr_t thread, TThreadPriority priority) {
    if (thread != 0) {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), priority == tpHighest ? kHighestNice : 0);
    }
}

} // namespace ThreadPriority
