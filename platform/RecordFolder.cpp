// The record's folder on POSIX, from the environment.
#include "platform/RecordFiles.h"

#include <cstdlib>

namespace RecordFiles {

std::string Folder() {
    return Folder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

} // namespace RecordFiles
