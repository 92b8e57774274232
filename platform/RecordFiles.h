// The files of the run record and the frame traces: the state folder they live in, and the writing of a
// line to a record that several programs share, or of a piece of a trace, whole or not at all.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace RecordFiles {

// The folder of the record and the traces: $XDG_STATE_HOME/pagewright when that is an absolute path,
// otherwise $HOME/.local/state/pagewright; empty when neither is known.
std::string Folder(const char* StateHome, const char* Home);
// The folder of the record and the traces on this system: Folder() from the environment on POSIX, the
// user's local application-data folder on Windows; empty when it is not known.
std::string Folder();
// Why neither the record nor a trace is written when Folder() is empty, in the terms of the place this
// system's Folder() looks at.
const char* NoStateFolder();
// The record's file in `folder`; empty for an empty folder.
std::string FilePath(const std::string& folder);
// Creates `folder` (the user's own) and the folders on the way when they are missing, entering no link
// of another user; false with `error` set when it cannot.
bool EnsureFolder(const std::string& folder, std::string& error);

// Appends `line` and its line break to the record at `path` in one write, under the lock every writer of
// the record takes, with `header` first when the file is new or empty; creates the folder when missing.
// A file begun by an earlier version, whose first line is a leading part of `header` (fewer columns), is
// never given longer lines: it is moved aside, whole and untouched, to OlderFileName() beside it, and a
// new file with `header` takes its place. False with `error` naming the file and the system error when it
// cannot be written (an empty `path`: no state folder); a line that does not fit is then taken back
// whole, and a record made for it removed again.
bool AppendLine(const std::string& path, const std::string& header, const std::string& line,
                std::string& error);
// The name a record of an earlier version is moved aside to: runs-older-<local date and time>.csv, with
// "-2", "-3"... before ".csv" when `attempt` is above 1.
std::string OlderFileName(std::chrono::system_clock::time_point when, int attempt);

// Appends `text` to the file `path` whole or not at all, making it (a regular file) when missing; only a
// regular file is opened. False with `reason` (the system's words, or why the file is refused) when not.
bool AppendText(const std::string& path, std::string_view text, std::string& reason);

// The local calendar time of `when` on this system; none when the system cannot tell it.
std::optional<std::tm> LocalTime(std::chrono::system_clock::time_point when);
// The name of this machine (its host name), as the runs of its record are told apart from other
// machines' by; "unknown" when the system does not say.
std::string MachineName();
// The running program's process number, which sets apart the files of two programs started at once.
long ProcessNumber();

} // namespace RecordFiles
