// Ports other programs hold, and ports this user may not open: the refusals and their reasons.
#include "support/PtyPair.h"
#include "support/Spawn.h"
#include "support/TempDir.h"

#include "platform/PortUsers.h"
#include "platform/Win32Api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <optional>
#include <ostream>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// How long a child that answers a question may take (a guard against a hang, not a measure).
constexpr std::chrono::seconds kAnswerLimit{30};

HANDLE OpenPort(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, 0);
}

// Another program with the port open as a plain reader would have it: `sleep` with the terminal as its
// input, taking neither lock nor exclusive flag. It holds the port from its start (the descriptors are
// set up before the program runs) until End().
class Holder : public ChildProcess {
public:
    explicit Holder(const std::string& path)
        : ChildProcess({"sleep", "600"}, {OpenAs(0, path, O_RDONLY | O_NOCTTY | O_NONBLOCK)}) {}
};

TEST(PortUsers, PortHeldByAnotherProgramIsRefusedUntilItLetsGo) {
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    Holder holder(pty.SlavePath());
    ASSERT_TRUE(holder.Started());

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(OpenPort(pty.SlavePath()), INVALID_HANDLE_VALUE) << "two programs would split the bytes";
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    const std::vector<PortUser> users = FindPortUsers(pty.SlavePath());
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].Pid, holder.Id());
    EXPECT_EQ(users[0].Command, "sleep");
    // Asked again while the same holder keeps it: the same answer.
    EXPECT_EQ(OpenPort(pty.SlavePath()), INVALID_HANDLE_VALUE);
    ASSERT_EQ(FindPortUsers(pty.SlavePath()).size(), 1u);

    holder.End();
    EXPECT_TRUE(FindPortUsers(pty.SlavePath()).empty());
    const HANDLE port = OpenPort(pty.SlavePath());
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << "free again once the holder ended, error " << GetLastError();
    CloseHandle(port);
}

// The hint's walk may keep an answer of nobody for a while; the decision to open never does.
TEST(PortUsers, HolderComingAfterAnEmptyAnswerIsRefusedAtOnce) {
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    EXPECT_TRUE(FindPortUsers(pty.SlavePath(), PortWalk::Recent).empty());
    Holder holder(pty.SlavePath());
    ASSERT_TRUE(holder.Started());
    SetLastError(ERROR_SUCCESS);
    const HANDLE port = OpenPort(pty.SlavePath());
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    if (port != INVALID_HANDLE_VALUE) {
        CloseHandle(port);
        FAIL() << "opened beside a holder that came after an empty answer";
    }
    const std::vector<PortUser> holders = FindPortHolders(pty.SlavePath());
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].Pid, holder.Id());
}

TEST(PortUsers, OwnDescriptorsDoNotCount) {
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    const int own = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    EXPECT_TRUE(FindPortUsers(pty.SlavePath()).empty()) << "this process is not another program";
    const HANDLE port = OpenPort(pty.SlavePath());
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(port);
    ::close(own);
}

// How a forked holder keeps the port.
enum class Keep { PathOnly, ReadWrite, RecordLock, OpenFileLock, WholeLock, ExclusiveFlag, Nothing };

// A process that keeps the terminal at `path` as `keep` says until it is killed. Forked rather than
// started, so that it can take the lock a program would take; it makes itself undumpable, which hides its
// descriptors from every other process of an ordinary user, as another user's program is hidden.
class ForkedHolder {
public:
    ForkedHolder(const std::string& path, Keep keep) : Child(Fork(path, keep, Ready)) {}

