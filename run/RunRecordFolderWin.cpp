// The record's folder on Windows: the user's local application-data folder, which stays on this computer
// (records and traces are this computer's own and may grow large).
#include "run/RunRecord.h"

#include <cstdlib>

namespace RunRecord {

std::string Folder() {
    const char* local = std::getenv("LOCALAPPDATA");
    return local != nullptr && local[0] != '\0' ? std::string(local) + "\\pagewright" : std::string();
}

} // namespace RunRecord
