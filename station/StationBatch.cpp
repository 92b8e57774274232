// TStationBatch: the slots of one batch, the device watch and the exit status.
#include "station/StationBatch.h"

#include "common/FilePath.h"

#include "package/UpdateFile.h"
#include "platform/PathPattern.h"
#include "platform/PortWatch.h"
#include "platform/RecordFiles.h"
#include "platform/VirtualPorts.h"
#include "recorddb/RecordSink.h"
#include "run/RunRecord.h"
#include "station/Station.h"
#include "station/StationService.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>

namespace {

// Patterns are matched again this often in station mode even without news of the device watch (a
// by-path link that the device manager makes after it has announced the device).
constexpr std::chrono::seconds kRematch{2};
// How long a batch that ended waits for its last runs to reach the plant's record when it can be reached.
constexpr std::chrono::seconds kRecordDrain{10};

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

// A bare name (no folder in it, no pattern) is the virtual port of that name, as a simulator names its
// port and the window's list shows it, unless a file of that name is in the current folder. Where no
// virtual port of that name is there yet, the name is still the virtual port's: it may come later, and
// meanwhile its slot says where virtual ports are looked for. A system without a folder of virtual
// ports (Windows, where a bare name is a COM port's) keeps the name as it is.
std::string PortOfName(const std::string& given) {
    const std::string folder = VirtualPorts::Folder();
    if (folder.empty() || PathPattern::IsPattern(given) || !VirtualPorts::IsPortName(given)) {
        return given;
    }
    for (const auto& [name, path] : VirtualPorts::List()) {
        if (name == given) {
            return path;
        }
    }
    std::error_code missing;
    if (std::filesystem::symlink_status(given, missing).type() != std::filesystem::file_type::not_found &&
        !missing) {
        return given;
    }
    return folder + "/" + given;
}

} // namespace

TStationBatch::TStationBatch(StationOptions options, TStationOutput& output, std::string programVersion)
    : Options(std::move(options)), Output(output), ProgramVersion(std::move(programVersion)) {}

TStationBatch::~TStationBatch() {
    if (!FFinished) {
        Stop();
        Finish();
    }
}

int TStationBatch::Open() {
    UpdateFileResult file = ReadUpdateFile(Options.File);
    if (!file.Ok) {
        FProblems.push_back("the update file \"" + Options.File + "\" is refused: " + file.Error);
        FFinished = true;
        return StationExit::FileRefused;
    }
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(PathOf(Options.File), ignored);

    Context = std::make_unique<TStationSlot::Context>();
    Context->Options = Options;
    Context->Package = std::move(file.Package);
    Context->File = {absolute.empty() ? Options.File : Utf8Of(absolute), file.FileSize,
                     std::move(file.Sha256), file.PageCount};
    Context->StateFolder = RecordFiles::Folder();
    Context->StationRun = StationRunId();
    Context->ProgramVersion = ProgramVersion;
    Context->Emit = [this](const StationEvent& event) {
        Output.Event(event);
        // The run's line is in the record by the time its outcome is told.
        if (event.Event == StationEventKind::Outcome && Sink) {
            Sink->Nudge();
        }
    };
    Context->Problem = [this](const std::string& slot, const std::string& text) {
        Output.Problem(slot, text);
    };
    Context->Recorded = [this](const std::string& line) { Output.Recorded(line); };
    if (!Options.RecordDb.empty()) {
        std::string error;
        Sink = RecordDb::RecordSink::Start(RecordFiles::FilePath(Context->StateFolder), Options.RecordDb, error);
        if (!Sink) {
            StationEvent news;
            news.Event = StationEventKind::RecordDbAway;
            news.Text = "The plant's record is not forwarded to: " + error;
            Output.RecordNews(news);
        }
    }
    FOpened = true;

    Match();
    FOpenedSlots = true;
    if (Slots.empty() && !Options.Watch) {
        FProblems.push_back("no port could be opened");
        FFinished = true;
        return StationExit::NoPort;
    }
    if (Options.Watch) {
        // A system without virtual ports (Windows) has no watch of them.
        const auto keep = [this](std::unique_ptr<TPortWatch> watch) {
            if (watch) {
                Watches.push_back(std::move(watch));
            }
        };
        keep(CreateDeviceWatch());
        keep(CreateVirtualPortWatch());
    }
    LastMatch = Clock::now();
    return 0;
}

