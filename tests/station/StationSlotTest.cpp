// One station slot on a port, as the test plugs, pulls and holds it and plays the instrument on the
// other end: the events the slot tells, where its view stands, the record's lines and the exit status.
#include "StationSupport.h"

#include "package/UpdateFile.h"
#include "platform/MainLoop.h"
#include "protocol/DeviceFrame.h"
#include "station/StationBatch.h"
#include "support/PtyPair.h"

#include <gtest/gtest.h>

namespace {

using namespace station;
using Clock = std::chrono::steady_clock;

// Keeps the names of the events the batch tells.
class EventLog : public TStationOutput {
public:
    void Event(const StationEvent& event) override { Names.push_back(StationEventName(event.Event)); }
    void Problem(const std::string&, const std::string&) override {}

    std::vector<std::string> Names;
};

enum class Do {
    Start,        // the station starts with the slot
    Plug,         // an adapter appears under the slot's name (a new pseudo-terminal)
    Unplug,       // the adapter goes, name and device
    Hold,         // another program holds the port
    AskOwn,       // the instrument asks for page 0 with the versions the file is for
    AskOther,     // another instrument asks for page 0: a hardware version the file is not for
    LastPageDone, // the instrument reports the file's last page done
    Flap,         // the port goes and comes back every 300 ms, the instrument says nothing, until the slot ends
    FlapThrice,   // the same three times
    Stop,         // the station is told to end (Ctrl+C)
};

struct Step {
    Do Action;
    // The event awaited after the action; empty: none; "done": the slot has nothing more to do.
    std::string Until;
};

struct PortCase {
    const char* Name;
    bool Watch;
    // --silence and --port-wait, seconds.
    int Silence;
    int PortWait;
    std::vector<Step> Steps;
    // Every event the slot tells, in order, up to the end of the batch; empty: not compared.
    std::vector<std::string> Events;
    SlotPhase Phase;
    // How the view's state begins.
    std::string State;
    // The record's lines: outcome, cause when there is one, and whose versions ("own", "other").
    std::vector<std::string> Records;
    int Exit;
};

void PrintTo(const PortCase& c, std::ostream* out) {
    *out << c.Name;
}

class SlotOnAPort : public testing::TestWithParam<PortCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(world.Made);
        const UpdateFileResult file = ReadUpdateFile(world.File);
        ASSERT_TRUE(file.Ok);
        Package = file.Package;
        LastPage = static_cast<std::uint16_t>(file.PageCount - 1);
        std::filesystem::create_directory(world.Dir.Path / "links");
        Name = world.Dir.File("links/rvk");
    }

    void Plug() {
        Pty = std::make_unique<PtyPair>();
        if (!Pty->Ok()) {
            GTEST_SKIP() << Pty->Error();
        }
        std::filesystem::create_symlink(Pty->SlavePath(), Name);
    }

    void Unplug() {
        std::error_code ignored;
        std::filesystem::remove(Name, ignored);
        Pty.reset();
    }

    void Ask(std::uint16_t hwMinor) {
        Send(MakeDeviceFrame(FramePageRequest, Package.SwVersions.at(0), hwMinor,
                             static_cast<std::uint8_t>(Package.HwRevisions.at(0)), Package.HwMajor, 0));
    }

    void Send(const DeviceFrame& frame) {
        ASSERT_TRUE(Pty);
        ASSERT_TRUE(Pty->Write(ByteBuffer(frame.Bytes.begin(), frame.Bytes.end())));
    }

    // Serves the slot as the station's loop does until `done`; false when it did not come in time (the
    // limit only keeps a fault from stalling the tests).
    template <typename Done>
    bool Pump(Done done, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > deadline) {
                return false;
            }
            Loop.Wait(std::chrono::milliseconds(20), Batch->PortWatches());
            Batch->Step(Clock::now());
            if (Pty) {
                Pty->Read(4096, std::chrono::milliseconds(0)); // the page frames sent, not looked at
            }
        }
        return true;
    }

    bool Told(const std::string& event, std::size_t after) const {
        return std::find(Log.Names.begin() + static_cast<std::ptrdiff_t>(after), Log.Names.end(), event) !=
               Log.Names.end();
    }

    std::string Versions(const std::map<std::string, std::string>& row) const {
        const RunRecord::InstrumentVersions own{Package.HwMajor, Package.HwMinor,
                                                static_cast<std::uint8_t>(Package.HwRevisions.at(0)),
                                                Package.SwVersions.at(0)};
        RunRecord::InstrumentVersions other = own;
        other.HwMinor = OtherMinor();
        const std::string hardware = row.at("hardware_version");
        return hardware == RunRecord::HardwareText(own)     ? "own"
               : hardware == RunRecord::HardwareText(other) ? "other"
                                                            : "hardware " + hardware;
    }

    std::uint16_t OtherMinor() const { return static_cast<std::uint16_t>(Package.HwMinor + 1); }

    World world{1};
    UpdatePackage Package;
    std::uint16_t LastPage = 0;
    std::string Name;
    std::unique_ptr<PtyPair> Pty;
    TMainLoop Loop;
    EventLog Log;
    std::unique_ptr<TStationBatch> Batch;
};

