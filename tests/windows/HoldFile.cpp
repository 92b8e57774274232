// A program that holds a file open and shares it with nobody, as another program may hold a file of the
// installation (a viewer, a scanner): the installer's tests replace an installation around it. Prints
// "held" once the file is open, and lets it go when its standard input ends.
#include <cstdio>

#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: HoldFile FILE\n", stderr);
        return 2;
    }
    const HANDLE file = ::CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "HoldFile: the file cannot be opened (error %lu)\n", ::GetLastError());
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    ::CloseHandle(file);
    return 0;
}
