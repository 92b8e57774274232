// UpdateRun: one update run, fed the instrument's bytes in the order they came, and RunDriver, what only
// the front end that drives it can do (ask, show, send, stop). The window and any other front end drive
// the same run. A run shares nothing with another (no globals): a front end may drive several at once, one
// a port, each on its own thread if it likes; their record lines go to the record file under its lock.
#pragma once

#include "common/ByteBuffer.h"
#include "package/UpdatePackage.h"
#include "protocol/DeviceFrame.h"
#include "run/FrameTrace.h"
#include "run/RunRecord.h"
#include "run/UpdateRules.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

// The two version checks a run makes on a page request.
enum class VersionCheck { Hardware, Software };

// What a run asks of its front end. Every call comes on the thread that feeds the run, from within one of
// the run's own calls (Received, HandleFrame, Finish). A call may feed back into the run only Finish (from
// StopRun, or from ServeEvents when the user stops the run there) or EndOnClose; the run is built for that
// re-entry. No call may destroy the run: RunEnded, say, comes from inside the run's own Finish.
class RunDriver {
public:
    virtual ~RunDriver() = default;

    // A version check failed: `text` is the system's question whether to switch the check off. True for
    // Yes (the check is switched off and the run ends without a page), false for No (the run is refused).
    virtual bool AskSwitchOff(VersionCheck check, const std::string& text) = 0;
    // A text the user confirms: an error that ends the run (a refusal, an incorrect page number, a defect
    // report).
    virtual void ShowNotice(const std::string& text) = 0;
    // The run's outcome, shown as it ends, before the record is written; a window shows its text as a
    // notice, a front end that tells the outcome in RunEnded may show nothing here.
    virtual void ShowOutcome(UpdateRules::Outcome outcome) { ShowNotice(UpdateRules::OutcomeText(outcome)); }
    // A page frame for the instrument, to be sent after those sent before it.
    virtual void SendFrame(const ByteBuffer& frame) = 0;
    // The run asks to be stopped: the front end's Stop, which ends in Finish() (the window's Stop action;
    // a front end without one calls Finish() itself).
    virtual void StopRun() = 0;
    // Finish has begun: no byte may be delivered to the run or sent for it from now on.
    virtual void StopLink() = 0;
    // Finish has shown the outcome and written the record: the front end lets the port go and returns to
    // its idle state.
    virtual void RunEnded(UpdateRules::Outcome outcome) = 0;

    // Before each frame is acted on: the front end serves its own events (a window repaints and takes
    // clicks; a Stop among them may end the run, and then the frame only closes the instruction window).
    virtual void ServeEvents() {}
    // A frame came, or the run ends: the window that tells the user to switch the instrument on closes.
    virtual void CloseInstructions() {}
    // The progress: `position` of `maximum` pages (the last page done is maximum - 1).
    virtual void ShowProgress(int /*position*/, int /*maximum*/) {}
    // A page request came: the indicator changes colour.
    virtual void ToggleIndicator() {}
    // The first page was asked for: the progress caption (UpdateRules::UpdatingProgressCaption or, in
    // loading mode, LoadingProgressCaption).
    virtual void ShowCaption(const char* /*caption*/) {}
    // A version check was switched off for this run and the runs after it: the front end shows that
    // ("Version check is cancelled") and starts the next runs with it off.
    virtual void ShowCheckOff(VersionCheck /*check*/) {}
    // The run record or the frame trace could not be written; the run's outcome has been shown already.
    virtual void ReportProblem(const std::string& /*text*/) {}
};

// What a run starts with.
struct RunSetup {
    // The update file in force (PageRecordSize 0: none loaded: page requests then only toggle the
    // indicator) and its facts as it was read.
    UpdatePackage Package;
    RunRecord::FileFacts File;
    // The progress range (the loaded file's page count) and the position shown at the start.
    int PageCount = 0;
    int Position = 0;
    // The checks switched off before this run.
    bool HardwareCheckOff = false;
    bool SoftwareCheckOff = false;
    // The run record's facts of the port and the program.
    std::string Port;
    std::string PortDescription;
    std::string PortSerialNumber;
    std::string ProgramVersion;
    // The run record's file (RecordFiles::FilePath), appended to when the run ends; empty: none written.
    std::string RecordFile;
    // The frame trace's file (see TraceFileIn); empty: no trace.
    std::string TraceFile;
    // What the front end asked to have written that has no place to go (see PlaceInStateFolder), said
    // when the run ends as a record that cannot be written is; empty when all has its place.
    std::string Unplaced;
    // A station's slot and the id of the station's run, for the record; empty for the window.
    std::string Slot;
    std::string StationRun;
    // When the run started.
    std::chrono::system_clock::time_point Start = std::chrono::system_clock::now();
    std::chrono::steady_clock::time_point StartedAt = std::chrono::steady_clock::now();
};

