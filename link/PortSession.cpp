// TPortSession: the connector and the I/O thread of one front end's port, and the order they end in.
#include "link/PortSession.h"

#include "link/PortHint.h"

TPortSession::TPortSession(PortListener& listener, CloseMode mode, std::chrono::milliseconds closeWait)
    : Listener(listener), Mode(mode), CloseWait(closeWait) {}

TPortSession::~TPortSession() {
    BeginTeardown();
    EndTeardown(CloseWait);
}

void TPortSession::Start() {
    Connector = std::make_unique<TComConnector>(true);
    WireForOpening();
    Connector->OnRelease = [this](HANDLE handle) { return Release(handle); };
    Connector->Resume();
}

void TPortSession::WireForOpening() {
    Connector->OnOpen = [this](TThread*) { Opened(); };
    Connector->OnOpenFailed = [this](TThread*) { OpenFailed(); };
}

void TPortSession::SetPortName(const std::string& name) {
    if (Connector) {
        Connector->SetPortName(name);
    }
}

std::string TPortSession::PortName() const {
    return Connector ? Connector->PortName() : std::string();
}

void TPortSession::Opened() {
    Connector->OnClose = [this](TThread*) { Closed(); };
    FPortOpen = true;
    LastOpenError = ERROR_SUCCESS;
    LastHint.clear();
    IOThread.reset(); // a running thread is ended by its destruction
    IOThread = std::make_unique<TIOUnit>(true, Connector->PortHandle());
    IOThread->OnReceive = [this](TThread* Sender, ByteBuffer& Buffer) { Listener.BytesReceived(Sender, Buffer); };
    IOThread->Resume();
    Listener.PortOpened();
}

void TPortSession::OpenFailed() {
    const DWORD error = GetLastError(); // why this attempt failed, before anything else may change it
    if (Connector->PortName().empty()) {
        return;
    }
    // The reason is looked at again when the error changes and now and then (another program may let the
    // port go and a third take it), not at every attempt.
    const auto now = std::chrono::steady_clock::now();
    if (error == LastOpenError && now - HintTakenAt < kHintRefresh) {
        return;
    }
    LastOpenError = error;
    HintTakenAt = now;
    const std::string hint = PortHint::Text(PortHint::Describe(error, Connector->PortName()));
    if (hint == LastHint) {
        return;
    }
    LastHint = hint;
    Listener.PortOpenFailed(hint);
}

// The port is to be closed: its I/O thread stops first and takes the handle, to close it once its last
// call on the port has finished or been cancelled.
bool TPortSession::Release(HANDLE handle) {
    if (!IOThread || IOThread->PortHandle() != handle) {
        return false;
    }
    // Stop also drops a delivery of the thread that waits for the main thread, so the wait below never
    // waits on a thread that waits for this one.
    IOThread->Stop();
    if (!IOThread->HandOverHandle()) {
        return false;
    }
    if (Mode == CloseMode::Wait) {
        WaitForSingleObject(IOThread->StoppedEvent(), static_cast<DWORD>(CloseWait.count()));
    }
    return true;
}

void TPortSession::Closed() {
    WireForOpening();
    FPortOpen = false;
    LastOpenError = ERROR_SUCCESS;
    LastHint.clear();
    if (!Connector->PortName().empty()) {
        Listener.PortLost(); // closed under its name: the device went away
    }
}

void TPortSession::Send(const ByteBuffer& bytes) {
    if (IOThread) {
        IOThread->Send(bytes);
    }
}

void TPortSession::StopThread() {
    if (IOThread) {
        IOThread->Stop();
    }
}

void TPortSession::ReleaseStoppedThread() {
    if (!FPortOpen && IOThread && WaitForSingleObject(IOThread->StoppedEvent(), 0) == WAIT_OBJECT_0) {
        IOThread.reset();
    }
}

void TPortSession::BeginTeardown() {
    if (IOThread) {
        BeginShutdown(*IOThread);
    }
    if (Connector) {
        BeginShutdown(*Connector);
    }
}

std::vector<std::exception_ptr> TPortSession::EndTeardown(std::chrono::milliseconds stopWait) {
    std::vector<std::exception_ptr> fatal;
    if (IOThread) {
        EndShutdown(*IOThread, stopWait);
        fatal.push_back(IOThread->FatalException());
        IOThread.reset();
    }
    if (Connector) {
        Connector->WaitFor(); // closes the port, after the I/O thread has ended
        fatal.push_back(Connector->FatalException());
        Connector.reset();
    }
    std::erase(fatal, nullptr);
    return fatal;
}
