// The station's command line.
#include "station/StationOptions.h"

#include "platform/NamePattern.h"
#include "platform/PathPattern.h"
#include "recorddb/RecordSink.h"
#include "run/RunRecord.h"
#include "station/Station.h"

#include <charconv>
#include <functional>
#include <map>

namespace {

// One day (24 × 3600 = 86400) is the largest value --port-wait and --silence accept.
constexpr long kMaxSeconds = 24L * 3600;

// Parses all of `text` as a whole decimal number of seconds. On success it writes `into`; on
// failure it sets `error` and leaves `into` as it was, so the option's default survives a refused
// value.
bool Seconds(const std::string& name, const std::string& text, std::chrono::seconds& into,
             std::string& error) {
    long value = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The value is refused if from_chars fails (empty text, a leading '+' or a space), if it
    // leaves trailing characters ("30s" stops at 's'), or if it falls outside 1..kMaxSeconds ("0",
    // "-5", "90000").
    if (status != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxSeconds) {
        error = name + ": '" + text + "' is not a number of seconds from 1 to " + std::to_string(kMaxSeconds);
        return false;
    }
    into = std::chrono::seconds(value);
    return true;
}

} // namespace

bool ParseServeAddress(const std::string& text, std::string& address, int& port, std::string& error) {
    std::string host = "127.0.0.1";
    std::string number = text;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find("]:");
        // Refuses a bracket with no "]:" after it ("[::1]", "[::1]8080") and empty brackets
        // ("[]:80", where "]:" is found at 1).
        if (close == std::string::npos || close == 1) {
            error = "--serve: '" + text + "' is not [ADDRESS]:PORT";
            return false;
        }
        host = text.substr(1, close - 1);
        number = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        number = text.substr(colon + 1);
        // Refuses an empty host (":8080") and an unbracketed IPv6 address ("::1:8080" leaves "::1"
        // as the host, which still holds a colon).
        if (host.empty() || host.find(':') != std::string::npos) {
            error = "--serve: '" + text + "' is not ADDRESS:PORT (an IPv6 address goes in brackets: [::1]:8080)";
            return false;
        }
    }
    int value = -1;
    const auto [end, status] = std::from_chars(number.data(), number.data() + number.size(), value);
    // An empty number ("[::1]:" or "host:") fails in from_chars, so a port is always required.
    if (status != std::errc() || end != number.data() + number.size() || value < 0 || value > 65535) {
        error = "--serve: '" + number + "' is not a port number from 0 to 65535";
        return false;
    }
    // The outputs are written only once everything has parsed.
    address = host;
    port = value;
    return true;
}

