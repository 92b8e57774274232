// The program's files: the links it follows, the files it agrees to write and its safe open for appending.
#include "platform/OwnFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace OwnFiles {

namespace {

// The links a write follows before it gives up, as the system does.
constexpr int kMaxLinkHops = 40;
// How often an open starts again when the name changes under it (made or removed by another program).
constexpr int kOpenAttempts = 10;

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

bool Fail(std::string& reason, std::string text) {
    reason = std::move(text);
    return false;
}

FileDescriptor Refuse(std::string& reason, std::string text) {
    reason = std::move(text);
    return {};
}

} // namespace

bool FollowOwnLinks(const std::string& path, std::string& target, std::string& reason) {
    target = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return true; // what is there, or is not, is the writer's to judge
        }
        if (hops == kMaxLinkHops) {
            return Fail(reason, std::strerror(ELOOP));
        }
        if (st.st_uid != ::geteuid()) {
            return Fail(reason, "The symbolic link '" + target + "' belongs to another user");
        }
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
        const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
        if (length < 0) {
            return Fail(reason, std::strerror(errno));
        }
        if (static_cast<std::size_t>(length) >= link.size()) {
            return Fail(reason, std::strerror(ENAMETOOLONG));
        }
        link.resize(static_cast<std::size_t>(length));
        target = !link.empty() && link.front() == '/' ? link : FolderOf(target) + "/" + link;
    }
}

std::string NotRegularReason(mode_t mode) {
    if (S_ISDIR(mode)) {
        return std::strerror(EISDIR);
    }
    if (S_ISFIFO(mode)) {
        return "Is a FIFO, not a regular file";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "Is a device, not a regular file";
    }
    return "Not a regular file";
}

bool MayWrite(const std::string& path, const struct stat& st) {
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 &&
           ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

FileDescriptor OpenForAppend(const std::string& path, std::string& reason) {
    constexpr int kWrite = O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        std::string target;
        if (!FollowOwnLinks(path, target, reason)) {
            return {};
        }
        // A missing file is made right here; O_EXCL also refuses a link planted in its place meanwhile.
        FileDescriptor file(::open(target.c_str(), kWrite | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
        struct stat st {};
        if (!file) {
            if (errno != EEXIST) {
                return Refuse(reason, std::strerror(errno));
            }
            // Something is there. An O_PATH descriptor pins it down without opening the file itself (a
            // device node opened for writing may act: a terminal, a tape), so its type is judged first.
            const FileDescriptor place(::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!place) {
                if (errno == ENOENT) {
                    continue; // removed meanwhile
                }
                return Refuse(reason, std::strerror(errno));
            }
            if (::fstat(place.Get(), &st) != 0) {
                return Refuse(reason, std::strerror(errno));
            }
            if (S_ISLNK(st.st_mode)) {
                continue; // a link made meanwhile: judged as links are
            }
            if (!S_ISREG(st.st_mode)) {
                return Refuse(reason, NotRegularReason(st.st_mode));
            }
            if (!MayWrite(target, st)) {
                return Refuse(reason, std::strerror(EACCES));
            }
            // The very file judged is opened, through the process's view of the descriptor, however the
            // name changes meanwhile. Without /proc the name is opened, and what it gave is checked below.
            file = FileDescriptor(::open(("/proc/self/fd/" + std::to_string(place.Get())).c_str(), kWrite));
            if (!file && errno == ENOENT) {
                file = FileDescriptor(::open(target.c_str(), kWrite | O_NOFOLLOW));
            }
            if (!file) {
                return Refuse(reason, std::strerror(errno));
            }
        }
        struct stat opened {};
        if (::fstat(file.Get(), &opened) != 0) {
            return Refuse(reason, std::strerror(errno));
        }
        if (!S_ISREG(opened.st_mode)) {
            return Refuse(reason, NotRegularReason(opened.st_mode));
        }
        if (st.st_ino != 0 && (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)) {
            continue; // the name was given to another file meanwhile
        }
        return file;
    }
    return Refuse(reason, "The file kept changing while it was opened");
}

} // namespace OwnFiles
