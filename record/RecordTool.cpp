// The command line of pagewright-record: its options, its commands and what they print.
#include "record/RecordTool.h"

#include "record/LocalRecord.h"
#include "record/RecordExport.h"
#include "run/RecordReader.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

namespace RecordQuery {

namespace {

constexpr const char* kProgram = "pagewright-record";

constexpr const char* kUsage =
    "Usage: pagewright-record [--record FILE]... [--db URI] COMMAND [FILTERS] [OPTIONS]\n"
    "Asks the run record of pagewright and pagewright-station which runs were made, where, when, with\n"
    "which file and with what result.\n"
    "\n"
    "Commands:\n"
    "  list              one line per run: start, outcome (cause), slot or port, file, SHA-256, run id\n"
    "  summary           runs, complete, incomplete, instruments and first-pass yield per file, per\n"
    "                    machine, per slot and per day\n"
    "  export            every run for another program: --csv (the record's columns and the machine's),\n"
    "                    --json (one JSON object per line) or --junit (JUnit XML, a failure per run\n"
    "                    not complete)\n"
    "  sync              send the local record's runs the shared record (--db) does not have yet\n"
    "\n"
    "Filters (every one given must hold):\n"
    "  --since TIME      runs started at or after TIME: 2026-12-13, 2026-12-13T09:15, or with an\n"
    "                    offset, 2026-12-13T09:15:02+01:00\n"
    "  --until TIME      runs started before TIME; a day alone counts whole\n"
    "  --sha256 HEX      runs with the file of that SHA-256 (or a leading part of it)\n"
    "  --file NAME       runs with the file of that name, with or without its folder\n"
    "  --outcome WHICH   complete, incomplete or software-check-off\n"
    "  --machine NAME    runs of that machine\n"
    "  --slot NAME       runs on that slot of the station, or that port of the window\n"
    "  --station-run ID  runs of that batch of the station\n"
    "\n"
    "Options:\n"
    "  --record FILE     read FILE instead of this machine's record (again for more files)\n"
    "  --db URI          ask the shared PostgreSQL record at URI instead\n"
    "  --by WHAT         summary: only per file, machine, slot or day (again for more)\n"
    "  --json            list, summary: one JSON object per line\n"
    "  --help            show this and end\n"
    "  --version         show the version and end\n"
    "\n"
    "Exit status: 0 answered; 1 answered, but lines of the record held no run (told on standard\n"
    "error); 2 wrong usage; 3 the record cannot be read; 4 the shared record cannot be used.\n";

// Output stays Text when no format flag is given; for export that means CSV.
struct Options {
    std::string Command;
    std::vector<std::string> Records;
    std::string Db;
    Filter Which;
    std::vector<Grouping> By;
    enum class Format { Text, Csv, Json, JUnit } Output = Format::Text;
    bool Help = false;
    bool Version = false;
};

// True for an empty text, since all_of over nothing holds; Parse rejects an empty --sha256 on its
// own.
bool IsHex(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// The command line as Options; false with `error` for a wrong one.
bool Parse(const std::vector<std::string>& args, Options& options, std::string& error) {
    // These options take a value, either after '=' or as the next argument. The next argument is
    // taken whatever it looks like, so "--machine --json" sets the machine to "--json".
    const std::vector<std::string> withValue = {"--record", "--db",          "--since",   "--until",
                                                "--sha256", "--file",        "--outcome", "--machine",
                                                "--slot",   "--station-run", "--by"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        // Only an argument starting with "--" is split, at its first '=': "--file=a=b.fwu" gives
        // the value "a=b.fwu".
        if (name.rfind("--", 0) == 0) {
            if (const std::size_t equals = name.find('='); equals != std::string::npos) {
                value = name.substr(equals + 1);
                name.resize(equals);
            }
        }
        const bool takes = std::find(withValue.begin(), withValue.end(), name) != withValue.end();
        // A value can be given empty with "--name=". --record rejects that, and --sha256 and the
        // times fail their checks. An empty --db or text filter is kept, and then counts as not
        // given.
        if (takes && !value) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            value = args[++i];
        } else if (!takes && value) {
            error = name + " takes no value";
            return false;
        }
        // Output starts as Text, so the first format flag sets it; repeating the same flag is
        // accepted, but a second, different one is an error.
        const auto format = [&](Options::Format f) {
            if (options.Output != Options::Format::Text && options.Output != f) {
                error = "choose one of --csv, --json and --junit";
                return false;
            }
            options.Output = f;
            return true;
        };
        // Every argument is read before Help or Version is acted on, so an error anywhere on the
        // line fails even with --help.
        if (name == "--help" || name == "-h") {
            options.Help = true;
        } else if (name == "--version") {
            options.Version = true;
        } else if (name == "--record") {
            if (value->empty()) {
                error = "--record needs a file";
                return false;
            }
            options.Records.push_back(*value);
        } else if (name == "--db") {
            options.Db = *value;
        } else if (name == "--since" || name == "--until") {
            const bool end = name == "--until";
            // end tells TimeArgument to take a bare day as its end, the next midnight.
            const auto when = TimeArgument(*value, end);
            if (!when) {
                error = name + " \"" + *value +
                        "\" is no time (2026-12-13, 2026-12-13T09:15 or 2026-12-13T09:15:02+01:00)";
                return false;
            }
            (end ? options.Which.Until : options.Which.Since) = when;
        } else if (name == "--sha256") {
            // At most 64 hex digits, the length of a whole SHA-256 in hexadecimal; anything
            // shorter is matched as a leading part.
            if (value->empty() || value->size() > 64 || !IsHex(*value)) {
                error = "--sha256 \"" + *value +
                        "\" is not a SHA-256 or a leading part of one (hexadecimal digits)";
                return false;
            }
            options.Which.Sha256 = *value;
        } else if (name == "--file") {
            options.Which.FileName = *value;
        } else if (name == "--outcome") {
            const std::map<std::string, Filter::Outcomes> outcomes = {
                {"complete", Filter::Outcomes::Complete},
                {"incomplete", Filter::Outcomes::Incomplete},
                {"software-check-off", Filter::Outcomes::SoftwareCheckOff}};
            const auto found = outcomes.find(*value);
            if (found == outcomes.end()) {
                error = "--outcome \"" + *value + "\" is none of complete, incomplete, software-check-off";
                return false;
            }
            options.Which.Outcome = found->second;
        } else if (name == "--machine") {
            options.Which.Machine = *value;
        } else if (name == "--slot") {
            options.Which.Slot = *value;
        } else if (name == "--station-run") {
            options.Which.StationRun = *value;
        } else if (name == "--by") {
            const auto found = std::find_if(std::begin(kGroupings), std::end(kGroupings),
                                            [&](Grouping g) { return *value == GroupingName(g); });
            if (found == std::end(kGroupings)) {
                error = "--by \"" + *value + "\" is none of file, machine, slot, day";
                return false;
            }
            // A grouping given twice is kept once, in the place of its first mention, which is the
            // order its table is printed in.
            if (std::find(options.By.begin(), options.By.end(), *found) == options.By.end()) {
                options.By.push_back(*found);
            }
        } else if (name == "--csv") {
            if (!format(Options::Format::Csv)) {
                return false;
            }
        } else if (name == "--json") {
            if (!format(Options::Format::Json)) {
                return false;
            }
        } else if (name == "--junit") {
            if (!format(Options::Format::JUnit)) {
                return false;
            }
        } else if (name.rfind("-", 0) == 0 && name.size() > 1) {
            error = "unknown option " + name;
            return false;
        } else if (options.Command.empty()) {
            options.Command = name;
        } else {
            error = "one command only (\"" + options.Command + "\", then \"" + name + "\")";
            return false;
        }
    }
    // Help and version answer before the command checks, so "--help" works with no command.
    if (options.Help || options.Version) {
        return true;
    }
    if (options.Command.empty()) {
        error = "no command (list, summary, export or sync)";
        return false;
    }
    const std::vector<std::string> commands = {"list", "summary", "export", "sync"};
    if (std::find(commands.begin(), commands.end(), options.Command) == commands.end()) {
        error = "unknown command \"" + options.Command + "\" (list, summary, export or sync)";
        return false;
    }
    // Formats by command: list and summary take text or --json, export takes any of them, and sync
    // takes none.
    const bool csvOrJunit =
        options.Output == Options::Format::Csv || options.Output == Options::Format::JUnit;
    if ((options.Command == "list" || options.Command == "summary") && csvOrJunit) {
        error = options.Command + " writes plain lines or --json; --csv and --junit are for export";
        return false;
    }
    if (!options.By.empty() && options.Command != "summary") {
        error = "--by is for summary";
        return false;
    }
    if (options.Command == "sync" && options.Output != Options::Format::Text) {
        error = "sync takes no output format";
        return false;
    }
    return true;
}

// A text of the record on one line of the terminal.
std::string Shown(const std::string& text) {
    std::string line;
    // AppendOneLine gives the record's one-line form of a text; an empty result is shown as "-",
    // so every column of a list line holds a mark.
    RunRecord::AppendOneLine(line, text);
    return line.empty() ? "-" : line;
}

std::string ListLine(const Entry& entry) {
    const RunRecord::Row& row = entry.Row;
    std::string line = RunRecord::LocalTimeText(row.Start) + "  " + RunRecord::OutcomeName(row.Outcome);
    // The cause is added in parentheses only when the row has causes.
    if (!row.Causes.empty()) {
        line += " (" + RunRecord::CauseText(row) + ")";
    }
    // Only the first 12 hex digits of the hash are shown; a shorter hash is shown whole, and an
    // empty one as "-".
    line += "  " + Shown(PlaceOf(row)) + "  " + Shown(FileNameOf(row)) + "  " +
            Shown(row.FileSha256.substr(0, 12)) + "  " + Shown(row.RunId);
    return line;
}

std::string Percent(const Group& group) {
    const auto yield = group.FirstPassYield();
    if (!yield) {
        return "-";
    }
    char text[16];
    // One decimal: a yield of 0.756 prints "75.6%".
    std::snprintf(text, sizeof text, "%.1f%%", *yield * 100.0);
    return text;
}

// The number of characters of a UTF-8 text, for columns.
std::size_t Width(const std::string& text) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", two bytes, counts
    // as one.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void PrintSummary(Grouping by, const std::vector<Group>& groups, bool json, std::ostream& out) {
    if (json) {
        for (const Group& g : groups) {
            const auto yield = g.FirstPassYield();
            // The ratio starts as the JSON literal null and gets four decimals when there is a
            // yield: 2 of 3 gives 0.6667.
            char ratio[32] = "null";
            if (yield) {
                std::snprintf(ratio, sizeof ratio, "%.4f", *yield);
            }
            out << "{\"by\":" << JsonString(GroupingName(by)) << ",\"key\":" << JsonString(g.Key)
                << ",\"label\":" << JsonString(g.Label) << ",\"runs\":" << g.Runs
                << ",\"complete\":" << g.Complete << ",\"incomplete\":" << g.Incomplete
                << ",\"instruments\":" << g.Instruments << ",\"first_pass\":" << g.FirstPass
                << ",\"first_pass_yield\":" << ratio << ",\"complete_at_last\":" << g.CompleteAtLast << "}\n";
        }
        return;
    }
    std::vector<std::string> labels;
    // The first column is as wide as the longest of the grouping's name and the shown labels.
    std::size_t width = Width(GroupingName(by));
    for (const Group& g : groups) {
        std::string label = Shown(g.Label);
        // A file label gets the first 12 digits of its key in parentheses, so two files of one
        // name but different content can be told apart.
        if (by == Grouping::File && !g.Key.empty()) {
            label += " (" + g.Key.substr(0, 12) + ")";
        }
        width = std::max(width, Width(label));
        labels.push_back(label);
    }
    const auto cell = [](std::ostream& o, const std::string& text, std::size_t w) {
        // Pads to w in characters as Width counts them; a text as wide as w or wider gets no
        // padding.
        o << text << std::string(w > Width(text) ? w - Width(text) : 0, ' ');
    };
    cell(out, GroupingName(by), width);
    // The header's columns match the widths of the numbers below: "    runs" is two spaces plus
    // six, "  complete" two plus eight, and so on to the yield and last columns of sixteen.
    out << "    runs  complete  incomplete  instruments  first pass  first-pass yield  complete at last\n";
    char numbers[160];
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const Group& g = groups[i];
        cell(out, labels[i], width);
        // Each line of numbers carries its own newline; the yield is the already formatted Percent
        // text, right-aligned like the counts.
        std::snprintf(numbers, sizeof numbers, "  %6zu  %8zu  %10zu  %11zu  %10zu  %16s  %16zu\n", g.Runs,
                      g.Complete, g.Incomplete, g.Instruments, g.FirstPass, Percent(g).c_str(),
                      g.CompleteAtLast);
        out << numbers;
    }
}

} // namespace

