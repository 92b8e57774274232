// TStationSlot: one port of the station: its connector and I/O thread, the runs on it one after another,
// and the time limits that keep a batch from hanging. It drives the run core as the window does, with no
// one to ask: the command line's switches stand in for the answers to the version questions.
#pragma once

#include "link/PortSession.h"
#include "run/UpdateRun.h"
#include "station/SlotRules.h"
#include "station/StationEvent.h"
#include "station/StationOptions.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class TStationSlot : public RunDriver, private PortListener {
public:
    using Clock = std::chrono::steady_clock;

    // What every slot of one station shares.
    struct Context {
        StationOptions Options;
        UpdatePackage Package;
        RunRecord::FileFacts File;
        // The state folder of the run record and the frame traces (RecordFiles::Folder()); empty: none.
        std::string StateFolder;
        std::string StationRun;
        std::string ProgramVersion;
        std::function<void(const StationEvent&)> Emit;
        // A run's record or trace could not be written (`slot`: the slot's name).
        std::function<void(const std::string& slot, const std::string& text)> Problem;
        // A run ended with `line` as its record line (written or not).
        std::function<void(const std::string& line)> Recorded;
    };

    // How long the teardown waits for a slot's I/O thread to stop, as the window's does.
    static constexpr std::chrono::milliseconds kStopWait{10000};

    TStationSlot(std::string name, const Context& context);
    ~TStationSlot() override;
    TStationSlot(const TStationSlot&) = delete;
    TStationSlot& operator=(const TStationSlot&) = delete;

    const std::string& Name() const { return FName; }
    // The connector starts opening the port.
    void Start();
    // The time limits: a port not opened, a port lost, an instrument silent.
    void Tick(Clock::time_point now);
    // The station is told to end: a run still going ends as incomplete ("stopped"); a slot without one
    // ends as "stopped" too, and one that never had a run counts as not complete.
    void Stop();
    // Teardown in two steps, so that many slots end together: the threads are told first, then waited for.
    void BeginTeardown();
    void EndTeardown();

    // The slot has nothing more to do (one pass: its run has ended, or it gave up).
    bool Done() const { return FDone; }
    bool EverOpened() const { return Rules.EverOpened(); }
    // The slot is not complete: a run of it was not, or it had none (it never opened, gave up, was
    // stopped before an instrument asked).
    bool Failing() const { return View.Failed || View.Incomplete > 0 || View.Complete == 0; }
    const SlotView& CurrentView() const { return View; }

    // RunDriver
    bool AskSwitchOff(VersionCheck check, const std::string& text) override;
    void ShowNotice(const std::string& text) override;
    void ShowOutcome(UpdateRules::Outcome outcome) override;
    void SendFrame(const ByteBuffer& frame) override;
    void StopRun() override;
    void StopLink() override;
    void RunEnded(UpdateRules::Outcome outcome) override;
    void ShowProgress(int position, int maximum) override;
    void ReportProblem(const std::string& text) override;

private:
    // PortListener
    void PortOpened() override;
    void PortOpenFailed(const std::string& hint) override;
    void PortLost() override;
    void BytesReceived(TThread* Sender, ByteBuffer& Buffer) override;

    void StartRun(const DeviceFrame& first);
    void GiveUp(const std::string& cause, const std::string& text);
    void ShowWaiting(SlotPhase phase, const std::string& waiting);
    void EmitEvent(StationEventKind event, const std::function<void(StationEvent&)>& fill = {});
    std::string Device() const;

    const std::string FName;
    const Context& Shared;
    // A closing port's I/O thread is not waited for: a wait would hold up every other slot's deliveries
    // while a vanished device's thread winds down.
    TPortSession Link{*this, TPortSession::CloseMode::LetEnd, kStopWait};
    std::unique_ptr<UpdateRun> Run;
    bool RunEndReported = false;
    int LastDecile = 0;
    std::string LastNotice;
    std::size_t KeptBytes = 0;

    bool FDone = false;
    SlotRules Rules;
    // The versions of the instrument of the run going on.
    RunRecord::InstrumentVersions RunVersions;
    // The run's port came back: the first frame heard tells whether the same instrument is behind it.
    bool CheckInstrument = false;
    // A run ends because another instrument came back on its port: the port and its thread stay.
    bool Changeover = false;
    std::string OpenFailure;
    SlotView View;
};
