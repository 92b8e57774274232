// TFormProgFrm: the window's side of the serial link: the connector, the I/O thread and their hooks.
#include "app/ProgForm.h"

#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/ShowMsg.h"
#include "app/SystemNames.h"
#include "app/controls/WindowLook.h"
#include "link/COMConnector.h"
#include "link/IOUnit.h"
#include "link/PortHint.h"

#include <QColor>

namespace {
DWORD Milliseconds(std::chrono::milliseconds duration) {
    return static_cast<DWORD>(duration.count());
}
} // namespace

void TFormProgFrm::SetUpLink() {
    Connector = std::make_unique<TComConnector>(true);
    Connector->OnOpen = [this](TThread* Sender) { PortOpened(Sender); };
    Connector->OnOpenFailed = [this](TThread* Sender) { PortOpenFailed(Sender); };
    Connector->Resume();
}

void TFormProgFrm::PortOpened(TThread*) {
    Connector->OnClose = [this](TThread* Sender) { PortClosed(Sender); };
    SetComboBox1Color(ButtonFaceColor());
    SetComboBox1Hint(QString::fromUtf8(PortHint::Normal));
    NoteRunPort(true);
    StartIOUnit();
}

void TFormProgFrm::PortOpenFailed(TThread*) {
    const DWORD error = GetLastError(); // why this attempt failed, before anything else may change it
    if (!Connector->PortName().empty()) {
        SetComboBox1Color(Qt::red);
        // No message box: the box's hint tells why and what to do.
        SetComboBox1Hint(DecodeName(PortHint::Text(PortHint::Describe(error, Connector->PortName()))));
    }
}

void TFormProgFrm::PortClosed(TThread*) {
    Connector->OnOpen = [this](TThread* Sender) { PortOpened(Sender); };
    Connector->OnOpenFailed = [this](TThread* Sender) { PortOpenFailed(Sender); };
    if (!Connector->PortName().empty()) {
        NoteRunPort(false); // closed under its name: the device went away; a run's end clears the name first
    }
    if (IOThread) {
        // The port is gone, whether the run ended or the device vanished under it: the I/O thread stops
        // (again, after a run's end). Stop also drops a delivery of the thread that waits for this thread,
        // so the wait below never waits on a thread that waits for the window.
        IOThread->Stop();
        WaitForSingleObject(IOThread->StoppedEvent(), Milliseconds(kPortClosedStopWait));
    }
}

void TFormProgFrm::StartIOUnit() {
    IOThread.reset(); // a running thread is ended by its destruction
    IOThread = std::make_unique<TIOUnit>(true, Connector->PortHandle());
    IOThread->OnReceive = [this](TThread* Sender, ByteBuffer& Buffer) { ProcessReceived(Sender, Buffer); };
    if (!ShowMsgFrm) {
        ShowMsgFrm = new TShowMsgFrm(this);
    }
    ShowMsgFrm->setWindowTitle(Application::Title());
    ShowMsgFrm->show();
    ShowMsgFrm->raise();
    if (IOThread->Suspended()) {
        IOThread->Resume();
    }
}

void TFormProgFrm::TearDownLink() {
    if (IOThread) {
        // The window is going away: no frame runs on a window being destroyed (a delivery waiting for
        // it while the instruction window is up is dropped).
        BeginShutdown(*IOThread);
        EndShutdown(*IOThread, kTeardownStopWait);
        const std::exception_ptr fatal = IOThread->FatalException();
        IOThread.reset();
        ShowException(fatal); // an exception that ended the thread is not lost
    }
    if (Connector) {
        // PortClosed must not wait on a destroyed thread: no hook runs from here on.
        BeginShutdown(*Connector);
        Connector->WaitFor();
        const std::exception_ptr fatal = Connector->FatalException();
        Connector.reset();
        ShowException(fatal);
    }
}