std::optional<std::chrono::system_clock::time_point> TimeArgument(const std::string& text, bool end) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int used = 0;
    // The date must take exactly 10 characters: %n records how far sscanf read, so "2026-1-13" (9
    // characters) fails even though three numbers were read.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) != 3 || used != 10) {
        return std::nullopt;
    }
    std::string rest = text.substr(10);
    const bool dayOnly = rest.empty();
    if (!dayOnly) {
        int length = 0;
        // The time must be "THH:MM" in exactly six characters, so "T9:15" is rejected.
        if (std::sscanf(rest.c_str(), "T%2d:%2d%n", &hour, &minute, &length) != 2 || length != 6) {
            return std::nullopt;
        }
        rest = rest.substr(6);
        // Seconds are optional and are taken only when a ':' follows the minutes.
        if (rest.size() >= 3 && rest[0] == ':') {
            if (std::sscanf(rest.c_str(), ":%2d%n", &second, &length) != 1 || length != 3) {
                return std::nullopt;
            }
            rest = rest.substr(3);
        }
    }
    // date.ok() below rejects days that do not exist, such as 2026-02-30.
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // The years the system clock holds.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59 || year < 1970 || year > 2261) {
        return std::nullopt;
    }
    using namespace std::chrono;
    // A bare day given as the end becomes the following midnight, so --until 2026-12-13 takes
    // every run of the 13th.
    const auto clock =
        hours(hour) + minutes(minute) + seconds(second) + (dayOnly && end ? hours(24) : hours(0));
    // A "Z" or a six-character "+HH:MM" or "-HH:MM" ending makes the time absolute. Anything else
    // left over is an error, unless nothing is left.
    if (rest == "Z" || rest.size() == 6) {
        int zoneHours = 0, zoneMinutes = 0, length = 0;
        if (rest != "Z" &&
            (std::sscanf(rest.c_str() + 1, "%2d:%2d%n", &zoneHours, &zoneMinutes, &length) != 2 ||
             length != 5 || (rest[0] != '+' && rest[0] != '-') || zoneHours > 23 || zoneMinutes > 59)) {
            return std::nullopt;
        }
        // The offset is subtracted: 09:15:02+01:00 is 08:15:02 UTC. For "Z", rest[0] is not '-',
        // and both parts stay 0, so the offset is zero.
        const auto offset = (hours(zoneHours) + minutes(zoneMinutes)) * (rest[0] == '-' ? -1 : 1);
        return system_clock::time_point(sys_days(date) + clock - offset);
    }
    if (!rest.empty()) {
        return std::nullopt;
    }
    // A local time, as the machine that asks keeps it.
    std::tm local{};
    // Without an offset the fields are local time; a tm_isdst of -1 lets mktime decide whether
    // daylight saving applies.
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    // mktime returns -1 for a time it cannot represent, which is taken here as no time.
    if (seconds == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    // A bare-day end adds 24 hours to local midnight here too.
    return system_clock::from_time_t(seconds) + (dayOnly && end ? hours(24) : hours(0));
}