    pid_t Pid() const { return Child.Id(); }
    bool Ready = false;

private:
    // Forks the holder; `ready` tells whether it keeps the port. Its id, or -1.
    static pid_t Fork(const std::string& path, Keep keep, bool& ready) {
        int news[2];
        if (::pipe2(news, O_CLOEXEC) != 0) {
            return -1;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(news[0]);
            char ok = Take(path, keep) ? 1 : 0;
            ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
            (void)!::write(news[1], &ok, 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(news[1]);
        char ok = 0;
        ready = pid > 0 && ::read(news[0], &ok, 1) == 1 && ok == 1;
        ::close(news[0]);
        return pid;
    }

    // Runs in the child: only calls that are safe after a fork.
    static bool Take(const std::string& path, Keep keep) {
        if (keep == Keep::Nothing) {
            return true;
        }
        const int fd =
            ::open(path.c_str(), (keep == Keep::PathOnly ? O_PATH : O_RDWR) | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            return false;
        }
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        switch (keep) {
        case Keep::RecordLock:
            return ::fcntl(fd, F_SETLK, &lock) == 0;
        case Keep::OpenFileLock:
            return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
        case Keep::WholeLock:
            return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        case Keep::ExclusiveFlag:
            return ::ioctl(fd, TIOCEXCL) == 0;
        default:
            return true;
        }
    }

    ChildProcess Child;
};

// What `check` says, run by an ordinary user: as the super-user, by a forked child that has become
// "nobody"; otherwise by a forked child of the same user. Empty when that could not be done.
std::optional<std::string> AsOrdinaryUser(const std::function<std::string()>& check) {
    const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    if (::geteuid() == 0 && nobody == nullptr) {
        return std::nullopt;
    }
    int answer[2];
    if (::pipe2(answer, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        if (nobody != nullptr && (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                                  ::setuid(nobody->pw_uid) != 0)) {
            ::_exit(2);
        }
        const std::string text = check();
        (void)!::write(answer[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(answer[1]);
    ChildProcess asker(child);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(answer[0]);
    return asker.Wait(kAnswerLimit) == 0 ? std::optional<std::string>(text) : std::nullopt;
}

// An ordinary user's open attempt and what it learns of the holders: "open" when the port opened,
// otherwise "refused <error>:" and the named holders' process ids.
std::string TryOpen(const std::string& path) {
    const HANDLE port = OpenPort(path);
    if (port != INVALID_HANDLE_VALUE) {
        CloseHandle(port);
        return "open";
    }
    std::string text = "refused " + std::to_string(GetLastError()) + ":";
    for (const PortUser& holder : FindPortHolders(path)) {
        text += " " + std::to_string(holder.Pid);
    }
    return text;
}

// A program of another user that keeps the port with a lock or the exclusive flag leaves a sign any user
// can read: the port is refused, and the holder named where the sign names it. A descriptor opened only
// to mark the place in the file tree reads and writes nothing and holds nothing.
struct SignCase {
    const char* Name;
    Keep How;
    // The expected answer of TryOpen; "<holder>" stands for the holder's process id.
    const char* Answer;
};

const SignCase kSignCases[] = {
    {"RecordLockNamesItsProcess", Keep::RecordLock, "refused 32: <holder>"},
    {"WholeFileLockNamesItsProcess", Keep::WholeLock, "refused 32: <holder>"},
    // A lock of an open file belongs to no process: the port is refused, nobody is named.
    {"OpenFileLockIsRefusedUnnamed", Keep::OpenFileLock, "refused 32: 0"},
    {"ExclusiveFlagIsRefused", Keep::ExclusiveFlag, "refused 32:"},
    {"PathOnlyDescriptorHoldsNothing", Keep::PathOnly, "open"},
};

void PrintTo(const SignCase& row, std::ostream* out) {
    *out << row.Name;
}

class PortHolderSigns : public ::testing::TestWithParam<SignCase> {};

TEST_P(PortHolderSigns, ArePlainToAnOrdinaryUser) {
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0666), 0);
    ForkedHolder holder(pty.SlavePath(), GetParam().How);
    ASSERT_TRUE(holder.Ready) << "the holder could not keep the port";
    const std::optional<std::string> answer = AsOrdinaryUser([&pty] { return TryOpen(pty.SlavePath()); });
    if (!answer) {
        GTEST_SKIP() << "running as the super-user, and there is no user 'nobody' to try as";
    }
    std::string expected = GetParam().Answer;
    if (const std::size_t at = expected.find("<holder>"); at != std::string::npos) {
        expected.replace(at, 8, std::to_string(holder.Pid()));
    }
    EXPECT_EQ(*answer, expected);
}

INSTANTIATE_TEST_SUITE_P(Keeps, PortHolderSigns, ::testing::ValuesIn(kSignCases),
                         [](const ::testing::TestParamInfo<SignCase>& c) {
                             return std::string(c.param.Name);
                         });

TEST(PortUsers, PathOnlyDescriptorIsNoHolder) {
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    ForkedHolder pathOnly(pty.SlavePath(), Keep::PathOnly);
    ForkedHolder reader(pty.SlavePath(), Keep::ReadWrite);
    ASSERT_TRUE(pathOnly.Ready && reader.Ready);
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the holders hide their descriptors from an ordinary user";
    }
    const std::vector<PortUser> users = FindPortUsers(pty.SlavePath());
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].Pid, reader.Pid());
}

// The traditional lock files: a file LCK..<name> in a lock folder that holds the process id of the
// program using the port, as ten characters of text or as a binary number.
struct LockFileCase {
    const char* Name;
    // The file's name after "LCK..": "<pts>" stands for the terminal's path below /dev with '/' made
    // '_', "<last>" for its last part.
    const char* File;
    // What it holds: "<holder>" and "<gone>" stand for a living holder's and an ended process's id;
    // "<binary>" for the holder's id as four bytes.
    const char* Text;
    bool Refused;
    // How long before the test the file was written, in seconds.
    int WrittenAgo = 0;
};

const LockFileCase kLockFileCases[] = {
    {"TextProcessIdRefuses", "<pts>", "      <holder>\n", true},
    {"LastPartOfTheNameRefuses", "<last>", "<holder>\n", true},
    {"BinaryProcessIdRefuses", "<pts>", "<binary>", true},
    {"EndedProcessIsALeftover", "<pts>", "      <gone>\n", false},
    {"NoProcessIdIsALeftover", "<pts>", "garbage\n", false},
    {"OtherPortsFileDoesNotCount", "ttyS99", "      <holder>\n", false},
    // The process the file names started an hour after the file was written: its id was handed out
    // again after the writer ended, to a program whose descriptors an ordinary user cannot look into.
    {"ProcessStartedAfterTheFileIsALeftover", "<pts>", "      <holder>\n", false, 3600},
};

void PrintTo(const LockFileCase& row, std::ostream* out) {
    *out << row.Name;
}

class PortLockFiles : public ::testing::TestWithParam<LockFileCase> {};

TEST_P(PortLockFiles, RefuseWhileTheirProcessLives) {
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0666), 0);
    // The program that wrote the file holds the port without any other sign.
    ForkedHolder holder(pty.SlavePath(), Keep::ReadWrite);
    ASSERT_TRUE(holder.Ready);
    ChildProcess ended({"true"});
    ASSERT_EQ(ended.Wait(kAnswerLimit), 0);
    const pid_t gone = ended.Id();

    std::string file = GetParam().File;
    const std::string below = pty.SlavePath().substr(5);
    if (file == "<pts>") {
        file = below;
        std::replace(file.begin(), file.end(), '/', '_');
    } else if (file == "<last>") {
        file = below.substr(below.rfind('/') + 1);
    }
    std::string text = GetParam().Text;
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"<holder>", std::to_string(holder.Pid())},
          {"<gone>", std::to_string(gone)}}) {
        if (const std::size_t at = text.find(mark); at != std::string::npos) {
            text.replace(at, mark.size(), value);
        }
    }
    if (text == "<binary>") {
        const std::int32_t id = holder.Pid();
        text.assign(reinterpret_cast<const char*>(&id), sizeof id);
    }
    TempDir empty;
    TempDir locks;
    WriteText(locks.File("LCK.." + file), text);
    // Lock folders and files are open to every user to read.
    ASSERT_EQ(::chmod(locks.Path.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(locks.File("LCK.." + file).c_str(), 0644), 0);
    if (GetParam().WrittenAgo > 0) {
        const std::filesystem::path lockFile = locks.File("LCK.." + file);
        std::filesystem::last_write_time(lockFile, std::filesystem::last_write_time(lockFile) -
                                                       std::chrono::seconds(GetParam().WrittenAgo));
    }
    SetLockFileFolders({empty.Path.string(), locks.Path.string()});
    const std::optional<std::string> answer = AsOrdinaryUser([&pty] { return TryOpen(pty.SlavePath()); });
    SetLockFileFolders({"/var/lock", "/run/lock"});
    if (!answer) {
        GTEST_SKIP() << "running as the super-user, and there is no user 'nobody' to try as";
    }
    EXPECT_EQ(*answer,
              GetParam().Refused ? "refused 32: " + std::to_string(holder.Pid()) : std::string("open"));
}

