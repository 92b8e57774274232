// TFormProgFrm: a confirmed update run begins with what the window holds: the loaded file, the chosen port
// and what the system knows of it, the checks, where its record and trace go; the record's lines are
// forwarded to the plant's record when the settings name one.
#include "app/ProgForm.h"

#include "app/Dialogs.h"
#include "app/SystemNames.h"
#include "link/PortFacts.h"
#include "platform/MemIniFile.h"
#include "platform/RecordFiles.h"
#include "recorddb/RecordSink.h"

#include <QApplication>
#include <QTimer>

#ifndef PW_VERSION
#define PW_VERSION "unknown"
#endif

namespace {

// What the system knows of the device behind the chosen port, from what the port list read of it.
void DescribePort(const TPortEntry& port, std::string& description, std::string& serial) {
    const PortFacts::Adapter adapter{port.Description.toStdString(), port.Manufacturer.toStdString(),
                                     port.SerialNumber.toStdString(),
                                     port.Identity == QLatin1String(VirtualPortIdentity)};
    const PortFacts::Record record = PortFacts::Describe(EncodeName(port.Data), &adapter);
    description = record.Description;
    serial = record.SerialNumber;
}

} // namespace

void TFormProgFrm::BeginRun() {
    RunSetup setup;
    setup.Package = Package;
    setup.File = LoadedFile;
    setup.PageCount = ProgressBar1->Max();
    setup.Position = ProgressBar1->Position();
    setup.HardwareCheckOff = HardwareCheckOff;
    setup.SoftwareCheckOff = SoftwareCheckOff;
    setup.Port = EncodeName(ComboBox1->itemText(ComboBox1->currentIndex()));
    if (const TPortEntry* port = ChosenPortEntry()) {
        DescribePort(*port, setup.PortDescription, setup.PortSerialNumber);
    }
    setup.ProgramVersion = PW_VERSION;
    UpdateRun::PlaceInStateFolder(setup, RecordFiles::Folder(), TraceFrames);
    FRun = std::make_shared<UpdateRun>(static_cast<RunDriver&>(*this), std::move(setup));
}

void TFormProgFrm::EndRunOnClose() {
    if (FRun) {
        FRun->EndOnClose();
    }
}

void TFormProgFrm::NoteRunPort(bool Open) {
    if (FRun) {
        FRun->NotePort(Open);
    }
}

void TFormProgFrm::StartRecordForwarding() {
    const std::string address = Settings->ReadString("Record", "Database", "");
    if (address.empty()) {
        return;
    }
    std::string error;
    RecordSink = RecordDb::RecordSink::Start(RecordFiles::FilePath(RecordFiles::Folder()), address, error);
    if (!RecordSink) {
        RecordNews << QString::fromUtf8(("The plant's record named in the settings ([Record] Database) is not "
                                         "used: " + error).c_str());
    }
    RecordNewsTimer = new QTimer(this);
    connect(RecordNewsTimer, &QTimer::timeout, this, [this] { ShowRecordNews(); });
    RecordNewsTimer->start(kRecordNewsInterval);
}

void TFormProgFrm::ShowRecordNews() {
    if (RecordSink) {
        for (const RecordDb::ForwardNews& news : RecordSink->TakeNews()) {
            RecordNews << QString::fromUtf8(news.Text.c_str());
        }
    }
    // Said after the run's outcome, never during a run or over another box.
    if (RecordNews.isEmpty() || (FRun && FRun->Active()) || BitBtn1->Action() == ActionStop ||
        QApplication::activeModalWidget() != nullptr || !isVisible()) {
        return;
    }
    const QString text = RecordNews.join(QStringLiteral("\n\n"));
    RecordNews.clear();
    ::ShowNotice(text);
}
