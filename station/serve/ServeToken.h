// The served station's token: made at start from the system's random source, or read from a file the
// user chose; kept in a file only the user can read; compared in constant time.
#pragma once

#include <string>
#include <string_view>

namespace ServeToken {

// A new token: 256 bits from the system's random source as 64 hexadecimal digits; empty with `error` set
// when the system gives none.
std::string Make(std::string& error);
// Writes `token` to `folder`/station-token (the folder made when missing), readable by the user alone,
// in place of any file there; the path, or empty with `error` naming the file and the reason.
std::string Write(const std::string& folder, const std::string& token, std::string& error);
// The token in the file at `path` (its first line, without the line break): false with `error` when it
// cannot be read, is shorter than kMinLength, holds a space or a control character, or may be read by
// other users.
bool Read(const std::string& path, std::string& token, std::string& error);
// Whether `given` is `token`, in a time that does not depend on where they differ.
bool Same(std::string_view given, std::string_view token);

inline constexpr std::size_t kMinLength = 16;

} // namespace ServeToken
