// TMainLoop: the main thread's wait of a program without a window toolkit: it wakes for the worker
// threads' synchronised calls, for the news of the port watches the owner keeps and for a request to end
// (Ctrl+C; SIGTERM and SIGHUP on POSIX, a closed console, logoff and shutdown on Windows), and otherwise
// after a time-out the owner gives.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

class TPortWatch;

class TMainLoop {
public:
    // Installs the main thread's wake-up for TThread::Synchronize and catches the system's requests to
    // end the program; the destructor puts back what was there before.
    TMainLoop();
    ~TMainLoop();
    TMainLoop(const TMainLoop&) = delete;
    TMainLoop& operator=(const TMainLoop&) = delete;

    // Waits until a synchronised call is queued, one of `watches` has news, an end is asked for, or
    // `timeout` has passed; then runs the queued synchronised calls. The news is left for the watches'
    // owner to take.
    void Wait(std::chrono::milliseconds timeout, const std::vector<const TPortWatch*>& watches = {});
    // The system asked the program to end (once asked, stays true).
    bool EndRequested() const;
    // Asks the loop to end as the system would (tests, a front end's own reasons).
    static void RequestEnd();
    // Catches the system's requests to end now, before anything else of the program starts (the first
    // thing main does): a request that comes before the loop exists is kept for it, a request the
    // program inherited as ignored or blocked is taken as well. The loop then takes the handling over.
    static void CatchEndSignals();

private:
    // What wakes the loop for a synchronised call: an eventfd on POSIX, an event handle on Windows.
    std::intptr_t Wake = -1;
};
