// What a program writing to a descriptor may ask of it: whether it is a terminal, and how wide.
#pragma once

namespace Terminal {
bool IsTerminal(int fd);
// The terminal's width in columns; 0 when it is not a terminal or does not say.
int Columns(int fd);
} // namespace Terminal
