// The program's files: the links it follows, the files it agrees to write and its safe open for appending.
#include "platform/OwnFiles.h"

#include "platform/SystemCalls.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace OwnFiles {

namespace {

// The links a write follows before it gives up, as the system does.
constexpr int kMaxLinkHops = 40;
// How often an open starts again when the name changes under it (made or removed by another program).
constexpr int kOpenAttempts = 10;
// How many names a replacement tries for its temporary file before it gives up.
constexpr int kTemporaryNames = 100;
// How often a program waiting for the right to replace a file asks for it again.
constexpr std::chrono::milliseconds kLockRetry{10};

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

std::string OtherUsersLink(const std::string& link) {
    return "The symbolic link '" + link + "' belongs to another user";
}

// What the link `link`, of `size` bytes as lstat gave it, points to.
bool ReadLink(const std::string& link, off_t size, std::string& text, std::string& reason) {
    text.assign(static_cast<std::size_t>(size > 0 ? size : 0) + 256, '\0');
    const ssize_t length = ::readlink(link.c_str(), text.data(), text.size());
    if (length < 0) {
        return Fail(reason, std::strerror(errno));
    }
    if (static_cast<std::size_t>(length) >= text.size()) {
        return Fail(reason, std::strerror(ENAMETOOLONG));
    }
    text.resize(static_cast<std::size_t>(length));
    return true;
}

// Puts the names of `path` on `names` so that its first name comes off the back first; "" and "." are
// left out, as the system skips them.
void PushNames(const std::string& path, std::vector<std::string>& names) {
    std::size_t end = path.size();
    while (end > 0) {
        const std::size_t slash = path.rfind('/', end - 1);
        const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
        std::string name = path.substr(begin, end - begin);
        if (!name.empty() && name != ".") {
            names.push_back(std::move(name));
        }
        if (slash == std::string::npos) {
            break;
        }
        end = slash;
    }
}

// Walks to the folder `folder` name by name, as the system does, following only links of the user or
// the administrator; `make`: a missing folder is made (the last one 0700), otherwise a missing name or
// one that is no folder ends the walk well, for the caller's own call to find.
bool WalkFolder(const std::string& folder, bool make, std::string& reason) {
    std::vector<std::string> rest;
    PushNames(folder, rest);
    // The folder reached so far, never through a link: "" for the root, "." for where the walk began.
    std::string done = !folder.empty() && folder.front() == '/' ? "" : ".";
    int hops = 0;
    int made = 0;
    const uid_t user = ::geteuid();
    while (!rest.empty()) {
        const std::string name = std::move(rest.back());
        rest.pop_back();
        if (name == "..") {
            // `done` holds no link, so its parent is found by its name.
            const std::size_t slash = done.rfind('/');
            if (done == "." || done.substr(slash == std::string::npos ? 0 : slash + 1) == "..") {
                done += "/..";
            } else if (!done.empty()) {
                done.resize(slash == std::string::npos ? 0 : slash);
            }
            continue;
        }
        const std::string here = done + "/" + name;
        struct stat st {};
        if (::lstat(here.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                return Fail(reason, std::strerror(errno));
            }
            if (!make) {
                return true;
            }
            if (::mkdir(here.c_str(), rest.empty() ? 0700 : 0777) != 0 &&
                (errno != EEXIST || ++made == kOpenAttempts)) {
                return Fail(reason, std::strerror(errno));
            }
            rest.push_back(name); // judged as it now is: made here, or by another program meanwhile
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++hops > kMaxLinkHops) {
                return Fail(reason, std::strerror(ELOOP));
            }
            if (st.st_uid != user && st.st_uid != 0) {
                return Fail(reason, OtherUsersLink(here));
            }
            std::string link;
            if (!ReadLink(here, st.st_size, link, reason)) {
                return false;
            }
            if (!link.empty() && link.front() == '/') {
                done.clear();
            }
            PushNames(link, rest);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            return make ? Fail(reason, std::strerror(ENOTDIR)) : true;
        }
        done = here;
    }
    return true;
}

} // namespace

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

bool FolderLinksAllowed(const std::string& folder, std::string& reason) {
    return WalkFolder(folder, false, reason);
}

bool MakeFolder(const std::string& folder, std::string& reason) {
    return WalkFolder(folder, true, reason);
}

