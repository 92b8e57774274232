// TFormProgFrm: the update run: Start and Stop, received frames, version checks, pages and the outcome.
#include "app/ProgForm.h"

#include "app/Dialogs.h"
#include "app/ShowMsg.h"
#include "run/UpdateRules.h"
#include "link/COMConnector.h"
#include "link/IOUnit.h"
#include "protocol/DeviceFrame.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

// An error found while a device frame is handled: its text is shown, then the run is stopped.
class UpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

const QColor kIndicatorGreen(0, 128, 0);
const QColor kIndicatorYellow(255, 255, 0);

void CloseInstructionWindow() {
    if (ShowMsgFrm) {
        ShowMsgFrm->close();
    }
}

} // namespace

void TFormProgFrm::ActionProgramExecute(QObject*) {
    const QFileInfo shown(FileNameEdit->text());
    if (!FileNameEdit->text().isEmpty() && shown.exists() && shown.isFile()) {
        // Reads the file the open dialog names once more; a refusal has been shown and the package
        // loaded before stays in force.
        LoadUpdateFile();
    } else {
        ActionOpenExecute(this);
    }
    CloseInstructionWindow();

    const bool yes = AskQuestion(QString::fromUtf8(UpdateRules::ConfirmStartText));
    LastPageReported = false;
    if (yes && ComboBox1->currentIndex() >= 0) {
        BeginRunRecord();
        // A port still open from before is closed and opened again.
        Connector->SetPortName("");
        Connector->SetPortName(
            QFile::encodeName(ComboBox1->itemText(ComboBox1->currentIndex())).toStdString());
        BitBtn1->SetAction(ActionStop);
        // The run serves the package loaded now to its end: no other file may be loaded meanwhile.
        SpeedButton1->setEnabled(false);
    } else {
        Connector->SetPortName("");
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
    ActionStop->SetEnabled(Connector != nullptr);
}

void TFormProgFrm::ActionInitExecute(QObject*) {
    // The instrument's initialisation is not offered: the question is asked and nothing follows.
    AskQuestion(QString::fromUtf8(UpdateRules::InitQuestionText));
}

void TFormProgFrm::ActionInitUpdate(QObject*) {
    ActionInit->SetEnabled(Connector == nullptr);
}

void TFormProgFrm::ProcessReceived(TThread* Sender, ByteBuffer& Buffer) {
    if (!Sender) {
        return;
    }
    if (Trace) {
        Trace->Delivered(Sender, Buffer);
    }
    // A frame's handling may end the run, and its trace with it.
    const NoiseHandler noise = [this](const std::uint8_t* bytes, std::size_t count) {
        if (Trace) {
            Trace->Dropped(bytes, count);
        }
    };
    try {
        ScanFrames(
            Buffer, [this](const DeviceFrame& Frame) { HandleDeviceFrame(Frame); },
            Trace ? noise : NoiseHandler());
        if (Trace) {
            Trace->Scanned(Sender, Buffer);
        }
    } catch (const std::exception& error) {
        if (Trace) {
            Trace->Scanned(Sender, Buffer);
            Trace->Action(std::string("error shown, run stopped: ") + error.what());
        }
        // The frame that failed and everything received after it stay in the buffer; the run ends.
        ShowNotice(QString::fromUtf8(error.what()));
        ActionStop->Execute();
    }
}

void TFormProgFrm::HandleDeviceFrame(const DeviceFrame& Frame) {
    if (Trace) {
        Trace->Frame(Frame);
    }
    // Repaints and clicks (Stop among them) are served before the frame is acted on.
    QApplication::processEvents();
    CloseInstructionWindow();

    switch (Frame.FrameType()) {
    case FrameProgress:
        ProgressBar1->SetPosition(Frame.PageNumber());
        RunTally.Progress(Frame.PageNumber());
        if (Frame.PageNumber() == ProgressBar1->Max() - 1) {
            if (Trace) {
                Trace->Action("last page done: the run ends");
            }
            LastPageReported = true;
            FinishUpdate();
        } else if (Trace) {
            Trace->Action("progress bar moved");
        }
        break;

    case FramePageRequest: {
        Shape1->SetBrushColor(Shape1->BrushColor() == kIndicatorGreen ? kIndicatorYellow : kIndicatorGreen);
        RunTally.PageRequest(Frame);
        if (Package.PageRecordSize == 0) {
            if (Trace) {
                Trace->Action("no update file loaded: indicator toggled only");
            }
            return;
        }
        const bool loadingMode = Frame.HwMajor() == UpdateRules::LoadingModeHwMajor;
        if (Frame.PageNumber() == 0) {
            Label1->setText(QString::fromUtf8(loadingMode ? UpdateRules::LoadingProgressCaption
                                                          : UpdateRules::UpdatingProgressCaption));
        }
        bool runToEnd = false;
        if (!HardwareCheckOff && !loadingMode && !UpdateRules::HardwareMatches(Package, Frame)) {
            if (!AskQuestion(QString::fromUtf8(UpdateRules::HardwareQuestionText))) {
                RunTally.Note(RunRecord::Cause::HardwareRefused);
                throw UpdateError(UpdateRules::HardwareRefusedText);
            }
            if (Trace) {
                Trace->Action("hardware check failed, answered Yes: switched off");
            }
            RunTally.Note(RunRecord::Cause::HardwareSwitchedOff);
            SetHardwareOverride(true);
            runToEnd = true;
        }
        if (!SoftwareCheckOff && !loadingMode && !UpdateRules::SoftwareMatches(Package, Frame)) {
            if (!AskQuestion(QString::fromUtf8(UpdateRules::SoftwareQuestionText))) {
                RunTally.Note(RunRecord::Cause::SoftwareRefused);
                throw UpdateError(UpdateRules::SoftwareRefusedText);
            }
            if (Trace) {
                Trace->Action("software check failed, answered Yes: switched off");
            }
            RunTally.Note(RunRecord::Cause::SoftwareSwitchedOff);
            SetSoftwareOverride(true);
            runToEnd = true;
        }
        if (runToEnd) {
            if (Trace) {
                Trace->Action("the run ends without a page");
            }
            ActionStop->Execute();
        }
        if (Frame.PageNumber() >= ProgressBar1->Max()) {
            RunTally.Note(RunRecord::Cause::IncorrectPage, Frame.PageNumber());
            throw UpdateError(UpdateRules::IncorrectPageMessage(Frame.PageNumber()));
        }
        if (!IOThread || runToEnd) {
            return; // this request gets no page
        }
        const ByteBuffer page = UpdateRules::AnswerPageRequest(Package, Frame);
        IOThread->Send(page);
        RunTally.PageServed(Frame.PageNumber());
        if (Trace) {
            Trace->Action("page " + std::to_string(Frame.PageNumber()) + " sent");
            Trace->Sent(page);
        }
        break;
    }

    case FrameDefective:
        if (Trace) {
            Trace->Action("the run ends on the defect report");
        }
        RunTally.Note(RunRecord::Cause::Defective);
        ActionStop->Execute();
        throw UpdateError(UpdateRules::DefectiveText);

    default:
        if (Trace) {
            Trace->Action("ignored");
        }
        break; // a frame of another type only closes the instruction window
    }
}

void TFormProgFrm::FinishUpdate() {
    if (IOThread) {
        IOThread->Stop(); // the object stays until the next port opening replaces it
    }
    CloseInstructionWindow();
    const UpdateRules::Outcome outcome = UpdateRules::ChooseOutcome(
        ProgressBar1->Position(), ProgressBar1->Max(), SoftwareCheckOff, LastPageReported);
    // The run's facts are taken as it ends; the record is written once the user has read the outcome.
    std::optional<RunRecord::Row> record = EndRunRecord(outcome);
    ShowNotice(QString::fromUtf8(UpdateRules::OutcomeText(outcome)));
    WriteRunRecord(std::move(record));
    Connector->SetPortName(""); // the connector closes the port; PortClosed waits for the I/O thread
    BitBtn1->SetAction(ActionStart);
    SpeedButton1->setEnabled(true);
    if (KeptRunPort) {
        UpdatePortList(); // a gone port kept for the run leaves the list
    }
}
