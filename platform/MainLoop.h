// TMainLoop: the main thread's wait of a program without a window toolkit: it wakes for the worker
// threads' synchronised calls, for descriptors the owner watches (a port watch's news) and for a request
// to end (Ctrl+C, SIGTERM, SIGHUP), and otherwise after a time-out the owner gives.
#pragma once

#include <atomic>
#include <chrono>
#include <vector>

class TMainLoop {
public:
    // Installs the main thread's wake-up for TThread::Synchronize and catches the signals that ask the
    // program to end; the destructor puts back what was there before.
    TMainLoop();
    ~TMainLoop();
    TMainLoop(const TMainLoop&) = delete;
    TMainLoop& operator=(const TMainLoop&) = delete;

    // Waits until a synchronised call is queued, one of `fds` is readable, an end is asked for, or
    // `timeout` has passed; then runs the queued synchronised calls. The descriptors of `fds` that were
    // readable are left for their owners to take.
    void Wait(std::chrono::milliseconds timeout, const std::vector<int>& fds = {});
    // A signal asked the program to end (once asked, stays true).
    bool EndRequested() const;
    // Asks the loop to end as a signal would (tests, a front end's own reasons).
    static void RequestEnd();

private:
    int WakeFd = -1;
};
