// TFormProgFrm: the window's side of the serial link: what the window shows of its port session.
#include "app/ProgForm.h"

#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/ShowMsg.h"
#include "app/SystemNames.h"
#include "app/controls/WindowLook.h"
#include "link/PortHint.h"

#include <QColor>

void TFormProgFrm::SetUpLink() {
    Link.Start();
}

void TFormProgFrm::PortOpened() {
    SetComboBox1Color(ButtonFaceColor());
    SetComboBox1Hint(QString::fromUtf8(PortHint::Normal));
    NoteRunPort(true);
    if (!ShowMsgFrm) {
        ShowMsgFrm = new TShowMsgFrm(this);
    }
    ShowMsgFrm->setWindowTitle(Application::Title());
    ShowMsgFrm->show();
    ShowMsgFrm->raise();
}

void TFormProgFrm::PortOpenFailed(const std::string& hint) {
    SetComboBox1Color(Qt::red);
    // No message box: the box's hint tells why and what to do.
    SetComboBox1Hint(DecodeName(hint));
}

void TFormProgFrm::PortLost() {
    NoteRunPort(false); // a run's end clears the port's name first: this is the device gone
}

void TFormProgFrm::BytesReceived(TThread* Sender, ByteBuffer& Buffer) {
    ProcessReceived(Sender, Buffer);
}

void TFormProgFrm::TearDownLink() {
    // The window is going away: no frame runs on a window being destroyed (a delivery waiting for it
    // while the instruction window is up is dropped), and no hook of the port reaches it.
    Link.BeginTeardown();
    for (const std::exception_ptr& fatal : Link.EndTeardown(kTeardownStopWait)) {
        ShowException(fatal); // an exception that ended a thread is not lost
    }
}
