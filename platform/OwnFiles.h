// The rules for every file the program writes (settings, run record, frame trace): which symbolic links
// it follows, what it agrees to write into, and how it opens a file it appends to.
#pragma once

#include "platform/FileDescriptor.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>

namespace OwnFiles {

// The folder part of `path`: "." for a bare name, "/" for a name in the root folder.
std::string FolderOf(const std::string& path);

// The path a write to `path` reaches: `path` with the running user's own symbolic links followed, up to
// the first name that is no link or does not exist. A link that belongs to another user (planted in a
// shared folder, say) could point the write at any file of this user, so it is never followed: false,
// with `reason` naming the link. The folders on the way are held to the same rule (FolderLinksAllowed),
// for `path` and for every name a link leads to. False with the system's reason for a loop or a link that
// cannot be read.
bool FollowOwnLinks(const std::string& path, std::string& target, std::string& reason);

// True when every symbolic link met on the way to the folder `folder`, name by name as the system walks
// it, belongs to the running user or to the administrator (whose links, /var/run say, are part of the
// system); false with `reason` naming the first link of another user, or the system's reason for a loop.
// A part that is missing ends the walk: there is nothing further to follow.
bool FolderLinksAllowed(const std::string& folder, std::string& reason);

// Makes the folder `folder` and the folders on the way to it that are missing, entering no link of
// another user (as FolderLinksAllowed); the folder itself is made the user's own (0700), the ones on the
// way get 0777 less the umask. True when the folder is there (made or found); false with `reason` set
// ("Not a directory", the link of another user, the system's words) when it cannot be.
bool MakeFolder(const std::string& folder, std::string& reason);

// Why a file of this type is not written: "Is a directory", "Is a FIFO, not a regular file", ...
std::string NotRegularReason(mode_t mode);

// True when the running user may change the file `path` whose state is `st`: it has a write bit at all
// (a read-only file is left alone even by the administrator) and the user's permissions allow writing it.
bool MayWrite(const std::string& path, const struct stat& st);

// The type, size and permissions of the file or folder `path` names, links followed; false with errno set
// (ENOENT: nothing of that name) when it cannot be asked.
bool PathStatus(const std::string& path, struct stat& st);

// Opens the existing file `path` for reading only: not a controlling terminal, not inherited by other
// programs, and without waiting (a FIFO opens at once). An invalid descriptor with errno set when it cannot.
FileDescriptor OpenForReading(const std::string& path);

// Opens `path` for appending at its end. The user's own links are followed (FollowOwnLinks); a missing
// file is created as a regular file with 0666 less the umask, never through a link. An existing file is
// opened only when it is a regular file the user may write: a device, FIFO or folder is refused without
// ever being opened, so opening has no effect of its own and nothing waits. Not a controlling terminal,
// not inherited by other programs. The file is open for reading too, so that its writer can read what it
// holds through the descriptor that holds its lock. An invalid descriptor with `reason` set when it
// cannot. `made`, when given, is set to the name of the file when this call made it, and emptied when the
// file was there.
FileDescriptor OpenForAppend(const std::string& path, std::string& reason, std::string* made = nullptr);

// Appends `bytes` to `file` (opened by OpenForAppend, `made` as it set it) whole or not at all: when a write
// fails (a full disk, say), the file is cut back to `before`, the length it had, and a file made for these
// bytes is removed again, so no part of them and no empty file stays behind. False with `reason` the
// system's words for the failure ("No space left on device").
bool AppendWhole(const FileDescriptor& file, std::string_view bytes, off_t before, const std::string& made,
                 std::string& reason);

// Tries once, without waiting, to take the exclusive lock that every writer of a shared file (the run
// record) takes before it looks at the file and writes: true when this descriptor holds it now, until it
// is closed; false with errno set when not (EWOULDBLOCK: another program holds it; anything else: the
// file system refuses locks).
bool TryLock(const FileDescriptor& file);

// The right to read a shared file as it is and replace it (LockForReplace), held until this goes.
class ReplaceLock {
public:
    ReplaceLock() = default;
    explicit ReplaceLock(std::function<void()> release) : Release(std::move(release)) {}
    ReplaceLock(ReplaceLock&& other) noexcept : Release(std::exchange(other.Release, nullptr)) {}
    ReplaceLock& operator=(ReplaceLock&&) = delete;
    ReplaceLock(const ReplaceLock&) = delete;
    ReplaceLock& operator=(const ReplaceLock&) = delete;
    ~ReplaceLock() {
        if (Release) {
            Release();
        }
    }

