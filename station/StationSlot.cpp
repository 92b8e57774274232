// TStationSlot: a slot's link, its runs and its time limits.
#include "station/StationSlot.h"

#include "link/PortHint.h"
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

} // namespace

TStationSlot::TStationSlot(std::string name, const Context& context) : FName(std::move(name)), Shared(context) {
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

void TStationSlot::EmitEvent(const std::string& event, const std::function<void(StationEvent&)>& fill) {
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
    Started = Clock::now();
    EmitEvent("slot");
    Connector = std::make_unique<TComConnector>(true);
    Connector->OnOpen = [this](TThread*) { PortOpened(); };
    Connector->OnOpenFailed = [this](TThread*) { PortOpenFailed(); };
    Connector->Resume();
    Connector->SetPortName(FName);
}

void TStationSlot::PortOpened() {
    Connector->OnClose = [this](TThread*) { PortClosed(); };
    PortOpen = true;
    FEverOpened = true;
    // An opening during a run is that run's port coming back, not the way for the next instrument.
    if (!(Run && Run->Active())) {
        OpenedSinceRun = true;
    }
    LostSince.reset();
    LastHeard = Clock::now();
    LastOpenError = ERROR_SUCCESS;
    OpenFailure.clear();
    View.OpenFailure.clear();
    if (Run && Run->Active()) {
        Run->NotePort(true);
        View.State = "running";
        View.Phase = SlotPhase::Running;
        EmitEvent("port_back");
    } else {
        View.State = "waiting for the instrument";
        View.Phase = SlotPhase::WaitingForInstrument;
        EmitEvent("opened");
    }
    StartIOUnit();
}

void TStationSlot::PortOpenFailed() {
    const DWORD error = GetLastError(); // why this attempt failed, before anything else may change it
    if (Connector->PortName().empty()) {
        return;
    }
    const auto now = Clock::now();
    // The reason is looked at again when the error changes and now and then (another program may let the
    // port go and a third take it), not at every attempt.
    if (error == LastOpenError && now - HintTakenAt < kHintRefresh) {
        return;
    }
    LastOpenError = error;
    HintTakenAt = now;
    const std::string text = OneLine(PortHint::Text(PortHint::Describe(error, Connector->PortName())));
    if (text == OpenFailure) {
        return;
    }
    OpenFailure = text;
    if (!(Run && Run->Active())) {
        View.State = "cannot open: " + text;
        View.Phase = SlotPhase::CannotOpen;
        View.OpenFailure = text;
    }
    EmitEvent("open_failed", [&](StationEvent& e) { e.Text = text; });
}

void TStationSlot::PortClosed() {
    Connector->OnOpen = [this](TThread*) { PortOpened(); };
    Connector->OnOpenFailed = [this](TThread*) { PortOpenFailed(); };
    PortOpen = false;
    if (!Connector->PortName().empty()) {
        // Closed under its name: the device went away. A run waits for it to come back.
        LostSince = Clock::now();
        LastOpenError = ERROR_SUCCESS;
        OpenFailure.clear();
        View.OpenFailure.clear();
        if (Run && Run->Active()) {
            Run->NotePort(false);
            View.State = "port lost, waiting for it";
            View.Phase = SlotPhase::PortLost;
        } else {
            View.State = "waiting for the port";
            View.Phase = SlotPhase::WaitingForPort;
        }
        EmitEvent("port_lost");
    }
    // The I/O thread is told to stop and not waited for here: the port's handle is closed already (a
    // stale handle fails every call), and a wait would hold up every other slot's deliveries while a
    // vanished device's thread winds down. The thread is let go once it has ended (Tick).
    if (IOThread) {
        IOThread->Stop();
    }
}

void TStationSlot::StartIOUnit() {
    IOThread.reset(); // a running thread is ended by its destruction
    KeptBytes = 0;
    IOThread = std::make_unique<TIOUnit>(true, Connector->PortHandle());
    IOThread->OnReceive = [this](TThread* Sender, ByteBuffer& Buffer) { Received(Sender, Buffer); };
    IOThread->Resume();
}

void TStationSlot::Received(TThread* Sender, ByteBuffer& Buffer) {
    if (!Sender || FDone) {
        return;
    }
    if (Run && Run->Active()) {
        // Bytes that came since the last delivery (what that one kept is at the front) mean the
        // instrument is still there.
        if (Buffer.size() != KeptBytes) {
            LastHeard = Clock::now();
        }
        Run->Received(Sender, Buffer);
        KeptBytes = Buffer.size();
        return;
    }
    const auto now = Clock::now();
    try {
        ScanFrames(Buffer, [&](const DeviceFrame& frame) {
            const auto quiet = now - LastHeard;
            LastHeard = now;
            if (frame.FrameType() != FramePageRequest) {
                return;
            }
            // One pass serves whatever page the instrument asks for first, as the window does; the station
            // starts its runs at page 0, for the next instrument only.
            const bool start = Shared.Options.Watch
                                   ? frame.PageNumber() == 0 && (!HadRun || OpenedSinceRun || quiet >= kChangeoverQuiet)
                                   : !HadRun;
            if (start) {
                throw RunStarts{frame};
            }
        });
    } catch (const RunStarts& starts) {
        StartRun(starts.First);
        Run->Received(Sender, Buffer);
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
    // What is known of the device without the system's port list: a virtual port names itself and what
    // it links to, another name the device it leads to.
    const std::string device = Device();
    if (FName.rfind(VirtualPorts::Folder() + "/", 0) == 0) {
        setup.PortDescription = "virtual port -> " + device;
    } else if (device != FName) {
        setup.PortDescription = "device " + device;
    }
    setup.ProgramVersion = Shared.ProgramVersion;
    UpdateRun::PlaceInStateFolder(setup, Shared.StateFolder, Shared.Options.Trace, FName);
    setup.Slot = FName;
    setup.StationRun = Shared.StationRun;
    HadRun = true;
    OpenedSinceRun = false;
    RunEndReported = false;
    LastDecile = 0;
    LastNotice.clear();
    const RunRecord::InstrumentVersions versions{first.HwMajor(), first.HwMinor(), first.HwRevision(),
                                                 first.SwVersion()};
    View.Hardware = RunRecord::HardwareText(versions);
    View.Software = RunRecord::SoftwareText(versions);
    View.Position = 0;
    View.Done = 0;
    View.Running = true;
    View.RunStart = Clock::now();
    View.State = "running";
    View.Phase = SlotPhase::Running;
    EmitEvent("run_started", [&](StationEvent& e) {
        e.Hardware = View.Hardware;
        e.Software = View.Software;
    });
    Run = std::make_unique<UpdateRun>(*this, std::move(setup));
}

void TStationSlot::Tick(Clock::time_point now) {
    // A slot may wait long for its next port opening: its stopped thread lets its events go once it has
    // ended.
    if (!PortOpen && IOThread && WaitForSingleObject(IOThread->StoppedEvent(), 0) == WAIT_OBJECT_0) {
        IOThread.reset();
    }
    if (FDone) {
        return;
    }
    const bool running = Run && Run->Active();
    if (running) {
        View.RunTime = now - View.RunStart;
    }
    if (LostSince && now - *LostSince >= Shared.Options.PortWait) {
        if (running) {
            Run->FinishFor(RunRecord::Cause::PortLost);
        } else if (!Shared.Options.Watch) {
            GiveUp("port lost", OpenFailure.empty() ? "the port went away and did not come back" : OpenFailure);
        }
        return;
    }
    if (!FEverOpened && !Shared.Options.Watch && now - Started >= Shared.Options.PortWait) {
        GiveUp("port not opened", OpenFailure.empty() ? "the port could not be opened" : OpenFailure);
        return;
    }
    if (PortOpen && now - LastHeard >= Shared.Options.Silence) {
        if (running) {
            Run->FinishFor(RunRecord::Cause::Silent);
        } else if (!Shared.Options.Watch && !HadRun) {
            GiveUp("no instrument", "no instrument asked for a page");
        }
    }
}

void TStationSlot::GiveUp(const std::string& cause, const std::string& text) {
    FDone = true;
    View.Failed = true;
    View.State = cause + ": " + text;
    View.Phase = SlotPhase::Ended;
    if (Connector) {
        Connector->SetPortName("");
    }
    EmitEvent("slot_ended", [&](StationEvent& e) {
        e.Cause = cause;
        e.Text = text;
    });
}

void TStationSlot::Stop() {
    if (Run && Run->Active()) {
        Run->FinishFor(RunRecord::Cause::Stopped);
    }
    FDone = true;
}

void TStationSlot::BeginTeardown() {
    if (IOThread) {
        BeginShutdown(*IOThread);
    }
    if (Connector) {
        BeginShutdown(*Connector);
    }
}

void TStationSlot::EndTeardown() {
    if (IOThread) {
        EndShutdown(*IOThread, kStopWait);
        IOThread.reset();
    }
    if (Connector) {
        Connector->WaitFor();
        Connector.reset();
    }
    Run.reset();
}

bool TStationSlot::AskSwitchOff(VersionCheck, const std::string&) {
    // No one to ask: a check is off only when the command line switched it off, and then it never fails.
    return false;
}

void TStationSlot::ShowNotice(const std::string& text) {
    if (text != UpdateRules::OutcomeText(Run ? Run->Outcome() : UpdateRules::Outcome::Incomplete)) {
        LastNotice = text;
    }
}

void TStationSlot::SendFrame(const ByteBuffer& frame) {
    if (IOThread) {
        IOThread->Send(frame);
    }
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
    if (!Shared.Options.Watch && IOThread) {
        IOThread->Stop();
    }
}

void TStationSlot::RunEnded(UpdateRules::Outcome outcome) {
    if (RunEndReported) {
        return;
    }
    RunEndReported = true;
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
    EmitEvent("outcome", [&](StationEvent& e) {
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
    if (!Shared.Options.Watch) {
        FDone = true;
        Connector->SetPortName(""); // the connector closes the port; PortClosed waits for the I/O thread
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
    EmitEvent("progress", [&](StationEvent& e) {
        e.Page = position;
        e.PageCount = maximum;
        e.Decile = passed;
    });
}
