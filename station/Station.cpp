// TStation: the slots, the main loop and the exit status.
#include "station/Station.h"

#include "platform/MainLoop.h"
#include "run/RunRecord.h"
#include "station/StationBatch.h"

#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// How long the loop sleeps when nothing wakes it: the time limits and the view are looked at this often.
constexpr std::chrono::milliseconds kLoopWait{100};
// The terminal view's redraw interval.
constexpr std::chrono::milliseconds kRedraw{250};

} // namespace

TStation::TStation(StationOptions options, TStationOutput& output, std::string programVersion)
    : Options(std::move(options)), Output(output), ProgramVersion(std::move(programVersion)) {}

int TStation::Run() {
    TMainLoop loop;
    const auto started = Clock::now();
    TStationBatch batch(Options, Output, ProgramVersion);
    const int opened = batch.Open();
    for (const std::string& problem : batch.Problems()) {
        // A problem names files and ports as they were given: on one line, control bytes shown as text.
        std::string line;
        RunRecord::AppendOneLine(line, problem);
        std::fprintf(stderr, "pagewright-station: %s\n", line.c_str());
    }
    if (opened != 0) {
        return opened;
    }
    const std::vector<const TPortWatch*> watches = batch.PortWatches();
    auto lastDraw = Clock::time_point{};
    while (true) {
        loop.Wait(kLoopWait, watches);
        const auto now = Clock::now();
        if (loop.EndRequested()) {
            batch.Stop();
            break;
        }
        batch.Step(now);
        if (now - lastDraw >= kRedraw) {
            lastDraw = now;
            Output.Show(batch.Views());
        }
        if (!Options.Watch && batch.AllDone()) {
            break;
        }
    }

    batch.Finish();
    Output.Show(batch.Views());
    Output.Summary(batch.Views(), Clock::now() - started);
    int status = batch.ExitStatus();
    // A batch told to end before any port opened was stopped, not refused its ports.
    if (status == StationExit::NoPort && loop.EndRequested()) {
        status = StationExit::Incomplete;
    }
    if (status == StationExit::NoPort) {
        std::fprintf(stderr, "pagewright-station: no port could be opened\n");
    }
    return status;
}
