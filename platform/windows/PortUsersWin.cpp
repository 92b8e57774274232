// Other programs that hold a port, on Windows: the system opens a serial port for one program at a time
// and refuses the others, but it does not say which program has it, so no holder is ever named and there
// are no lock files to read.
#include "platform/PortUsers.h"

#include <utility>

std::vector<PortUser> FindDeviceUsers(dev_t, PortWalk) {
    return {};
}

std::vector<PortUser> FindPortUsers(const std::string&, PortWalk) {
    return {};
}

std::vector<PortUser> FindLockHolders(const std::string&, const struct stat&) {
    return {};
}

std::vector<PortUser> FindPortHolders(const std::string&) {
    return {};
}

namespace {
std::vector<std::string>& Folders() {
    static std::vector<std::string> folders;
    return folders;
}
} // namespace

std::vector<std::string> LockFileFolders() {
    return Folders();
}

void SetLockFileFolders(std::vector<std::string> folders) {
    Folders() = std::move(folders);
}
