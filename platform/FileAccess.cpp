// What the system allows this program to do with a file or folder.
#include "platform/FileAccess.h"

#include <unistd.h>

bool FolderWritable(const std::string& folder) {
    return ::access(folder.c_str(), W_OK) == 0;
}
