// For tests of the files the program writes: what a folder holds, entry by entry, and whether anyone
// opened a file or device node while a test ran.
#pragma once

#include "support/PtyPair.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// What a folder holds, entry by entry: type, mode, owner, and the contents of files and links.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        std::string state = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                            std::to_string(st.st_rdev) + " ";
        if (S_ISREG(st.st_mode)) {
            state += ReadText(entry.path().string());
        } else if (S_ISLNK(st.st_mode)) {
            state += std::filesystem::read_symlink(entry.path()).string();
        }
        entries[entry.path().filename().string()] = state;
    }
    return entries;
}

// Sets the process's umask for the life of the object.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : Old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(Old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t Old;
};

// Watches one file or device node from its creation on: Opened() tells whether anyone opened it since
// (for reading or writing). The system queues the news as the open happens, so nothing needs to wait.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (Fd >= 0 && ::inotify_add_watch(Fd, path.c_str(), IN_OPEN | IN_MODIFY) < 0) {
            ::close(Fd);
            Fd = -1;
        }
    }
    ~OpenWatch() {
        if (Fd >= 0) {
            ::close(Fd);
        }
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool Watching() const { return Fd >= 0; }
    bool Opened() const {
        alignas(struct inotify_event) char events[4096];
        return ::read(Fd, events, sizeof events) > 0;
    }

private:
    int Fd;
};
