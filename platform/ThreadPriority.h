// A worker thread's scheduling priority, set the system's way: the calling thread's id as the priority
// call takes it, and the call itself, best effort.
#pragma once

#include <cstdint>

enum TThreadPriority { tpNormal, tpHighest };

namespace ThreadPriority {
// The calling thread, as Apply names it; never 0.
std::intptr_t CurrentThread();
// Gives `thread` (0: not started yet, nothing happens) the priority. Where the user may not raise a
// thread's priority, the thread simply keeps the normal one.
void Apply(std::intptr_t thread, TThreadPriority priority);
} // namespace ThreadPriority
