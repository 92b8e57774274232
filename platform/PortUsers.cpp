// Holders of a terminal device: a walk over /proc/<pid>/fd comparing the device each descriptor names,
// the lock table and the lock folders.
#include "platform/PortUsers.h"

#include "platform/FileDescriptor.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// An empty walk answer kept for words about a refusal stays at least this long, even while processes
// come and go.
constexpr std::chrono::seconds kRecentWalk{1};
// How much later than its lock file a process may seem to have started and still be taken for the
// file's writer: the system's boot time, from which a start is counted, is known to the second.
constexpr double kStartSlack = 2.0;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

bool IsNumber(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (const char c : name) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Up to `limit` bytes of the file at `path` (relative to `folder`); empty when it cannot be read.
std::string ReadSmallFile(int folder, const std::string& path, std::size_t limit) {
    FileDescriptor file(::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file) {
        return {};
    }
    std::string text(limit, '\0');
    std::size_t have = 0;
    while (have < limit) {
        const ssize_t n = ::read(file.Get(), text.data() + have, limit - have);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        have += static_cast<std::size_t>(n);
    }
    text.resize(have);
    return text;
}

std::string CommandOf(int procFd, const std::string& pid) {
    std::string command = ReadSmallFile(procFd, pid + "/comm", 64);
    while (!command.empty() && command.back() == '\n') {
        command.pop_back();
    }
    return command;
}

FileDescriptor OpenProc() {
    return FileDescriptor(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// True when the descriptor `fd` of the process can read or write what it names: a descriptor opened
// with O_PATH only marks a place in the file tree. When its flags cannot be read it counts.
bool CanTransfer(int procFd, const std::string& pid, const char* fd) {
    const std::string info = ReadSmallFile(procFd, pid + "/fdinfo/" + fd, 256);
    const std::size_t at = info.find("flags:");
    if (at == std::string::npos) {
        return true;
    }
    const unsigned long flags = std::strtoul(info.c_str() + at + 6, nullptr, 8);
    return (flags & static_cast<unsigned long>(O_PATH)) == 0;
}

enum class Holding { Yes, No, Unknown };

// Whether one of the process's descriptors names `device` and can transfer data; Unknown when the
// process is gone or not ours to look into. Only descriptors whose link names a file under /dev are
// examined further: following every link would also reach files on network file systems, whose
// examination can block.
Holding HoldsDevice(int procFd, const std::string& pid, dev_t device) {
    FileDescriptor folder(::openat(procFd, (pid + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return Holding::Unknown;
    }
    DirPtr dir(::fdopendir(folder.Get()));
    if (!dir) {
        return Holding::Unknown;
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
            target.st_rdev == device && CanTransfer(procFd, pid, entry->d_name)) {
            return Holding::Yes;
        }
    }
    return Holding::No;
}

// What changes whenever a process (or thread) comes or goes: the number of tasks and the last process
// id handed out, as /proc/loadavg shows them.
std::string ProcessGeneration(int procFd) {
    const std::string load = ReadSmallFile(procFd, "loadavg", 128);
    const std::size_t slash = load.find('/');
    return slash == std::string::npos ? std::string() : load.substr(slash);
}

// The last walk's answer for one device. A port stays held for a while, and every open attempt asks
// again: the holders found last are looked at first, and the whole walk (some milliseconds on a busy
// machine) is made only once they have let go.
struct WalkAnswer {
    std::vector<PortUser> Users;
    Clock::time_point WalkedAt{};
    std::string Generation;
};

// The answers by device: a station asks about many ports in turn.
struct WalkCache {
    // Answers older than this are dropped once the cache grows past kKeptDevices.
    static constexpr std::chrono::minutes kKeepFor{1};
    static constexpr std::size_t kKeptDevices = 64;

    std::mutex Lock;
    std::map<dev_t, WalkAnswer> Answers;

    void Prune(Clock::time_point now) {
        if (Answers.size() <= kKeptDevices) {
            return;
        }
        for (auto it = Answers.begin(); it != Answers.end();) {
            it = now - it->second.WalkedAt > kKeepFor ? Answers.erase(it) : std::next(it);
        }
    }
};

WalkCache& Cache() {
    static WalkCache cache;
    return cache;
}

std::vector<PortUser> Walk(int procFd, dev_t device) {
    std::vector<PortUser> users;
    FileDescriptor procFolder(::openat(procFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!procFolder) {
        return users;
    }
    DirPtr proc(::fdopendir(procFolder.Get()));
    if (!proc) {
        return users;
    }
    procFolder.Release(); // the directory stream owns it now
    const std::string self = std::to_string(::getpid());
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!IsNumber(entry->d_name) || self == entry->d_name) {
            continue;
        }
        const std::string pid = entry->d_name;
        if (HoldsDevice(procFd, pid, device) == Holding::Yes) {
            users.push_back({static_cast<pid_t>(std::stol(pid)), CommandOf(procFd, pid)});
        }
    }
    return users;
}

// True while the process `pid` exists (perhaps another user's).
bool IsAlive(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// The process id a lock file holds: ten characters of decimal text (with blanks and a line end), or
// the four bytes of a binary number as older programs wrote it. 0 when it holds neither.
pid_t LockFileProcess(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
        ++at;
    }
    std::size_t end = at;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
        ++end;
    }
    if (end > at && end - at <= 9) {
        const std::string_view rest(text.data() + end, text.size() - end);
        if (rest.find_first_not_of(" \t\r\n") == std::string_view::npos) {
            return static_cast<pid_t>(std::stol(text.substr(at, end - at)));
        }
    }
    if (text.size() == sizeof(std::int32_t)) {
        std::int32_t binary = 0;
        text.copy(reinterpret_cast<char*>(&binary), sizeof binary);
        return binary > 0 ? binary : 0;
    }
    return 0;
}

// When the process `pid` started, in seconds since the epoch; nullopt when that cannot be read. Every
// user may read it: the system's boot time and the process's start in clock ticks after the boot.
std::optional<double> ProcessStart(int procFd, const std::string& pid) {
    const std::string stat = ReadSmallFile(procFd, pid + "/stat", 1024);
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    // After the command's closing parenthesis: the state is field 3, the start time field 22.
    std::size_t at = close + 1;
    for (int field = 3; field <= 22; ++field) {
        at = stat.find_first_not_of(' ', at);
        if (at == std::string::npos) {
            return std::nullopt;
        }
        if (field == 22) {
            break;
        }
        at = stat.find(' ', at);
    }
    const unsigned long long ticks = std::strtoull(stat.c_str() + at, nullptr, 10);
    const std::string system = ReadSmallFile(procFd, "stat", 1 << 20);
    const std::size_t boot = system.find("\nbtime ");
    const long hertz = ::sysconf(_SC_CLK_TCK);
    if (boot == std::string::npos || hertz <= 0) {
        return std::nullopt;
    }
    const long long bootTime = std::strtoll(system.c_str() + boot + 7, nullptr, 10);
    return static_cast<double>(bootTime) + static_cast<double>(ticks) / static_cast<double>(hertz);
}

// The names a lock file for the device at `path` is made of: the name used and the device's own name,
// each as its last part and as its path below /dev with '/' turned into '_' (pts/3 gives pts_3).
std::vector<std::string> LockFileNames(const std::string& path) {
    std::vector<std::string> names;
    const auto add = [&names](const std::string& device) {
        const std::size_t slash = device.rfind('/');
        std::string last = slash == std::string::npos ? device : device.substr(slash + 1);
        std::string below = device.rfind("/dev/", 0) == 0 ? device.substr(5) : std::string();
        for (char& c : below) {
            c = c == '/' ? '_' : c;
        }
        for (std::string* name : {&last, &below}) {
            if (!name->empty() && *name != "." && *name != ".." &&
                std::find(names.begin(), names.end(), *name) == names.end()) {
                names.push_back(*name);
            }
        }
    };
    add(path);
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) != nullptr) {
        add(real);
    }
    return names;
}

