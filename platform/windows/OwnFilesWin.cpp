// The program's files on Windows: what it agrees to write into, its open for appending and its
// replace-in-one-step. Windows resolves symbolic links itself, and making one takes a right that a
// user's programs do not have, so no link is followed or judged here.
#include "platform/OwnFiles.h"

#include "SystemMessage.h"
#include "WideNames.h"
#include "common/FilePath.h"
#include "platform/Win32Api.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <system_error>

namespace OwnFiles {

namespace {

constexpr int kTemporaryNames = 100;
// Written in pieces of at most this many bytes: WriteFile takes a 32-bit count.
constexpr std::size_t kMaxPiece = 1u << 30;

bool Fail(std::string& reason, std::string text) {
    reason = std::move(text);
    return false;
}

using WideNames::Wide;

// The file's type and write permission as the C runtime sees them; false when it does not exist.
bool Stat(const std::string& path, struct stat& st) {
    return ::wstat(Wide(path).c_str(), &st) == 0;
}

// The system's error as the errno the callers test.
int ErrnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION:
        return EWOULDBLOCK;
    default:
        return EACCES;
    }
}

// The volume and the file index that tell one file from another; false when they cannot be read.
bool FileIdentity(HANDLE file, BY_HANDLE_FILE_INFORMATION& identity) {
    return file != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(file, &identity) != 0;
}

// Whether the user may open the existing regular file `path` for writing: its read-only flag and its
// access rights both decide, so the system is asked. Opening a regular file has no effect of its own.
bool MayOpenForWriting(const std::string& path) {
    HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    ::CloseHandle(file);
    return true;
}

} // namespace

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) {
        return ".";
    }
    // "C:\name" and "\name" live in the drive's root folder, which keeps its separator.
    if (slash == 0 || (slash == 2 && path[1] == ':')) {
        return path.substr(0, slash + 1);
    }
    return path.substr(0, slash);
}

bool FollowOwnLinks(const std::string& path, std::string& target, std::string&) {
    target = path;
    return true;
}

bool FolderLinksAllowed(const std::string&, std::string&) {
    return true;
}

bool MakeFolder(const std::string& folder, std::string& reason) {
    std::error_code status;
    const std::filesystem::path wide(Wide(folder));
    if (std::filesystem::is_directory(wide, status)) {
        return true;
    }
    if (std::filesystem::exists(wide, status)) {
        return Fail(reason, std::strerror(ENOTDIR));
    }
    std::filesystem::create_directories(wide, status);
    return !status || Fail(reason, status.message());
}

std::string NotRegularReason(mode_t mode) {
    if (S_ISDIR(mode)) {
        return std::strerror(EISDIR);
    }
    if (S_ISFIFO(mode)) {
        return "Is a FIFO, not a regular file";
    }
    if (S_ISCHR(mode)) {
        return "Is a device, not a regular file";
    }
    return "Not a regular file";
}

bool MayWrite(const std::string& path, const struct stat& st) {
    return (st.st_mode & _S_IWRITE) != 0 && MayOpenForWriting(path);
}

FileDescriptor OpenForAppend(const std::string& path, std::string& reason, std::string* made) {
    struct stat st {};
    const bool existed = Stat(path, st);
    if (made != nullptr) {
        made->clear();
    }
    if (existed) {
        if (!S_ISREG(st.st_mode)) {
            reason = NotRegularReason(st.st_mode);
            return {};
        }
        if (!MayWrite(path, st)) {
            reason = std::strerror(EACCES);
            return {};
        }
    }
    // Open for reading too (the record's writer reads its header through the handle that holds the
    // lock), and shared for deletion, so that an earlier version's record can be moved aside while the
    // writers of the file hold it open.
    HANDLE handle = ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = WindowsErrors::Message(::GetLastError());
        return {};
    }
    FileDescriptor file(::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND));
    if (!file) {
        reason = std::strerror(errno);
        ::CloseHandle(handle);
        return {};
    }
    if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = NotRegularReason(st.st_mode);
        return {};
    }
    if (made != nullptr && !existed) {
        *made = path;
    }
    return file;
}

