// The system's own words for a Windows error code, for the reasons the platform layer gives.
#pragma once

#include "platform/Win32Api.h"

#include <string>

namespace WindowsErrors {
// "Access is denied", "There is not enough space on the disk", ... without the closing full stop and
// line break; "error N" when the system has no text for the code.
std::string Message(DWORD code);
} // namespace WindowsErrors
