// Paths between the program's own text and the standard library's file calls: the program holds a path as
// UTF-8 bytes (bytes as the system gave them on POSIX, where a name need not be UTF-8); a
// std::filesystem::path made from a plain string would read it in Windows' code page instead, losing every
// letter outside it.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

// `utf8` as a path of the system: the same bytes on POSIX, UTF-16 on Windows. Empty when the bytes cannot
// name a file there (they are no UTF-8 on Windows), which no file call accepts.
inline std::filesystem::path PathOf(const std::string& utf8) {
    try {
        return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
    } catch (const std::system_error&) {
        return {};
    }
}

// What `PathOf` took: the path's name as UTF-8 (its bytes on POSIX).
inline std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