    bool Held() const { return static_cast<bool>(Release); }

private:
    std::function<void()> Release;
};

// Waits, up to `wait`, for the right that every program replacing the file `path` after reading it takes
// first (the settings, which several windows keep), so that no two of them read, change and replace it at
// once and each finds the file as the one before left it. A file that is missing is made, empty, to hold
// the right, and removed again when the right goes while the file is still that empty one. Not held (the
// caller goes on without it) where the file cannot be opened for writing (ReplaceFile then says why), the
// file system has no locks, or another program has not let go within `wait`.
ReplaceLock LockForReplace(const std::string& path, std::chrono::milliseconds wait);

// True when `path` still names the file open as `file`: no other program moved it aside or replaced it.
bool SameFile(const FileDescriptor& file, const std::string& path);

// Reads up to `count` bytes from the start of the file open as `file` (opened by OpenForAppend), through
// that descriptor: a lock it holds lets it read what another descriptor could not. The number of bytes
// read; -1 with errno set when it cannot.
long ReadStart(const FileDescriptor& file, void* bytes, std::size_t count);

// Gives the file `path` the name `aside` instead: the file and its contents stay as they are, a descriptor
// open on it (OpenForAppend's) stays open on it, and `path` is free for a new file. Never replaces a file:
// false with errno EEXIST when `aside` is taken, with the system's errno when the file cannot be renamed;
// `path` still names the file then.
bool MoveAside(const std::string& path, const std::string& aside);

// Takes `count` bytes of a file being written, in order; false when they could not be written, which
// ends the writing.
using ByteSink = std::function<bool(const void* bytes, std::size_t count)>;
// Hands a file's bytes to the sink in pieces, so a large file is never held whole; false when the sink
// refused a piece.
using FileContents = std::function<bool(const ByteSink& put)>;

// Replaces the file `path` with `contents` in one step: the bytes go to a new file in the same folder,
// which is flushed to disk and renamed over the old name, so a reader finds the old file or the whole new
// one, and a failed or interrupted write leaves the old file as it was and no temporary file behind. The
// user's own links are followed (FollowOwnLinks) and the file they lead to is replaced in its own folder,
// so the links stay links. Only a regular file the user may write (MayWrite) is replaced, keeping its
// mode, and its owner where the user may; a device, FIFO or folder in its place is never opened. A new
// file gets 0666 less the umask. `size`, the number of bytes `contents` hands over, is reserved on the
// disk before any is written, so a disk without room for them is refused at once. False with `reason`
// set (the system's words: "No space left on device") when the file cannot be replaced.
bool ReplaceFile(const std::string& path, const FileContents& contents, std::uint64_t size,
                 std::string& reason);
// A name for the new file ReplaceFile writes beside `path`: `path` with ".tmp-" and eight random letters
// and digits, so that two writers of one file never pick the same one.
inline std::string TemporaryNameFor(const std::string& path) {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    std::string name = path + ".tmp-";
    for (int i = 0; i < 8; ++i) {
        name += kDigits[random() % (sizeof kDigits - 1)];
    }
    return name;
}
// The same for bytes held in memory.
inline bool ReplaceFile(const std::string& path, std::string_view bytes, std::string& reason) {
    return ReplaceFile(
        path, [bytes](const ByteSink& put) { return bytes.empty() || put(bytes.data(), bytes.size()); },
        bytes.size(), reason);
}

} // namespace OwnFiles
