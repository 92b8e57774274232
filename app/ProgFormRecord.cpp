// TFormProgFrm: a confirmed update run begins with what the window holds: the loaded file, the chosen port
// and what the system knows of it, the checks, where its record and trace go.
#include "app/ProgForm.h"

#include "app/SystemNames.h"
#include "link/PortFacts.h"
#include "platform/RecordFiles.h"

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
