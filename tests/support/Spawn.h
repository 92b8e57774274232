// Starting a program for a test: the one launcher behind the simulator, tool and port-holder processes
// the tests run.
#pragma once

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

// Waits for the child to end; its exit status, or 128 + the signal that ended it.
int WaitChild(pid_t pid);
// Kills the child at once and reaps it.
void KillChild(pid_t pid);
