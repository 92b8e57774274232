// What happens on the station's slots, as the outputs tell it: one event each time a slot's port opens
// or fails, a run starts, moves or ends.
#pragma once

#include <chrono>
#include <string>
#include <vector>

// What happened on a slot.
enum class StationEventKind {
    Slot,       // the slot was made for a port named or matched
    Opened,     // its port opened (no run going on)
    OpenFailed, // its port cannot be opened (Text: why), told again when the reason changes
    RunStarted, // an instrument asked for a page and a run began (Hardware, Software)
    Progress,   // the instrument reported a page done (Page, Decile)
    PortLost,   // its port went away under its name
    PortBack,   // the port of a run going on is open again
    Outcome,    // a run ended (Outcome, Cause, Text)
    SlotEnded,  // the slot ended without a run going on (Cause, Text): it gave up, or the station ended
    NoPortMatches, // a name or pattern given matched no port (Slot: as given; Text); no slot is made for it
    // The plant's record (--record-db), for no slot: it cannot be reached or refuses (Text: why; told
    // once until it is reached again), it is reached again, a line of the local record cannot be sent.
    RecordDbAway,
    RecordDbBack,
    RecordLineSkipped,
};

// The event's name in the JSON lines ("run_started"), one table for every output.
const char* StationEventName(StationEventKind kind);

struct StationEvent {
    std::chrono::system_clock::time_point Time = std::chrono::system_clock::now();
    // The slot (the port's name as it was matched) and the device it leads to now.
    std::string Slot;
    std::string Port;
    StationEventKind Event = StationEventKind::Slot;
    // The last page the instrument reported done, for progress and outcome; -1 when none.
    int Page = -1;
    int PageCount = 0;
    // A tenth of the pages has been passed (the plain lines show only these progress events).
    bool Decile = false;
    std::string Hardware;
    std::string Software;
    std::string Outcome;
    std::string Cause;
    // A reason in words: why a port cannot be opened, the error a run ended on.
    std::string Text;
};

// Where a slot stands, for a front end that shows it by colour rather than in words.
enum class SlotPhase {
    WaitingForPort,
    CannotOpen,
    WaitingForInstrument,
    Running,
    PortLost,
    Complete,
    Incomplete,
    // The slot gave up (one pass): the port never opened, went away or no instrument asked.
    Ended,
};

// What the terminal view shows of one slot.
struct SlotView {
    std::string Slot;
    std::string Hardware;
    std::string Software;
    int Position = 0;
    // Pages the instrument reported done in the run (the last page reported plus one).
    int Done = 0;
    int PageCount = 0;
    bool Running = false;
    std::chrono::steady_clock::time_point RunStart{};
    std::chrono::steady_clock::duration RunTime{};
    // The state or outcome in words.
    std::string State;
    SlotPhase Phase = SlotPhase::WaitingForPort;
    // How the slot's last run ended, in words ("complete", "incomplete (defect report)"), kept while the
    // slot waits for the next instrument; empty before the first.
    std::string LastOutcome;
    bool LastComplete = false;
    // Why the port cannot be opened (the port hint on one line) while the phase says so.
    std::string OpenFailure;
    // The slot's last run ended complete (for the summary); no run at all is neither.
    int Complete = 0;
    int Incomplete = 0;
    bool Failed = false;
};

// The batch's counters as every front end shows them: the runs that ended complete and incomplete, where
// a slot that has given up (ended) counts one more incomplete, for the instrument it left not updated.
struct BatchCounts {
    int Complete = 0;
    int Incomplete = 0;
};
inline BatchCounts CountRuns(const std::vector<SlotView>& views) {
    BatchCounts counts;
    for (const SlotView& view : views) {
        counts.Complete += view.Complete;
        counts.Incomplete += view.Incomplete + (view.Phase == SlotPhase::Ended ? 1 : 0);
    }
    return counts;
}
