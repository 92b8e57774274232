// TFormProgFrm: a confirmed update run begins with what the window holds: the loaded file, the chosen port
// and what the system knows of it, the checks, where its record and trace go.
#include "app/ProgForm.h"

#include "app/SystemNames.h"
#include "platform/VirtualPorts.h"

#include <filesystem>
#include <system_error>

#ifndef PW_VERSION
#define PW_VERSION "unknown"
#endif

namespace {

// What the system knows of the device behind the chosen port, from what the port list read of it: a
// virtual port (one the list calls so, or one in the virtual-port folder) names itself and what it links
// to; a serial port its description and serial number.
void DescribePort(const TPortEntry& port, std::string& description, std::string& serial) {
    const std::string path = EncodeName(port.Data);
    const std::string folder = VirtualPorts::Folder() + "/";
    if (port.Identity == QLatin1String(VirtualPortIdentity) || path.compare(0, folder.size(), folder) == 0) {
        std::error_code ignored;
        std::filesystem::path target = std::filesystem::read_symlink(path, ignored);
        if (target.is_relative() && !target.empty()) {
            target = (std::filesystem::path(path).parent_path() / target).lexically_normal();
        }
        description =
            std::string(VirtualPortIdentity) + (target.empty() ? std::string() : " -> " + target.string());
        return;
    }
    description = port.Description.toStdString();
    serial = port.SerialNumber.toStdString();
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
    UpdateRun::PlaceInStateFolder(setup, RunRecord::Folder(), TraceFrames);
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
