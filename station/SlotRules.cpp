// SlotRules: a slot's run starts and its time limits.
#include "station/SlotRules.h"

SlotRules::SlotRules(Limits limits, TimePoint started) : FLimits(limits), Started(started) {}

void SlotRules::Opened(TimePoint now, bool running) {
    FPortOpen = true;
    FEverOpened = true;
    if (!LastHeard) {
        LastHeard = now; // silence before the first byte counts from the first opening
    }
    if (FLostSince) {
        ++FReturns;
    }
    // An opening during a run is that run's port coming back, not the way for the next instrument.
    if (!running) {
        OpenedSinceRun = true;
    }
}

void SlotRules::Lost(TimePoint now) {
    FPortOpen = false;
    if (!FLostSince) {
        FLostSince = now;
    }
}

void SlotRules::Heard(TimePoint now) {
    LastHeard = now;
    FLostSince.reset();
    FReturns = 0;
}

bool SlotRules::StartsRun(int page, TimePoint now) const {
    if (!FLimits.Watch) {
        // One pass serves whatever page the instrument asks for first, as the window does.
        return !FHadRun;
    }
    // Station mode starts its runs at page 0, for the next instrument only.
    const bool quiet = LastHeard && now - *LastHeard >= kChangeoverQuiet;
    return page == 0 && (!FHadRun || OpenedSinceRun || quiet);
}

void SlotRules::RunStarted(TimePoint now) {
    FHadRun = true;
    OpenedSinceRun = false;
    Heard(now);
}

SlotRules::Verdict SlotRules::Check(TimePoint now, bool running) const {
    if (FLostSince && now - *FLostSince >= FLimits.PortWait) {
        if (running) {
            return Verdict::RunPortLost;
        }
        if (!FLimits.Watch && !FHadRun) {
            return Verdict::GiveUpPortLost;
        }
    }
    if (!FEverOpened) {
        return !FLimits.Watch && now - Started >= FLimits.PortWait ? Verdict::GiveUpNotOpened : Verdict::None;
    }
    if (FPortOpen && LastHeard && now - *LastHeard >= FLimits.Silence) {
        if (running) {
            return Verdict::RunSilent;
        }
        if (!FLimits.Watch && !FHadRun) {
            return Verdict::GiveUpNoInstrument;
        }
    }
    return Verdict::None;
}
