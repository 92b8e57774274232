// PortFacts: the run record's words for a port's device.
#include "link/PortFacts.h"

#include "platform/PathPattern.h"
#include "platform/VirtualPorts.h"

#include <filesystem>

namespace PortFacts {

// A virtual port is told by the adapter's own flag or by a name inside the virtual-port folder,
// and is described with its link target. An adapter with a description gives description, maker
// and serial number. Otherwise only a serial number and a device the name leads to are filled in.
Record Describe(const std::string& port, const Adapter* adapter) {
    Record record;
    const std::string folder = VirtualPorts::Folder() + "/";
    if ((adapter && adapter->Virtual) || port.compare(0, folder.size(), folder) == 0) {
        std::error_code ignored;
        // The error code keeps a failed read, as on a name that is no link, from throwing: the
        // target is then empty and the description is the bare "virtual port".
        std::filesystem::path target = std::filesystem::read_symlink(port, ignored);
        // A relative target counts from the link's own folder: a link "/v/a" pointing at
        // "../pts/4" gives "/v/../pts/4", normalised to "/pts/4".
        if (target.is_relative() && !target.empty()) {
            target = (std::filesystem::path(port).parent_path() / target).lexically_normal();
        }
        record.Description = "virtual port" + (target.empty() ? std::string() : " -> " + target.string());
        return record;
    }
    if (adapter && !adapter->Description.empty()) {
        record.Description = adapter->Description;
        if (!adapter->Manufacturer.empty() && adapter->Description.find(adapter->Manufacturer) == std::string::npos) {
            record.Description += " (" + adapter->Manufacturer + ")";
        }
        record.SerialNumber = adapter->SerialNumber;
        return record;
    }
    if (adapter) {
        record.SerialNumber = adapter->SerialNumber;
    }
    // Names that lead nowhere else, such as the device itself, leave the description empty.
    if (const std::string device = PathPattern::DeviceOf(port); !device.empty() && device != port) {
        record.Description = "device " + device;
    }
    return record;
}

} // namespace PortFacts
