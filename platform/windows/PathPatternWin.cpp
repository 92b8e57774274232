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
    return "A PORT is a COM port's name (COM3); a pattern such as COM* names every port the system\n"
           "lists that matches, whatever the case.\n";
}

} // namespace PathPattern
