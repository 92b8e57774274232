// Ports other programs hold, and ports this user may not open: the refusals and their reasons.
#include "support/PtyPair.h"
#include "support/Spawn.h"

#include "platform/PortUsers.h"
#include "platform/Win32Api.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

HANDLE OpenPort(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, 0);
}

// Another program with the port open as a plain reader would have it: `sleep` with the terminal as its
// input, taking neither lock nor exclusive flag.
class Holder {
public:
    explicit Holder(const std::string& path) {
        // The descriptors are set up once the child is started: it holds the port from here on.
        Pid = SpawnChild({"sleep", "600"}, {OpenAs(0, path, O_RDONLY | O_NOCTTY | O_NONBLOCK)});
    }
    ~Holder() { End(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    void End() {
        KillChild(Pid);
        Pid = 0;
    }

    pid_t Pid = 0;
};

TEST(PortUsers, PortHeldByAnotherProgramIsRefusedUntilItLetsGo) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    Holder holder(pty.SlavePath());
    ASSERT_GT(holder.Pid, 0);

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(OpenPort(pty.SlavePath()), INVALID_HANDLE_VALUE) << "two programs would split the bytes";
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    const std::vector<PortUser> users = FindPortUsers(pty.SlavePath());
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].Pid, holder.Pid);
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

TEST(PortUsers, OwnDescriptorsDoNotCount) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    const int own = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    EXPECT_TRUE(FindPortUsers(pty.SlavePath()).empty()) << "this process is not another program";
    const HANDLE port = OpenPort(pty.SlavePath());
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(port);
    ::close(own);
}

TEST(PortUsers, NoUsersOfWhatIsNoDevice) {
    EXPECT_TRUE(FindPortUsers("/dev/pagewright-no-such-port").empty());
    EXPECT_TRUE(FindPortUsers("/proc/self/status").empty());
}

// An ordinary user without the right to the device. As the super-user the open is tried by a child
// process that has become "nobody"; as anyone else, on a terminal made unreadable to its owner.
TEST(PortUsers, PortWithoutPermissionIsAccessDenied) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0), 0);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(OpenPort(pty.SlavePath()), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        return;
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        GTEST_SKIP() << "running as the super-user, and there is no user 'nobody' to try as";
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
            ::_exit(2);
        }
        const HANDLE port = OpenPort(pty.SlavePath());
        ::_exit(port == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "could not become 'nobody'";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the open as 'nobody' was not refused as access denied";
}

} // namespace
