// Port names given as patterns on Windows ("COM*"): a port's name is no path to look for in a folder, so
// a pattern is matched against the ports the registry lists, without regard to case, as Windows names go.
#include "platform/PathPattern.h"

#include "platform/SerialPortRegistry.h"

#include <algorithm>
#include <regex>

namespace {

// The pattern as a regular expression: * any run of characters, ? one character, [...] one of a set
// ([!...] none of it); everything else stands for itself.
std::regex PatternExpression(const std::string& pattern) {
    std::string expression;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        const std::size_t close = c == '[' ? pattern.find(']', i + 2) : std::string::npos;
        if (c == '*') {
            expression += ".*";
        } else if (c == '?') {
            expression += '.';
        } else if (close != std::string::npos) {
            std::string set = pattern.substr(i + 1, close - i - 1);
            if (set[0] == '!') {
                set[0] = '^';
            }
            for (std::size_t at = 0; (at = set.find_first_of("\\[", at)) != std::string::npos; at += 2) {
                set.insert(at, 1, '\\');
            }
            expression += '[' + set + ']';
            i = close;
        } else {
            if (std::string_view("\\^$.|+()[]{}").find(c) != std::string_view::npos) {
                expression += '\\';
            }
            expression += c;
        }
    }
    return std::regex(expression, std::regex::ECMAScript | std::regex::icase);
}

} // namespace

namespace PathPattern {

std::vector<std::string> Match(const std::string& pattern) {
    if (!IsPattern(pattern)) {
        return {pattern};
    }
    const std::regex expression = PatternExpression(pattern);
    std::vector<std::string> ports;
    for (const RegisteredPort& port : RegisteredSerialPorts()) {
        if (std::regex_match(port.Port, expression)) {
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
