// TStationService: what the station's loop offers a front end that lives on other threads (the served
// interface): requests handed to the loop and answered there, as the window's timer drives the batch, and
// the station's state, events and record lines handed out. The loop stays the only owner of the batch.
#pragma once

#include "station/StationEvent.h"
#include "station/StationOptions.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What a front end asks of the station.
struct StationRequest {
    enum class Kind {
        StartBatch, // a batch of File on Ports, with the two checks as given
        Stop,       // every run ends as the window's Stop ends it, and the batch with them
    };
    Kind What = Kind::StartBatch;
    std::string File;
    std::vector<std::string> Ports;
    bool HardwareCheck = true;
    bool SoftwareCheck = true;
};

// How the loop answered a request.
struct StationReply {
    enum class Result {
        Done,
        Busy,        // a batch runs already
        Invalid,     // the request cannot be read as a batch (Text: why)
        FileRefused, // the update file is refused (Text: the reader's reason)
        NoBatch,     // nothing to stop
        Ending,      // the station is ending
    };
    Result What = Result::Done;
    std::string Text;
};

// The station as the loop last saw it.
struct StationState {
    std::string ProgramVersion;
    // A batch has been started (it may have ended since: Running false).
    bool Batch = false;
    bool Running = false;
    std::string RunId;
    std::string File;
    std::string Sha256;
    int PageCount = 0;
    // The versions the file suits, as the window lists them.
    std::vector<std::string> Hardware;
    std::vector<std::string> Software;
    bool HardwareCheck = true;
    bool SoftwareCheck = true;
    std::vector<SlotView> Slots;
    // When the views were taken, for the elapsed time of a run going on.
    std::chrono::steady_clock::time_point Taken{};
};

class TStationBatch;
class TStationOutput;

class TStationService {
public:
    struct Pending {
        StationRequest Request;
        // Called exactly once, on the loop's thread.
        std::function<void(const StationReply&)> Answer;
    };

    virtual ~TStationService() = default;
    // The requests handed in since the last call, in order (the loop's thread).
    virtual std::vector<Pending> TakeRequests() = 0;
    // The station now; the events told before this call are part of it.
    virtual void Publish(StationState state) = 0;
    virtual void Event(const StationEvent& event) = 0;
    // A run of this station ended and its record line is `line` (without its line break).
    virtual void Recorded(const std::string& line) = 0;
};

// A request to start a batch, answered by a front end on the thread that owns `batch`: a new batch of
// the request's file, ports and checks, in station mode, with `given`'s time limits and trace switch,
// telling `output`; refused while `batch` runs, when the request cannot be a batch, or when the file is
// refused (the reader's text). A Stop is the front end's own: it ends its batch as its Stop does.
StationReply StartRequestedBatch(const StationRequest& request, const StationOptions& given, TStationOutput& output,
                                 const std::string& programVersion, std::unique_ptr<TStationBatch>& batch);
// The station as a front end hands it out: its version and, with a batch, the batch as it is `now`.
StationState DescribeStation(const std::string& programVersion, const TStationBatch* batch,
                             std::chrono::steady_clock::time_point now);
