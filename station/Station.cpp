// TStation: the slots, the main loop and the exit status.
#include "station/Station.h"

#include "package/UpdateFile.h"
#include "platform/MainLoop.h"
#include "platform/PathPattern.h"
#include "platform/PortWatch.h"
#include "station/StationSlot.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

// How long the loop sleeps when nothing wakes it: the time limits and the view are looked at this often.
constexpr std::chrono::milliseconds kLoopWait{100};
// The terminal view's redraw interval.
constexpr std::chrono::milliseconds kRedraw{250};
// Patterns are matched again this often in station mode even without news of the device watch (a
// by-path link that the device manager makes after it has announced the device).
constexpr std::chrono::seconds kRematch{2};

// An id for this run of the station: its local start time and a random part, so that two stations started
// in the same second tell their record lines apart.
std::string StationRunId() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char stamp[32] = "unknown";
    if (::localtime_r(&now, &local) != nullptr) {
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &local);
    }
    std::random_device random;
    char tail[16];
    std::snprintf(tail, sizeof tail, "-%04x", static_cast<unsigned>(random() & 0xFFFF));
    return std::string(stamp) + tail;
}

} // namespace

TStation::TStation(StationOptions options, TStationOutput& output, std::string programVersion)
    : Options(std::move(options)), Output(output), ProgramVersion(std::move(programVersion)) {}

int TStation::Run() {
    UpdateFileResult file = ReadUpdateFile(Options.File);
    if (!file.Ok) {
        std::fprintf(stderr, "pagewright-station: the update file \"%s\" is refused: %s\n", Options.File.c_str(),
                     file.Error.c_str());
        return StationExit::FileRefused;
    }
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(Options.File, ignored);

    TStationSlot::Context context;
    context.Options = Options;
    context.Package = std::move(file.Package);
    context.File = {absolute.empty() ? Options.File : absolute.string(), file.FileSize, std::move(file.Sha256),
                    file.PageCount};
    const std::string folder = RunRecord::Folder();
    context.RecordFile = RunRecord::FilePath(folder);
    if (Options.Trace) {
        context.TraceFolder = folder;
    }
    context.StationRun = StationRunId();
    context.ProgramVersion = ProgramVersion;
    context.Emit = [this](const StationEvent& event) { Output.Event(event); };

    TMainLoop loop;
    const auto started = Clock::now();
    // Slots in the order the ports were named or matched; a name matched again is the same slot.
    std::vector<std::unique_ptr<TStationSlot>> slots;
    std::map<std::string, TStationSlot*> byName;
    const auto match = [&] {
        for (const std::string& given : Options.Ports) {
            const std::vector<std::string> names = PathPattern::Match(given);
            if (names.empty() && !Options.Watch && slots.empty()) {
                std::fprintf(stderr, "pagewright-station: no port matches '%s'\n", given.c_str());
            }
            for (const std::string& name : names) {
                if (byName.count(name) != 0) {
                    continue;
                }
                slots.push_back(std::make_unique<TStationSlot>(name, context));
                byName[name] = slots.back().get();
                slots.back()->Start();
            }
        }
    };
    match();
    if (slots.empty() && !Options.Watch) {
        std::fprintf(stderr, "pagewright-station: no port could be opened\n");
        return StationExit::NoPort;
    }

    std::vector<std::unique_ptr<TPortWatch>> watches;
    if (Options.Watch) {
        watches.push_back(CreateDeviceWatch());
        watches.push_back(CreateVirtualPortWatch());
    }
    std::vector<int> fds;
    for (const auto& watch : watches) {
        fds.push_back(watch->Fd());
    }

    const auto views = [&] {
        std::vector<SlotView> shown;
        shown.reserve(slots.size());
        for (const auto& slot : slots) {
            shown.push_back(slot->CurrentView());
        }
        return shown;
    };
    auto lastDraw = Clock::time_point{};
    auto lastMatch = Clock::now();
    while (true) {
        loop.Wait(kLoopWait, fds);
        const auto now = Clock::now();
        if (loop.EndRequested()) {
            for (const auto& slot : slots) {
                slot->Stop();
            }
            break;
        }
        bool news = false;
        for (const auto& watch : watches) {
            news = watch->TakeNews() || news;
        }
        if (Options.Watch && (news || now - lastMatch >= kRematch)) {
            lastMatch = now;
            match();
        }
        for (const auto& slot : slots) {
            slot->Tick(now);
        }
        if (now - lastDraw >= kRedraw) {
            lastDraw = now;
            Output.Show(views());
        }
        if (!Options.Watch &&
            std::all_of(slots.begin(), slots.end(), [](const auto& slot) { return slot->Done(); })) {
            break;
        }
    }

    // Every slot's threads are told first and waited for after, so that many ports are let go together.
    for (const auto& slot : slots) {
        slot->BeginTeardown();
    }
    for (const auto& slot : slots) {
        slot->EndTeardown();
    }
    Output.Show(views());
    Output.Summary(views(), Clock::now() - started);

    if (!Options.Watch && std::none_of(slots.begin(), slots.end(), [](const auto& slot) { return slot->EverOpened(); })) {
        std::fprintf(stderr, "pagewright-station: no port could be opened\n");
        return StationExit::NoPort;
    }
    const bool failing = std::any_of(slots.begin(), slots.end(), [](const auto& slot) { return slot->Failing(); });
    const bool served = std::any_of(slots.begin(), slots.end(),
                                    [](const auto& slot) { return slot->CurrentView().Complete > 0; });
    if (failing || (!Options.Watch && !served)) {
        return StationExit::Incomplete;
    }
    return StationExit::Complete;
}
