// Port names given as shell patterns ('/dev/serial/by-path/*'), matched by the program itself so that it
// can match them again when ports appear later.
#pragma once

#include <string>
#include <vector>

namespace PathPattern {
// True when `text` holds a pattern character (*, ? or [).
bool IsPattern(const std::string& text);
// The paths that exist and match `pattern`, sorted; `pattern` itself when it holds no pattern character.
std::vector<std::string> Match(const std::string& pattern);
} // namespace PathPattern
