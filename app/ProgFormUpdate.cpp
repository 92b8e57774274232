// TFormProgFrm: the update run's front end: Start and Stop, the deliveries handed to the run, and what the
// run asks of the window (its boxes, the progress, the indicator, the captions, the pages it sends).
#include "app/ProgForm.h"

#include "app/Dialogs.h"
#include "app/ShowMsg.h"
#include "app/SystemNames.h"
#include "recorddb/RecordSink.h"
#include "run/UpdateRules.h"

#include <QApplication>

#include <cstdio>

namespace {

const QColor kIndicatorGreen(0, 128, 0);
const QColor kIndicatorYellow(255, 255, 0);

void CloseInstructionWindow() {
    if (ShowMsgFrm) {
        ShowMsgFrm->close();
    }
}

} // namespace

void TFormProgFrm::ActionProgramExecute(QObject*) {
    if (IsRegularFile(FileNameEdit->text())) {
        // Reads the file the open dialog names once more; a refusal has been shown and the package
        // loaded before stays in force.
        LoadUpdateFile();
    } else {
        ActionOpenExecute(this);
    }
    CloseInstructionWindow();

    const bool yes = AskQuestion(QString::fromUtf8(UpdateRules::ConfirmStartText));
    if (yes && ComboBox1->currentIndex() >= 0) {
        BeginRun();
        // A port still open from before is closed and opened again.
        Link.SetPortName("");
        Link.SetPortName(
            EncodeName(ComboBox1->itemText(ComboBox1->currentIndex())));
        BitBtn1->SetAction(ActionStop);
        // The run serves the package loaded now to its end: no other file may be loaded meanwhile.
        SpeedButton1->setEnabled(false);
    } else {
        Link.SetPortName("");
    }
    if (KeptRunPort) {
        UpdatePortList(); // a gone port kept for the last run leaves the list
    }
}

void TFormProgFrm::ActionProgramStop(QObject*) {
    FinishUpdate();
    BitBtn1->SetAction(ActionStart);
}

void TFormProgFrm::ActionStopUpdate(QObject*) {
    ActionStop->SetEnabled(Link.Connector != nullptr);
}

void TFormProgFrm::ActionInitExecute(QObject*) {
    // The instrument's initialisation is not offered: the question is asked and nothing follows.
    AskQuestion(QString::fromUtf8(UpdateRules::InitQuestionText));
}

void TFormProgFrm::ActionInitUpdate(QObject*) {
    ActionInit->SetEnabled(Link.Connector == nullptr);
}

void TFormProgFrm::ProcessReceived(TThread* Sender, ByteBuffer& Buffer) {
    if (!Sender || !FRun) {
        return; // no run was ever started: no port was opened for one
    }
    const std::shared_ptr<UpdateRun> run = FRun;
    run->Received(Sender, Buffer);
}

void TFormProgFrm::HandleDeviceFrame(const DeviceFrame& Frame) {
    if (FRun) {
        const std::shared_ptr<UpdateRun> run = FRun;
        run->HandleFrame(Frame);
    }
}

void TFormProgFrm::FinishUpdate() {
    if (!FRun) {
        // No run was begun (no port was chosen): the window only lets go of the port and returns to idle.
        StopLink();
        CloseInstructions();
        RunEnded(UpdateRules::Outcome::Incomplete);
        return;
    }
    const std::shared_ptr<UpdateRun> run = FRun;
    run->Finish(); // a run that has ended already shows its outcome once more, as its button's Stop would
}

bool TFormProgFrm::AskSwitchOff(VersionCheck, const std::string& text) {
    return AskQuestion(QString::fromUtf8(text.c_str()));
}

void TFormProgFrm::ShowNotice(const std::string& text) {
    ::ShowNotice(QString::fromUtf8(text.c_str()));
}

void TFormProgFrm::SendFrame(const ByteBuffer& frame) {
    Link.Send(frame);
}

void TFormProgFrm::StopRun() {
    ActionStop->Execute(); // as its button would: FinishUpdate ends the run
}

void TFormProgFrm::StopLink() {
    Link.StopThread(); // the object stays until the next port opening replaces it
}

void TFormProgFrm::RunEnded(UpdateRules::Outcome) {
    Link.SetPortName(""); // the port is closed once its I/O thread has stopped
    if (RecordSink) {
        RecordSink->Nudge(); // the run's line has been appended by now
    }
    BitBtn1->SetAction(ActionStart);
    SpeedButton1->setEnabled(true);
    if (KeptRunPort) {
        UpdatePortList(); // a gone port kept for the run leaves the list
    }
}

void TFormProgFrm::ServeEvents() {
    // Repaints and clicks (Stop among them) are served before a frame is acted on.
    QApplication::processEvents();
}

void TFormProgFrm::CloseInstructions() {
    CloseInstructionWindow();
}

void TFormProgFrm::ShowProgress(int position, int) {
    ProgressBar1->SetPosition(position);
}

void TFormProgFrm::ToggleIndicator() {
    Shape1->SetBrushColor(Shape1->BrushColor() == kIndicatorGreen ? kIndicatorYellow : kIndicatorGreen);
}

void TFormProgFrm::ShowCaption(const char* caption) {
    Label1->setText(QString::fromUtf8(caption));
}

void TFormProgFrm::ShowCheckOff(VersionCheck check) {
    if (check == VersionCheck::Hardware) {
        SetHardwareOverride(true);
    } else {
        SetSoftwareOverride(true);
    }
}

void TFormProgFrm::ReportProblem(const std::string& text) {
    // The run is over and its outcome shown: a record that cannot be written is only reported here.
    std::fprintf(stderr, "pagewright: %s\n", text.c_str());
}
