// TEventBacklog: a bounded ring of the served station's events.
#include "station/serve/EventBacklog.h"

// A capacity of 0 becomes 1, so after any Add the newest event is always kept.
TEventBacklog::TEventBacklog(std::size_t capacity) : Capacity(capacity == 0 ? 1 : capacity) {}

std::uint64_t TEventBacklog::Add(std::string data) {
    std::uint64_t id = 0;
    {
        const std::lock_guard<std::mutex> guard(Lock);
        // Ids start at 1 and rise by one with no gap, so the entry with id k sits at index k -
        // Kept.front().Id.
        id = ++Last;
        Kept.push_back({id, std::move(data)});
        if (Kept.size() > Capacity) {
            Kept.pop_front();
        }
    }
    Added.notify_all();
    return id;
}

std::uint64_t TEventBacklog::LastId() const {
    const std::lock_guard<std::mutex> guard(Lock);
    return Last;
}

bool TEventBacklog::Keeps(std::uint64_t after) const {
    const std::lock_guard<std::mutex> guard(Lock);
    // Example: Last 10, oldest kept 5: after 4 is kept (5 <= 5), after 3 is not; an id above Last,
    // as from another run of the station, is never kept.
    return after <= Last && (after == Last || (!Kept.empty() && Kept.front().Id <= after + 1));
}

TEventBacklog::Read TEventBacklog::ReadAfter(std::uint64_t after, std::size_t most, std::chrono::milliseconds wait,
                                             std::vector<Entry>& out) {
    out.clear();
    std::unique_lock<std::mutex> guard(Lock);
    Added.wait_for(guard, wait, [&] { return Closed || Last > after; });
    if (Closed) {
        return Read::Closed;
    }
    if (Last <= after) {
        return Read::Events;
    }
    // The next one asked for is older than the oldest kept (ids have no gaps).
    if (Kept.empty() || Kept.front().Id > after + 1) {
        return Read::Missed;
    }
    // Example: oldest kept 5, after 7: reading starts at index 3, the event with id 8.
    for (std::size_t i = static_cast<std::size_t>(after + 1 - Kept.front().Id); i < Kept.size() && out.size() < most; ++i) {
        out.push_back(Kept[i]);
    }
    return Read::Events;
}

void TEventBacklog::Close() {
    {
        const std::lock_guard<std::mutex> guard(Lock);
        Closed = true;
    }
    Added.notify_all();
}
