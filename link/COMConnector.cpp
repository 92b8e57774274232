// TComConnector: opens, configures, watches and closes the serial port on behalf of the main window.
#include "link/COMConnector.h"

namespace {

// Device prefix of a port name; the platform strips it again.
constexpr const char* kDevicePrefix = "\\\\.\\";
// Line settings of the instrument's boot loader.
constexpr const char* kLineSettings = "115200,n,8,2";
constexpr DWORD kQueueSize = 4096;

// A character arrives within 20 ms of the previous one, or the read ends; a read may last 20 ms per
// requested byte plus 50 ms; a write 20 ms per byte plus 20 ms.
constexpr COMMTIMEOUTS kPortTimeouts = {
    20, // ReadIntervalTimeout
    20, // ReadTotalTimeoutMultiplier
    50, // ReadTotalTimeoutConstant
    20, // WriteTotalTimeoutMultiplier
    20, // WriteTotalTimeoutConstant
};

DWORD Milliseconds(std::chrono::milliseconds duration) {
    return static_cast<DWORD>(duration.count());
}

// Whether the call that just failed was refused because the port has no modem-control lines: a
// pseudo-terminal or a virtual port behind a COM name refuses DTR, the modem status and the line watch
// with ERROR_NOT_SUPPORTED. Such a port carries the bytes all the same; its DSR reads as inactive.
// Every other failure of those calls is a fault of the port.
bool HasNoModemLines() {
    return GetLastError() == ERROR_NOT_SUPPORTED;
}

} // namespace

TComConnector::TComConnector(bool CreateSuspended) : TThread(true) {
    SetPriority(tpHighest);
    for (HANDLE& event : Events)
        event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The base is always created suspended so that the body cannot start before this object is complete.
    if (!CreateSuspended)
        Resume();
}

TComConnector::~TComConnector() {
    // The body waits without time-out, so the stop event wakes it; Destroying makes it leave at once,
    // without a port step or a hook, and the port is closed here.
    Destroying = true;
    Terminate();
    SetEvent(Events[StopEvent]);
    TerminateAndWait();
    if (FPortHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(FPortHandle);
        FPortHandle = INVALID_HANDLE_VALUE;
    }
    for (HANDLE event : Events)
        CloseHandle(event);
}

void TComConnector::SetPortName(const std::string& name) {
    if (name == FPortName)
        return;
    FPortName = name;
    SetEvent(Events[ReconnectEvent]);
}

void TComConnector::Shutdown() {
    Terminate();
    SetEvent(Events[StopEvent]);
    if (Suspended())
        Resume();
}

void BeginShutdown(TComConnector& connector) {
    connector.OnClose = nullptr;
    connector.OnOpen = nullptr;
    connector.OnOpenFailed = nullptr;
    connector.SetPortName("");
    connector.Shutdown();
}

void TComConnector::Execute() {
    LineWatch = OVERLAPPED{};
    LineWatch.hEvent = Events[LineEvent];
    LineWatchPending = false;

    while (!Terminated()) {
        const DWORD result = WaitForMultipleObjects(EventCount, Events, FALSE, INFINITE);
        if (Destroying)
            break;
        switch (result) {
        case WAIT_OBJECT_0 + StopEvent:
            ResetEvent(Events[StopEvent]);
            Synchronize([this] { ClosePort(); });
            SetReturnValue(kStoppedReturnValue);
            return;

        case WAIT_OBJECT_0 + ReconnectEvent:
            Synchronize([this] { OpenPort(); });
            if (FPortHandle != INVALID_HANDLE_VALUE) {
                SetEvent(Events[LineCheckEvent]);
                break;
            }
            if (Terminated())
                break;
            // ReconnectEvent stays set after a failed attempt; this pause paces the attempts, and a stop
            // request cuts it short.
            if (WaitForSingleObject(Events[StopEvent], Milliseconds(kOpenRetry)) == WAIT_TIMEOUT)
                SetEvent(Events[ReconnectEvent]);
            break;

        case WAIT_OBJECT_0 + LineEvent: {
            LineWatchPending = false;
            DWORD unused = 0;
            const bool removed = !GetOverlappedResult(FPortHandle, &LineWatch, &unused, FALSE) &&
                                 GetLastError() == ERROR_DEVICE_REMOVED;
            ClearCommError(FPortHandle, nullptr, nullptr);
            ResetEvent(Events[LineEvent]);
            if (removed) {
                DeviceRemoved();
                break;
            }
            Synchronize([this] { CheckLine(); });
            WatchLine();
            break;
        }
        case WAIT_OBJECT_0 + LineCheckEvent:
            Synchronize([this] { CheckLine(); });
            WatchLine();
            break;

        default:
            Synchronize([this] { ClosePort(); });
            return;
        }
    }

    // Ended on the terminate flag: the port stays open for the destructor, but the watch this thread
    // started must not outlive it.
    if (LineWatchPending && FPortHandle != INVALID_HANDLE_VALUE)
        CancelIoEx(FPortHandle, &LineWatch);
    LineWatchPending = false;
}

