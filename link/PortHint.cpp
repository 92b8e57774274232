// The port hint: error kinds mapped to words.
#include "link/PortHint.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PortHint {

namespace {

std::string HolderList(const std::vector<PortUser>& holders) {
    std::string names;
    for (const PortUser& holder : holders) {
        if (holder.Pid <= 0) {
            continue; // a lock that names no process: nothing to tell
        }
        if (!names.empty()) {
            names += ", ";
        }
        names += (holder.Command.empty() ? std::string("a program") : holder.Command) + " (process " +
                 std::to_string(holder.Pid) + ")";
    }
    return names;
}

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

std::string Text(const Failure& failure) {
    const std::string& port = failure.Port;
    switch (failure.Error) {
    case ERROR_ACCESS_DENIED:
        if (failure.Group.empty()) {
            return "You may not open " + port + ".\nAsk the administrator of this computer for access to it.";
        }
        return "You may not open " + port + ": it is open only to the group \"" + failure.Group +
               "\".\nJoin the group with: sudo usermod -aG " + failure.Group +
               " $USER\nthen log out and log in again.";
    case ERROR_SHARING_VIOLATION:
        if (HolderList(failure.Holders).empty()) {
            return port + " is in use by another program.\n"
                          "Close that program; the port opens by itself as soon as it is free.";
        }
        return port + " is in use by another program: " + HolderList(failure.Holders) +
               ".\nClose that program; the port opens by itself as soon as it is free.";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DEVICE_REMOVED:
        return port + " is gone: the adapter is unplugged, or the virtual port has ended.\n"
                      "Plug the adapter in again; the port opens by itself when it is back.";
    case ERROR_NOT_SUPPORTED:
        return port + " is not a serial port.\nChoose another port.";
    default:
        return port + " cannot be opened or set up (error " + std::to_string(failure.Error) +
               ").\nCheck the adapter and its cable; the program keeps trying.";
    }
}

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
    }
    return failure;
}

} // namespace PortHint
