// Starting a program for a test.
#include "support/Spawn.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

ChildStream OpenAs(int fd, const std::string& path, int flags) {
    return ChildStream{fd, path, flags, -1};
}

ChildStream CopyAs(int fd, int from) {
    return ChildStream{fd, {}, 0, from};
}

pid_t SpawnChild(const std::vector<std::string>& argv, const std::vector<ChildStream>& streams) {
    if (argv.empty()) {
        return 0;
    }
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& arg : args) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const ChildStream& stream : streams) {
        if (stream.From >= 0) {
            posix_spawn_file_actions_adddup2(&actions, stream.From, stream.Fd);
        } else {
            posix_spawn_file_actions_addopen(&actions, stream.Fd, stream.OpenPath.c_str(), stream.OpenFlags,
                                             0644);
        }
    }
    pid_t pid = 0;
    const bool onPath = args.front().find('/') == std::string::npos;
    const int failed = onPath ? ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ)
                              : ::posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : 0;
}

int WaitChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void KillChild(pid_t pid) {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        WaitChild(pid);
    }
}
