// The user's known folders from the shell's known-folder call, not from the environment: a variable can be
// missing or stale, and the narrow environment holds a name in the code page, losing the other letters.
#include "platform/KnownFolders.h"

#include "WideNames.h"
#include "platform/Win32Api.h"

#include <knownfolders.h>
#include <shlobj.h>

namespace KnownFolders {

std::string LocalAppData() {
    PWSTR folder = nullptr;
    std::string path;
    if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &folder) == S_OK) {
        path = WideNames::Utf8(folder);
    }
    ::CoTaskMemFree(folder);
    return path;
}

} // namespace KnownFolders
