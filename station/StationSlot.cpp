// TStationSlot: a slot's link, its runs and its time limits.
#include "station/StationSlot.h"

#include "link/PortFacts.h"
#include "platform/PathPattern.h"
#include "platform/VirtualPorts.h"
#include "protocol/DeviceFrame.h"

#include <algorithm>

namespace {

// Thrown out of the scan of a slot without a run at the request that starts one: the scan then leaves
// that frame and everything after it in the buffer, for the new run to handle.
struct RunStarts {
    DeviceFrame First;
};

// A hint's lines on one line.
std::string OneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        if (c == '\n') {
            if (!line.empty() && line.back() != ' ') {
                line += ' ';
            }
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

SlotRules::Limits Limits(const StationOptions& options) {
    return {options.PortWait, options.Silence, options.Watch};
}

bool operator!=(const RunRecord::InstrumentVersions& a, const RunRecord::InstrumentVersions& b) {
    return a.HwMajor != b.HwMajor || a.HwMinor != b.HwMinor || a.HwRevision != b.HwRevision ||
           a.SwVersion != b.SwVersion;
}

RunRecord::InstrumentVersions VersionsOf(const DeviceFrame& frame) {
    return {frame.HwMajor(), frame.HwMinor(), frame.HwRevision(), frame.SwVersion()};
}

// The versions the first good frame in `buffer` carries (frames of every type carry them); none while no
// frame has come whole.
std::optional<RunRecord::InstrumentVersions> FirstVersions(const ByteBuffer& buffer) {
    ByteBuffer probe = buffer;
    std::optional<RunRecord::InstrumentVersions> first;
    try {
        ScanFrames(probe, [&](const DeviceFrame& frame) {
            first = VersionsOf(frame);
            throw RunStarts{frame}; // the first one is enough
        });
    } catch (const RunStarts&) {
    }
    return first;
}

} // namespace

TStationSlot::TStationSlot(std::string name, const Context& context)
    : FName(std::move(name)), Shared(context), Rules(Limits(Shared.Options), Clock::now()) {
    View.Slot = FName;
    View.PageCount = Shared.File.PageCount;
    View.State = "waiting for the port";
}

TStationSlot::~TStationSlot() {
    BeginTeardown();
    EndTeardown();
}

std::string TStationSlot::Device() const {
    const std::string device = PathPattern::DeviceOf(FName);
    return device.empty() ? FName : device;
}

void TStationSlot::EmitEvent(StationEventKind event, const std::function<void(StationEvent&)>& fill) {
    StationEvent e;
    e.Slot = FName;
    e.Port = Device();
    e.Event = event;
    e.PageCount = Shared.File.PageCount;
    if (fill) {
        fill(e);
    }
    if (Shared.Emit) {
        Shared.Emit(e);
    }
}

void TStationSlot::Start() {
    Rules = SlotRules(Limits(Shared.Options), Clock::now());
    EmitEvent(StationEventKind::Slot);
    Link.Start();
    Link.SetPortName(FName);
}

void TStationSlot::PortOpened() {
    KeptBytes = 0;
    const bool running = Run && Run->Active();
    Rules.Opened(Clock::now(), running);
    OpenFailure.clear();
    View.OpenFailure.clear();
    if (running) {
        Run->NotePort(true);
        CheckInstrument = true;
        View.State = "running";
        View.Phase = SlotPhase::Running;
        EmitEvent(StationEventKind::PortBack);
    } else {
        ShowWaiting(SlotPhase::WaitingForInstrument,
                    View.LastOutcome.empty() ? "waiting for the instrument" : "waiting for the next instrument");
        EmitEvent(StationEventKind::Opened);
    }
}

void TStationSlot::PortOpenFailed(const std::string& hint) {
    const std::string text = OneLine(hint);
    if (text == OpenFailure) {
        return;
    }
    OpenFailure = text;
    // Red is for a port the batch needs: before the first run. A slot whose instrument was taken off
    // after its run, its adapter with it, keeps showing how that run ended.
    if (!(Run && Run->Active()) && !Rules.HadRun()) {
        View.State = "cannot open: " + text;
        View.Phase = SlotPhase::CannotOpen;
        View.OpenFailure = text;
    }
    EmitEvent(StationEventKind::OpenFailed, [&](StationEvent& e) { e.Text = text; });
}

void TStationSlot::PortLost() {
    // The device went away. A run waits for it to come back.
    Rules.Lost(Clock::now());
    OpenFailure.clear();
    View.OpenFailure.clear();
    if (Run && Run->Active()) {
        Run->NotePort(false);
        View.State = "port lost, waiting for it";
        View.Phase = SlotPhase::PortLost;
    } else {
        ShowWaiting(SlotPhase::WaitingForPort, "waiting for the port");
    }
    EmitEvent(StationEventKind::PortLost);
}

void TStationSlot::BytesReceived(TThread* Sender, ByteBuffer& Buffer) {
    if (!Sender || FDone) {
        return;
    }
    const auto now = Clock::now();
    // Bytes that came since the last delivery (what that one kept is at the front) mean an instrument is
    // there.
    const bool heard = Buffer.size() != KeptBytes;
    bool takeOver = false;
    if (Run && Run->Active() && CheckInstrument) {
        // The run's port came back: the first frame heard tells whether its instrument is behind it.
        if (const auto first = FirstVersions(Buffer)) {
            CheckInstrument = false;
            takeOver = *first != RunVersions;
        }
    }
    if (takeOver) {
        // Another instrument came back on the run's port: the run ends as its own instrument left it, and
        // the newcomer gets a run of its own, checked and recorded with its own versions.
        Changeover = true;
        Run->FinishFor(RunRecord::Cause::PortLost);
        Changeover = false;
    }
    if (Run && Run->Active()) {
        if (heard) {
            Rules.Heard(now);
        }
        Run->Received(Sender, Buffer);
        KeptBytes = Buffer.size();
        return;
    }
    try {
        ScanFrames(Buffer, [&](const DeviceFrame& frame) {
            if (frame.FrameType() == FramePageRequest && (takeOver || Rules.StartsRun(frame.PageNumber(), now))) {
                throw RunStarts{frame};
            }
        });
    } catch (const RunStarts& starts) {
        StartRun(starts.First);
        Run->Received(Sender, Buffer);
    }
    if (heard) {
        Rules.Heard(now);
    }
    KeptBytes = Buffer.size();
}

void TStationSlot::StartRun(const DeviceFrame& first) {
    Run.reset(); // the last run has ended; none of its calls is running now
    RunSetup setup;
    setup.Package = Shared.Package;
    setup.File = Shared.File;
    setup.PageCount = Shared.File.PageCount;
    setup.HardwareCheckOff = Shared.Options.HardwareCheckOff;
    setup.SoftwareCheckOff = Shared.Options.SoftwareCheckOff;
    setup.Port = FName;
    // The station has no port list of the system: what the name itself tells.
    const PortFacts::Record port = PortFacts::Describe(FName, nullptr);
    setup.PortDescription = port.Description;
    setup.PortSerialNumber = port.SerialNumber;
    setup.ProgramVersion = Shared.ProgramVersion;
    UpdateRun::PlaceInStateFolder(setup, Shared.StateFolder, Shared.Options.Trace, FName);
    setup.Slot = FName;
    setup.StationRun = Shared.StationRun;
    Rules.RunStarted(Clock::now());
    CheckInstrument = false;
    RunEndReported = false;
    LastDecile = 0;
    LastNotice.clear();
    RunVersions = VersionsOf(first);
    View.Hardware = RunRecord::HardwareText(RunVersions);
    View.Software = RunRecord::SoftwareText(RunVersions);
    View.Position = 0;
    View.Done = 0;
    View.Running = true;
    View.RunStart = Clock::now();
    View.State = "running";
    View.Phase = SlotPhase::Running;
    EmitEvent(StationEventKind::RunStarted, [&](StationEvent& e) {
        e.Hardware = View.Hardware;
        e.Software = View.Software;
    });
    Run = std::make_unique<UpdateRun>(*this, std::move(setup));
}

void TStationSlot::Tick(Clock::time_point now) {
    // A slot may wait long for its next port opening: its stopped thread lets its events go once it has
    // ended.
    Link.ReleaseStoppedThread();
    if (FDone) {
        return;
    }
    const bool running = Run && Run->Active();
    if (running) {
        View.RunTime = now - View.RunStart;
    }
    switch (Rules.Check(now, running)) {
    case SlotRules::Verdict::None:
        break;
    case SlotRules::Verdict::RunSilent:
        Run->FinishFor(RunRecord::Cause::Silent);
        break;
    case SlotRules::Verdict::RunPortLost:
        Run->FinishFor(RunRecord::Cause::PortLost);
        break;
    case SlotRules::Verdict::GiveUpNotOpened:
        GiveUp("port not opened", OpenFailure.empty() ? "the port could not be opened" : OpenFailure);
        break;
    case SlotRules::Verdict::GiveUpPortLost:
        GiveUp("port lost", !OpenFailure.empty() ? OpenFailure
                            : Rules.PortOpen()   ? "the port kept going away and no instrument was heard"
                                                 : "the port went away and did not come back");
        break;
    case SlotRules::Verdict::GiveUpNoInstrument:
        GiveUp("no instrument", "no instrument asked for a page");
        break;
    }
}

// A slot without a run going on says what it waits for, after how its last run ended when it had one.
void TStationSlot::ShowWaiting(SlotPhase phase, const std::string& waiting) {
    View.Phase = phase;
    View.State = View.LastOutcome.empty() ? waiting : View.LastOutcome + ", " + waiting;
    if (Rules.Returns() > 1) {
        View.State += " (the port came back " + std::to_string(Rules.Returns()) + " times, no instrument heard)";
    }
}

void TStationSlot::GiveUp(const std::string& cause, const std::string& text) {
    FDone = true;
    View.Failed = true;
    View.State = cause + ": " + text;
    View.Phase = SlotPhase::Ended;
    Link.SetPortName("");
    EmitEvent(StationEventKind::SlotEnded, [&](StationEvent& e) {
        e.Cause = cause;
        e.Text = text;
    });
}

void TStationSlot::Stop() {
    if (Run && Run->Active()) {
        Run->FinishFor(RunRecord::Cause::Stopped); // the run's outcome is the slot's last event
        FDone = true;
        return;
    }
    if (FDone) {
        return;
    }
    FDone = true;
    std::string text;
    if (!Rules.HadRun()) {
        // Nothing was done on this slot: it counts as not complete, and says why.
        View.Failed = true;
        text = !Rules.EverOpened()     ? (OpenFailure.empty() ? "the port was never opened" : OpenFailure)
               : OpenFailure.empty() ? "no instrument asked for a page"
                                     : OpenFailure;
        if (View.Phase != SlotPhase::CannotOpen) {
            View.State = "stopped: " + text;
            View.Phase = SlotPhase::Ended;
        }
    }
    EmitEvent(StationEventKind::SlotEnded, [&](StationEvent& e) {
        e.Cause = "stopped";
        e.Text = text;
    });
}

void TStationSlot::BeginTeardown() {
    Link.BeginTeardown();
}

void TStationSlot::EndTeardown() {
    Link.EndTeardown(kStopWait);
    Run.reset();
}

bool TStationSlot::AskSwitchOff(VersionCheck, const std::string&) {
    // No one to ask: a check is off only when the command line switched it off, and then it never fails.
    return false;
}

void TStationSlot::ShowNotice(const std::string& text) {
    LastNotice = text;
}

void TStationSlot::ShowOutcome(UpdateRules::Outcome) {
    // The outcome is told by RunEnded, in the slot's own words.
}

void TStationSlot::SendFrame(const ByteBuffer& frame) {
    Link.Send(frame);
}

void TStationSlot::StopRun() {
    // The Stop of a front end without a button: the run ends at once. A run that has ended (a defect
    // report ends it before its error is shown) is not ended twice.
    if (Run && Run->Active()) {
        Run->Finish();
    }
}

void TStationSlot::StopLink() {
    // In one pass the port is let go after the run. In station mode the line stays open and heard, so
    // that the next instrument's first request starts the next run.
    if (!Shared.Options.Watch && !Changeover) {
        Link.StopThread();
    }
}

void TStationSlot::RunEnded(UpdateRules::Outcome outcome) {
    if (RunEndReported) {
        return;
    }
    RunEndReported = true;
    CheckInstrument = false;
    View.Running = false;
    View.RunTime = Clock::now() - View.RunStart;
    const bool complete = outcome != UpdateRules::Outcome::Incomplete;
    (complete ? View.Complete : View.Incomplete) += 1;
    std::string cause;
    if (Run && Run->Record()) {
        cause = RunRecord::CauseText(*Run->Record());
    }
    // The label says which check that was off let this instrument through.
    const std::string label = Run ? Run->OutcomeLabel() : std::string(RunRecord::OutcomeName(outcome));
    View.State = label + (cause.empty() ? "" : " (" + cause + ")");
    View.Phase = complete ? SlotPhase::Complete : SlotPhase::Incomplete;
    View.LastOutcome = View.State;
    View.LastComplete = complete;
    EmitEvent(StationEventKind::Outcome, [&](StationEvent& e) {
        // The last page the instrument reported done; none (-1) when it reported none.
        if (Run && Run->Record() && Run->Record()->LastPageDone) {
            e.Page = *Run->Record()->LastPageDone;
        }
        e.Hardware = View.Hardware;
        e.Software = View.Software;
        e.Outcome = label;
        e.Cause = cause;
        e.Text = LastNotice;
    });
    if (Run && Run->Record() && Shared.Recorded) {
        Shared.Recorded(RunRecord::Line(*Run->Record()));
    }
    if (!Shared.Options.Watch && !Changeover) {
        FDone = true;
        Link.SetPortName(""); // the port is let go once its I/O thread has stopped
    }
}

void TStationSlot::ReportProblem(const std::string& text) {
    if (Shared.Problem) {
        Shared.Problem(FName, text);
    }
}

void TStationSlot::ShowProgress(int position, int maximum) {
    View.Position = position;
    View.Done = std::min(position + 1, maximum);
    const int done = position + 1; // pages done: the last one is maximum - 1
    const int decile = maximum > 0 ? done * 10 / maximum : 0;
    const bool passed = decile > LastDecile;
    if (passed) {
        LastDecile = decile;
    }
    EmitEvent(StationEventKind::Progress, [&](StationEvent& e) {
        e.Page = position;
        e.PageCount = maximum;
        e.Decile = passed;
    });
}
