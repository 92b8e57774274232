// TMainLoop on POSIX: an eventfd for the synchronised calls, a pipe written by the signal handler, poll().
#include "platform/MainLoop.h"

#include "platform/PortWatch.h"
#include "platform/TThread.h"

#include <cerrno>
#include <csignal>
#include <cstdint>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// The signal handler may only touch these: a flag and the write end of a pipe (none before a loop
// exists).
std::atomic<bool> EndAsked{false};
int EndPipe[2] = {-1, -1};
std::atomic<int> EndPipeWrite{-1};

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction SavedActions[std::size(kEndSignals)];
struct sigaction SavedPipeAction;
// The handlers were put in place by CatchEndSignals before the loop was made.
bool CaughtEarly = false;

extern "C" void OnEndSignal(int) {
    const int saved = errno;
    EndAsked = true;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(EndPipeWrite.load(), &byte, 1);
    errno = saved;
}

void InstallEndHandlers() {
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    sigset_t ends;
    sigemptyset(&ends);
    for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
        ::sigaction(kEndSignals[i], &action, &SavedActions[i]);
        sigaddset(&ends, kEndSignals[i]);
    }
    // A program started with these blocked (by a parent that blocked them) would never see them.
    ::pthread_sigmask(SIG_UNBLOCK, &ends, nullptr);
}

void Drain(int fd) {
    char bytes[64];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
}

} // namespace

TMainLoop::TMainLoop() {
    ThreadSync::SetMainThread();
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    Wake = wake;
    ThreadSync::SetWakeMainThread([wake] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wake, &one, sizeof one);
    });
    if (::pipe2(EndPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        EndPipe[0] = EndPipe[1] = -1;
    }
    EndPipeWrite = EndPipe[1];
    // A request caught before the loop existed stays asked for: the first Wait returns at once.
    if (!CaughtEarly) {
        EndAsked = false;
        InstallEndHandlers();
    }
    // A reader of the output that goes away (a pipe into head) must not end the program midway: the
    // record lines still have to be written and the ports let go.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &SavedPipeAction);
}

TMainLoop::~TMainLoop() {
    for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
        ::sigaction(kEndSignals[i], &SavedActions[i], nullptr);
    }
    ::sigaction(SIGPIPE, &SavedPipeAction, nullptr);
    CaughtEarly = false;
    EndPipeWrite = -1;
    ThreadSync::SetWakeMainThread(nullptr);
    for (int& fd : EndPipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (Wake >= 0) {
        ::close(static_cast<int>(Wake));
    }
}

void TMainLoop::Wait(std::chrono::milliseconds timeout, const std::vector<const TPortWatch*>& watches) {
    const int wake = static_cast<int>(Wake);
    std::vector<pollfd> set;
    set.reserve(watches.size() + 2);
    set.push_back({wake, POLLIN, 0});
    set.push_back({EndPipe[0], POLLIN, 0});
    for (const TPortWatch* watch : watches) {
        if (watch->Fd() >= 0) {
            set.push_back({watch->Fd(), POLLIN, 0});
        }
    }
    if (!EndAsked) {
        // An interrupted wait just returns early: the owner's loop comes round again at once.
        ::poll(set.data(), set.size(), static_cast<int>(timeout.count()));
    }
    if (set[0].revents != 0) {
        Drain(wake);
    }
    if (set[1].revents != 0) {
        Drain(EndPipe[0]);
    }
    ThreadSync::CheckSynchronize();
}

bool TMainLoop::EndRequested() const {
    return EndAsked;
}

void TMainLoop::RequestEnd() {
    OnEndSignal(0);
}

void TMainLoop::CatchEndSignals() {
    if (CaughtEarly) {
        return;
    }
    EndAsked = false;
    InstallEndHandlers();
    CaughtEarly = true;
}
