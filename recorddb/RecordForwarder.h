// The forwarder: sends the lines of the local run record that the plant's record does not have yet, in
// a thread of its own, at its start, after each run and again with back-off while the server is away.
// The local record is only read here; a run never waits for the database.
#pragma once

#include "recorddb/PgConnection.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace RecordDb {

// The mark of what was sent, kept beside the record: the byte offset up to which its lines are in the
// database, with the length and a hash of the line that ends there, so that a record moved aside and
// begun again is told from the one the mark was made for. Losing it only costs sending again.
std::string MarkPath(const std::string& recordPath);

// What one pass over the record did.
struct ForwardResult {
    // The database took every line read (or there was nothing to send).
    bool Reached = false;
    std::size_t Read = 0;    // lines read past the mark
    std::size_t Added = 0;   // runs the database did not have yet
    std::size_t Skipped = 0; // lines that cannot be read as runs: left out, each said once
    std::vector<std::string> SkipReasons;
    std::string Error;        // why the database did not take them
    bool NewerSchema = false; // the database's schema is newer than this program knows
};

// One pass on the caller's thread: connects when `connection` is not connected (the schema made or
// checked), sends the lines past the mark in batches and moves the mark after each batch taken.
ForwardResult ForwardOnce(PgConnection& connection, const std::string& address, const std::string& recordPath,
                          const std::string& machine);

class RecordForwarder {
public:
    // Called on the forwarder's own thread; a front end hands it to its own.
    using Listener = std::function<void(const ForwardNews&)>;
    // The pause after a failed pass doubles from kFirstRetry up to kLastRetry.
    static constexpr std::chrono::milliseconds kFirstRetry{1000};
    static constexpr std::chrono::milliseconds kLastRetry{30000};

    struct Counters {
        std::size_t Passes = 0; // passes ended, whether the database was reached or not
        std::size_t Added = 0;
        bool Away = false;
    };

    // Starts forwarding `recordPath` to `address` at once; `listener` may be empty.
    RecordForwarder(std::string recordPath, std::string address, Listener listener = {});
    // Ends a connect or statement under way and the thread; lines not sent wait for the next start.
    ~RecordForwarder();
    RecordForwarder(const RecordForwarder&) = delete;
    RecordForwarder& operator=(const RecordForwarder&) = delete;

    // A run's line was appended: forward it (while the server is away, at the next retry).
    void Nudge();
    Counters Snapshot() const;
    // Waits up to `limit` until a pass begun after the last nudge has ended; false when it was not
    // reached (the database away) or the time ran out.
    bool WaitIdle(std::chrono::milliseconds limit);

private:
    void Serve();
    void Tell(ForwardNewsKind kind, const std::string& text);

    const std::string RecordPath;
    const std::string Address;
    const std::string Shown;
    const Listener Hear;
    StopSignal Stop;
    mutable std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable Idle;
    bool Nudged = true;
    bool Busy = false;
    Counters Count;
    std::thread Worker;
};

} // namespace RecordDb
