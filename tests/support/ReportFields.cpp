// Fields of the simulator's JSON report.
#include "support/ReportFields.h"

#include <cstdlib>
#include <limits>

double JsonNumber(const std::string& json, const std::string& key) {
    // The first match anywhere counts, and the colon must follow the key directly. strtod skips
    // spaces, so "speed": 12.5 gives 12.5.
    const std::string quoted = "\"" + key + "\":";
    const std::size_t at = json.find(quoted);
    if (at == std::string::npos) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return std::strtod(json.c_str() + at + quoted.size(), nullptr);
}

std::string JsonText(const std::string& json, const std::string& key) {
    // Exactly one space must follow the colon. "mode": "idle" gives idle; the text ends at the
    // next double quote.
    const std::string quoted = "\"" + key + "\": \"";
    const std::size_t at = json.find(quoted);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t from = at + quoted.size();
    return json.substr(from, json.find('"', from) - from);
}
