// The few POSIX names the program's file code uses that the Windows C runtime spells differently or
#pragma GCC system_header
// lacks, given their Windows meaning. Included ahead of every source of the Windows build, so the file
// code reads the same on both systems.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#ifdef __cplusplus
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#else
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#endif
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

// A descriptor is never inherited by another program; terminals, non-blocking opens and symbolic links
// have no meaning for the files the program opens here.
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef S_ISLNK
#define S_ISLNK(mode) 0
#endif
#ifndef S_ISFIFO
#define S_ISFIFO(mode) (((mode) & _S_IFMT) == _S_IFIFO)
#endif
#ifndef S_ISBLK
#define S_ISBLK(mode) 0
#endif
#ifndef EWOULDBLOCK
#define EWOULDBLOCK EAGAIN
#endif

// Advisory whole-file locks, as the record's writers take them: a lock on the file's first byte, held
// until released or the descriptor is closed.
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8

// The system's handle of the descriptor `fd`, and `at` cleared to name the file's byte `offset`, as the
// calls that take a place in the file want them; INVALID_HANDLE_VALUE with errno EBADF when `fd` is none.
static inline HANDLE HandleAt(int fd, OVERLAPPED* at, unsigned long long offset) {
    HANDLE file = (HANDLE)_get_osfhandle(fd);
    if (file == INVALID_HANDLE_VALUE) {
        errno = EBADF;
    }
    ZeroMemory(at, sizeof *at);
    at->Offset = (DWORD)(offset & 0xFFFFFFFFu);
    at->OffsetHigh = (DWORD)(offset >> 32);
    return file;
}

static inline int flock(int fd, int operation) {
    OVERLAPPED at;
    HANDLE file = HandleAt(fd, &at, 0);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    if (operation & LOCK_UN) {
        if (!UnlockFileEx(file, 0, 1, 0, &at)) {
            errno = EINVAL;
            return -1;
        }
        return 0;
    }
    DWORD flags = (operation & LOCK_EX) ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (operation & LOCK_NB) {
        flags |= LOCKFILE_FAIL_IMMEDIATELY;
    }
    if (!LockFileEx(file, flags, 0, 1, 0, &at)) {
        errno = GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING ? EWOULDBLOCK
                                                                                          : EINVAL;
        return -1;
    }
    return 0;
}

static inline struct tm* localtime_r(const time_t* seconds, struct tm* result) {
    return localtime_s(result, seconds) == 0 ? result : NULL;
}

static inline int fsync(int fd) {
    return _commit(fd);
}

// Reads at `offset` without moving the descriptor's position.
static inline ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    OVERLAPPED at;
    HANDLE file = HandleAt(fd, &at, (unsigned long long)offset);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    DWORD got = 0;
    if (!ReadFile(file, buffer, count > 0x40000000u ? 0x40000000u : (DWORD)count, &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        errno = EIO;
        return -1;
    }
    return (ssize_t)got;
}

#ifdef __cplusplus
// Reads and writes of a size_t count, as on POSIX: the runtime's own take an unsigned int.
inline ssize_t read(int fd, void* buffer, size_t count) {
    return _read(fd, buffer, count > 0x40000000u ? 0x40000000u : static_cast<unsigned>(count));
}
inline ssize_t write(int fd, const void* buffer, size_t count) {
    return _write(fd, buffer, count > 0x40000000u ? 0x40000000u : static_cast<unsigned>(count));
}
#endif
