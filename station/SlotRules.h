// SlotRules: when a station slot starts a run, and when a run or the slot itself ends for its time limits,
// decided on the times it is told, so that a table of timelines tests them without a port or a wait.
#pragma once

#include <chrono>
#include <optional>

class SlotRules {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    struct Limits {
        // How long a port that cannot be opened, or a port that went away, is waited for.
        std::chrono::seconds PortWait{30};
        // How long a run, or an open port before the first run, may hear nothing from the instrument.
        std::chrono::seconds Silence{30};
        // Station mode: the slot serves instrument after instrument and never gives up.
        bool Watch = false;
    };

    // After a run has ended in station mode, the next one starts on a request for page 0 once the port has
    // been opened again or the line has been quiet this long: the instrument that was served (or
    // refused) and keeps asking is not served again, the next one switched on is.
    static constexpr std::chrono::seconds kChangeoverQuiet{3};

    // What the limits ask for at a moment.
    enum class Verdict {
        None,
        RunSilent,          // the run ends: the instrument said nothing for the silence limit
        RunPortLost,        // the run ends: its port went away and the instrument was not heard again in time
        GiveUpNotOpened,    // the slot ends: its port never opened
        GiveUpPortLost,     // the slot ends: its port went away and no instrument was heard again in time
        GiveUpNoInstrument, // the slot ends: no instrument asked for a page
    };

    SlotRules(Limits limits, TimePoint started);

    // The port opened; `running`: a run is going on it (its port came back).
    void Opened(TimePoint now, bool running);
    // The port went away under its name.
    void Lost(TimePoint now);
    // Bytes came from the instrument. Only this sets the silence back, and it ends a wait for a lost
    // port: reopening a port proves nothing of the instrument behind it.
    void Heard(TimePoint now);
    // A page request `page` came while no run goes on: true when it starts one. Call before Heard for the
    // delivery that brought it, so that the quiet before it is measured.
    bool StartsRun(int page, TimePoint now) const;
    // A run started (it has heard its first request).
    void RunStarted(TimePoint now);

    // What the limits ask for at `now`; `running`: a run is going on.
    Verdict Check(TimePoint now, bool running) const;

    bool PortOpen() const { return FPortOpen; }
    bool EverOpened() const { return FEverOpened; }
    bool HadRun() const { return FHadRun; }
    // Since when the port is away, or back without a byte heard; none while the instrument is heard.
    const std::optional<TimePoint>& LostSince() const { return FLostSince; }
    // How often the port went away and came back without a byte heard between (a loose cable).
    int Returns() const { return FReturns; }

private:
    Limits FLimits;
    TimePoint Started;
    // The last byte heard; the first opening until one is.
    std::optional<TimePoint> LastHeard;
    std::optional<TimePoint> FLostSince;
    bool FPortOpen = false;
    bool FEverOpened = false;
    bool FHadRun = false;
    bool OpenedSinceRun = false;
    int FReturns = 0;
};
