// The one shape of every message about a file the program writes (the settings, the run record, the frame
// trace, an update file, the simulator's report): what could not be done, the file's path in double
// quotes, and the reason, in the system's words or the program's own.
#pragma once

#include <string>
#include <string_view>

// `what "path": reason`, such as: Cannot write the run record "/home/ws/runs.csv": No space left on device.
// Without a path (there is no folder to put the file in): `what: reason`.
inline std::string FileErrorText(std::string_view what, std::string_view path, std::string_view reason) {
    std::string text(what);
    if (!path.empty()) {
        text += " \"";
        text += path;
        text += '"';
    }
    text += ": ";
    text += reason;
    return text;
}