void TComConnector::WatchLine() {
    if (WaitCommEvent(FPortHandle, &LineEventMask, &LineWatch)) {
        // Completed at once: its event is set too, and the next pass checks the line again.
        SetEvent(Events[LineCheckEvent]);
        return;
    }
    if (GetLastError() == ERROR_IO_PENDING) {
        LineWatchPending = true;
        return;
    }
    if (GetLastError() == ERROR_DEVICE_REMOVED) {
        DeviceRemoved();
        return;
    }
    if (HasNoModemLines()) {
        // No line to watch: no watch is pending, and nothing is asked again until the port is reopened.
        return;
    }
    ClearCommError(FPortHandle, nullptr, nullptr);
    // A port that refuses the watch (a vanished device) would otherwise be asked again at once, with a
    // synchronised line check each time. A stop request or a new name ends the pause early.
    const HANDLE wakeUp[] = {Events[StopEvent], Events[ReconnectEvent]};
    WaitForMultipleObjects(2, wakeUp, FALSE, Milliseconds(kLineWatchRetry));
    SetEvent(Events[LineCheckEvent]);
}

// The device under the open port has gone (an adapter unplugged, a line hung up). The port is closed at
// once, so that nothing of this process holds the device any more and a re-plugged adapter comes back
// under its old name; then the open attempts start again as for a port that could not be opened.
void TComConnector::DeviceRemoved() {
    ResetEvent(Events[LineCheckEvent]);
    Synchronize([this] { ClosePort(); });
    if (!Terminated())
        SetEvent(Events[ReconnectEvent]);
}

void TComConnector::OpenPort() {
    ClosePort();
    if (FPortName.empty())
        return;
    if (!OpenAndConfigure()) {
        // OnOpenFailed may ask GetLastError why the attempt failed: the error of the failing step, not
        // that of closing what it left behind.
        const DWORD error = GetLastError();
        if (FPortHandle != INVALID_HANDLE_VALUE) {
            CloseHandle(FPortHandle);
            FPortHandle = INVALID_HANDLE_VALUE;
        }
        SetLastError(error);
        CallHook(OnOpenFailed);
        return;
    }
    ResetEvent(Events[ReconnectEvent]);
}

// Opens PortName and applies the instrument's line settings; false at the first step that fails, with
// any handle already opened left in FPortHandle for the caller to close.
bool TComConnector::OpenAndConfigure() {
    const std::string device = kDevicePrefix + FPortName;
    FPortHandle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, 0);
    if (FPortHandle == INVALID_HANDLE_VALUE)
        return false;
    if (!SetupComm(FPortHandle, kQueueSize, kQueueSize))
        return false;

    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (!BuildCommDCBA(kLineSettings, &dcb))
        return false;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDsrSensitivity = 0;
    dcb.fBinary = 1;
    if (!SetCommState(FPortHandle, &dcb))
        return false;

    COMMTIMEOUTS timeouts = kPortTimeouts;
    if (!SetCommTimeouts(FPortHandle, &timeouts))
        return false;
    if (!EscapeCommFunction(FPortHandle, SETDTR) && !HasNoModemLines())
        return false;
    if (!SetCommMask(FPortHandle, EV_DSR))
        return false;

    CallHook(OnOpen);

    DWORD status = 0;
    if (!GetCommModemStatus(FPortHandle, &status)) {
        if (!HasNoModemLines())
            return false;
        status = 0;
    }
    FDsrActive = (status & MS_DSR_ON) != 0;
    return true;
}

void TComConnector::ClosePort() {
    if (FPortHandle == INVALID_HANDLE_VALUE)
        return;
    EscapeCommFunction(FPortHandle, CLRDTR);
    if (FDsrActive)
        CallHook(OnDsrOff);
    // The line watch is this thread's: it ends here, whoever closes the handle and when.
    if (LineWatchPending)
        CancelIoEx(FPortHandle, &LineWatch);
    LineWatchPending = false;
    const HANDLE handle = FPortHandle;
    FPortHandle = INVALID_HANDLE_VALUE;
    const std::function<bool(HANDLE)> release = OnRelease; // through a copy, as the hooks
    if (!release || !release(handle))
        CloseHandle(handle);
    CallHook(OnClose);
}

void TComConnector::CheckLine() {
    ResetEvent(Events[LineCheckEvent]);
    DWORD status = 0;
    if (!GetCommModemStatus(FPortHandle, &status))
        status = 0;
    const bool active = (status & MS_DSR_ON) != 0;
    if (active == FDsrActive)
        return;
    FDsrActive = active;
    CallHook(active ? OnDsrOn : OnDsrOff);
}

// A hook may reassign hooks of this object while it runs; it is called through a copy so that the
// callable stays alive for the whole call.
void TComConnector::CallHook(const TNotifyEvent& hook) {
    if (!hook)
        return;
    const TNotifyEvent call = hook;
    call(this);
}
