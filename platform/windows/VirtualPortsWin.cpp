// Virtual serial ports on Windows: a virtual port there is a driver's, registered like any other port,
// so the program keeps no folder of its own for them.
#include "platform/VirtualPorts.h"

namespace VirtualPorts {

std::string Folder() {
    return {};
}

bool EnsureFolder(std::string& error) {
    error = "Windows lists virtual ports with the machine's own ports; there is no virtual-port folder";
    return false;
}

bool IsPortName(const std::string& name) {
    return !name.empty() && name.find_first_of("/\\") == std::string::npos && name.front() != '.';
}

std::vector<std::pair<std::string, std::string>> List() {
    return {};
}

} // namespace VirtualPorts
