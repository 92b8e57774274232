// The program's files: the links it follows, the files it agrees to write and its safe open for appending.
#include "platform/OwnFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace OwnFiles {

namespace {

// The links a write follows before it gives up, as the system does.
constexpr int kMaxLinkHops = 40;
// How often an open starts again when the name changes under it (made or removed by another program).
constexpr int kOpenAttempts = 10;
// How many names a replacement tries for its temporary file before it gives up.
constexpr int kTemporaryNames = 100;

std::string RandomSuffix() {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    std::string suffix;
    for (int i = 0; i < 8; ++i) {
        suffix += kDigits[random() % (sizeof kDigits - 1)];
    }
    return suffix;
}

// Writes all `count` bytes, however few each write takes; false with errno set when one fails. A write
// that takes nothing is a full disk.
bool WriteAll(int fd, const void* bytes, std::size_t count) {
    const char* at = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t put = ::write(fd, at, count);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (put == 0) {
            errno = ENOSPC;
            return false;
        }
        at += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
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

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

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

bool ReplaceFile(const std::string& path, const FileContents& contents, std::uint64_t size,
                 std::string& reason) {
    std::string target;
    if (!FollowOwnLinks(path, target, reason)) {
        return false;
    }
    struct stat old {};
    bool exists = false;
    if (::lstat(target.c_str(), &old) == 0) {
        exists = true;
        // Only a regular file is ever replaced: a device or FIFO the name was pointed at stays what it
        // is, and is never opened.
        if (!S_ISREG(old.st_mode)) {
            return Fail(reason, NotRegularReason(old.st_mode));
        }
        // The folder may allow replacing a file its owner made read-only; the file's own permissions
        // decide.
        if (!MayWrite(target, old)) {
            return Fail(reason, std::strerror(EACCES));
        }
    } else if (errno != ENOENT) {
        return Fail(reason, std::strerror(errno));
    }

    // A new file gets the mode the user's umask gives (0666 & ~umask); a replaced file keeps its own.
    const mode_t createMode = exists ? S_IRUSR | S_IWUSR : 0666;
    std::string temporary;
    FileDescriptor file;
    for (int attempt = 0; !file; ++attempt) {
        temporary = target + ".tmp-" + RandomSuffix();
        file = FileDescriptor(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode));
        if (!file && (errno != EEXIST || attempt == kTemporaryNames)) {
            return Fail(reason, std::strerror(errno));
        }
    }
    const auto fail = [&](int error) {
        file.Reset();
        ::unlink(temporary.c_str());
        return Fail(reason, std::strerror(error));
    };
    if (exists) {
        struct stat created {};
        if (::fstat(file.Get(), &created) == 0 &&
            (created.st_uid != old.st_uid || created.st_gid != old.st_gid)) {
            // Keeps the owner where the user may (the administrator saving a user's file); a file the
            // user cannot give away becomes the user's, as any rewrite would.
            static_cast<void>(::fchown(file.Get(), old.st_uid, old.st_gid));
        }
        if (::fchmod(file.Get(), old.st_mode & 07777) != 0) {
            return fail(errno);
        }
    }
    if (size > 0) {
        // Room for the whole file first: a disk that cannot hold it is said so before anything is
        // written. A file system that cannot reserve space is written to as it is.
        const int error = ::posix_fallocate(file.Get(), 0, static_cast<off_t>(size));
        if (error != 0 && error != EOPNOTSUPP && error != EINVAL) {
            return fail(error);
        }
    }
    int writeError = 0;
    const bool written = contents([&](const void* bytes, std::size_t count) {
        if (!WriteAll(file.Get(), bytes, count)) {
            writeError = errno;
            return false;
        }
        return true;
    });
    if (!written) {
        return fail(writeError != 0 ? writeError : EIO);
    }
    // A file reserved for more than it was given ends at what was written.
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0) {
        return fail(errno);
    }
    if (const off_t end = ::lseek(file.Get(), 0, SEEK_CUR);
        end >= 0 && end < st.st_size && ::ftruncate(file.Get(), end) != 0) {
        return fail(errno);
    }
    if (::fsync(file.Get()) != 0) {
        return fail(errno);
    }
    if (file.Close() != 0) {
        return fail(errno);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return fail(errno);
    }
    // Makes the rename itself durable; a failure here leaves a complete file either way.
    const FileDescriptor folder(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) {
        ::fsync(folder.Get());
    }
    return true;
}

bool ReplaceFile(const std::string& path, std::string_view bytes, std::string& reason) {
    return ReplaceFile(
        path, [bytes](const ByteSink& put) { return bytes.empty() || put(bytes.data(), bytes.size()); },
        bytes.size(), reason);
}

} // namespace OwnFiles
