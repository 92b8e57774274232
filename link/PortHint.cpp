// The port hint: error kinds mapped to words.
#include "link/PortHint.h"

namespace PortHint {

namespace {

// Joins the holders as "minicom (process 412), a program (process 9)", with a holder of no command
// named "a program". An empty result means no holder had a usable process number.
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

} // namespace

std::string Text(const Failure& failure) {
    const std::string& port = failure.Port;
    switch (failure.Error) {
    case ERROR_ACCESS_DENIED:
        // No group means joining one would not help or none is known, so only the administrator is
        // named.
        if (failure.Group.empty()) {
            return "You may not open " + port + ".\nAsk the administrator of this computer for access to it.";
        }
        return "You may not open " + port + ": it is open only to the group \"" + failure.Group +
               "\".\nJoin the group with: sudo usermod -aG " + failure.Group +
               " $USER\nthen log out and log in again.";
    case ERROR_SHARING_VIOLATION:
        // Holders may all lack a process number, which also gives the message that names no
        // program.
        if (HolderList(failure.Holders).empty()) {
            return port + " is in use by another program.\n"
                          "Close that program; the port opens by itself as soon as it is free.";
        }
        return port + " is in use by another program: " + HolderList(failure.Holders) +
               ".\nClose that program; the port opens by itself as soon as it is free.";
    case ERROR_FILE_NOT_FOUND:
        if (!failure.VirtualFolder.empty()) {
            // Cuts the folder and its slash off the name: folder "/f" and port "/f/sim" give
            // "sim". This relies on Describe having set the folder only for a name directly inside
            // it.
            return "There is no virtual port " + port.substr(failure.VirtualFolder.size() + 1) +
                   ": virtual ports are looked for in " + failure.VirtualFolder +
                   ", and none of that name is there.\n"
                   "Start the simulator under that name; the port opens by itself when it is there.";
        }
        // A missing port outside the virtual folder is treated as a device that went away.
        [[fallthrough]];
    case ERROR_DEVICE_REMOVED:
        return port + " is gone: the adapter is unplugged, or the virtual port has ended.\n"
                      "Plug the adapter in again; the port opens by itself when it is back.";
    case ERROR_NOT_SUPPORTED:
        return port + " is not a serial port.\nChoose another port.";
    // Any other error is shown by its number, since no plain reason is known for it.
    default:
        return port + " cannot be opened or set up (error " + std::to_string(failure.Error) +
               ").\nCheck the adapter and its cable; the program keeps trying.";
    }
}

} // namespace PortHint
