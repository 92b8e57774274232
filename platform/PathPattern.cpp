// Pattern matching of paths through the system's glob().
#include "platform/PathPattern.h"

#include <filesystem>
#include <glob.h>

namespace PathPattern {

std::vector<std::string> Match(const std::string& pattern) {
    if (!IsPattern(pattern)) {
        return {pattern};
    }
    // The system's glob() reads a set it cannot close as plain characters, and a backwards range as
    // one that matches nothing: such a pattern names no port here either.
    if (!NamePattern::Unreadable(pattern).empty()) {
        return {};
    }
    std::vector<std::string> paths;
    glob_t found{};
    if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) {
            paths.emplace_back(found.gl_pathv[i]);
        }
    }
    ::globfree(&found);
    return paths;
}

std::string DeviceOf(const std::string& port) {
    std::error_code failed;
    const std::filesystem::path device = std::filesystem::canonical(port, failed);
    return failed ? std::string() : device.string();
}

const char* PortNamesHelp() {
    return "A PORT is a device path, a /dev/serial/by-path/ or by-id name, or a virtual port; a quoted\n"
           "pattern ('/dev/serial/by-path/*') names every port that matches: * any run of characters,\n"
           "? one character, [0-9] one of a set, [!0] one not in it; [[] is a [ in a name.\n";
}

} // namespace PathPattern