// Slots in the order the ports were named or matched; a name matched again is the same slot, and so is
// another name of a slot's device (its by-path or by-id link, a link and its device both matched by a
// pattern, COM3 and com3): two slots on one device would fight for its port. Such a name is judged again
// at every match, so that once it leads to a device no slot has (an adapter plugged in elsewhere) it
// becomes a slot of its own.
void TStationBatch::Match() {
    std::map<std::string, TStationSlot*> byDevice;
    for (const auto& slot : Slots) {
        if (const std::string device = PathPattern::DeviceOf(slot->Name()); !device.empty()) {
            byDevice.emplace(device, slot.get());
        }
    }
    // The names taken as a slot in this pass, told once per slot after it.
    struct Taken {
        TStationSlot* Slot;
        std::string Device;
        std::vector<std::string> Names;
    };
    std::vector<Taken> taken;
    for (const std::string& given : Options.Ports) {
        const std::vector<std::string> names = PathPattern::Match(PortOfName(given));
        // One pass takes the ports there are at its start: a name that matches none is told, wherever it
        // stands among the names. (Station mode matches again and again; a rack may fill later.)
        if (names.empty() && !Options.Watch && !FOpenedSlots) {
            // As given: the station shows it on one line when it prints it.
            FProblems.push_back("no port matches '" + given + "'");
            Output.NoPortMatches(given);
        }
        for (const std::string& name : names) {
            if (ByName.count(name) != 0) {
                continue;
            }
            const std::string device = PathPattern::DeviceOf(name);
            const auto same = device.empty() ? byDevice.end() : byDevice.find(device);
            const auto other = OtherNames.find(name);
            if (same != byDevice.end()) {
                if (other == OtherNames.end() || other->second != same->second) {
                    OtherNames[name] = same->second;
                    auto told = std::find_if(taken.begin(), taken.end(),
                                             [&](const Taken& t) { return t.Slot == same->second; });
                    if (told == taken.end()) {
                        told = taken.insert(taken.end(), Taken{same->second, device, {}});
                    }
                    told->Names.push_back(name);
                }
                continue;
            }
            if (other != OtherNames.end()) {
                if (device.empty()) {
                    continue; // it leads nowhere now: still the other name of its slot
                }
                OtherNames.erase(other);
            }
            Slots.push_back(std::make_unique<TStationSlot>(name, *Context));
            ByName[name] = Slots.back().get();
            if (!device.empty()) {
                byDevice.emplace(device, Slots.back().get());
            }
            Slots.back()->Start();
        }
    }
    for (const Taken& t : taken) {
        std::string text;
        for (std::size_t i = 0; i < t.Names.size(); ++i) {
            text += i == 0 ? "" : i + 1 < t.Names.size() ? ", " : " and ";
            RunRecord::AppendOneLine(text, t.Names[i]);
        }
        text += t.Names.size() == 1 ? " leads" : " lead";
        text += " to the same device, ";
        RunRecord::AppendOneLine(text, t.Device);
        text += ": taken as this slot";
        Output.Problem(t.Slot->Name(), text);
    }
}

std::vector<const TPortWatch*> TStationBatch::PortWatches() const {
    std::vector<const TPortWatch*> watches;
    for (const auto& watch : Watches) {
        watches.push_back(watch.get());
    }
    return watches;
}

void TStationBatch::Step(Clock::time_point now) {
    if (!FOpened || FFinished) {
        return;
    }
    bool news = false;
    for (const auto& watch : Watches) {
        news = watch->TakeNews() || news;
    }
    if (Options.Watch && (news || now - LastMatch >= kRematch)) {
        LastMatch = now;
        Match();
    }
    for (const auto& slot : Slots) {
        slot->Tick(now);
    }
    TellRecordNews();
}

void TStationBatch::TellRecordNews() {
    if (!Sink) {
        return;
    }
    for (const RecordDb::ForwardNews& news : Sink->TakeNews()) {
        StationEvent event;
        event.Event = news.Kind == RecordDb::ForwardNewsKind::Away   ? StationEventKind::RecordDbAway
                      : news.Kind == RecordDb::ForwardNewsKind::Back ? StationEventKind::RecordDbBack
                                                                     : StationEventKind::RecordLineSkipped;
        event.Text = news.Text;
        Output.RecordNews(event);
    }
}

bool TStationBatch::AllDone() const {
    return std::all_of(Slots.begin(), Slots.end(), [](const auto& slot) { return slot->Done(); });
}

void TStationBatch::Stop() {
    for (const auto& slot : Slots) {
        slot->Stop();
    }
}

void TStationBatch::Finish() {
    for (const auto& slot : Slots) {
        slot->BeginTeardown();
    }
    for (const auto& slot : Slots) {
        slot->EndTeardown();
    }
    Watches.clear();
    if (Sink) {
        Sink->Drain(kRecordDrain);
        TellRecordNews();
        Sink.reset();
    }
    FFinished = true;
}

std::vector<SlotView> TStationBatch::Views() const {
    std::vector<SlotView> shown;
    shown.reserve(Slots.size());
    for (const auto& slot : Slots) {
        shown.push_back(slot->CurrentView());
    }
    return shown;
}

int TStationBatch::ExitStatus() const {
    if (!Options.Watch &&
        std::none_of(Slots.begin(), Slots.end(), [](const auto& slot) { return slot->EverOpened(); })) {
        return StationExit::NoPort;
    }
    // Every slot counts: one that never ran, never opened or was stopped before an instrument asked is not
    // complete, and a script reading the status must not take it for updated.
    const bool failing = std::any_of(Slots.begin(), Slots.end(), [](const auto& slot) { return slot->Failing(); });
    if (failing || (!Options.Watch && Slots.empty())) {
        return StationExit::Incomplete;
    }
    return StationExit::Complete;
}

const std::string& TStationBatch::RunId() const {
    static const std::string none;
    return Context ? Context->StationRun : none;
}

int TStationBatch::PageCount() const {
    return Context ? Context->File.PageCount : 0;
}

void TStationBatch::Describe(StationState& state) const {
    state.Batch = true;
    state.Running = FOpened && !FFinished;
    state.RunId = RunId();
    state.HardwareCheck = !Options.HardwareCheckOff;
    state.SoftwareCheck = !Options.SoftwareCheckOff;
    state.File = Context ? Context->File.Path : Options.File;
    if (Context) {
        const UpdatePackage& package = Context->Package;
        state.Sha256 = Context->File.Sha256;
        state.PageCount = Context->File.PageCount;
        for (const std::uint16_t revision : package.HwRevisions) {
            state.Hardware.push_back(HardwareLine(package.HwMajor, package.HwMinor, revision));
        }
        for (const std::uint16_t version : package.SwVersions) {
            state.Software.push_back(SoftwareLine(version));
        }
    }
    state.Slots = Views();
}