int RunTool(const std::vector<std::string>& args, const ToolContext& context, std::ostream& out,
            std::ostream& err) {
    Options options;
    std::string error;
    // A wrong command line is told on err with a pointer to --help, and ends with the usage exit
    // status.
    if (!Parse(args, options, error)) {
        err << kProgram << ": " << Shown(error) << "\nTry '" << kProgram << " --help'.\n";
        return RecordExit::Usage;
    }
    // Help wins over version when both are given.
    if (options.Help) {
        out << kUsage;
        return RecordExit::Ok;
    }
    if (options.Version) {
        out << kProgram << " " << context.ProgramVersion << "\n";
        return RecordExit::Ok;
    }
    // Checked after help and version, so those still answer when both --record and --db are given.
    if (!options.Db.empty() && !options.Records.empty()) {
        err << kProgram << ": --record and --db name two records; ask one at a time\n";
        return RecordExit::Usage;
    }
    if (options.Command == "sync") {
        if (!context.Sync) {
            err << kProgram << ": sync: not built with the database\n";
            return RecordExit::DatabaseUnusable;
        }
        // sync gets the first --record file, or this machine's record when none is named; further
        // --record files are not passed on.
        return context.Sync(options.Db,
                            options.Records.empty() ? context.RecordFile : options.Records.front(), out, err);
    }

    // source owns the record either way. local keeps a plain pointer to the LocalRecord so its
    // problems can be read after the answer, and stays null for a database source.
    std::unique_ptr<RecordSource> source;
    LocalRecord* local = nullptr;
    if (!options.Db.empty()) {
        if (!context.OpenDatabase) {
            err << kProgram << ": --db: not built with the database\n";
            return RecordExit::DatabaseUnusable;
        }
        source = context.OpenDatabase(options.Db, error);
        if (!source) {
            err << kProgram << ": " << Shown(error) << "\n";
            return RecordExit::DatabaseUnusable;
        }
    } else {
        // Without --record, this machine's own record file is read.
        std::vector<std::string> files = options.Records;
        if (files.empty()) {
            if (context.RecordFile.empty()) {
                err << kProgram
                    << ": no run record: no state folder (neither XDG_STATE_HOME nor HOME is set); "
                    << "name one with --record\n";
                return RecordExit::RecordUnreadable;
            }
            files.push_back(context.RecordFile);
        }
        auto file = std::make_unique<LocalRecord>(std::move(files), context.Machine);
        local = file.get();
        source = std::move(file);
    }

    bool read = true;
    if (options.Command == "summary") {
        // Without --by, every grouping is summarized in the order of kGroupings: file, machine,
        // slot, day.
        const std::vector<Grouping> by =
            options.By.empty() ? std::vector<Grouping>(std::begin(kGroupings), std::end(kGroupings))
                               : options.By;
        std::vector<std::vector<Group>> groups;
        read = source->Summarize(options.Which, by, groups, error);
        // After a failed read nothing is printed, even though groups were built from the runs read
        // before the failure.
        if (read) {
            for (std::size_t i = 0; i < by.size(); ++i) {
                // Text tables are separated by one blank line; JSON objects follow each other
                // directly.
                if (i > 0 && options.Output == Options::Format::Text) {
                    out << "\n";
                }
                PrintSummary(by[i], groups[i], options.Output == Options::Format::Json, out);
            }
        }
    } else if (options.Command == "export" && options.Output == Options::Format::JUnit) {
        // Read twice, counting first, so that no run is held: the document opens with the counts. Runs
        // added to the record between the readings are left for the next export.
        JUnitTotals totals;
        // The first reading only counts: tests, failures, total time and the first run's start.
        read = source->List(
            options.Which, [&](const Entry& entry) { totals.Add(entry); }, error);
        std::size_t written = 0;
        if (read) {
            out << JUnitHead(totals);
            read = source->List(
                options.Which,
                [&](const Entry& entry) {
                    // Runs beyond the counted number, such as runs added between the two readings,
                    // are left out, so the cases match the counts in the head.
                    if (written < totals.Tests) {
                        out << JUnitCase(entry);
                        ++written;
                    }
                },
                error);
            // The tail is written even when the second reading fails, so the document written so
            // far is closed.
            out << JUnitTail();
        }
        // Fewer runs in the second reading than in the first is reported as a read failure with
        // the number missing; the head's counts then overstate the cases written.
        if (read && written < totals.Tests) {
            read = false;
            error = "the record changed while it was read: " + std::to_string(totals.Tests - written) +
                    " runs of it are gone; export again";
        }
    } else {
        // export without a format flag writes CSV with its header line; list writes ListLine lines
        // unless --json is given.
        const bool csv = options.Command == "export" && options.Output != Options::Format::Json;
        if (csv) {
            out << CsvHeader() << "\n";
        }
        const bool json = options.Output == Options::Format::Json;
        read = source->List(
            options.Which,
            [&](const Entry& entry) {
                out << (csv ? CsvLine(entry) : json ? JsonLine(entry) : ListLine(entry)) << "\n";
            },
            error);
    }
    // Standard output is flushed before anything goes to err, so the answer is written out before
    // the messages that follow it.
    out.flush();
    // A read failure is reported in place of any lines passed over, and ends with the status for
    // an unreadable record.
    if (!read) {
        err << kProgram << ": " << Shown(error) << "\n";
        return RecordExit::RecordUnreadable;
    }
    // Only a local record has problems; each is printed as path:line: reason. The answer already
    // printed stands, but the exit status tells that lines were passed over.
    if (local != nullptr && !local->Problems().empty()) {
        for (const LocalRecord::Problem& problem : local->Problems()) {
            err << kProgram << ": " << Shown(problem.Path) << ":" << problem.Line.Number << ": "
                << Shown(problem.Line.Reason) << " (passed over)\n";
        }
        return RecordExit::LinesPassedOver;
    }
    return RecordExit::Ok;
}

} // namespace RecordQuery
