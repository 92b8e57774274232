// The run record's line and its CSV text.
#include "run/RunRecord.h"

#include "common/Utf8.h"
#include "package/UpdateFile.h"
#include "platform/RecordFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

namespace RunRecord {

namespace {

// The column names in Line's order: Header joins them, the reader splits Header() to name and
// compare columns, and Line's static_assert ties its field count to this array.
const char* const kColumns[] = {
    "start",
    "duration_s",
    "program_version",
    "file",
    "file_size",
    "file_sha256",
    "page_count",
    "record_size",
    "port",
    "port_description",
    "port_serial_number",
    "hardware_version",
    "software_version",
    "hardware_check",
    "software_check",
    "pages_served",
    "repeated_requests",
    "last_page_done",
    "outcome",
    "cause",
    "trace_file",
    "slot",
    "station_run",
    "run_id",
};

// Writes whether the check is on, the inverse of Row's flag; CheckOffOf reads it back.
std::string OnOff(bool checkOff) {
    return checkOff ? "off" : "on";
}

} // namespace

std::string NewRunId() {
    // The system's random source, never a seed of the time: runs started at the same moment on two
    // machines must not share an identifier.
    std::random_device random;
    std::uint8_t bytes[16];
    // Each 32-bit draw fills four bytes, lowest first, so four draws cover all 16.
    for (std::size_t at = 0; at < sizeof bytes; at += 4) {
        const std::uint32_t word = random();
        for (std::size_t i = 0; i < 4; ++i) {
            bytes[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
        }
    }
    // These two lines give the bytes the UUID version 4 form.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4: random
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // the standard's variant
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give 36 characters in groups of 8, 4, 4, 4 and 12
        // lower-case digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

// The names hold no comma or quote, so they are joined without CsvField.
std::string Header() {
    std::string text;
    for (const char* column : kColumns) {
        if (!text.empty()) {
            text += ',';
        }
        text += column;
    }
    return text;
}

namespace {

bool UpperHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// A backslash that a reader would take for the start of an escape (\x and two digits): it is escaped
// itself, so that the text reads back as it was.
bool LooksLikeEscape(std::string_view text) {
    // Only upper-case digits count, as in the reader's HexValue, so "\x0a" is written unchanged
    // because it reads back unchanged.
    return text.size() >= 4 && text[0] == '\\' && text[1] == 'x' && UpperHexDigit(text[2]) &&
           UpperHexDigit(text[3]);
}

// A text that a spreadsheet would take for a formula, after the single quotes it may begin with.
bool LooksLikeFormula(std::string_view text) {
    // Leading single quotes are skipped, so "''=SUM" counts; a text of quotes alone does not.
    const std::size_t at = text.find_first_not_of('\'');
    return at != std::string_view::npos &&
           std::string_view("=+-@\t\r").find(text[at]) != std::string_view::npos;
}

} // namespace

// Printable ASCII is kept, except a backslash that would read as an escape; whole UTF-8 sequences
// are kept; every other byte becomes \xNN. Examples: a tab gives "\x09", a lone 0xFF gives "\xFF",
// "\x41" gives "\x5Cx41".
void AppendOneLine(std::string& out, std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte < 0x7F && !(byte == '\\' && LooksLikeEscape(text.substr(at)))) {
            out += text[at++];
            continue;
        }
        // A name is bytes, and need not be UTF-8: a byte that is no part of a character is kept as its
        // value, as a control character is, so that the line stays text and the name can be told.
        char32_t code = 0;
        // A nonzero length from Utf8Sequence is taken as a whole character of that many bytes; an
        // ASCII byte reaching here is a control byte and is escaped.
        if (const std::size_t length = byte > 0x7F ? Utf8Sequence(text.substr(at), code) : 0; length > 0) {
            out.append(text.substr(at, length));
            at += length;
            continue;
        }
        char escaped[5];
        // Five bytes hold the backslash, the x, two digits and the terminator.
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        out += escaped;
        ++at;
    }
}

// Escaping comes first, so no field holds a line break; quotes are added only for a comma or
// double quote, with inner quotes doubled: a"b becomes "a""b".
std::string CsvField(std::string_view text) {
    std::string out;
    AppendOneLine(out, text);
    if (out.find_first_of(",\"") == std::string::npos) {
        return out;
    }
    std::string quoted = "\"";
    for (const char c : out) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + '"';
}

std::string OutsideText(std::string_view text) {
    // A quote is added even when the text already starts with quotes, so InsideText, which removes
    // one, gives it back: '=x is written ''=x and read as '=x.
    if (LooksLikeFormula(text)) {
        return '\'' + std::string(text);
    }
    return std::string(text);
}

std::string InsideText(std::string_view field) {
    // One quote is removed only when the field still looks like a formula, so 'abc, which
    // OutsideText would not have changed, reads back as it stands.
    if (!field.empty() && field.front() == '\'' && LooksLikeFormula(field)) {
        field.remove_prefix(1);
    }
    return std::string(field);
}

namespace {

// The broken-down time `t`, read as a UTC time, in seconds since 1970: set against the time it was made
// from, the local offset from UTC then, on any system.
long long UtcSecondsOf(const std::tm& t) {
    const std::chrono::year_month_day date{std::chrono::year(t.tm_year + 1900),
                                           std::chrono::month(static_cast<unsigned>(t.tm_mon + 1)),
                                           std::chrono::day(static_cast<unsigned>(t.tm_mday))};
    const long long days = std::chrono::sys_days(date).time_since_epoch().count();
    // Example: one o'clock on the day after the epoch gives 86400 + 3600 = 90000.
    return days * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

} // namespace

std::string LocalTimeText(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const std::optional<std::tm> known = RecordFiles::LocalTime(when);
    // Without a local time the field is empty, which TimeOf refuses when it is read back.
    if (!known) {
        return {};
    }
    const std::tm& local = *known;
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // The wall clock read as UTC, less the true seconds, is the offset: a zone one hour ahead
    // gives 3600 and "+01:00".
    const long offset = static_cast<long>(UtcSecondsOf(local) - static_cast<long long>(seconds));
    // Any seconds in the offset are dropped: -5400 gives 90 minutes and "-01:30".
    const long minutes = std::labs(offset) / 60;
    char zone[40];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::string(text) + zone;
}

const char* OutcomeName(UpdateRules::Outcome outcome) {
    switch (outcome) {
    case UpdateRules::Outcome::Complete:
        return "complete";
    case UpdateRules::Outcome::CompleteSoftwareOff:
        return "complete, software check off";
    case UpdateRules::Outcome::Incomplete:
        // Incomplete falls out of the switch, so it and any other value read "incomplete".
        break;
    }
    return "incomplete";
}

// These names are what CausesOf matches when reading, so changing one makes older lines
// unreadable.
std::string CauseName(Cause cause, std::uint16_t page) {
    switch (cause) {
    case Cause::Stop:
        return "Stop";
    case Cause::HardwareRefused:
        return "hardware check refused";
    case Cause::HardwareSwitchedOff:
        return "hardware check switched off";
    case Cause::SoftwareRefused:
        return "software check refused";
    case Cause::SoftwareSwitchedOff:
        return "software check switched off";
    case Cause::IncorrectPage:
        return "incorrect page number " + std::to_string(page);
    case Cause::Defective:
        return "defect report";
    case Cause::PortLost:
        return "port lost";
    case Cause::WindowClosed:
        return "window closed";
    case Cause::Stopped:
        return "stopped";
    case Cause::Silent:
        return "instrument silent";
    }
    return {};
}

std::string CauseText(const Row& row) {
    std::string text;
    // Joined by "; " in the row's order, the only separator CausesOf splits on.
    for (const Cause cause : row.Causes) {
        if (!text.empty()) {
            text += "; ";
        }
        text += CauseName(cause, row.IncorrectPageNumber);
    }
    return text;
}

std::string HardwareText(const InstrumentVersions& versions) {
    if (versions.HwMajor == UpdateRules::LoadingModeHwMajor) {
        return "loading mode";
    }
    return HardwareLine(versions.HwMajor, versions.HwMinor, versions.HwRevision);
}

std::string SoftwareText(const InstrumentVersions& versions) {
    return SoftwareLine(versions.SwVersion);
}

std::string Line(const Row& row) {
    // Without a file path the four file columns are written empty, as the reader requires.
    const bool file = !row.FilePath.empty();
    const auto number = [](auto value) { return std::to_string(value); };
    char duration[32];
    // Milliseconds as seconds with three decimals: 12345 gives "12.345".
    std::snprintf(duration, sizeof duration, "%.3f", static_cast<double>(row.Duration.count()) / 1000.0);
    const std::string cause = CauseText(row);
    const std::string fields[] = {
        LocalTimeText(row.Start),
        duration,
        row.ProgramVersion,
        OutsideText(row.FilePath),
        file ? number(row.FileSize) : "",
        file ? row.FileSha256 : "",
        file ? number(row.PageCount) : "",
        file ? number(row.PageRecordSize) : "",
        OutsideText(row.Port),
        OutsideText(row.PortDescription),
        OutsideText(row.PortSerialNumber),
        row.Instrument ? HardwareText(*row.Instrument) : "",
        row.Instrument ? SoftwareText(*row.Instrument) : "",
        OnOff(row.HardwareCheckOff),
        OnOff(row.SoftwareCheckOff),
        number(row.PagesServed),
        number(row.RepeatedRequests),
        row.LastPageDone ? number(*row.LastPageDone) : "",
        OutcomeName(row.Outcome),
        cause,
        OutsideText(row.TraceFile),
        OutsideText(row.Slot),
        row.StationRun,
        row.RunId,
    };
    static_assert(std::size(fields) == std::size(kColumns));
    std::string line;
    for (const std::string& field : fields) {
        // Comparing addresses puts a comma before every field but the first.
        if (&field != &fields[0]) {
            line += ',';
        }
        line += CsvField(field);
    }
    return line;
}

// Resets all of the per-run state, so nothing from the last run's pages or flags carries over.
void Tally::Begin(Row row, std::chrono::steady_clock::time_point now) {
    Current = std::move(row);
    Started = now;
    Running = true;
    PortLost = false;
    Requested.reset();
    Served.reset();
}

void Tally::PageRequest(const DeviceFrame& frame) {
    if (!Running) {
        return;
    }
    // Only the first page request fills the versions; later ones leave them.
    if (!Current.Instrument) {
        Current.Instrument =
            InstrumentVersions{frame.HwMajor(), frame.HwMinor(), frame.HwRevision(), frame.SwVersion()};
    }
    const std::uint16_t page = frame.PageNumber();
    // A request for a page already asked for counts as a repeat: pages 3, 3, 3 give two.
    if (Requested.test(page)) {
        ++Current.RepeatedRequests;
    }
    Requested.set(page);
}

void Tally::PageServed(std::uint16_t page) {
    // Each page counts once, and a page beyond the bitset's size is ignored.
    if (Running && page < Served.size() && !Served.test(page)) {
        Served.set(page);
        ++Current.PagesServed;
    }
}

void Tally::Progress(std::uint16_t page) {
    if (Running) {
        Current.LastPageDone = page;
    }
}

void Tally::Note(Cause cause, std::uint16_t page) {
    // A cause is noted only once, so for IncorrectPage the page of the first such report is kept.
    if (!Running || std::find(Current.Causes.begin(), Current.Causes.end(), cause) != Current.Causes.end()) {
        return;
    }
    Current.Causes.push_back(cause);
    if (cause == Cause::IncorrectPage) {
        Current.IncorrectPageNumber = page;
    }
}

Row Tally::End(UpdateRules::Outcome outcome, std::chrono::steady_clock::time_point now) {
    Running = false;
    Row row = std::move(Current);
    Current = Row();
    row.Duration = std::chrono::duration_cast<std::chrono::milliseconds>(now - Started);
    row.Outcome = outcome;
    // A complete outcome keeps no causes.
    if (outcome != UpdateRules::Outcome::Incomplete) {
        row.Causes.clear();
        return row;
    }
    // For an incomplete run the PortLost flag is put first unless already noted, and a run with no
    // cause at all gets Stop, so an incomplete row always has at least one cause.
    if (PortLost && std::find(row.Causes.begin(), row.Causes.end(), Cause::PortLost) == row.Causes.end()) {
        row.Causes.insert(row.Causes.begin(), Cause::PortLost);
    }
    if (row.Causes.empty()) {
        row.Causes.push_back(Cause::Stop);
    }
    return row;
}

} // namespace RunRecord
