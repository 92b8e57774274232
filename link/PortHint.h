// Why a port cannot be opened and what to do, in plain words, from the error the platform reported and
// what is known of the device: the window's red port box and the station's slot lines say the same.
#pragma once

#include "platform/PortUsers.h"
#include "platform/Win32Api.h"

#include <string>
#include <vector>

namespace PortHint {

// The port box's own hint, shown whenever its port is not failing.
inline constexpr const char* Normal = "Communication port";

struct Failure {
    // GetLastError of the failed open attempt.
    DWORD Error = ERROR_SUCCESS;
    // The port name as the list shows it.
    std::string Port;
    // The group that owns the device and may use it (for access denied); empty when unknown or when
    // the group may not read and write it, so that joining it would not help.
    std::string Group;
    // The other programs that hold the device (for a sharing violation); may be empty when they are
    // not visible to this user.
    std::vector<PortUser> Holders;
    // The folder of virtual ports, when the port that was not found is named as one of them (a bare name
    // given to the station, a simulator that has ended); empty otherwise.
    std::string VirtualFolder;
};

// The hint for `failure`: two or three lines, the reason first.
std::string Text(const Failure& failure);

// Gathers what the hint needs to know of `port` after an attempt failed with `error`: the owning group
// of a device this user may not open, the holders of a device in use.
Failure Describe(DWORD error, const std::string& port);

} // namespace PortHint