TEST_P(SlotOnAPort, TellsAndShowsWhatHappened) {
    const PortCase& c = GetParam();
    StationOptions options;
    options.File = world.File;
    options.Ports = {Name};
    options.Watch = c.Watch;
    options.Silence = std::chrono::seconds(c.Silence);
    options.PortWait = std::chrono::seconds(c.PortWait);
    std::unique_ptr<Child> holder;
    for (const Step& step : c.Steps) {
        const std::size_t before = Log.Names.size();
        switch (step.Action) {
        case Do::Start:
            Batch = std::make_unique<TStationBatch>(options, Log, "test");
            ASSERT_EQ(Batch->Open(), 0);
            break;
        case Do::Plug:
            Plug();
            break;
        case Do::Unplug:
            Unplug();
            break;
        case Do::Hold:
            holder = std::make_unique<Child>(std::vector<std::string>{"cat", Name},
                                             std::vector<ChildStream>{OpenAs(1, "/dev/null", O_WRONLY)});
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // cat has the port before the slot tries
            break;
        case Do::AskOwn:
            Ask(Package.HwMinor);
            break;
        case Do::AskOther:
            Ask(OtherMinor());
            break;
        case Do::LastPageDone:
            Send(MakeDeviceFrame(FrameProgress, Package.SwVersions.at(0), Package.HwMinor,
                                 static_cast<std::uint8_t>(Package.HwRevisions.at(0)), Package.HwMajor,
                                 LastPage));
            break;
        case Do::Flap:
        case Do::FlapThrice: {
            // Far beyond the limits of these cases; only a slot that never ends reaches it.
            const auto giveUp = Clock::now() + std::chrono::seconds(20);
            for (int flaps = 0; !Batch->AllDone() && (step.Action == Do::Flap || flaps < 3); ++flaps) {
                ASSERT_LT(Clock::now(), giveUp) << "the slot never ends";
                Unplug();
                const auto back = Clock::now() + std::chrono::milliseconds(300);
                ASSERT_TRUE(Pump([&] { return Clock::now() >= back || Batch->AllDone(); }));
                Plug();
                const auto next = Clock::now() + std::chrono::milliseconds(300);
                ASSERT_TRUE(Pump([&] { return Clock::now() >= next || Batch->AllDone(); }));
            }
            break;
        }
        case Do::Stop:
            Batch->Stop();
            break;
        }
        if (!step.Until.empty()) {
            ASSERT_TRUE(Pump([&] { return step.Until == "done" ? Batch->AllDone() : Told(step.Until, before); }))
                << "no " << step.Until << " after " << testing::PrintToString(Log.Names);
        }
    }
    const SlotView view = Batch->Views().at(0);
    Batch->Finish();
    if (!c.Events.empty()) {
        EXPECT_EQ(Log.Names, c.Events);
    }
    EXPECT_EQ(view.Phase, c.Phase) << view.State;
    EXPECT_EQ(view.State.rfind(c.State, 0), 0u) << view.State;
    std::vector<std::string> records;
    for (const auto& row : world.RecordLines()) {
        records.push_back(row.at("outcome") + (row.at("cause").empty() ? "" : " (" + row.at("cause") + ")") +
                          " " + Versions(row));
    }
    EXPECT_EQ(records, c.Records);
    EXPECT_EQ(Batch->ExitStatus(), c.Exit);
}

const std::string kCannotOpen = "cannot open: ";

