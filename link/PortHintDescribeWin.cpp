// The port hint's facts on Windows. The system opens a serial port for one program at a time and refuses
// every other with "access denied", without naming the holder: that refusal is a port in use, and is
// said so.
#include "link/PortHint.h"

namespace PortHint {

Failure Describe(DWORD error, const std::string& port) {
    Failure failure;
    failure.Error = error == ERROR_ACCESS_DENIED ? ERROR_SHARING_VIOLATION : error;
    failure.Port = port;
    return failure;
}

} // namespace PortHint
