// The run record: one CSV line for every update run the user confirmed, appended to a file in the user's
// state folder when the run ends (by RecordFiles::AppendLine, with Header()), and the tally of a run in
// progress that the line is made from. Plain C++ without widgets, files or system calls.
#pragma once

#include "run/UpdateRules.h"
#include "protocol/DeviceFrame.h"

#include <bitset>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace RunRecord {

// Why a run ended incomplete.
enum class Cause {
    Stop,
    HardwareRefused,
    HardwareSwitchedOff,
    SoftwareRefused,
    SoftwareSwitchedOff,
    IncorrectPage,
    Defective,
    PortLost,
    WindowClosed,
    // A front end without a window: it was told to end (a signal) while the run went on.
    Stopped,
    // A front end without a window: the instrument said nothing for the time it allows.
    Silent,
};

// The versions an instrument reported in a page request.
struct InstrumentVersions {
    std::uint8_t HwMajor = 0;
    std::uint16_t HwMinor = 0;
    std::uint8_t HwRevision = 0;
    std::uint16_t SwVersion = 0;
    bool operator==(const InstrumentVersions&) const = default;
};

// The update file loaded last, as it was read.
struct FileFacts {
    std::string Path;
    std::uint64_t Size = 0;
    std::string Sha256;
    std::uint16_t PageCount = 0;
};

// Everything one line of the record holds.
struct Row {
    std::chrono::system_clock::time_point Start;
    std::chrono::milliseconds Duration{0};
    std::string ProgramVersion;
    // The update file in force when the run started; FilePath empty when none was loaded.
    std::string FilePath;
    std::uint64_t FileSize = 0;
    std::string FileSha256;
    std::uint16_t PageCount = 0;
    std::uint32_t PageRecordSize = 0;
    std::string Port;
    std::string PortDescription;
    std::string PortSerialNumber;
    // From the first page request of the run; none when the instrument asked for nothing.
    std::optional<InstrumentVersions> Instrument;
    bool HardwareCheckOff = false; // at the start of the run
    bool SoftwareCheckOff = false;
    std::size_t PagesServed = 0;      // distinct pages sent at least once
    std::size_t RepeatedRequests = 0; // page requests for a page already asked for in this run
    std::optional<std::uint16_t> LastPageDone;
    UpdateRules::Outcome Outcome = UpdateRules::Outcome::Incomplete;
    std::vector<Cause> Causes; // in the order they arose; empty for a complete run
    std::uint16_t IncorrectPageNumber = 0;
    std::string TraceFile; // empty while the frame trace is off
    // The station's slot (the port's name as it was matched) and the id of the station's run; empty for
    // a run of the window.
    std::string Slot;
    std::string StationRun;
    // The run's own identifier (NewRunId), unique across machines, so that lines gathered from several
    // records name each run once.
    std::string RunId;

    bool operator==(const Row&) const = default;
};

// A new run's identifier: a random UUID (version 4) from the system's random source, in its 36-character
// lowercase text (8-4-4-4-12 hexadecimal digits).
std::string NewRunId();

// The header line, without its line break.
std::string Header();
// One line of the record, without its line break; never holds a line break, whatever the fields hold.
std::string Line(const Row& row);

// Appends `text` on one line: control characters (a line break in a path or a message, say) and bytes
// that are no part of a UTF-8 character (a file name in another encoding) become \xNN.
// A backslash followed by x and two digits of 0-9A-F becomes \x5C, so that every \xNN of the result is
// an escape and the text can be read back exactly.
void AppendOneLine(std::string& out, std::string_view text);
// A field as CSV writes it: its text as AppendOneLine gives it (so a line is always one line of UTF-8),
// and a field holding a comma or a double quote is put in double quotes with its quotes doubled.
std::string CsvField(std::string_view text);
// A text from outside the program (a path, what the system says of a device) as a field of the record: a
// text that a spreadsheet would take for a formula (one that begins with =, +, -, @, a tab or a carriage
// return, or with single quotes before one of these) gets a leading ' so that it shows as the text it is.
// Other texts are kept as they are.
std::string OutsideText(std::string_view text);
// The text OutsideText was given: its leading ' taken off again where OutsideText put one.
std::string InsideText(std::string_view field);
// Local date and time with the offset from UTC: 2026-12-12T15:04:05+01:00.
std::string LocalTimeText(std::chrono::system_clock::time_point when);
// "complete", "complete, software check off", "incomplete".
const char* OutcomeName(UpdateRules::Outcome outcome);
// The cause as the record's cause column names it; `page` for an incorrect page number.
std::string CauseName(Cause cause, std::uint16_t page);
// The causes of `row` as the record's cause column holds them ("port lost; Stop"); empty when none.
std::string CauseText(const Row& row);
// The hardware version as the window lists it (2.1000.5) or "loading mode" for HwMajor 255, and the
// software version as four digits (1.10.0.5).
std::string HardwareText(const InstrumentVersions& versions);
std::string SoftwareText(const InstrumentVersions& versions);

// The facts of the run in progress, gathered by the window as the run goes.
class Tally {
public:
    bool Active() const { return Running; }
    // A confirmed run starts: `row` holds what is known at its start (time, file, port, switches).
    void Begin(Row row, std::chrono::steady_clock::time_point now);
    // A page request was handled; `served`: its page was sent.
    void PageRequest(const DeviceFrame& frame);
    void PageServed(std::uint16_t page);
    void Progress(std::uint16_t page);
    // A cause of the run's end; the first of each kind counts.
    void Note(Cause cause, std::uint16_t page = 0);
    // The connector lost the run's open port (true) or has it open again (false).
    void SetPortLost(bool lost) { PortLost = lost; }
    // The run ends: the finished row. Stop is the cause of an incomplete run that has none; a port that
    // is still lost comes first.
    Row End(UpdateRules::Outcome outcome, std::chrono::steady_clock::time_point now);
    std::chrono::steady_clock::time_point StartedAt() const { return Started; }

private:
    bool Running = false;
    bool PortLost = false;
    Row Current;
    std::chrono::steady_clock::time_point Started;
    std::bitset<4096> Requested; // page numbers have 12 bits
    std::bitset<4096> Served;
};

} // namespace RunRecord
