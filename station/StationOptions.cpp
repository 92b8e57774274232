// The station's command line.
#include "station/StationOptions.h"

#include "platform/NamePattern.h"
#include "platform/PathPattern.h"
#include "run/RunRecord.h"
#include "station/Station.h"

#include <charconv>
#include <functional>
#include <map>

namespace {

constexpr long kMaxSeconds = 24L * 3600;

bool Seconds(const std::string& name, const std::string& text, std::chrono::seconds& into,
             std::string& error) {
    long value = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (status != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxSeconds) {
        error = name + ": '" + text + "' is not a number of seconds from 1 to " + std::to_string(kMaxSeconds);
        return false;
    }
    into = std::chrono::seconds(value);
    return true;
}

} // namespace

std::string StationUsage() {
    return std::string("Usage: pagewright-station --file FILE [options] PORT...\n"
                       "       pagewright-station --window [--start] [--file FILE] [options] [PORT...]\n"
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
           "  --json                one JSON object per line for every event\n"
           "  --trace               write a frame trace of every run beside the run record\n"
           "  --help, --version\n"
           "\n"
           "Exit status: 0 every run complete; 1 a run incomplete or refused; 2 wrong usage;\n"
           "3 the update file refused; 4 no port could be opened at all.\n";
}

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

StationOptionsResult ParseStationOptions(const std::vector<std::string>& args) {
    StationOptionsResult result;
    StationOptions& o = result.Options;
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
    };

    bool onlyPorts = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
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
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            inlineValue = true;
        }
        if (const auto flag = flags.find(name); flag != flags.end()) {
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
    if (o.Help || o.Version) {
        return result;
    }
    if (o.Start && !o.Window) {
        result.Error = "--start goes with --window (see --help)";
    } else if (o.Window && !o.Start) {
        // The window asks for the file and the ports itself.
    } else if (o.File.empty()) {
        result.Error = "--file is required (see --help)";
    } else if (o.Ports.empty()) {
        result.Error = "no port given (see --help)";
    }
    if (result.Error.empty()) {
        result.Error = UnreadablePattern(o.Ports);
    }
    return result;
}

std::string UnreadablePattern(const std::vector<std::string>& ports) {
    for (const std::string& port : ports) {
        if (const std::string reason = NamePattern::Unreadable(port); !reason.empty()) {
            return "the pattern '" + port + "' cannot be read: " + reason;
        }
    }
    return {};
}
