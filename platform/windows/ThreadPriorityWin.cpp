// Thread priority on Windows: the system's highest thread priority for the port's connector.
#include "platform/ThreadPriority.h"

#include "platform/Win32Api.h"

namespace ThreadPriority {

std::intptr_t CurrentThread() {
    return static_cast<std::intptr_t>(::GetCurrentThreadId());
}

void Apply(std::intptr_t thread, TThreadPriority priority) {
    if (thread == 0) {
        return;
    }
    HANDLE handle = ::OpenThread(THREAD_SET_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(thread));
    if (handle == nullptr) {
        return;
    }
    ::SetThreadPriority(handle, priority == tpHighest ? THREAD_PRIORITY_HIGHEST : THREAD_PRIORITY_NORMAL);
    ::CloseHandle(handle);
}

} // namespace ThreadPriority
