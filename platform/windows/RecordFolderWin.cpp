// The record's folder on Windows: the user's local application-data folder, which stays on this computer
// (records and traces are this computer's own and may grow large).
#include "platform/RecordFiles.h"

#include "platform/KnownFolders.h"

namespace RecordFiles {

std::string Folder() {
    const std::string local = KnownFolders::LocalAppData();
    return local.empty() ? std::string() : local + "\\pagewright";
}

} // namespace RecordFiles
