// The record's folder on Windows: the user's local application-data folder, which stays on this computer
// (records and traces are this computer's own and may grow large); and the computer's name.
#include "platform/RecordFiles.h"

#include "WideNames.h"
#include "platform/KnownFolders.h"
#include "platform/Win32Api.h"

namespace RecordFiles {

std::string Folder() {
    const std::string local = KnownFolders::LocalAppData();
    return local.empty() ? std::string() : local + "\\pagewright";
}

std::string MachineName() {
    wchar_t name[256] = {};
    DWORD length = sizeof name / sizeof name[0];
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &length) || length == 0) {
        return "unknown";
    }
    return WideNames::Utf8(std::wstring_view(name, length));
}

const char* NoStateFolder() {
    return "no state folder (Windows names no local application-data folder for this user)";
}

} // namespace RecordFiles
