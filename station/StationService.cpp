// The requests of a served station's front ends, answered alike by each.
#include "station/StationService.h"

#include "station/StationBatch.h"

StationReply StartRequestedBatch(const StationRequest& request, const StationOptions& given, TStationOutput& output,
                                 const std::string& programVersion, std::unique_ptr<TStationBatch>& batch) {
    // A finished batch does not block a new one; it is replaced below once the new batch opens.
    if (batch && !batch->Finished()) {
        return {StationReply::Result::Busy, "a batch is running (batch " + batch->RunId() + "): stop it first"};
    }
    if (request.File.empty()) {
        return {StationReply::Result::Invalid, "no update file given"};
    }
    if (request.Ports.empty()) {
        return {StationReply::Result::Invalid, "no port given"};
    }
    // An empty result means every port pattern can be read; otherwise the text is the reason given
    // back.
    if (const std::string unreadable = UnreadablePattern(request.Ports); !unreadable.empty()) {
        return {StationReply::Result::Invalid, unreadable};
    }
    // Starting from `given` keeps its time limits and trace switch; Watch keeps each slot's port
    // open for instrument after instrument.
    StationOptions options = given;
    options.File = request.File;
    options.Ports = request.Ports;
    options.HardwareCheckOff = !request.HardwareCheck;
    options.SoftwareCheckOff = !request.SoftwareCheck;
    options.Watch = true;
    auto next = std::make_unique<TStationBatch>(options, output, programVersion);
    // A refused file leaves `batch` untouched, so the earlier batch stays the one described; its
    // first problem, if any, is the reason.
    if (next->Open() != 0) {
        return {StationReply::Result::FileRefused, next->Problems().empty() ? "" : next->Problems().front()};
    }
    batch = std::move(next);
    return {StationReply::Result::Done, batch->RunId()};
}

StationState DescribeStation(const std::string& programVersion, const TStationBatch* batch,
                             std::chrono::steady_clock::time_point now) {
    StationState state;
    state.ProgramVersion = programVersion;
    if (batch) {
        batch->Describe(state);
    }
    // Taken marks when the views were captured, so a front end can add the elapsed time since.
    state.Taken = now;
    return state;
}