bool IsLoopbackAddress(const std::string& address) {
    return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

std::string StationUsage() {
    return std::string("Usage: pagewright-station --file FILE [options] PORT...\n"
                       "       pagewright-station --window [--start] [--file FILE] [options] [PORT...]\n"
                       "       pagewright-station --serve [ADDRESS:]PORT [--file FILE PORT...] [options]\n"
                       "Updates the instrument on every PORT at the same time, one result per port.\n") +
           PathPattern::PortNamesHelp() +
           "\n"
           "  --file FILE           the update file (.fwu)\n"
           "  --watch               station mode: keep running, open ports as they appear and start a\n"
           "                        run each time an instrument asks for page 0; Ctrl+C ends it\n"
           "  --no-hardware-check   serve instruments whose hardware version does not suit the file\n"
           "  --no-software-check   serve instruments whose software version does not suit the file\n"
           "  --port-wait SECONDS   how long a port that cannot be opened, or a run's port that went\n"
           "                        away, is waited for (default 30)\n"
           "  --silence SECONDS     how long a run, or a port before its first run, may hear nothing\n"
           "                        from the instrument (default 30)\n"
           "  --window              the station window: the file, the slots and a tile per slot; FILE and\n"
           "                        PORTs given are chosen in it\n"
           "  --start               with --window: start the batch at once (needs FILE and a PORT)\n"
           "  --serve [ADDRESS:]PORT\n"
           "                        station mode served over HTTP on ADDRESS (127.0.0.1 when not given):\n"
           "                        the state, the events and the runs under /api/v1/, a page of the rack\n"
           "                        at /; a batch is started and stopped there, or at once with FILE and\n"
           "                        PORTs; port 0 lets the system choose one (the address is printed)\n"
           "  --serve-token FILE    the token that starting and stopping need, read from FILE, instead of\n"
           "                        one made at start; required on an address other than loopback\n"
           "  --record-db URI       forward every run's line to the plant's record, a PostgreSQL\n"
           "                        database (postgresql://host/database?user=name); the password\n"
           "                        comes from ~/.pgpass or PGPASSWORD, never from the command line\n"
           "  --json                one JSON object per line for every event\n"
           "  --trace               write a frame trace of every run beside the run record\n"
           "  --help, --version\n"
           "\n"
           "Exit status: 0 every run complete; 1 a run incomplete or refused; 2 wrong usage;\n"
           "3 the update file refused; 4 no port could be opened at all.\n";
}

// The checks run in a fixed order: an error wins over --help, and --help wins over --version when
// both are given.
std::optional<int> AnswerAtOnce(const StationOptionsResult& parsed, const char* version, std::FILE* out,
                                std::FILE* err) {
    if (!parsed.Error.empty()) {
        // The error quotes what was given, which may hold any byte: one line, control bytes as text.
        std::string line;
        RunRecord::AppendOneLine(line, parsed.Error);
        std::fprintf(err, "pagewright-station: %s\n", line.c_str());
        return StationExit::Usage;
    }
    if (parsed.Options.Help) {
        std::fputs(StationUsage().c_str(), out);
        return 0;
    }
    if (parsed.Options.Version) {
        std::fprintf(out, "pagewright-station %s\n", version);
        return 0;
    }
    return std::nullopt;
}

// Stops at the first argument that is wrong and returns with Error set. Each setter writes Error
// itself before returning false. Repeating a valued option keeps the last value, and a port given
// twice is listed twice.
StationOptionsResult ParseStationOptions(const std::vector<std::string>& args) {
    StationOptionsResult result;
    StationOptions& o = result.Options;
    // Each entry points into result.Options, so a flag just sets its field; giving the same flag
    // twice changes nothing.
    const std::map<std::string, bool*> flags = {
        {"--watch", &o.Watch},
        {"--json", &o.Json},
        {"--trace", &o.Trace},
        {"--no-hardware-check", &o.HardwareCheckOff},
        {"--no-software-check", &o.SoftwareCheckOff},
        {"--window", &o.Window},
        {"--start", &o.Start},
        {"--help", &o.Help},
        {"--version", &o.Version},
    };
    using Setter = std::function<bool(const std::string& name, const std::string& value)>;
    // The setters capture `result` by reference and report a refused value through result.Error.
    const std::map<std::string, Setter> valued = {
        {"--file",
         [&](const std::string& name, const std::string& value) {
             if (value.empty()) {
                 result.Error = name + " needs a file name";
                 return false;
             }
             o.File = value;
             return true;
         }},
        {"--port-wait",
         [&](const std::string& name, const std::string& value) {
             return Seconds(name, value, o.PortWait, result.Error);
         }},
        {"--silence",
         [&](const std::string& name, const std::string& value) {
             return Seconds(name, value, o.Silence, result.Error);
         }},
        {"--serve",
         [&](const std::string&, const std::string& value) {
             return ParseServeAddress(value, o.ServeAddress, o.ServePort, result.Error);
         }},
        {"--serve-token",
         [&](const std::string& name, const std::string& value) {
             if (value.empty()) {
                 result.Error = name + " needs a file name";
                 return false;
             }
             o.ServeToken = value;
             return true;
         }},
        {"--record-db",
         [&](const std::string& name, const std::string& value) {
             const RecordDb::AddressCheck check = RecordDb::CheckAddress(value);
             if (!check.Valid) {
                 result.Error = name + ": " + check.Error;
                 return false;
             }
             o.RecordDb = value;
             return true;
         }},
    };

    bool onlyPorts = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        // An argument is a port if it does not start with '-', is empty, is a lone "-", or comes
        // after "--". So after "--", even "--json" is a port name.
        if (onlyPorts || name.empty() || name[0] != '-' || name == "-") {
            o.Ports.push_back(name);
            continue;
        }
        if (name == "--") {
            onlyPorts = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        // Splits "--name=value" only for arguments starting with "--": "--silence=45" gives
        // "--silence" and "45". "--file=" gives an empty value, which the --file setter refuses.
        // "-x=1" is not split and ends as an unknown option.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            inlineValue = true;
        }
        if (const auto flag = flags.find(name); flag != flags.end()) {
            // A flag given an inline value, as in "--json=1", is refused rather than ignored.
            if (inlineValue) {
                result.Error = name + " takes no value";
                return result;
            }
            *flag->second = true;
            continue;
        }
        const auto setter = valued.find(name);
        if (setter == valued.end()) {
            result.Error = "unknown option '" + name + "' (see --help)";
            return result;
        }
        // Without an inline value the next argument is taken whatever it looks like, so "--file
        // --json" sets File to "--json".
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                result.Error = name + " needs a value (see --help)";
                return result;
            }
            value = args[++i];
        }
        if (!setter->second(name, value)) {
            return result;
        }
    }
    // With --help or --version the cross-checks below are skipped, so "--help" alone is not
    // refused for a missing --file.
    if (o.Help || o.Version) {
        return result;
    }
    // ServePort stays -1 unless --serve parsed, and any accepted port (0 included) marks the
    // station as served.
    const bool served = o.ServePort >= 0;
    if (served) {
        // A served station is in station mode, as the interface starts its batches.
        o.Watch = true;
    }
    if (o.Start && !o.Window) {
        result.Error = "--start goes with --window (see --help)";
    } else if (!o.ServeToken.empty() && !served) {
        result.Error = "--serve-token goes with --serve (see --help)";
    } else if (served && !IsLoopbackAddress(o.ServeAddress) && o.ServeToken.empty()) {
        result.Error = "--serve " + o.ServeAddress + ": an address other than loopback needs --serve-token FILE";
    } else if (o.Window && !o.Start) {
        // The window asks for the file and the ports itself.
    } else if (served && o.File.empty() && o.Ports.empty()) {
        // The batch comes through the interface.
    } else if (o.File.empty()) {
        result.Error = "--file is required (see --help)";
    } else if (o.Ports.empty()) {
        result.Error = "no port given (see --help)";
    }
    // Patterns are checked only when nothing else is wrong, so Error always holds at most one
    // problem.
    if (result.Error.empty()) {
        result.Error = UnreadablePattern(o.Ports);
    }
    return result;
}

// Returns the reason for the first unreadable pattern in the order given; later patterns are not
// checked.
std::string UnreadablePattern(const std::vector<std::string>& ports) {
    for (const std::string& port : ports) {
        if (const std::string reason = NamePattern::Unreadable(port); !reason.empty()) {
            return "the pattern '" + port + "' cannot be read: " + reason;
        }
    }
    return {};
}
