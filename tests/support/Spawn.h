// Starting a program for a test: the one launcher and the one owner of the simulator, tool, station and
// port-holder processes the tests run.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// What one of the child's descriptors is made of before the program starts: a file opened for it, or
// another of the child's descriptors duplicated onto it (`From`).
struct ChildStream {
    int Fd = -1;
    std::string OpenPath;
    int OpenFlags = 0;
    int From = -1;
};

// Opens `path` as the child's `fd` (created with mode 0644 when the flags ask for it).
ChildStream OpenAs(int fd, const std::string& path, int flags);
// Makes the child's `fd` a copy of its descriptor `from` (one of ours, or one set up before).
ChildStream CopyAs(int fd, int from);

// Starts `argv` (argv[0] searched on the PATH unless it holds a slash) with its descriptors set up as
// `streams` say, in order. The child's id; 0 when it could not be started.
pid_t SpawnChild(const std::vector<std::string>& argv, const std::vector<ChildStream>& streams = {});

// A child process of the test, started here or forked by the test and handed over. It never outlives
// its owner, whatever becomes of the test: the destructor ends it (End) and reaps it, so that no process
// keeps a port, a lock or a published name for the tests that follow.
class ChildProcess {
public:
    // How long a child asked to end (SIGTERM) may take to wind down before it is killed.
    static constexpr std::chrono::milliseconds kEndGrace{5000};

    // Starts `argv` as SpawnChild does; Started() tells whether it could.
    explicit ChildProcess(const std::vector<std::string>& argv, const std::vector<ChildStream>& streams = {});
    // Takes over the forked child `pid` (nothing when it is not above 0).
    explicit ChildProcess(pid_t pid);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return Pid > 0; }
    pid_t Id() const { return Pid; }
    // Sends `signal`; nothing once the child has ended.
    void Signal(int signal) const;
    // True once the child has ended (it is reaped here); never waits.
    bool Ended();
    // Its exit status, or 128 + the signal that ended it, once it has ended; -1 while it runs (or when
    // it never started).
    int ExitStatus();
    // Waits up to `limit` (a guard against a hang, not a measure) for the child to end; ExitStatus().
    int Wait(std::chrono::milliseconds limit);
    // Ends the child: asks it to (SIGTERM), gives it `grace` to wind down, then kills it; reaps it.
    // ExitStatus().
    int End(std::chrono::milliseconds grace = kEndGrace);

private:
    pid_t Pid = 0;
    std::optional<int> Status;
};
