// Holders of a terminal device: a walk over /proc/<pid>/fd comparing the device each descriptor names.
#include "platform/PortUsers.h"

#include "platform/FileDescriptor.h"

#include <cctype>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

bool IsNumber(const char* name) {
    if (*name == '\0') {
        return false;
    }
    for (; *name != '\0'; ++name) {
        if (!std::isdigit(static_cast<unsigned char>(*name))) {
            return false;
        }
    }
    return true;
}

std::string CommandOf(int procFd, const std::string& pid) {
    FileDescriptor file(::openat(procFd, (pid + "/comm").c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        return {};
    }
    char buffer[64];
    const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
    file.Reset();
    std::string command(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!command.empty() && command.back() == '\n') {
        command.pop_back();
    }
    return command;
}

// True when one of the process's descriptors names `device`. Only descriptors whose link names a file
// under /dev are examined further: following every link would also reach files on network file
// systems, whose examination can block.
bool HoldsDevice(int procFd, const std::string& pid, dev_t device) {
    FileDescriptor folder(::openat(procFd, (pid + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return false; // gone, or not ours to look into
    }
    DirPtr dir(::fdopendir(folder.Get()));
    if (!dir) {
        return false;
    }
    const int fdFolder = folder.Release(); // the directory stream owns it now
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!IsNumber(entry->d_name)) {
            continue;
        }
        char link[16];
        const ssize_t length = ::readlinkat(fdFolder, entry->d_name, link, sizeof link);
        if (length < 5 || std::string_view(link, 5) != "/dev/") {
            continue;
        }
        struct stat target {};
        if (::fstatat(fdFolder, entry->d_name, &target, 0) == 0 && S_ISCHR(target.st_mode) &&
            target.st_rdev == device) {
            return true;
        }
    }
    return false;
}

} // namespace

std::vector<PortUser> FindDeviceUsers(dev_t device) {
    std::vector<PortUser> users;
    FileDescriptor procFolder(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!procFolder) {
        return users;
    }
    DirPtr proc(::fdopendir(procFolder.Get()));
    if (!proc) {
        return users;
    }
    const int procFd = procFolder.Release(); // the directory stream owns it now
    // A port stays held for a while, and every open attempt asks again: the holders found last are
    // looked at first, and the whole walk (some milliseconds on a busy machine) is made only once they
    // have let go. A new holder beside an old one is then not named until the old one lets go; the
    // port is refused either way.
    static std::mutex lock;
    static dev_t lastDevice = 0;
    static std::vector<PortUser> lastUsers;
    std::lock_guard guard(lock);
    if (lastDevice == device) {
        for (const PortUser& user : lastUsers) {
            const std::string pid = std::to_string(user.Pid);
            if (HoldsDevice(procFd, pid, device)) {
                users.push_back({user.Pid, CommandOf(procFd, pid)});
            }
        }
        if (!users.empty()) {
            lastUsers = users;
            return users;
        }
    }
    const std::string self = std::to_string(::getpid());
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!IsNumber(entry->d_name) || self == entry->d_name) {
            continue;
        }
        const std::string pid = entry->d_name;
        if (HoldsDevice(procFd, pid, device)) {
            users.push_back({static_cast<pid_t>(std::stol(pid)), CommandOf(procFd, pid)});
        }
    }
    lastDevice = device;
    lastUsers = users;
    return users;
}

std::vector<PortUser> FindPortUsers(const std::string& path) {
    struct stat device {};
    if (::stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) {
        return {};
    }
    return FindDeviceUsers(device.st_rdev);
}