std::mutex FoldersLock;
std::vector<std::string> Folders{"/var/lock", "/run/lock"};

void AddHolder(std::vector<PortUser>& holders, PortUser holder) {
    for (const PortUser& known : holders) {
        if (known.Pid == holder.Pid) {
            return;
        }
    }
    holders.push_back(std::move(holder));
}

// Other processes' locks on the node, from the lock table: one line per lock, "<n>: [-> ]<kind> <mode>
// <access> <pid> <major>:<minor>:<inode> <start> <end>", the numbers of the file system in hex. A line
// with "->" is a process waiting for the lock, not holding it.
void AddTableLocks(int procFd, const struct stat& node, std::vector<PortUser>& holders) {
    FileDescriptor table(::openat(procFd, "locks", O_RDONLY | O_CLOEXEC));
    if (!table) {
        return;
    }
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(node.st_dev), minor(node.st_dev),
                  static_cast<unsigned long>(node.st_ino));
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(table.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    const pid_t self = ::getpid();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        char kind[16], mode[16], access[16], id[32], place[64];
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || line.find("->") != std::string::npos) {
            continue;
        }
        if (std::sscanf(line.c_str() + colon + 1, "%15s %15s %15s %31s %63s", kind, mode, access, id,
                        place) != 5 ||
            std::string_view(place) != wanted) {
            continue;
        }
        const long pid = std::strtol(id, nullptr, 10);
        if (pid == self) {
            continue;
        }
        // An open file's own lock names no process.
        if (pid <= 0) {
            AddHolder(holders, {});
            continue;
        }
        const std::string name = std::to_string(pid);
        AddHolder(holders, {static_cast<pid_t>(pid), CommandOf(procFd, name)});
    }
}

