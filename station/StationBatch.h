// TStationBatch: one batch of the station: the update file, the slots of the ports named or matched, the
// device watch and the time limits, driven step by step by a front end's own loop (the command line's main
// loop, the station window's timer). Everything runs on the caller's thread, which must be the one that
// serves the worker threads' synchronised calls.
#pragma once

#include "station/StationOptions.h"
#include "station/StationOutput.h"
#include "station/StationSlot.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TPortWatch;
namespace RecordDb {
class RecordSink;
}

class TStationBatch {
public:
    using Clock = std::chrono::steady_clock;

    TStationBatch(StationOptions options, TStationOutput& output, std::string programVersion);
    // Ends what still runs as Stop does and lets every port go.
    ~TStationBatch();
    TStationBatch(const TStationBatch&) = delete;
    TStationBatch& operator=(const TStationBatch&) = delete;

    // Reads the update file and opens the slots of the ports that match now. 0 when the batch runs;
    // otherwise the exit status (the file refused, no port at all in one pass) with its reason in Problems().
    int Open();
    // Why Open failed, or a port name that matched nothing (one pass); in words, one line each.
    const std::vector<std::string>& Problems() const { return FProblems; }
    // The device watches (station mode), for the front end's loop to wake on their news.
    std::vector<const TPortWatch*> PortWatches() const;
    // The news of the device watch, the patterns matched again in station mode, every slot's time limits.
    void Step(Clock::time_point now);
    // One pass: every slot has nothing more to do.
    bool AllDone() const;
    // Every run still going ends as incomplete ("stopped", recorded); the slots take no new run.
    void Stop();
    // Every slot's threads are told to end first and waited for after, so that many ports are let go
    // together; then the last runs' lines are given a moment to reach the plant's record, when it is
    // there (never while a run goes on). The views stay as they ended.
    void Finish();
    bool Finished() const { return FFinished; }

    std::vector<SlotView> Views() const;
    // The exit status of the batch as it ended (after Finish).
    int ExitStatus() const;
    // The id every record line of this batch carries.
    const std::string& RunId() const;
    // Page count of the update file (0 until Open succeeded).
    int PageCount() const;
    // The batch as the served station tells it: the file, the versions it suits, the checks, the slots.
    void Describe(struct StationState& state) const;

private:
    void Match();
    // Hands what the forwarder said to the output, on the batch's thread.
    void TellRecordNews();

    StationOptions Options;
    TStationOutput& Output;
    std::string ProgramVersion;
    // Shared by the slots, which keep a reference to it: it stays where it is for the batch's life.
    std::unique_ptr<TStationSlot::Context> Context;
    std::vector<std::unique_ptr<TStationSlot>> Slots;
    std::map<std::string, TStationSlot*> ByName;
    // Names matched that lead to the device of another name's slot, and that slot.
    std::map<std::string, TStationSlot*> OtherNames;
    std::vector<std::unique_ptr<TPortWatch>> Watches;
    std::vector<std::string> FProblems;
    // The forwarder of the record to the plant's record (--record-db); null without one.
    std::unique_ptr<RecordDb::RecordSink> Sink;
    Clock::time_point LastMatch{};
    bool FOpened = false;
    // The first match, which makes the slots of one pass, is over.
    bool FOpenedSlots = false;
    bool FFinished = false;
};
