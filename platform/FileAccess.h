// What the system allows this program to do with a file or folder, asked without opening it.
#pragma once

#include <string>

// Whether this process may create and replace files in `folder` (false also when it does not exist).
bool FolderWritable(const std::string& folder);