bool FollowOwnLinks(const std::string& path, std::string& target, std::string& reason) {
    target = path;
    for (int hops = 0;; ++hops) {
        if (!FolderLinksAllowed(FolderOf(target), reason)) {
            return false;
        }
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return true; // what is there, or is not, is the writer's to judge
        }
        if (hops == kMaxLinkHops) {
            return Fail(reason, std::strerror(ELOOP));
        }
        if (st.st_uid != ::geteuid()) {
            return Fail(reason, OtherUsersLink(target));
        }
        std::string link;
        if (!ReadLink(target, st.st_size, link, reason)) {
            return false;
        }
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

FileDescriptor OpenForAppend(const std::string& path, std::string& reason, std::string* made) {
    constexpr int kWrite = O_RDWR | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        std::string target;
        if (!FollowOwnLinks(path, target, reason)) {
            return {};
        }
        // A missing file is made right here; O_EXCL also refuses a link planted in its place meanwhile.
        FileDescriptor file(Sys().Open(target.c_str(), kWrite | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
        if (made != nullptr) {
            *made = file ? target : std::string();
        }
        struct stat st {};
        if (!file) {
            if (errno != EEXIST) {
                return Refuse(reason, std::strerror(errno));
            }
            // Something is there. An O_PATH descriptor pins it down without opening the file itself (a
            // device node opened for writing may act: a terminal, a tape), so its type is judged first.
            const FileDescriptor place(Sys().Open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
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
            file = FileDescriptor(
                Sys().Open(("/proc/self/fd/" + std::to_string(place.Get())).c_str(), kWrite, 0));
            if (!file && errno == ENOENT) {
                file = FileDescriptor(Sys().Open(target.c_str(), kWrite | O_NOFOLLOW, 0));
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

bool AppendWhole(const FileDescriptor& file, std::string_view bytes, off_t before, const std::string& made,
                 std::string& reason) {
    if (WriteAll(file.Get(), bytes.data(), bytes.size())) {
        return true;
    }
    // The reason is the failed write's own: a short write before it leaves errno as an earlier call set it.
    const int error = errno;
    reason = std::strerror(error);
    struct stat st {};
    if (::ftruncate(file.Get(), before) != 0) {
        reason += " (a part of it stays in the file)";
    } else if (!made.empty() && before == 0 && ::fstat(file.Get(), &st) == 0) {
        // The file made for these bytes holds none of them: it goes, unless its name was given to
        // another file meanwhile.
        struct stat named {};
        if (::lstat(made.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
            ::unlink(made.c_str());
        }
    }
    return false;
}

bool TryLock(const FileDescriptor& file) {
    return Sys().Flock(file.Get(), LOCK_EX | LOCK_NB) == 0;
}

ReplaceLock LockForReplace(const std::string& path, std::chrono::milliseconds wait) {
    // The lock is the file's own: a replace gives the name to a new file, so a program that waited on the
    // old one finds, once it holds it, that the name has moved on, and takes the new one's.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        std::string reason;
        std::string made;
        FileDescriptor file = OpenForAppend(path, reason, &made);
        if (!file) {
            return {};
        }
        while (!TryLock(file)) {
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
                return {}; // no locks on this file system, or a holder that does not let go
            }
            std::this_thread::sleep_for(kLockRetry);
        }
        std::string target;
        struct stat held {};
        struct stat named {};
        if (!FollowOwnLinks(path, target, reason) || ::fstat(file.Get(), &held) != 0 ||
            ::stat(target.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
            held.st_ino != named.st_ino) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return {};
            }
            continue; // replaced while this program waited: the name's new file is the one to hold
        }
        auto shared = std::make_shared<FileDescriptor>(std::move(file));
        return ReplaceLock([shared, made] {
            // A file made only to hold the right goes again unless a replace has put a file in its place.
            struct stat own {};
            struct stat there {};
            if (!made.empty() && ::fstat(shared->Get(), &own) == 0 && own.st_size == 0 &&
                ::lstat(made.c_str(), &there) == 0 && there.st_dev == own.st_dev &&
                there.st_ino == own.st_ino) {
                ::unlink(made.c_str());
            }
            shared->Reset();
        });
    }
}

bool PathStatus(const std::string& path, struct stat& st) {
    return ::stat(path.c_str(), &st) == 0;
}

FileDescriptor OpenForReading(const std::string& path) {
    return FileDescriptor(Sys().Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
}

bool SameFile(const FileDescriptor& file, const std::string& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(file.Get(), &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

long ReadStart(const FileDescriptor& file, void* bytes, std::size_t count) {
    ssize_t got = -1;
    do {
        got = ::pread(file.Get(), bytes, count, 0);
    } while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

bool MoveAside(const std::string& path, const std::string& aside) {
    // The new name first, the old one only once the new one holds the file: nothing of it is ever lost.
    if (::link(path.c_str(), aside.c_str()) != 0) {
        return false;
    }
    if (::unlink(path.c_str()) != 0) {
        const int error = errno;
        ::unlink(aside.c_str());
        errno = error;
        return false;
    }
    return true;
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
        temporary = TemporaryNameFor(target);
        file = FileDescriptor(
            Sys().Open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode));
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
    const FileDescriptor folder(Sys().Open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (folder) {
        ::fsync(folder.Get());
    }
    return true;
}

} // namespace OwnFiles
