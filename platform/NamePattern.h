// Patterns of port names as the station takes them ("COM*", "/dev/serial/by-path/*usb*"), read by the
// program itself with the shell's rules and never turned into a regular expression: `*` stands for any
// run of characters, `?` for one character, and `[...]` for one character of a set, with ranges (`[0-9]`)
// and `[!...]` (or `[^...]`) for one character not in it; a `]` right after the opening `[` (or `[!`) is
// one of the set. A pattern character inside a set stands for itself, so `[[]`, `[*]` and `[?]` name a
// name that holds one. Characters are UTF-8 characters; a byte that is no part of one is a character of
// its own.
#pragma once

#include <string>
#include <string_view>

namespace NamePattern {
// True when `text` holds a pattern character (*, ? or [) and is read as a pattern.
inline bool IsPattern(std::string_view text) {
    return text.find_first_of("*?[") != std::string_view::npos;
}
// Why `pattern` cannot be read ("a [ opens a set that no ] closes ..."); empty when it can.
std::string Unreadable(std::string_view pattern);
// True when the whole of `name` matches `pattern` (a readable one; an unreadable one matches nothing).
// `foldCase`: A to Z and a to z are the same letters, as Windows takes port names.
bool Matches(std::string_view pattern, std::string_view name, bool foldCase);
} // namespace NamePattern