const PortCase kPortCases[] = {
    {"Opened", false, 30, 30, {{Do::Plug, ""}, {Do::Start, "opened"}}, {},
     SlotPhase::WaitingForInstrument, "waiting for the instrument", {}, 1},
    {"RefusedPortGone", false, 30, 30, {{Do::Start, "open_failed"}, {Do::Stop, ""}}, {}, SlotPhase::CannotOpen,
     kCannotOpen, {}, 4},
    {"RefusedPortHeld", false, 30, 30, {{Do::Plug, ""}, {Do::Hold, ""}, {Do::Start, "open_failed"}, {Do::Stop, ""}},
     {}, SlotPhase::CannotOpen, kCannotOpen, {}, 4},
    {"CompleteRun",
     false, 30, 30,
     {{Do::Plug, ""}, {Do::Start, "opened"}, {Do::AskOwn, "run_started"}, {Do::LastPageDone, "outcome"}},
     {"slot", "opened", "run_started", "progress", "outcome"},
     SlotPhase::Complete, "complete", {"complete own"}, 0},
    {"LostDuringARunAndBack",
     false, 30, 30,
     {{Do::Plug, ""},
      {Do::Start, "opened"},
      {Do::AskOwn, "run_started"},
      {Do::Unplug, "open_failed"},
      {Do::Plug, "port_back"},
      {Do::LastPageDone, "outcome"}},
     {"slot", "opened", "run_started", "port_lost", "open_failed", "port_back", "progress", "outcome"},
     SlotPhase::Complete, "complete", {"complete own"}, 0},
    {"LostWhileIdleAndBack",
     true, 30, 30,
     {{Do::Plug, ""}, {Do::Start, "opened"}, {Do::Unplug, "open_failed"}, {Do::Plug, "opened"}, {Do::Stop, ""}},
     {"slot", "opened", "port_lost", "open_failed", "opened", "slot_ended"},
     SlotPhase::Ended, "stopped", {}, 1},
    {"StoppedDuringARun",
     true, 30, 30,
     {{Do::Plug, ""}, {Do::Start, "opened"}, {Do::AskOwn, "run_started"}, {Do::Stop, "outcome"}},
     {"slot", "opened", "run_started", "outcome"},
     SlotPhase::Incomplete, "incomplete (stopped)", {"incomplete (stopped) own"}, 1},
    // The station ends before any instrument spoke: the slot did nothing, which is no success.
    {"StoppedBeforeAnyRun",
     false, 30, 30,
     {{Do::Plug, ""}, {Do::Start, "opened"}, {Do::Stop, "slot_ended"}},
     {"slot", "opened", "slot_ended"},
     SlotPhase::Ended, "stopped", {}, 1},
    // An instrument taken off after its run, its port with it: the slot still shows how the run ended,
    // and an adapter that is gone is no failure of the batch.
    {"PortGoneAfterACompleteRun",
     true, 30, 30,
     {{Do::Plug, ""},
      {Do::Start, "opened"},
      {Do::AskOwn, "run_started"},
      {Do::LastPageDone, "outcome"},
      {Do::Unplug, "open_failed"},
      {Do::Stop, ""}},
     {},
     SlotPhase::WaitingForPort, "complete, waiting for the port", {"complete own"}, 0},
    // Another instrument comes back on the run's port: the first run ends with its own versions and the
    // new one is checked and recorded with its own.
    {"InstrumentSwappedDuringARun",
     false, 30, 30,
     {{Do::Plug, ""},
      {Do::Start, "opened"},
      {Do::AskOwn, "run_started"},
      {Do::Unplug, "open_failed"},
      {Do::Plug, "port_back"},
      {Do::AskOther, "done"}},
     {"slot", "opened", "run_started", "port_lost", "open_failed", "port_back", "outcome", "run_started",
      "outcome"},
     SlotPhase::Incomplete, "incomplete (hardware check refused)",
     {"incomplete (port lost) own", "incomplete (hardware check refused) other"}, 1},
    // A port that keeps coming back with no instrument speaking ends its slot within the limits: the
    // silence counts from the last byte heard, the wait for the port from its first loss.
    {"FlappingPortNoInstrumentSilence", false, 2, 30, {{Do::Plug, ""}, {Do::Start, "opened"}, {Do::Flap, ""}}, {},
     SlotPhase::Ended, "no instrument", {}, 1},
    {"FlappingPortNoInstrumentPortWait", false, 30, 2, {{Do::Plug, ""}, {Do::Start, "opened"}, {Do::Flap, ""}}, {},
     SlotPhase::Ended, "port lost", {}, 1},
    // In station mode a port that keeps coming back with no instrument heard is shown as such.
    {"FlappingPortInStationMode", true, 30, 30, {{Do::Plug, ""}, {Do::Start, "opened"}, {Do::FlapThrice, ""}}, {},
     SlotPhase::WaitingForInstrument, "waiting for the instrument (the port came back 3 times", {}, 1},
    {"FlappingPortDuringARunSilence",
     false, 2, 30,
     {{Do::Plug, ""}, {Do::Start, "opened"}, {Do::AskOwn, "run_started"}, {Do::Flap, ""}},
     {},
     SlotPhase::Incomplete, "incomplete (instrument silent", {"incomplete (instrument silent) own"}, 1},
    {"FlappingPortDuringARunPortWait",
     false, 30, 2,
     {{Do::Plug, ""}, {Do::Start, "opened"}, {Do::AskOwn, "run_started"}, {Do::Flap, ""}},
     {},
     SlotPhase::Incomplete, "incomplete (port lost", {"incomplete (port lost) own"}, 1},
};

INSTANTIATE_TEST_SUITE_P(, SlotOnAPort, testing::ValuesIn(kPortCases),
                         [](const testing::TestParamInfo<PortCase>& param) { return param.param.Name; });

} // namespace