INSTANTIATE_TEST_SUITE_P(Files, PortLockFiles, ::testing::ValuesIn(kLockFileCases),
                         [](const ::testing::TestParamInfo<LockFileCase>& c) {
                             return std::string(c.param.Name);
                         });

// A lock file whose process id was handed out again to a process that holds nothing of the port is not
// taken for a lock, where that process can be looked into.
TEST(PortLockFiles, ProcessIdHandedOutAgainIsALeftover) {
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    ChildProcess other({"sleep", "600"});
    ASSERT_TRUE(other.Started());
    TempDir locks;
    std::string file = pty.SlavePath().substr(5);
    std::replace(file.begin(), file.end(), '/', '_');
    WriteText(locks.File("LCK.." + file), std::to_string(other.Id()) + "\n");
    SetLockFileFolders({locks.Path.string()});
    const HANDLE port = OpenPort(pty.SlavePath());
    SetLockFileFolders({"/var/lock", "/run/lock"});
    other.End();
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(port);
}

TEST(PortUsers, NoUsersOfWhatIsNoDevice) {
    EXPECT_TRUE(FindPortUsers("/dev/pagewright-no-such-port").empty());
    EXPECT_TRUE(FindPortUsers("/proc/self/status").empty());
}

// An ordinary user without the right to the device: "nobody" for a test run by the super-user, the
// owner of a terminal made unreadable to its owner otherwise.
TEST(PortUsers, PortWithoutPermissionIsAccessDenied) {
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0), 0);
    }
    const std::optional<std::string> answer = AsOrdinaryUser([&pty] { return TryOpen(pty.SlavePath()); });
    if (!answer) {
        GTEST_SKIP() << "running as the super-user, and there is no user 'nobody' to try as";
    }
    EXPECT_EQ(*answer, "refused " + std::to_string(ERROR_ACCESS_DENIED) + ":");
}

} // namespace
