// pagewright-record: the questions of a production engineer asked of the run record on the command
// line (list, summary, export, sync), over a record source: the local record, or a shared one.
#pragma once

#include "record/RecordQuery.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace RecordExit {
inline constexpr int Ok = 0;
// The answer is given, but lines of the record held no run (each told on standard error).
inline constexpr int LinesPassedOver = 1;
inline constexpr int Usage = 2;
// The record cannot be read at all.
inline constexpr int RecordUnreadable = 3;
// The shared record cannot be used: not built in, not reached, refused.
inline constexpr int DatabaseUnusable = 4;
} // namespace RecordExit

namespace RecordQuery {

// What the tool is given by the program around it.
struct ToolContext {
    std::string ProgramVersion;
    // The local record's file (RecordFiles::FilePath of the state folder); empty: no state folder.
    std::string RecordFile;
    // This machine's name, which the local record's runs carry.
    std::string Machine;
    // Opens the shared record at the address `uri` (--db): a source, or none with `error` set. Not set
    // when the program is built without the database.
    std::function<std::unique_ptr<RecordSource>(const std::string& uri, std::string& error)> OpenDatabase;
    // Sends the local record's runs the shared record at `uri` does not have yet, says what it sent on
    // `out`; the exit status. Not set when the program is built without the database.
    std::function<int(const std::string& uri, const std::string& recordFile, std::ostream& out,
                      std::ostream& err)>
        Sync;
};

// Runs the tool with the arguments `args` (without the program's name); the exit status.
int RunTool(const std::vector<std::string>& args, const ToolContext& context, std::ostream& out,
            std::ostream& err);

// A time given on the command line: 2026-12-13 (local midnight; for an end, the day's end), or a local
// time 2026-12-13T09:15[:02], or with an offset (+01:00, -03:30, Z). None when `text` is none of these.
std::optional<std::chrono::system_clock::time_point> TimeArgument(const std::string& text, bool end);

} // namespace RecordQuery
