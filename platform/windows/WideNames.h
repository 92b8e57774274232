// Names at the Windows system's boundary: the program holds paths, ports and messages as UTF-8, the
// system's wide calls take and give UTF-16. Every platform source of the Windows build converts here,
// once, right before or after the call.
#pragma once

#include <string>
#include <string_view>

namespace WideNames {
// `utf8` as UTF-16 for a wide call; bytes that are no part of a UTF-8 character become U+FFFD, which no
// file name holds, so such a name is refused by the system instead of reaching another file.
std::wstring Wide(std::string_view utf8);
// What a wide call gave, as UTF-8; a lone surrogate (which Windows names may hold) becomes U+FFFD.
std::string Utf8(std::wstring_view wide);
} // namespace WideNames
