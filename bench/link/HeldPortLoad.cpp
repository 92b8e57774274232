// What a port held out of sight costs while the program waits for it: ten open attempts a second, each
// refused and followed by the port box's hint, as the window makes them, with many other processes
// running. The holder takes a whole-file lock and hides its descriptors; the attempts are made by an
// ordinary user ("nobody" when started as the super-user). Reports the processor time the attempts took,
// in clock ticks per 10 s.
//
//   pw-held-port-load [processes (2000)] [seconds (10)] [new processes a second (0)]
#include "link/PortHint.h"
#include "platform/Win32Api.h"
#include "support/PtyPair.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A child that waits until it is killed; with `path`, it first locks the terminal there.
pid_t Idle(const char* path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (path != nullptr) {
            const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::_exit(1);
            }
        }
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        for (;;) {
            ::pause();
        }
    }
    return pid;
}

void End(pid_t pid) {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

} // namespace

int main(int argc, char** argv) {
    const int processes = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const int churn = argc > 3 ? std::atoi(argv[3]) : 0;
    PtyPair pty;
    if (!pty.Ok()) {
        std::fprintf(stderr, "no pseudo-terminal: %s\n", pty.Error().c_str());
        return 1;
    }
    ::chmod(pty.SlavePath().c_str(), 0666);
    std::vector<pid_t> idle;
    idle.push_back(Idle(pty.SlavePath().c_str()));
    for (int i = 0; i < processes; ++i) {
        idle.push_back(Idle(nullptr));
    }
    ::usleep(200000);

    const pid_t measured = ::fork();
    if (measured == 0) {
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (nobody == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                ::setuid(nobody->pw_uid) != 0) {
                ::_exit(2);
            }
        }
        const std::string port = pty.SlavePath();
        std::size_t refused = 0;
        std::string hint;
        tms start{};
        ::times(&start);
        const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
        for (Clock::time_point next = Clock::now(); next < end; next += std::chrono::milliseconds(100)) {
            std::this_thread::sleep_until(next);
            const HANDLE handle = CreateFileA(port.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, 0);
            if (handle != INVALID_HANDLE_VALUE) {
                CloseHandle(handle);
                continue;
            }
            hint = PortHint::Text(PortHint::Describe(GetLastError(), port));
            ++refused;
        }
        tms stop{};
        ::times(&stop);
        const long ticks = (stop.tms_utime - start.tms_utime) + (stop.tms_stime - start.tms_stime);
        std::printf("%zu of the attempts refused; hint: %s\n", refused, hint.substr(0, hint.find('\n')).c_str());
        std::printf("%d processes, %d new a second: %.0f ticks per 10 s (%ld ticks of %ld a second)\n", processes,
                    churn, static_cast<double>(ticks) * 10.0 / seconds, ticks, ::sysconf(_SC_CLK_TCK));
        std::fflush(stdout);
        ::_exit(refused > 0 ? 0 : 3);
    }
    // Processes coming and going meanwhile, as on a busy machine.
    int status = 0;
    while (::waitpid(measured, &status, churn > 0 ? WNOHANG : 0) == 0) {
        End(Idle(nullptr));
        std::this_thread::sleep_for(std::chrono::microseconds(1000000 / churn));
    }
    for (const pid_t pid : idle) {
        End(pid);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