bool AppendWhole(const FileDescriptor& file, std::string_view bytes, off_t before, const std::string&,
                 std::string& reason) {
    const char* at = bytes.data();
    std::size_t count = bytes.size();
    while (count > 0) {
        const unsigned piece = static_cast<unsigned>(count < kMaxPiece ? count : kMaxPiece);
        const int put = ::_write(file.Get(), at, piece);
        if (put <= 0) {
            reason = std::strerror(put < 0 ? errno : ENOSPC);
            // Windows keeps the name of a file that is open: a file made for these bytes stays, emptied.
            if (::_chsize_s(file.Get(), before) != 0) {
                reason += " (a part of it stays in the file)";
            }
            return false;
        }
        at += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

bool TryLock(const FileDescriptor& file) {
    // The runtime's stand-in locks the file's first byte, which every writer of the file asks for.
    return ::flock(file.Get(), LOCK_EX | LOCK_NB) == 0;
}

ReplaceLock LockForReplace(const std::string& path, std::chrono::milliseconds wait) {
    // Windows does not let a file that a program holds open be replaced, so the right is a mutex of the
    // session named after the file: its full path, in one case and with one kind of slash, hashed
    // (FNV-1a), since a mutex's name holds no backslash.
    std::error_code error;
    std::string full = Utf8Of(std::filesystem::absolute(std::filesystem::path(Wide(path)), error));
    if (error) {
        full = path;
    }
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : full) {
        c = c == '/' ? '\\' : (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    wchar_t name[64];
    std::swprintf(name, sizeof name / sizeof name[0], L"Local\\Pagewright.Replace.%016llx",
                  static_cast<unsigned long long>(hash));
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name);
    if (mutex == nullptr) {
        return {};
    }
    const DWORD waited = ::WaitForSingleObject(mutex, static_cast<DWORD>(wait.count()));
    // An abandoned mutex (its holder ended without letting go) is held all the same.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        ::CloseHandle(mutex);
        return {};
    }
    return ReplaceLock([mutex] {
        ::ReleaseMutex(mutex);
        ::CloseHandle(mutex);
    });
}

bool PathStatus(const std::string& path, struct stat& st) {
    return Stat(path, st);
}

FileDescriptor OpenForReading(const std::string& path) {
    return FileDescriptor(::_wopen(Wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
}

bool SameFile(const FileDescriptor& file, const std::string& path) {
    BY_HANDLE_FILE_INFORMATION opened{};
    BY_HANDLE_FILE_INFORMATION named{};
    // Asking for no access at all opens the name whatever others hold of it, locks included.
    HANDLE byName =
        ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool same =
        FileIdentity(reinterpret_cast<HANDLE>(::_get_osfhandle(file.Get())), opened) &&
        FileIdentity(byName, named) && opened.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
        opened.nFileIndexHigh == named.nFileIndexHigh && opened.nFileIndexLow == named.nFileIndexLow;
    if (byName != INVALID_HANDLE_VALUE) {
        ::CloseHandle(byName);
    }
    return same;
}

long ReadStart(const FileDescriptor& file, void* bytes, std::size_t count) {
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.Get()));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    // A read at the file's first byte, the one the writers lock: only this handle, which holds the lock,
    // may read it now.
    OVERLAPPED at{};
    DWORD got = 0;
    if (!::ReadFile(handle, bytes, static_cast<DWORD>(count < kMaxPiece ? count : kMaxPiece), &got, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        errno = ErrnoOf(::GetLastError());
        return -1;
    }
    return static_cast<long>(got);
}

bool MoveAside(const std::string& path, const std::string& aside) {
    if (!::MoveFileExW(Wide(path).c_str(), Wide(aside).c_str(), MOVEFILE_WRITE_THROUGH)) {
        errno = ErrnoOf(::GetLastError());
        return false;
    }
    return true;
}

bool ReplaceFile(const std::string& path, const FileContents& contents, std::uint64_t size,
                 std::string& reason) {
    struct stat old {};
    if (Stat(path, old)) {
        if (!S_ISREG(old.st_mode)) {
            return Fail(reason, NotRegularReason(old.st_mode));
        }
        if (!MayWrite(path, old)) {
            return Fail(reason, std::strerror(EACCES));
        }
    }
    std::string temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = TemporaryNameFor(path);
        // Hidden while it is being written; the move below keeps the name's own attributes out of it.
        file = ::CreateFileW(Wide(temporary).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE &&
            (::GetLastError() != ERROR_FILE_EXISTS || attempt == kTemporaryNames)) {
            return Fail(reason, WindowsErrors::Message(::GetLastError()));
        }
    }
    const auto fail = [&](DWORD error) {
        ::CloseHandle(file);
        ::DeleteFileW(Wide(temporary).c_str());
        return Fail(reason, WindowsErrors::Message(error));
    };
    if (size > 0) {
        // Room for the whole file first: a disk that cannot hold it is said so before anything is
        // written. A file system that cannot reserve space is written to as it is.
        FILE_ALLOCATION_INFO allocation{};
        allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
        if (!::SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation) &&
            ::GetLastError() == ERROR_DISK_FULL) {
            return fail(ERROR_DISK_FULL);
        }
    }
    DWORD writeError = ERROR_SUCCESS;
    const bool written = contents([&](const void* bytes, std::size_t count) {
        const char* at = static_cast<const char*>(bytes);
        while (count > 0) {
            const DWORD piece = static_cast<DWORD>(count < kMaxPiece ? count : kMaxPiece);
            DWORD put = 0;
            if (!::WriteFile(file, at, piece, &put, nullptr)) {
                writeError = ::GetLastError();
                return false;
            }
            if (put == 0) {
                writeError = ERROR_DISK_FULL;
                return false;
            }
            at += put;
            count -= put;
        }
        return true;
    });
    if (!written) {
        return fail(writeError != ERROR_SUCCESS ? writeError : ERROR_WRITE_FAULT);
    }
    if (!::FlushFileBuffers(file)) {
        return fail(::GetLastError());
    }
    ::CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    if (!::MoveFileExW(Wide(temporary).c_str(), Wide(path).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(Wide(temporary).c_str());
        return Fail(reason, WindowsErrors::Message(error));
    }
    return true;
}

} // namespace OwnFiles