class UpdateRun {
public:
    // An error that ends a frame's handling: its text is shown, then the run is stopped.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The run begins: its tally and, when asked for, its frame trace. `driver` outlives the run.
    UpdateRun(RunDriver& driver, RunSetup setup);
    UpdateRun(const UpdateRun&) = delete;
    UpdateRun& operator=(const UpdateRun&) = delete;

    // One delivery from the port: the good frames at the front of `buffer` are handled in order and
    // removed, noise is dropped, an incomplete frame stays for the next delivery. Of several requests for
    // one page in the delivery only the last is answered (the earlier ones are counted as repeats). A frame
    // whose handling fails stays in the buffer with everything behind it; its error is shown and the run is
    // stopped. `source` tells deliveries of different port openings apart in the trace.
    void Received(const void* source, ByteBuffer& buffer);
    // One device frame; throws Error for a refusal, an incorrect page number or a defect report (the run's
    // tally has noted the cause; the caller shows the text and stops the run, as Received does).
    void HandleFrame(const DeviceFrame& frame);

    // The run ends (Stop, the last page done, a switched-off check, an error): the link is stopped, the
    // outcome shown, the record written (once), and the driver told. Frames handled afterwards (the rest
    // of a delivery) are handled as frames of no run: they still show, but nothing is sent or recorded.
    void Finish();
    // The run ends through Finish for a reason of a front end without anyone to press Stop (told to end,
    // the instrument silent, a lost port not back in time): `cause` is noted first. Nothing when the run
    // has ended.
    void FinishFor(RunRecord::Cause cause);
    // The front end goes away during the run: the record is written with the cause "window closed",
    // without a box. Nothing when the run has ended.
    void EndOnClose();
    // The run's port went away under it (false) or is open again (true).
    void NotePort(bool open);

    // True from the start until the run has ended.
    bool Active() const { return Tally.Active(); }
    int Position() const { return FPosition; }
    int PageCount() const { return Setup.PageCount; }
    bool LastPageReported() const { return FLastPageReported; }
    bool HardwareCheckOff() const { return FHardwareCheckOff; }
    bool SoftwareCheckOff() const { return FSoftwareCheckOff; }
    // The outcome the run has now (what Finish would show).
    UpdateRules::Outcome Outcome() const;
    // The outcome in words for a line of a front end without boxes: "incomplete", "complete", and for a
    // complete run the checks that were off and let through an instrument they would have refused
    // ("complete, hardware check off", "complete, software check off", or both). A check that was off
    // but found the versions matching is not named.
    std::string OutcomeLabel() const;
    // The record's line of the ended run; none while it runs (or when it ended without a record).
    const std::optional<RunRecord::Row>& Record() const { return FRecord; }
    // The frame trace while the run lasts; null when off or after the run.
    const TFrameTrace* Trace() const { return FTrace ? &*FTrace : nullptr; }

    // The trace file for a run started at `start`, in `folder`, which is created when missing. Runs of one
    // process started in the same millisecond (one a port) tell their files apart by `tag` (a port's
    // name, say, as TraceTag makes it fit a file name). Empty when `folder` is (no state folder): the run
    // has no trace.
    static std::string TraceFileIn(const std::string& folder, std::chrono::system_clock::time_point start,
                                   const std::string& tag = std::string());
    // `tag` as a part of a file name: a '/', a '\' and control characters become '_'; a tag longer than
    // kTraceTagMost bytes keeps its end behind a check of the whole tag, so the name stays within what a
    // file system allows.
    static std::string TraceTag(const std::string& tag);
    static constexpr std::size_t kTraceTagMost = 96;
    // Gives `setup` its record in the state folder `folder` (RecordFiles::Folder()) and, when `trace`, its
    // frame trace there (TraceFileIn, `tag` as there). Without a state folder neither is written, and
    // Unplaced says so for the run's end.
    static void PlaceInStateFolder(RunSetup& setup, const std::string& folder, bool trace,
                                   const std::string& tag = std::string());

private:
    void HandlePageRequest(const DeviceFrame& frame);
    void Did(const char* what);
    std::optional<RunRecord::Row> EndRecord(UpdateRules::Outcome outcome);
    void WriteRecord(std::optional<RunRecord::Row> row);

    RunDriver& Driver;
    const RunSetup Setup;
    RunRecord::Tally Tally;
    std::optional<TFrameTrace> FTrace;
    std::optional<RunRecord::Row> FRecord;
    int FPosition = 0;
    bool FLastPageReported = false;
    bool FHardwareCheckOff = false;
    bool FSoftwareCheckOff = false;
    // A check that was off let through a request whose versions it would have refused.
    bool FHardwareOverridden = false;
    bool FSoftwareOverridden = false;
    // The page request being handled is asked for again further on in the same delivery.
    bool AskedAgainLater = false;
};
