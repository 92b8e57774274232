// The rules for every file the program writes (settings, run record, frame trace): which symbolic links
// it follows, what it agrees to write into, and how it opens a file it appends to.
#pragma once

#include "platform/FileDescriptor.h"

#include <string>
#include <sys/stat.h>

namespace OwnFiles {

// The path a write to `path` reaches: `path` with the running user's own symbolic links followed, up to
// the first name that is no link or does not exist. A link that belongs to another user (planted in a
// shared folder, say) could point the write at any file of this user, so it is never followed: false,
// with `reason` naming the link. False with the system's reason for a loop or a link that cannot be read.
bool FollowOwnLinks(const std::string& path, std::string& target, std::string& reason);

// Why a file of this type is not written: "Is a directory", "Is a FIFO, not a regular file", ...
std::string NotRegularReason(mode_t mode);

// True when the running user may change the file `path` whose state is `st`: it has a write bit at all
// (a read-only file is left alone even by the administrator) and the user's permissions allow writing it.
bool MayWrite(const std::string& path, const struct stat& st);

// Opens `path` for appending at its end. The user's own links are followed (FollowOwnLinks); a missing
// file is created as a regular file with 0666 less the umask, never through a link. An existing file is
// opened only when it is a regular file the user may write: a device, FIFO or folder is refused without
// ever being opened, so opening has no effect of its own and nothing waits. Not a controlling terminal,
// not inherited by other programs. An invalid descriptor with `reason` set when it cannot.
FileDescriptor OpenForAppend(const std::string& path, std::string& reason);

} // namespace OwnFiles
