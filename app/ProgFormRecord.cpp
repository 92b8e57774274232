// TFormProgFrm: a confirmed update run begins with what the window holds: the loaded file, the chosen port
// and what the system knows of it, the checks, where its record and trace go.
#include "app/ProgForm.h"

#include "platform/VirtualPorts.h"

#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#ifndef PW_VERSION
#define PW_VERSION "unknown"
#endif

namespace {

// What the system knows of the device behind `port`: a virtual port names itself and what it links to;
// a serial port its description and serial number as the system lists them.
void DescribePort(const QString& port, std::string& description, std::string& serial) {
    const QString virtualFolder = QFile::decodeName(VirtualPorts::Folder().c_str()) + QLatin1Char('/');
    if (port.startsWith(virtualFolder)) {
        const QString target = QFileInfo(port).symLinkTarget();
        description = ("virtual port" + (target.isEmpty() ? QString() : " -> " + target)).toStdString();
        return;
    }
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (info.systemLocation() == port || info.portName() == port) {
            description = info.description().toStdString();
            serial = info.serialNumber().toStdString();
            return;
        }
    }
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
    const QString port = ComboBox1->itemText(ComboBox1->currentIndex());
    setup.Port = QFile::encodeName(port).toStdString();
    DescribePort(port, setup.PortDescription, setup.PortSerialNumber);
    setup.ProgramVersion = PW_VERSION;
    setup.RecordFile = RunRecord::FilePath(RunRecord::Folder());
    if (TraceFrames) {
        setup.TraceFile = UpdateRun::TraceFileIn(RunRecord::Folder(), setup.Start);
    }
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
