// The record's and the traces' files: their folder, the record's locked one-write append with the
// move-aside of an earlier version's record, and a trace's whole-or-nothing append.
#include "platform/RecordFiles.h"

#include "common/FileErrorText.h"
#include "platform/FileDescriptor.h"
#include "platform/OwnFiles.h"

#include <cerrno>
#include <system_error>
#include <thread>

#include <sys/stat.h>

namespace RecordFiles {

namespace {

constexpr const char* kFileName = "runs.csv";
// How long a run's end waits for another program's hold on the record: 20 x 10 ms.
constexpr int kLockAttempts = 20;
constexpr std::chrono::milliseconds kLockPause{10};

std::string SystemError(int code) {
    return std::generic_category().message(code);
}

// Waits briefly for the record's lock: two programs ending runs at once must not both write the header. A
// lock that someone keeps is waited for only briefly, and one the file system refuses not at all: the line
// is then written without it rather than holding the front end up or losing the run's line.
void LockBriefly(const FileDescriptor& fd) {
    for (int attempt = 0; !OwnFiles::TryLock(fd) && attempt < kLockAttempts; ++attempt) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            break;
        }
        std::this_thread::sleep_for(kLockPause);
    }
}

// The first line of the record open as `fd` (at most a header's worth of it), without its line break,
// read through the descriptor that holds the record's lock; empty when it cannot be read.
std::string FirstLine(const FileDescriptor& fd) {
    std::string text(4096, '\0');
    const long got = OwnFiles::ReadStart(fd, text.data(), text.size());
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    const std::size_t end = text.find('\n');
    text.resize(end == std::string::npos ? text.size() : end);
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    return text;
}

// A header written by an earlier version: the same columns in the same order, fewer of them.
bool OlderHeader(const std::string& line, const std::string& header) {
    return line.size() < header.size() && header.compare(0, line.size() + 1, line + ",") == 0;
}

} // namespace

std::string Folder(const char* StateHome, const char* Home) {
    // A relative XDG_STATE_HOME is to be ignored.
    if (StateHome != nullptr && StateHome[0] == '/') {
        return std::string(StateHome) + "/pagewright";
    }
    if (Home != nullptr && Home[0] != '\0') {
        return std::string(Home) + "/.local/state/pagewright";
    }
    return {};
}

std::string FilePath(const std::string& folder) {
    return folder.empty() ? std::string() : folder + "/" + kFileName;
}

bool EnsureFolder(const std::string& folder, std::string& error) {
    // Made through no link of another user: one planted in a shared folder would send the record and the
    // traces wherever its owner likes.
    return folder.empty() || OwnFiles::MakeFolder(folder, error);
}

std::optional<std::tm> LocalTime(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) {
        return std::nullopt;
    }
    return local;
}

long ProcessNumber() {
    return static_cast<long>(::getpid());
}

std::string OlderFileName(std::chrono::system_clock::time_point when, int attempt) {
    char stamp[32] = "unknown";
    if (const auto local = LocalTime(when)) {
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &*local);
    }
    std::string name = "runs-older-";
    name += stamp;
    if (attempt > 1) {
        name += '-';
        name += std::to_string(attempt);
    }
    name += ".csv";
    return name;
}

bool AppendLine(const std::string& path, const std::string& header, const std::string& line,
                std::string& error) {
    const auto fail = [&](const std::string& reason) {
        error = FileErrorText("Cannot write the run record", path, reason);
        return false;
    };
    if (path.empty()) {
        return fail(NoStateFolder());
    }
    const std::string folder = OwnFiles::FolderOf(path);
    if (std::string reason; !EnsureFolder(folder, reason)) {
        return fail(reason);
    }
    // Only a regular file is appended to; a device, FIFO or folder in the record's place is never opened.
    FileDescriptor fd;
    std::string made; // the record's name when this call made the file
    // Twice at most: the file found may be an earlier version's, moved aside for a new one.
    for (int pass = 0; pass < 2; ++pass) {
        std::string refusal;
        fd = OwnFiles::OpenForAppend(path, refusal, &made);
        if (!fd) {
            return fail(refusal);
        }
        LockBriefly(fd);
        if (!OwnFiles::SameFile(fd, path)) {
            continue; // another program moved it aside while this one waited for the lock
        }
        if (!OlderHeader(FirstLine(fd), header)) {
            break;
        }
        // An earlier version's record keeps its lines as they are, under their own header.
        const auto now = std::chrono::system_clock::now();
        int attempt = 1;
        bool moved = false;
        while (!(moved = OwnFiles::MoveAside(path, folder + "/" + OlderFileName(now, attempt))) &&
               errno == EEXIST && attempt < 100) {
            ++attempt;
        }
        if (!moved) {
            return fail("an earlier version's record cannot be moved aside: " + SystemError(errno));
        }
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        return fail(SystemError(errno));
    }
    const std::string text = (info.st_size == 0 ? header + "\n" : std::string()) + line + "\n";
    // A cut line would join the next run's line: a line that does not fit is taken back whole.
    if (std::string reason; !OwnFiles::AppendWhole(fd, text, info.st_size, made, reason)) {
        return fail(reason);
    }
    return true;
}

bool AppendText(const std::string& path, std::string_view text, std::string& reason) {
    std::string made;
    const FileDescriptor fd = OwnFiles::OpenForAppend(path, reason, &made);
    if (!fd) {
        return false;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        reason = SystemError(errno);
        return false;
    }
    // A piece that does not fit goes whole, and a file made for it with it.
    return OwnFiles::AppendWhole(fd, text, st.st_size, made, reason);
}

} // namespace RecordFiles
