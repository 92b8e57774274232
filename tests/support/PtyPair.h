// A pseudo-terminal pair for the tests: the slave's path stands in for a serial port, the test plays the
// device (the instrument, or whoever holds the line) on the master.
#pragma once

#include "common/ByteBuffer.h"

#include <chrono>
#include <string>

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // False when the machine gave no pseudo-terminal (a container without /dev/pts, say); Error() then
    // says why, as the reason a test that needs one is skipped with:
    //     if (!pty.Ok()) {
    //         GTEST_SKIP() << pty.Error();
    //     }
    bool Ok() const { return FMaster >= 0; }
    const std::string& Error() const { return FError; }
    const std::string& SlavePath() const { return FSlavePath; }
    int Master() const { return FMaster; }

    // Writes all of `bytes` to the master; false when the line would not take them.
    bool Write(const ByteBuffer& bytes) const;
    // Reads until `count` bytes have come or `limit` has passed; returns what came.
    ByteBuffer Read(std::size_t count, std::chrono::milliseconds limit) const;
    // True once the master has bytes to read.
    bool WaitReadable(std::chrono::milliseconds limit) const;
    // True once the slave side has been closed by everyone who opened it.
    bool WaitHangUp(std::chrono::milliseconds limit) const;
    // The device goes away: the slave sees end of file and hang-up.
    void CloseMaster();
    // Hands the master over to the caller, who closes it; the pair keeps only the slave's path.
    int ReleaseMaster();

private:
    int FMaster = -1;
    std::string FSlavePath;
    std::string FError;
};
