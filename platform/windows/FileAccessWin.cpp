// What the system allows this program to do with a folder, on Windows. The folder's read-only flag says
// nothing there (Program Files has none and is still closed to users): the access rights decide, and the
// system is asked for exactly what a settings save does, making a file in the folder.
#include "platform/FileAccess.h"

#include "WideNames.h"
#include "platform/Win32Api.h"

#include <random>

bool FolderWritable(const std::string& folder) {
    const DWORD attributes = ::GetFileAttributesW(WideNames::Wide(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    // A file that no one else sees and that goes as soon as it is closed.
    const std::string probe = folder + "\\.pagewright-probe-" + std::to_string(std::random_device()());
    HANDLE file =
        ::CreateFileW(WideNames::Wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    ::CloseHandle(file);
    return true;
}
