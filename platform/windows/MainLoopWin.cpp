// TMainLoop on Windows: an event for the synchronised calls, an event set by the console's control
// handler (Ctrl+C, Ctrl+Break, the console closed, logoff, shutdown), and one wait over them and the port
// watches' events.
#include "platform/MainLoop.h"

#include "platform/PortWatch.h"
#include "platform/TThread.h"
#include "platform/Win32Api.h"

#include <atomic>

namespace {

// How long the handler of a closed console, a logoff or a shutdown holds the process, which the system
// ends when the handler returns, so that the runs still going are recorded as stopped and the ports let
// go; the system itself gives about five seconds.
constexpr DWORD kCloseGraceMs = 4500;

std::atomic<bool> EndAsked{false};
// The handler was put in place by CatchEndSignals before the loop was made.
bool CaughtEarly = false;

// Made once and kept for the life of the process: the control handler runs on a thread of the system's
// own and may still use them while a loop is being destroyed.
HANDLE EndEvent() {
    static const HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return event;
}

HANDLE LoopEndedEvent() {
    static const HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI OnConsoleControl(DWORD type) {
    EndAsked = true;
    ::SetEvent(EndEvent());
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        ::WaitForSingleObject(LoopEndedEvent(), kCloseGraceMs);
    }
    return TRUE;
}

} // namespace

TMainLoop::TMainLoop() {
    ThreadSync::SetMainThread();
    const HANDLE wake = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Wake = reinterpret_cast<std::intptr_t>(wake);
    ThreadSync::SetWakeMainThread([wake] { ::SetEvent(wake); });
    ::ResetEvent(LoopEndedEvent());
    // A request caught before the loop existed stays asked for: the first Wait returns at once.
    if (!CaughtEarly) {
        EndAsked = false;
        ::ResetEvent(EndEvent());
        ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    }
}

TMainLoop::~TMainLoop() {
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    CaughtEarly = false;
    ::SetEvent(LoopEndedEvent());
    ThreadSync::SetWakeMainThread(nullptr);
    if (Wake != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(Wake));
    }
}

void TMainLoop::Wait(std::chrono::milliseconds timeout, const std::vector<const TPortWatch*>& watches) {
    const HANDLE wake = reinterpret_cast<HANDLE>(Wake);
    std::vector<HANDLE> handles{wake, EndEvent()};
    for (const TPortWatch* watch : watches) {
        if (watch->Event() != nullptr && handles.size() < MAXIMUM_WAIT_OBJECTS) {
            handles.push_back(static_cast<HANDLE>(watch->Event()));
        }
    }
    if (!EndAsked) {
        ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                 static_cast<DWORD>(timeout.count()));
    }
    // Reset before the queue is run: a call queued after this sets the event again.
    ::ResetEvent(wake);
    ThreadSync::CheckSynchronize();
}

bool TMainLoop::EndRequested() const {
    return EndAsked;
}

void TMainLoop::RequestEnd() {
    EndAsked = true;
    ::SetEvent(EndEvent());
}

void TMainLoop::CatchEndSignals() {
    if (CaughtEarly) {
        return;
    }
    EndAsked = false;
    ::ResetEvent(EndEvent());
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    CaughtEarly = true;
}