void AddLockFiles(int procFd, const std::string& path, const struct stat& node,
                  std::vector<PortUser>& holders) {
    const pid_t self = ::getpid();
    std::vector<std::pair<dev_t, ino_t>> seen; // /var/lock is often a link to /run/lock
    for (const std::string& folderPath : LockFileFolders()) {
        FileDescriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info {};
        if (!folder || ::fstat(folder.Get(), &info) != 0 ||
            std::find(seen.begin(), seen.end(), std::make_pair(info.st_dev, info.st_ino)) != seen.end()) {
            continue;
        }
        seen.emplace_back(info.st_dev, info.st_ino);
        for (const std::string& name : LockFileNames(path)) {
            const std::string file = "LCK.." + name;
            const pid_t pid = LockFileProcess(ReadSmallFile(folder.Get(), file, 64));
            if (pid == 0 || pid == self || !IsAlive(pid)) {
                continue; // no lock file, or one left behind by a process that has ended
            }
            const std::string id = std::to_string(pid);
            // A process that started after the file was written is not its writer: the writer ended and
            // its id was handed out again. This holds for another user's process too, whose descriptors
            // cannot be looked into. The boot time is known to the second only.
            struct stat written {};
            const std::optional<double> started = ProcessStart(procFd, id);
            if (started && ::fstatat(folder.Get(), file.c_str(), &written, AT_SYMLINK_NOFOLLOW) == 0 &&
                *started > static_cast<double>(written.st_mtim.tv_sec) + kStartSlack) {
                continue;
            }
            // A process this user may look into and that has no descriptor of the device is not the
            // writer of the file: its id was handed out again after the writer ended.
            if (HoldsDevice(procFd, id, node.st_rdev) == Holding::No) {
                continue;
            }
            AddHolder(holders, {pid, CommandOf(procFd, id)});
        }
    }
}

} // namespace

std::vector<PortUser> FindDeviceUsers(dev_t device, PortWalk walk) {
    std::vector<PortUser> users;
    FileDescriptor proc = OpenProc();
    if (!proc) {
        return users;
    }
    WalkCache& cache = Cache();
    std::lock_guard guard(cache.Lock);
    const auto known = cache.Answers.find(device);
    if (known != cache.Answers.end()) {
        for (const PortUser& user : known->second.Users) {
            const std::string pid = std::to_string(user.Pid);
            if (HoldsDevice(proc.Get(), pid, device) == Holding::Yes) {
                users.push_back({user.Pid, CommandOf(proc.Get(), pid)});
            }
        }
        if (!users.empty()) {
            known->second.Users = users;
            return users;
        }
    }
    const std::string generation = ProcessGeneration(proc.Get());
    const Clock::time_point now = Clock::now();
    if (walk == PortWalk::Recent && known != cache.Answers.end() && known->second.Users.empty() &&
        (now - known->second.WalkedAt < kRecentWalk ||
         (!generation.empty() && generation == known->second.Generation))) {
        return users; // nobody found, and nothing changed since, or not long ago
    }
    users = Walk(proc.Get(), device);
    cache.Prune(now);
    cache.Answers[device] = {users, now, generation};
    return users;
}

std::vector<PortUser> FindPortUsers(const std::string& path, PortWalk walk) {
    struct stat device {};
    if (::stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) {
        return {};
    }
    return FindDeviceUsers(device.st_rdev, walk);
}

std::vector<PortUser> FindLockHolders(const std::string& path, const struct stat& node) {
    std::vector<PortUser> holders;
    FileDescriptor proc = OpenProc();
    if (!proc || !S_ISCHR(node.st_mode)) {
        return holders;
    }
    AddTableLocks(proc.Get(), node, holders);
    AddLockFiles(proc.Get(), path, node, holders);
    return holders;
}

std::vector<PortUser> FindPortHolders(const std::string& path) {
    struct stat node {};
    if (::stat(path.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) {
        return {};
    }
    std::vector<PortUser> holders = FindDeviceUsers(node.st_rdev, PortWalk::Recent);
    for (PortUser& holder : FindLockHolders(path, node)) {
        AddHolder(holders, std::move(holder));
    }
    return holders;
}

std::vector<std::string> LockFileFolders() {
    std::lock_guard guard(FoldersLock);
    return Folders;
}

void SetLockFileFolders(std::vector<std::string> folders) {
    std::lock_guard guard(FoldersLock);
    Folders = std::move(folders);
}
