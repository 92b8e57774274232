// Terminal facts on POSIX.
#include "platform/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace Terminal {

bool IsTerminal(int fd) {
    return ::isatty(fd) == 1;
}

int Columns(int fd) {
    winsize size{};
    // TIOCGWINSZ fails on a descriptor that is no terminal, so 0 then stands for an unknown width;
    // Rows does the same for the height.
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

int Rows(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_row;
}

} // namespace Terminal
