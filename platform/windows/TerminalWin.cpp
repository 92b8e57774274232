// Terminal facts on Windows: a descriptor is a terminal when it is a console that takes the escape
// sequences the terminal view draws with.
#include "platform/Terminal.h"

#include "platform/Win32Api.h"

#include <io.h>

namespace {

HANDLE ConsoleOf(int fd) {
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

} // namespace

namespace Terminal {

bool IsTerminal(int fd) {
    const HANDLE console = ConsoleOf(fd);
    DWORD mode = 0;
    if (console == nullptr || !::GetConsoleMode(console, &mode)) {
        return false;
    }
    // Consoles take escape sequences once asked to (Windows 10 and later); an older one gets plain lines.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
}

int Columns(int fd) {
    const HANDLE console = ConsoleOf(fd);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (console == nullptr || !::GetConsoleScreenBufferInfo(console, &info)) {
        return 0;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
}

int Rows(int fd) {
    const HANDLE console = ConsoleOf(fd);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (console == nullptr || !::GetConsoleScreenBufferInfo(console, &info)) {
        return 0;
    }
    return info.srWindow.Bottom - info.srWindow.Top + 1;
}

} // namespace Terminal
