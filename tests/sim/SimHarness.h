// Test harness for pagewright-sim: a temporary runtime folder, the simulator as a child process, and a
// host that plays the program's side of the line on the published pseudo-terminal.
#pragma once

#include "common/ByteBuffer.h"
#include "protocol/DeviceFrame.h"
#include "support/PtyPair.h"
#include "support/ReportFields.h"
#include "support/Spawn.h"
#include "support/TempDir.h"

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

using namespace std::chrono_literals;

// The simulator as a child process with its standard output and error captured.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Reads output until a line containing `text` appears after the lines already taken; false when the
    // simulator ends or `limit` passes first.
    bool WaitForLine(const std::string& text, std::chrono::milliseconds limit = 20s);
    // Waits for the simulator to end; its exit status, or -1 when it did not end within `limit`
    // (it is killed then), 128 + signal when a signal ended it.
    int WaitForExit(std::chrono::milliseconds limit = 30s);
    void Signal(int signal) const;

    const std::string& Out() const { return FOut; }
    const std::string& Err() const { return FErr; }

private:
    // Reads what the pipes offer within `limit`; false once both are at end of file.
    bool ReadSome(std::chrono::milliseconds limit);

    std::optional<ChildProcess> Child;
    int OutFd = -1;
    int ErrFd = -1;
    std::string FOut;
    std::string FErr;
    std::size_t Taken = 0; // of FOut, by WaitForLine
};

// The program's side: opens the published port raw, scans what arrives into device frames, sends
// whatever it is told.
class Host {
public:
    explicit Host(const std::string& port);
    // Takes over `fd`, already connected to the simulator's line (a pty master, a socket).
    explicit Host(int fd);
    ~Host() { Close(); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool IsOpen() const { return Fd >= 0; }
    void Close();
    // The next good device frame; nullopt when `limit` passes or the port goes away (Gone() then).
    std::optional<DeviceFrame> NextFrame(std::chrono::milliseconds limit = 10s);
    bool Gone() const { return FGone; }
    void Send(const ByteBuffer& bytes);

private:
    bool ReadMore(std::chrono::steady_clock::time_point deadline);

    int Fd = -1;
    bool FGone = false;
    ByteBuffer Received;
    std::deque<DeviceFrame> Frames;
};
