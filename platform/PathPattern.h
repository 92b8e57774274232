// Port names given as shell patterns ('/dev/serial/by-path/*'), matched by the program itself so that it
// can match them again when ports appear later.
#pragma once

#include "platform/NamePattern.h"

#include <string>
#include <vector>

namespace PathPattern {
// True when `text` holds a pattern character (*, ? or [).
inline bool IsPattern(const std::string& text) {
    return NamePattern::IsPattern(text);
}
// The paths that exist and match `pattern` (read as NamePattern reads it), sorted; `pattern` itself when
// it holds no pattern character; none when it cannot be read. On Windows, where a port's name is no path,
// the names of the registered ports that match, case aside.
std::vector<std::string> Match(const std::string& pattern);
// The device `port` names, to tell whether two names are one port: on POSIX the path it leads to once
// every link is followed, empty when it leads to nothing now (a dangling link, an adapter not plugged
// in); on Windows the COM name in capitals, as Windows does not tell COM3 from com3.
std::string DeviceOf(const std::string& port);
// What a port's name and a pattern of them are on this system, in the words of a usage text (whole
// lines, each ending in '\n').
const char* PortNamesHelp();
} // namespace PathPattern
