// TEventBacklog: the served station's events, each with its id (1, 2, ...), the latest kept up to a bound
// so that a client that reconnects gets what it missed; the readers wait on it, the station's loop only
// adds, and never waits for a reader.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class TEventBacklog {
public:
    struct Entry {
        std::uint64_t Id = 0;
        std::string Data;
    };
    enum class Read {
        Events,  // `out` holds the events after the id asked for (none when the wait ran out)
        Missed,  // events after the id asked for are no longer kept
        Closed,  // the backlog is closed: the station ends
    };

    explicit TEventBacklog(std::size_t capacity);

    // Adds an event; its id.
    std::uint64_t Add(std::string data);
    // The id of the last event added; 0 before the first.
    std::uint64_t LastId() const;
    // Whether the events after `after` are all still kept (or none came yet): a reader may resume there.
    bool Keeps(std::uint64_t after) const;
    // The events after `after`, at most `most` of them, waiting up to `wait` for one when there is none.
    Read ReadAfter(std::uint64_t after, std::size_t most, std::chrono::milliseconds wait, std::vector<Entry>& out);
    // Wakes every reader for good.
    void Close();

private:
    const std::size_t Capacity;
    mutable std::mutex Lock;
    std::condition_variable Added;
    std::deque<Entry> Kept;
    std::uint64_t Last = 0;
    bool Closed = false;
};
