// The port hint's facts on POSIX: the group that may use a device this user may not open, the programs
// that hold a device in use.
#include "link/PortHint.h"

#include "platform/VirtualPorts.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PortHint {

namespace {

// The name of the group `gid`; empty when the system knows none.
std::string GroupName(gid_t gid) {
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 4096);
    group entry{};
    group* found = nullptr;
    while (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    return found ? std::string(found->gr_name) : std::string();
}

} // namespace

Failure Describe(DWORD error, const std::string& port) {
    Failure failure;
    failure.Error = error;
    failure.Port = port;
    if (error == ERROR_ACCESS_DENIED) {
        // The device itself, not a link that leads to it.
        char device[PATH_MAX];
        struct stat info {};
        // Joining the group helps only where the group may read and write the device.
        if (::realpath(port.c_str(), device) != nullptr && ::stat(device, &info) == 0 &&
            (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
            failure.Group = GroupName(info.st_gid);
        }
    } else if (error == ERROR_SHARING_VIOLATION) {
        failure.Holders = FindPortHolders(port);
    } else if (error == ERROR_FILE_NOT_FOUND) {
        const std::string folder = VirtualPorts::Folder();
        const std::string inside = folder + "/";
        if (!folder.empty() && port.size() > inside.size() && port.compare(0, inside.size(), inside) == 0 &&
            port.find('/', inside.size()) == std::string::npos) {
            failure.VirtualFolder = folder;
        }
    }
    return failure;
}

} // namespace PortHint
