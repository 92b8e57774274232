// Port names given as patterns on Windows ("COM*"): a port's name is no path to look for in a folder, so
// a pattern is matched against the ports the registry lists, without regard to case, as Windows names go.
#include "platform/PathPattern.h"

#include "platform/SerialPortRegistry.h"

#include <algorithm>

namespace PathPattern {

std::vector<std::string> Match(const std::string& pattern) {
    if (!IsPattern(pattern)) {
        return {pattern};
    }
    std::vector<std::string> ports;
    for (const RegisteredPort& port : RegisteredSerialPorts()) {
        if (NamePattern::Matches(pattern, port.Port, true)) {
            ports.push_back(port.Port);
        }
    }
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

std::string DeviceOf(const std::string& port) {
    std::string device = port;
    for (char& c : device) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return device;
}

const char* PortNamesHelp() {
    return "A PORT is a COM port's name (COM3; com3 is the same port). A pattern names every port\n"
           "that the system's list of serial ports holds and that matches, whatever the case: * any\n"
           "run of characters, ? one character, [0-9] one of a set, [!0] one not in it, so COM* is\n"
           "every COM port and COM1[0-9] is COM10 to COM19; [[] is a [ in a name.\n";
}

} // namespace PathPattern
