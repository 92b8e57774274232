// What a program writing to a descriptor may ask of it: whether it is a terminal, how wide and how high.
#pragma once

namespace Terminal {
bool IsTerminal(int fd);
// The terminal's width in columns; 0 when it is not a terminal or does not say.
int Columns(int fd);
// The terminal's height in rows; 0 when it is not a terminal or does not say.
int Rows(int fd);
} // namespace Terminal
