// The run record's line, its CSV text, its place in the state folder and its one-write append.
#include "run/RunRecord.h"

#include "common/FileErrorText.h"
#include "common/Utf8.h"
#include "package/UpdateFile.h"
#include "platform/FileDescriptor.h"
#include "platform/OwnFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <system_error>
#include <thread>

#include <sys/stat.h>

namespace RunRecord {

namespace {

constexpr const char* kFileName = "runs.csv";
// How long a run's end waits for another program's hold on the record: 20 x 10 ms.
constexpr int kLockAttempts = 20;
constexpr std::chrono::milliseconds kLockPause{10};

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

std::string OnOff(bool checkOff) {
    return checkOff ? "off" : "on";
}

std::string SystemError(int code) {
    return std::generic_category().message(code);
}

} // namespace

std::string NewRunId() {
    // The system's random source, never a seed of the time: runs started at the same moment on two
    // machines must not share an identifier.
    std::random_device random;
    std::uint8_t bytes[16];
    for (std::size_t at = 0; at < sizeof bytes; at += 4) {
        const std::uint32_t word = random();
        for (std::size_t i = 0; i < 4; ++i) {
            bytes[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
        }
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4: random
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // the standard's variant
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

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
    return text.size() >= 4 && text[0] == '\\' && text[1] == 'x' && UpperHexDigit(text[2]) &&
           UpperHexDigit(text[3]);
}

// A text that a spreadsheet would take for a formula, after the single quotes it may begin with.
bool LooksLikeFormula(std::string_view text) {
    const std::size_t at = text.find_first_not_of('\'');
    return at != std::string_view::npos && std::string_view("=+-@\t\r").find(text[at]) != std::string_view::npos;
}

} // namespace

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
        if (const std::size_t length = byte > 0x7F ? Utf8Sequence(text.substr(at), code) : 0; length > 0) {
            out.append(text.substr(at, length));
            at += length;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        out += escaped;
        ++at;
    }
}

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
    if (LooksLikeFormula(text)) {
        return '\'' + std::string(text);
    }
    return std::string(text);
}

std::string InsideText(std::string_view field) {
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
    return days * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

} // namespace

std::string LocalTimeText(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) {
        return {};
    }
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = static_cast<long>(UtcSecondsOf(local) - static_cast<long long>(seconds));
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
        break;
    }
    return "incomplete";
}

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
    const bool file = !row.FilePath.empty();
    const auto number = [](auto value) { return std::to_string(value); };
    char duration[32];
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
        if (&field != &fields[0]) {
            line += ',';
        }
        line += CsvField(field);
    }
    return line;
}

std::string Folder(const char* StateHome, const char* Home) {
    // A relative XDG_STATE_HOME is to be ignored.
    if (StateHome != nullptr && StateHome[0] == '/') {
        return std::string(StateHome) + "/pagewright";
    }
    if (Home != nullptr && Home[0] != '\0') {
        return std::string(Home) + "/.local/state/pagewright";
    }
    return {};
}

std::string FilePath(const std::string& folder) {
    return folder.empty() ? std::string() : folder + "/" + kFileName;
}

bool EnsureFolder(const std::string& folder, std::string& error) {
    // Made through no link of another user: one planted in a shared folder would send the record and the
    // traces wherever its owner likes.
    return folder.empty() || OwnFiles::MakeFolder(folder, error);
}

namespace {

// Waits briefly for the record's lock: two programs ending runs at once must not both write the header. A
// lock that someone keeps is waited for only briefly, and one the file system refuses not at all: the line
// is then written without it rather than holding the front end up or losing the run's line.
void LockBriefly(const FileDescriptor& fd) {
    for (int attempt = 0; !OwnFiles::TryLock(fd) && attempt < kLockAttempts; ++attempt) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            break;
        }
        std::this_thread::sleep_for(kLockPause);
    }
}

