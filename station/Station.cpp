// TStation: the slots, the main loop and the exit status.
#include "station/Station.h"

#include "platform/MainLoop.h"
#include "run/RunRecord.h"
#include "station/StationBatch.h"

#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// How long the loop sleeps when nothing wakes it: the time limits, the view and the requests of a served
// station are looked at this often.
constexpr std::chrono::milliseconds kLoopWait{100};
// The terminal view's redraw interval.
constexpr std::chrono::milliseconds kRedraw{250};
// How often a served station hands out its state (and at once after a request).
constexpr std::chrono::milliseconds kPublish{100};

// The station's output, and the service told the same.
class ServedOutput : public TStationOutput {
public:
    ServedOutput(TStationOutput& output, TStationService& service) : Output(output), Service(service) {}

    void Event(const StationEvent& event) override {
        Output.Event(event);
        Service.Event(event);
    }
    void Show(const std::vector<SlotView>& slots) override { Output.Show(slots); }
    void Summary(const std::vector<SlotView>& slots, std::chrono::steady_clock::duration total) override {
        Output.Summary(slots, total);
    }
    void Problem(const std::string& slot, const std::string& text) override { Output.Problem(slot, text); }
    void NoPortMatches(const std::string& given) override { Output.NoPortMatches(given); }
    void Recorded(const std::string& line) override { Service.Recorded(line); }
    void RecordNews(const StationEvent& event) override {
        Output.RecordNews(event);
        Service.Event(event);
    }

private:
    TStationOutput& Output;
    TStationService& Service;
};

void PrintProblems(const TStationBatch& batch) {
    for (const std::string& problem : batch.Problems()) {
        // A problem names files and ports as they were given: on one line, control bytes shown as text.
        std::string line;
        RunRecord::AppendOneLine(line, problem);
        std::fprintf(stderr, "pagewright-station: %s\n", line.c_str());
    }
}

} // namespace

TStation::TStation(StationOptions options, TStationOutput& output, std::string programVersion,
                   TStationService* service)
    : Options(std::move(options)), Output(output), ProgramVersion(std::move(programVersion)), Service(service) {}

int TStation::Run() {
    TMainLoop loop;
    const auto started = Clock::now();
    std::unique_ptr<ServedOutput> served = Service ? std::make_unique<ServedOutput>(Output, *Service) : nullptr;
    TStationOutput& output = served ? static_cast<TStationOutput&>(*served) : Output;
    std::unique_ptr<TStationBatch> batch;
    if (!Service || !Options.File.empty()) {
        batch = std::make_unique<TStationBatch>(Options, output, ProgramVersion);
        const int opened = batch->Open();
        PrintProblems(*batch);
        if (opened != 0) {
            return opened;
        }
    }

    // A request of the served station, answered here, on the loop's thread that owns the batch.
    const auto answer = [&](const StationRequest& request) -> StationReply {
        if (request.What == StationRequest::Kind::Stop) {
            if (!batch || batch->Finished()) {
                return {StationReply::Result::NoBatch, "no batch is running"};
            }
            batch->Stop();
            batch->Finish();
            Output.Show(batch->Views());
            return {StationReply::Result::Done, batch->RunId()};
        }
        return StartRequestedBatch(request, Options, output, ProgramVersion, batch);
    };

    auto lastDraw = Clock::time_point{};
    auto lastPublish = Clock::time_point{};
    while (true) {
        loop.Wait(kLoopWait, batch ? batch->PortWatches() : std::vector<const TPortWatch*>{});
        auto now = Clock::now();
        if (loop.EndRequested()) {
            if (batch) {
                batch->Stop();
            }
            break;
        }
        bool answered = false;
        if (Service) {
            for (TStationService::Pending& pending : Service->TakeRequests()) {
                pending.Answer(answer(pending.Request));
                answered = true;
            }
            now = Clock::now();
        }
        if (batch) {
            batch->Step(now);
            if (now - lastDraw >= kRedraw) {
                lastDraw = now;
                Output.Show(batch->Views());
            }
        }
        if (Service && (answered || now - lastPublish >= kPublish)) {
            lastPublish = now;
            Service->Publish(DescribeStation(ProgramVersion, batch.get(), now));
        }
        if (!Service && !Options.Watch && batch->AllDone()) {
            break;
        }
    }

    // Requests that came while the station ends are told so.
    if (Service) {
        for (TStationService::Pending& pending : Service->TakeRequests()) {
            pending.Answer({StationReply::Result::Ending, "the station is ending"});
        }
    }
    if (!batch) {
        return StationExit::Complete;
    }
    if (!batch->Finished()) {
        batch->Finish();
    }
    Output.Show(batch->Views());
    Output.Summary(batch->Views(), Clock::now() - started);
    int status = batch->ExitStatus();
    // A batch told to end before any port opened was stopped, not refused its ports.
    if (status == StationExit::NoPort && loop.EndRequested()) {
        status = StationExit::Incomplete;
    }
    if (status == StationExit::NoPort) {
        std::fprintf(stderr, "pagewright-station: no port could be opened\n");
    }
    if (Service) {
        Service->Publish(DescribeStation(ProgramVersion, batch.get(), Clock::now()));
    }
    return status;
}
