// The run record's lines read back into rows: each column by the rule RunRecord::Line wrote it with.
#include "run/RecordReader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>

namespace RunRecord {

namespace {

// The columns in the order of Header().
enum Column : std::size_t {
    kStart,
    kDuration,
    kProgramVersion,
    kFile,
    kFileSize,
    kFileSha256,
    kPageCount,
    kRecordSize,
    kPort,
    kPortDescription,
    kPortSerialNumber,
    kHardwareVersion,
    kSoftwareVersion,
    kHardwareCheck,
    kSoftwareCheck,
    kPagesServed,
    kRepeatedRequests,
    kLastPageDone,
    kOutcome,
    kCause,
    kTraceFile,
    kSlot,
    kStationRun,
    kRunId,
    // One past the last column: the count of columns the current version writes, the same as the
    // 24 names in kColumns.
    kColumnCount
};

// Header() is split once, on first use, and kept; its indices match Column, which lets reasons
// name a column and lets Feed compare a record's header with ours.
const std::vector<std::string>& OurColumns() {
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> fields;
        std::string ignored;
        SplitFields(Header(), fields, ignored);
        return fields;
    }();
    return columns;
}

// Only upper-case hex digits count, the same set LooksLikeEscape checks when writing, so "\x0a"
// stays as typed.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A whole unsigned decimal number up to `max`: digits only, no sign, no space.
template <typename T> std::optional<T> Number(std::string_view text, T max = std::numeric_limits<T>::max()) {
    // Parsing into unsigned long long and comparing with `max` makes a value too big for T fail
    // instead of wrapping: "70000" for std::uint16_t gives nothing.
    unsigned long long value = 0;
    // A sign is refused before parsing, so only bare digits pass.
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // `end` must reach the end of the text, so "12x" or "12 " fails.
    if (error != std::errc() || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return static_cast<T>(value);
}

// Exactly `count` decimal digits at `at` of `text`.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
    // Too few characters left also fails, so a short text never reads past its end. Example:
    // Digits of "2026-..." at 0 with count 4 gives 2026.
    if (at + count > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// 2026-12-12T15:04:05+01:00, as LocalTimeText writes it.
std::optional<std::chrono::system_clock::time_point> TimeOf(std::string_view text) {
    // The layout is fixed at 25 characters with separators in fixed places; a "Z" zone or
    // fractional seconds are refused.
    if (text.size() != 25 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || (text[19] != '+' && text[19] != '-') || text[22] != ':') {
        return std::nullopt;
    }
    const auto year = Digits(text, 0, 4);
    const auto month = Digits(text, 5, 2);
    const auto day = Digits(text, 8, 2);
    const auto hour = Digits(text, 11, 2);
    const auto minute = Digits(text, 14, 2);
    const auto second = Digits(text, 17, 2);
    const auto zoneHours = Digits(text, 20, 2);
    const auto zoneMinutes = Digits(text, 23, 2);
    if (!year || !month || !day || !hour || !minute || !second || !zoneHours || !zoneMinutes) {
        return std::nullopt;
    }
    // Years from 1970: the record was begun no earlier.
    const std::chrono::year_month_day date{std::chrono::year(*year),
                                           std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // date.ok() refuses days such as the 30th of February; second 60 is refused too.
    if (*year < 1970 || !date.ok() || *hour > 23 || *minute > 59 || *second > 59 || *zoneHours > 23 ||
        *zoneMinutes > 59) {
        return std::nullopt;
    }
    const auto offset = std::chrono::hours(*zoneHours) + std::chrono::minutes(*zoneMinutes);
    const auto local = std::chrono::sys_days(date) + std::chrono::hours(*hour) +
                       std::chrono::minutes(*minute) + std::chrono::seconds(*second);
    // Local time less the offset is UTC: 15:04:05+01:00 gives 14:04:05 UTC, and a '-' zone adds
    // the offset instead.
    const auto when = text[19] == '+' ? local - offset : local + offset;
    // From 1970 to the end of what the system clock can hold (the year 2262, in nanoseconds), with a day's
    // margin at both ends: a later year would wrap around to an earlier one.
    using namespace std::chrono;
    if (when < sys_days(1970y / January / 2) || when >= sys_days(2262y / January / 1)) {
        return std::nullopt;
    }
    return system_clock::time_point(when);
}

// 12.345: seconds with three decimals, as Line writes the duration.
std::optional<std::chrono::milliseconds> DurationOf(std::string_view text) {
    const std::size_t point = text.find('.');
    // Exactly three digits must follow the point and at most twelve may come before it, so the
    // seconds times 1000 stay well inside 64 bits. "12.345" gives 12345 ms; "12.3" and "12" fail.
    if (point == std::string_view::npos || text.size() - point != 4 || point > 12) {
        return std::nullopt;
    }
    const auto seconds = Number<std::uint64_t>(text.substr(0, point));
    const auto thousandths = Digits(text, point + 1, 3);
    if (!seconds || !thousandths) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(*seconds) * 1000 + *thousandths);
}

// Numbers joined by dots, each up to its own limit: 2.1000.5 or 1.10.0.5.
template <std::size_t N>
std::optional<std::array<unsigned, N>> DottedNumbers(std::string_view text,
                                                     const std::array<unsigned, N>& max) {
    // Example: "2.1000.5" with limits {255, 65535, 255} gives {2, 1000, 5}; "2.1000" fails because
    // the second part finds no dot, and "2.1000.5.1" fails because the last part holds another
    // dot.
    std::array<unsigned, N> values{};
    for (std::size_t i = 0; i < N; ++i) {
        // Every part but the last ends at the next dot; the last takes all that is left.
        const std::size_t dot = i + 1 < N ? text.find('.') : text.size();
        if (dot == std::string_view::npos) {
            return std::nullopt;
        }
        const auto value = Number<unsigned>(text.substr(0, dot), max[i]);
        if (!value) {
            return std::nullopt;
        }
        values[i] = *value;
        // Skips the dot as well, except after the last part, which leaves nothing.
        text.remove_prefix(i + 1 < N ? dot + 1 : dot);
    }
    return values;
}

std::optional<InstrumentVersions> VersionsOf(std::string_view hardware, std::string_view software) {
    InstrumentVersions versions;
    // Only HwMajor is set; the other hardware fields keep InstrumentVersions' defaults.
    if (hardware == "loading mode") {
        versions.HwMajor = UpdateRules::LoadingModeHwMajor;
    } else if (const auto parts = DottedNumbers<3>(hardware, {255, 65535, 255})) {
        versions.HwMajor = static_cast<std::uint8_t>((*parts)[0]);
        versions.HwMinor = static_cast<std::uint16_t>((*parts)[1]);
        versions.HwRevision = static_cast<std::uint8_t>((*parts)[2]);
        // Refusing the numbered form of that major leaves each value one spelling, so a row read
        // back writes the same text again.
        if (versions.HwMajor == UpdateRules::LoadingModeHwMajor) {
            return std::nullopt; // Line names that major "loading mode"
        }
    } else {
        return std::nullopt;
    }
    // The software version is four nibbles, written as decimals from 0 to 15.
    const auto digits = DottedNumbers<4>(software, {15, 15, 15, 15});
    if (!digits) {
        return std::nullopt;
    }
    unsigned word = 0;
    for (const unsigned digit : *digits) {
        word = word << 4 | digit;
    }
    versions.SwVersion = static_cast<std::uint16_t>(word);
    return versions;
}

// Compares with OutcomeName itself, so reading stays in step with writing; any other text gives
// nothing.
std::optional<UpdateRules::Outcome> OutcomeOf(std::string_view text) {
    for (const auto outcome : {UpdateRules::Outcome::Complete, UpdateRules::Outcome::CompleteSoftwareOff,
                               UpdateRules::Outcome::Incomplete}) {
        if (text == OutcomeName(outcome)) {
            return outcome;
        }
    }
    return std::nullopt;
}

// "port lost; Stop" into the row's causes (and the page of an incorrect page number).
bool CausesOf(std::string_view text, Row& row) {
    // Example: "port lost; Stop" gives PortLost then Stop, in that order; "incorrect page number
    // 17" also sets IncorrectPageNumber to 17. An empty text gives no causes and succeeds.
    constexpr std::string_view kIncorrect = "incorrect page number ";
    while (!text.empty()) {
        const std::size_t end = text.find("; ");
        const std::string_view name = text.substr(0, end);
        // Splits only on "; ", the separator CauseText writes; a name before an empty one, as in
        // "; Stop", matches nothing and fails below.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
        if (end != std::string_view::npos && text.empty()) {
            return false; // a separator with nothing after it
        }
        std::optional<Cause> found;
        if (name.substr(0, kIncorrect.size()) == kIncorrect) {
            const auto page = Number<std::uint16_t>(name.substr(kIncorrect.size()));
            if (!page) {
                return false;
            }
            found = Cause::IncorrectPage;
            row.IncorrectPageNumber = *page;
        } else {
            for (const Cause cause : {Cause::Stop, Cause::HardwareRefused, Cause::HardwareSwitchedOff,
                                      Cause::SoftwareRefused, Cause::SoftwareSwitchedOff, Cause::Defective,
                                      Cause::PortLost, Cause::WindowClosed, Cause::Stopped, Cause::Silent}) {
                // The page argument matters only for IncorrectPage, which is matched above, so 0
                // is passed here.
                if (name == CauseName(cause, 0)) {
                    found = cause;
                }
            }
        }
        // A repeated cause is refused, as Tally::Note never records one twice.
        if (!found || std::find(row.Causes.begin(), row.Causes.end(), *found) != row.Causes.end()) {
            return false;
        }
        row.Causes.push_back(*found);
    }
    return true;
}

// Gives whether the check is off, the sense of Row's HardwareCheckOff and SoftwareCheckOff.
std::optional<bool> CheckOffOf(std::string_view text) {
    if (text == "on") {
        return false;
    }
    if (text == "off") {
        return true;
    }
    return std::nullopt;
}

// The row of a line's fields; a column the line lacks (an earlier version's) is read as empty.
bool RowOf(const std::vector<std::string>& fields, Row& row, std::string& reason) {
    // Sizing to kColumnCount makes a missing column an empty string, and fields beyond it are
    // never read; each field is unescaped before it is parsed.
    std::vector<std::string> text(kColumnCount);
    for (std::size_t i = 0; i < kColumnCount && i < fields.size(); ++i) {
        text[i] = UnescapedText(fields[i]);
    }
    // Starting from a fresh Row keeps no value from an earlier line.
    row = Row();
    Column at = kStart;
    // Names the column in `at`, which `need` and the direct checks set before failing, and passes
    // the value through AppendOneLine so the reason stays one line. Example: column duration_s
    // ("12.3") is not seconds with three decimals.
    const auto bad = [&](const char* what) {
        reason = "column " + OurColumns()[at] + " (\"";
        AppendOneLine(reason, text[at]);
        reason += "\") is not ";
        reason += what;
        return false;
    };
    // `value` is an optional from a parser; nothing in it fails the row, otherwise it is stored
    // into `into`.
    const auto need = [&](Column column, auto value, auto& into, const char* what) {
        at = column;
        if (!value) {
            return bad(what);
        }
        into = *value;
        return true;
    };
    // An empty column leaves the Row field as it was after the reset; any other text must parse.
    const auto optional = [&](Column column, auto& into, auto parse, const char* what) {
        if (text[column].empty()) {
            return true;
        }
        return need(column, parse(text[column]), into, what);
    };
    if (!need(kStart, TimeOf(text[kStart]), row.Start,
              "a local time with its offset (2026-12-12T15:04:05+01:00)") ||
        !need(kDuration, DurationOf(text[kDuration]), row.Duration, "seconds with three decimals")) {
        return false;
    }
    row.ProgramVersion = text[kProgramVersion];
    // InsideText removes the quote that OutsideText put before a formula-like text.
    row.FilePath = InsideText(text[kFile]);
    // Each wraps Number with the width of its Row field, so an out-of-range value fails, such as a
    // page count of 70000.
    const auto size64 = [](std::string_view t) { return Number<std::uint64_t>(t); };
    const auto size16 = [](std::string_view t) { return Number<std::uint16_t>(t); };
    const auto size32 = [](std::string_view t) { return Number<std::uint32_t>(t); };
    const auto count = [](std::string_view t) { return Number<std::size_t>(t); };
    if (!optional(kFileSize, row.FileSize, size64, "a size in bytes") ||
        !optional(kPageCount, row.PageCount, size16, "a page count") ||
        !optional(kRecordSize, row.PageRecordSize, size32, "a record size")) {
        return false;
    }
    row.FileSha256 = text[kFileSha256];
    // Line writes all four file columns empty when there is no file, so any text in them means
    // Line did not write this line; the joined text is empty only when each is.
    if (row.FilePath.empty() &&
        !(text[kFileSize] + text[kFileSha256] + text[kPageCount] + text[kRecordSize]).empty()) {
        at = kFileSize;
        return bad("empty, as a run without a file has it");
    }
    row.Port = InsideText(text[kPort]);
    row.PortDescription = InsideText(text[kPortDescription]);
    row.PortSerialNumber = InsideText(text[kPortSerialNumber]);
    // The two versions are read together, and only when either has text: both empty leave
    // Instrument empty, and one without the other fails.
    if (!text[kHardwareVersion].empty() || !text[kSoftwareVersion].empty()) {
        at = kHardwareVersion;
        row.Instrument = VersionsOf(text[kHardwareVersion], text[kSoftwareVersion]);
        if (!row.Instrument) {
            return bad("a hardware version (2.1000.5 or loading mode) beside a software version (1.10.0.5)");
        }
    }
    if (!need(kHardwareCheck, CheckOffOf(text[kHardwareCheck]), row.HardwareCheckOff, "on or off") ||
        !need(kSoftwareCheck, CheckOffOf(text[kSoftwareCheck]), row.SoftwareCheckOff, "on or off") ||
        !need(kPagesServed, count(text[kPagesServed]), row.PagesServed, "a number") ||
        !need(kRepeatedRequests, count(text[kRepeatedRequests]), row.RepeatedRequests, "a number") ||
        !optional(kLastPageDone, row.LastPageDone, size16, "a page number") ||
        !need(kOutcome, OutcomeOf(text[kOutcome]), row.Outcome, "an outcome")) {
        return false;
    }
    // Set before CausesOf, so a failure names the cause column.
    at = kCause;
    if (!CausesOf(text[kCause], row)) {
        return bad("a list of causes");
    }
    row.TraceFile = InsideText(text[kTraceFile]);
    row.Slot = InsideText(text[kSlot]);
    // Line writes these two without OutsideText, so they are taken as they stand.
    row.StationRun = text[kStationRun];
    row.RunId = text[kRunId];
    return true;
}

} // namespace

bool SplitFields(std::string_view line, std::vector<std::string>& fields, std::string& reason) {
    // Starting with one empty field means an empty line gives one empty field, and each comma
    // starts another: "a,,b" gives "a", "", "b".
    fields.assign(1, std::string());
    for (std::size_t at = 0; at < line.size(); ++at) {
        const char c = line[at];
        if (c == ',') {
            fields.emplace_back();
        } else if (c == '"' && fields.back().empty() && (at == 0 || line[at - 1] == ',')) {
            // A quoted field: up to the quote that is not doubled, then a comma or the end.
            for (++at;; ++at) {
                if (at >= line.size()) {
                    reason = "a quote in field " + std::to_string(fields.size()) + " is never closed";
                    return false;
                }
                if (line[at] == '"') {
                    if (at + 1 < line.size() && line[at + 1] == '"') {
                        fields.back() += '"';
                        ++at;
                        continue;
                    }
                    break;
                }
                fields.back() += line[at];
            }
            // After the closing quote only a comma or the end may follow; the loop then resumes at
            // the quote and the next step meets the comma. Example: "a,b",c gives a,b and c.
            if (at + 1 < line.size() && line[at + 1] != ',') {
                reason = "text follows the closing quote of field " + std::to_string(fields.size());
                return false;
            }
        } else {
            // A quote that is not at a field's start, as in ab"c, is kept as text.
            fields.back() += c;
        }
    }
    return true;
}

std::string UnescapedText(std::string_view field) {
    std::string text;
    text.reserve(field.size());
    for (std::size_t at = 0; at < field.size(); ++at) {
        // Needs the backslash, x and two digits all inside the field; "\x4" at the end or "\xg1"
        // stays as typed. Writing escapes a literal "\x41" as "\x5Cx41", which reads back here as
        // "\x41".
        if (field[at] == '\\' && at + 3 < field.size() && field[at + 1] == 'x' &&
            HexValue(field[at + 2]) >= 0 && HexValue(field[at + 3]) >= 0) {
            text += static_cast<char>(HexValue(field[at + 2]) * 16 + HexValue(field[at + 3]));
            at += 3;
        } else {
            text += field[at];
        }
    }
    return text;
}

bool ParseLine(std::string_view line, Row& row, std::string& reason) {
    std::vector<std::string> fields;
    if (!SplitFields(line, fields, reason)) {
        return false;
    }
    // Unlike Feed after an earlier version's header, this needs every current column; more are
    // ignored.
    if (fields.size() < kColumnCount) {
        reason =
            std::to_string(fields.size()) + " columns where the record has " + std::to_string(kColumnCount);
        return false;
    }
    return RowOf(fields, row, reason);
}

Reader::Kind Reader::Feed(std::string_view line, Row& row, std::string& reason) {
    // Every line is counted, bad ones too, so BadLine numbers match the text.
    ++Number;
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    std::vector<std::string> fields;
    if (!SplitFields(line, fields, reason)) {
        return Kind::Bad;
    }
    // The first line is a header when its fields agree with ours as far as both go: fewer is an
    // earlier version's record, more a later one's.
    if (Number == 1) {
        const std::vector<std::string>& ours = OurColumns();
        const std::size_t common = std::min(fields.size(), ours.size());
        if (fields[0] == ours[0] &&
            std::equal(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(common), ours.begin())) {
            Columns = fields.size();
            return Kind::Header;
        }
        // A first line that is no header is read as a run with the current columns; if it reads
        // and has exactly that many fields it is returned as a run, and the following lines need
        // the same count.
        Columns = ours.size();
        if (!RowOf(fields, row, reason) || fields.size() != Columns) {
            reason = "the first line is not the record's header (" + ours[0] + "," + ours[1] + ",...)";
            return Kind::Bad;
        }
        return Kind::Run;
    }
    // After the header every line must have exactly the header's count of fields, which RowOf then
    // fills out to the current columns with empties.
    if (fields.size() != Columns) {
        reason = std::to_string(fields.size()) + " columns where the header has " + std::to_string(Columns);
        return Kind::Bad;
    }
    return RowOf(fields, row, reason) ? Kind::Run : Kind::Bad;
}

std::vector<Row> ReadRows(std::string_view text, std::vector<BadLine>& bad) {
    std::vector<Row> rows;
    Reader reader;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A text ending in a line break adds no empty line, as the loop stops once the text is
        // used up; an empty line inside the text is fed like any other. Header lines are neither
        // kept nor reported.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        Row row;
        std::string reason;
        if (const Reader::Kind kind = reader.Feed(line, row, reason); kind == Reader::Kind::Run) {
            rows.push_back(std::move(row));
        } else if (kind == Reader::Kind::Bad) {
            bad.push_back({reader.LineNumber(), std::move(reason)});
        }
    }
    return rows;
}

} // namespace RunRecord
