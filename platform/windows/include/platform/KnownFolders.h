// The user's folders that Windows knows by purpose, as the shell names them for this user (a profile
// folder may be moved, and its name may hold letters of any language).
#pragma once

#include <string>

namespace KnownFolders {
// The user's local application-data folder ("C:\Users\Jürgen\AppData\Local"), which stays on this
// computer, in UTF-8; empty when the shell names none.
std::string LocalAppData();
} // namespace KnownFolders
