// Other programs that have a terminal device open: found the way fuser finds them, through the open
// descriptors of the processes this user may look into.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct PortUser {
    pid_t Pid = 0;
    // The program's command name as the system keeps it (at most 15 characters).
    std::string Command;
};

// The processes other than this one with a descriptor open on the character device `device` (a device
// number, st_rdev). Processes whose descriptors this user may not read are passed over, so the list
// can miss holders that belong to other users; the exclusive-use lock and flag still keep those out.
std::vector<PortUser> FindDeviceUsers(dev_t device);
// The same for the terminal at `path` (links followed); empty when it is no character device.
std::vector<PortUser> FindPortUsers(const std::string& path);
