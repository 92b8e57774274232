// Starting a program for a test.
#include "support/Spawn.h"

#include "platform/FileDescriptor.h"
#include "support/Deadline.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The spawned program inherits the parent's whole environment through this, passed to both spawn
// calls below.
extern char** environ;

ChildStream OpenAs(int fd, const std::string& path, int flags) {
    // A From of -1 makes SpawnChild take the open branch for this stream.
    return ChildStream{fd, path, flags, -1};
}

ChildStream CopyAs(int fd, int from) {
    // The empty path and zero flags go unused, because any From of 0 or above selects dup2 in
    // SpawnChild.
    return ChildStream{fd, {}, 0, from};
}

pid_t SpawnChild(const std::vector<std::string>& argv, const std::vector<ChildStream>& streams) {
    if (argv.empty()) {
        return 0;
    }
    // argv is copied because the spawn calls take non-const char pointers; args must outlive the
    // call, since pointers refer into its strings.
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& arg : args) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child applies the actions in this order, so a CopyAs may name a descriptor that an
    // earlier OpenAs set up.
    for (const ChildStream& stream : streams) {
        if (stream.From >= 0) {
            posix_spawn_file_actions_adddup2(&actions, stream.From, stream.Fd);
        } else {
            posix_spawn_file_actions_addopen(&actions, stream.Fd, stream.OpenPath.c_str(), stream.OpenFlags,
                                             0644);
        }
    }
    pid_t pid = 0;
    // A name with no slash, such as "sh", is searched on PATH by posix_spawnp; "./tool" or
    // "/bin/sh" is run as given.
    const bool onPath = args.front().find('/') == std::string::npos;
    const int failed = onPath ? ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ)
                              : ::posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The spawn error number is dropped, so callers see only 0.
    return failed == 0 ? pid : 0;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<ChildStream>& streams)
    : Pid(SpawnChild(argv, streams)) {}

ChildProcess::ChildProcess(pid_t pid) : Pid(pid > 0 ? pid : 0) {}

ChildProcess::~ChildProcess() {
    // The default grace applies here, so destruction may block for up to kEndGrace plus the final
    // reap.
    End();
}

void ChildProcess::Signal(int signal) const {
    // Once Status is set, the child has been reaped and its id may belong to another process, so
    // nothing is sent.
    if (Pid > 0 && !Status) {
        ::kill(Pid, signal);
    }
}

bool ChildProcess::Ended() {
    if (Status) {
        return true;
    }
    // A child that never started is never reported as ended, so ExitStatus stays -1.
    if (Pid <= 0) {
        return false;
    }
    int status = 0;
    pid_t reaped = 0;
    do {
        reaped = ::waitpid(Pid, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == Pid) {
        // A child killed by SIGKILL (9) gives 128 + 9 = 137.
        Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (reaped < 0) {
        Status = -1; // not ours to wait for (reaped elsewhere): nothing is left to end
    }
    return Status.has_value();
}

int ChildProcess::ExitStatus() {
    return Ended() ? *Status : -1;
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
    if (Pid <= 0 || Ended()) {
        return ExitStatus();
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The child's descriptor becomes readable when it ends, so nothing polls in between; where the system
    // has none to give, the wait looks again every few milliseconds.
    const FileDescriptor ends(static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0)));
    while (!Ended()) {
        // poll is given only the time that remains, so early wake-ups never stretch the wait past
        // the deadline.
        const int left = RemainingMs(deadline);
        if (left == 0) {
            break;
        }
        if (ends) {
            pollfd pfd{ends.Get(), POLLIN, 0};
            ::poll(&pfd, 1, left);
        } else {
            const timespec step{0, 5'000'000};
            ::nanosleep(&step, nullptr);
        }
    }
    return ExitStatus();
}

int ChildProcess::End(std::chrono::milliseconds grace) {
    if (Pid <= 0 || Ended()) {
        return ExitStatus();
    }
    // A grace of zero skips SIGTERM and kills at once.
    if (grace.count() > 0) {
        ::kill(Pid, SIGTERM);
        Wait(grace);
    }
    if (!Ended()) {
        ::kill(Pid, SIGKILL);
        int status = 0;
        while (::waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
        }
        Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return ExitStatus();
}