// The first line of the record open as `fd` (at most a header's worth of it), without its line break,
// read through the descriptor that holds the record's lock; empty when it cannot be read.
std::string FirstLine(const FileDescriptor& fd) {
    std::string text(4096, '\0');
    const long got = OwnFiles::ReadStart(fd, text.data(), text.size());
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    const std::size_t end = text.find('\n');
    text.resize(end == std::string::npos ? text.size() : end);
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    return text;
}

// A header written by an earlier version: the same columns in the same order, fewer of them.
bool OlderHeader(const std::string& line) {
    const std::string header = Header();
    return line.size() < header.size() && header.compare(0, line.size() + 1, line + ",") == 0;
}

} // namespace

std::string OlderFileName(std::chrono::system_clock::time_point when, int attempt) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    char stamp[32] = "unknown";
    if (::localtime_r(&seconds, &local) != nullptr) {
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &local);
    }
    std::string name = "runs-older-";
    name += stamp;
    if (attempt > 1) {
        name += '-';
        name += std::to_string(attempt);
    }
    name += ".csv";
    return name;
}

bool Append(const std::string& path, const std::string& line, std::string& error) {
    const auto fail = [&](const std::string& reason) {
        error = FileErrorText("Cannot write the run record", path, reason);
        return false;
    };
    if (path.empty()) {
        return fail(kNoStateFolder);
    }
    const std::string folder = OwnFiles::FolderOf(path);
    if (std::string reason; !EnsureFolder(folder, reason)) {
        return fail(reason);
    }
    // Only a regular file is appended to; a device, FIFO or folder in the record's place is never opened.
    FileDescriptor fd;
    std::string made; // the record's name when this call made the file
    // Twice at most: the file found may be an earlier version's, moved aside for a new one.
    for (int pass = 0; pass < 2; ++pass) {
        std::string refusal;
        fd = OwnFiles::OpenForAppend(path, refusal, &made);
        if (!fd) {
            return fail(refusal);
        }
        LockBriefly(fd);
        if (!OwnFiles::SameFile(fd, path)) {
            continue; // another program moved it aside while this one waited for the lock
        }
        if (!OlderHeader(FirstLine(fd))) {
            break;
        }
        // An earlier version's record keeps its lines as they are, under their own header.
        const auto now = std::chrono::system_clock::now();
        int attempt = 1;
        bool moved = false;
        while (!(moved = OwnFiles::MoveAside(path, folder + "/" + OlderFileName(now, attempt))) &&
               errno == EEXIST && attempt < 100) {
            ++attempt;
        }
        if (!moved) {
            return fail("an earlier version's record cannot be moved aside: " + SystemError(errno));
        }
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        return fail(SystemError(errno));
    }
    const std::string text = (info.st_size == 0 ? Header() + "\n" : std::string()) + line + "\n";
    // A cut line would join the next run's line: a line that does not fit is taken back whole.
    if (std::string reason; !OwnFiles::AppendWhole(fd, text, info.st_size, made, reason)) {
        return fail(reason);
    }
    return true;
}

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
    if (!Current.Instrument) {
        Current.Instrument =
            InstrumentVersions{frame.HwMajor(), frame.HwMinor(), frame.HwRevision(), frame.SwVersion()};
    }
    const std::uint16_t page = frame.PageNumber();
    if (Requested.test(page)) {
        ++Current.RepeatedRequests;
    }
    Requested.set(page);
}

void Tally::PageServed(std::uint16_t page) {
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
    if (outcome != UpdateRules::Outcome::Incomplete) {
        row.Causes.clear();
        return row;
    }
    if (PortLost && std::find(row.Causes.begin(), row.Causes.end(), Cause::PortLost) == row.Causes.end()) {
        row.Causes.insert(row.Causes.begin(), Cause::PortLost);
    }
    if (row.Causes.empty()) {
        row.Causes.push_back(Cause::Stop);
    }
    return row;
}

} // namespace RunRecord
