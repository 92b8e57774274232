// Other programs that hold a port, on Windows: the system opens a serial port for one program at a time
// and refuses the others, but it does not say which program has it, so no holder is ever named.
#include "platform/PortUsers.h"

std::vector<PortUser> FindDeviceUsers(dev_t) {
    return {};
}

std::vector<PortUser> FindPortUsers(const std::string&) {
    return {};
}
