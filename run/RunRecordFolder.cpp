// The record's folder on POSIX, from the environment.
#include "run/RunRecord.h"

#include <cstdlib>

namespace RunRecord {

std::string Folder() {
    return Folder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

} // namespace RunRecord
