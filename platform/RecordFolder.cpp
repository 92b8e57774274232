// The record's folder on POSIX, from the environment, and the machine's name.
#include "platform/RecordFiles.h"

#include <cstdlib>

#include <unistd.h>

namespace RecordFiles {

std::string Folder() {
    return Folder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

std::string MachineName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "unknown";
    }
    return name;
}

const char* NoStateFolder() {
    return "no state folder (neither XDG_STATE_HOME nor HOME is set)";
}

} // namespace RecordFiles
