// UpdateRun: the handling of the instrument's frames, the version questions, the pages served and the end
// of a run with its outcome, record and trace.
#include "run/UpdateRun.h"

#include "common/FileErrorText.h"
#include "platform/RecordFiles.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

UpdateRun::UpdateRun(RunDriver& driver, RunSetup setup)
    : Driver(driver), Setup(std::move(setup)),
      FPosition(std::clamp(Setup.Position, 0, std::max(0, Setup.PageCount))),
      FHardwareCheckOff(Setup.HardwareCheckOff), FSoftwareCheckOff(Setup.SoftwareCheckOff) {
    RunRecord::Row row;
    row.Start = Setup.Start;
    row.ProgramVersion = Setup.ProgramVersion;
    if (Setup.Package.PageRecordSize != 0) {
        row.FilePath = Setup.File.Path;
        row.FileSize = Setup.File.Size;
        row.FileSha256 = Setup.File.Sha256;
        row.PageCount = Setup.File.PageCount;
        row.PageRecordSize = Setup.Package.PageRecordSize;
    }
    row.Port = Setup.Port;
    row.PortDescription = Setup.PortDescription;
    row.PortSerialNumber = Setup.PortSerialNumber;
    row.HardwareCheckOff = Setup.HardwareCheckOff;
    row.SoftwareCheckOff = Setup.SoftwareCheckOff;
    row.Slot = Setup.Slot;
    row.StationRun = Setup.StationRun;
    row.RunId = RunRecord::NewRunId();
    if (!Setup.TraceFile.empty()) {
        FTrace.emplace(Setup.TraceFile, Setup.StartedAt);
        row.TraceFile = FTrace->Path();
        FTrace->Note("start: port " + row.Port +
                     (row.PortDescription.empty() ? "" : " (" + row.PortDescription + ")") + ", file " +
                     (row.FilePath.empty() ? "(none loaded)" : row.FilePath) + ", " +
                     std::to_string(row.PageCount) + " pages, record size " +
                     std::to_string(row.PageRecordSize) + ", hardware check " +
                     (row.HardwareCheckOff ? "off" : "on") + ", software check " +
                     (row.SoftwareCheckOff ? "off" : "on"));
    }
    Tally.Begin(std::move(row), Setup.StartedAt);
}

std::string UpdateRun::TraceFileIn(const std::string& folder, std::chrono::system_clock::time_point start,
                                   const std::string& tag) {
    if (folder.empty()) {
        return {}; // no state folder: no trace
    }
    std::string ignored; // a folder that cannot be made shows when the trace is written
    RecordFiles::EnsureFolder(folder, ignored);
    std::string name = TFrameTrace::FileName(start);
    if (!tag.empty()) {
        // Inserted piece by piece: a literal joined to a temporary string trips a false warning of the
        // optimiser (-Wrestrict) in a release build.
        const std::size_t at = name.rfind('.');
        name.insert(at, TraceTag(tag));
        name.insert(at, 1, '-');
    }
    return folder + "/" + name;
}

std::string UpdateRun::TraceTag(const std::string& tag) {
    std::string part = tag;
    for (char& c : part) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\') {
            c = '_';
        }
    }
    if (part.size() <= kTraceTagMost) {
        return part;
    }
    // The end of a long name is kept, where the names of one rack differ; a check of the whole name
    // keeps two names with one end apart.
    std::uint32_t check = 2166136261u; // FNV-1a
    for (const char c : tag) {
        check = (check ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    std::size_t from = part.size() - (kTraceTagMost - 9);
    while (from < part.size() && (static_cast<unsigned char>(part[from]) & 0xC0) == 0x80) {
        ++from; // not through a character
    }
    char head[16];
    std::snprintf(head, sizeof head, "%08x", static_cast<unsigned>(check));
    return std::string(head) + "_" + part.substr(from);
}

void UpdateRun::PlaceInStateFolder(RunSetup& setup, const std::string& folder, bool trace,
                                   const std::string& tag) {
    setup.RecordFile = RecordFiles::FilePath(folder);
    setup.TraceFile = trace ? TraceFileIn(folder, setup.Start, tag) : std::string();
    setup.Unplaced.clear();
    if (folder.empty()) {
        const std::string why = RecordFiles::NoStateFolder();
        setup.Unplaced =
            (trace ? FileErrorText("Cannot write the frame trace", "", why) + "; " : std::string()) +
            FileErrorText("Cannot write the run record", "", why);
    }
}

void UpdateRun::Received(const void* source, ByteBuffer& buffer) {
    if (FTrace) {
        FTrace->Delivered(source, buffer);
    }
    // A frame's handling may end the run, and its trace with it.
    const NoiseHandler noise = [this](const std::uint8_t* bytes, std::size_t count) {
        if (FTrace) {
            FTrace->Dropped(bytes, count);
        }
    };
    // An instrument that got no answer in time asks again; after a stall of the front end its repeats
    // wait together in one delivery. Only the last request for a page is answered: every earlier one
    // would be answered too late, and its answer would cross the instrument's next repeat.
    std::vector<std::uint16_t> requests;
    ByteBuffer look = buffer;
    ScanFrames(look, [&requests](const DeviceFrame& frame) {
        if (frame.FrameType() == FramePageRequest) {
            requests.push_back(frame.PageNumber());
        }
    });
    std::size_t request = 0;
    const auto handle = [&](const DeviceFrame& frame) {
        if (frame.FrameType() == FramePageRequest && request < requests.size()) {
            ++request;
            AskedAgainLater = std::find(requests.begin() + static_cast<std::ptrdiff_t>(request),
                                        requests.end(), frame.PageNumber()) != requests.end();
        }
        HandleFrame(frame);
        AskedAgainLater = false;
    };
    try {
        ScanFrames(buffer, handle, FTrace ? noise : NoiseHandler());
        if (FTrace) {
            FTrace->Scanned(source, buffer);
        }
    } catch (const std::exception& error) {
        if (FTrace) {
            FTrace->Scanned(source, buffer);
            FTrace->Action(std::string("error shown, run stopped: ") + error.what());
        }
        AskedAgainLater = false;
        // The frame that failed and everything received after it stay in the buffer; the run ends.
        Driver.ShowNotice(error.what());
        Driver.StopRun();
    }
}

void UpdateRun::HandleFrame(const DeviceFrame& frame) {
    if (FTrace) {
        FTrace->Frame(frame);
    }
    const bool wasActive = Active();
    // The front end's own work (a Stop among it) is served before the frame is acted on.
    Driver.ServeEvents();
    Driver.CloseInstructions();
    if (wasActive && !Active()) {
        return; // the run ended meanwhile: nothing is asked or changed for a run that is over
    }

    switch (frame.FrameType()) {
    case FrameProgress:
        FPosition = std::clamp<int>(frame.PageNumber(), 0, std::max(0, Setup.PageCount));
        Driver.ShowProgress(FPosition, Setup.PageCount);
        Tally.Progress(frame.PageNumber());
        if (frame.PageNumber() == Setup.PageCount - 1) {
            Did("last page done: the run ends");
            FLastPageReported = true;
            Finish();
        } else {
            Did("progress bar moved");
        }
        break;

    case FramePageRequest:
        HandlePageRequest(frame);
        break;

    case FrameDefective:
        Did("the run ends on the defect report");
        Tally.Note(RunRecord::Cause::Defective);
        Driver.StopRun();
        throw Error(UpdateRules::DefectiveText);

    default:
        Did("ignored"); // a frame of another type only closes the instruction window
        break;
    }
}

void UpdateRun::HandlePageRequest(const DeviceFrame& frame) {
    Driver.ToggleIndicator();
    Tally.PageRequest(frame);
    if (AskedAgainLater) {
        Did("asked again later in the same delivery: only the last request is answered");
        return;
    }
    if (Setup.Package.PageRecordSize == 0) {
        Did("no update file loaded: indicator toggled only");
        return;
    }
    const std::uint16_t page = frame.PageNumber();
    const bool loadingMode = frame.HwMajor() == UpdateRules::LoadingModeHwMajor;
    if (page == 0) {
        Driver.ShowCaption(loadingMode ? UpdateRules::LoadingProgressCaption
                                       : UpdateRules::UpdatingProgressCaption);
    }
    // A check that was off before the run lets a request through that it would have stopped: the label
    // of the run's outcome says so.
    if (!loadingMode && Active()) {
        FHardwareOverridden |= FHardwareCheckOff && !UpdateRules::HardwareMatches(Setup.Package, frame);
        FSoftwareOverridden |= FSoftwareCheckOff && !UpdateRules::SoftwareMatches(Setup.Package, frame);
    }
    // A check the user switches off ends this run without a page; the next run starts with it off.
    bool runToEnd = false;
    if (!FHardwareCheckOff && !loadingMode && !UpdateRules::HardwareMatches(Setup.Package, frame)) {
        if (!Driver.AskSwitchOff(VersionCheck::Hardware, UpdateRules::HardwareQuestionText)) {
            Tally.Note(RunRecord::Cause::HardwareRefused);
            throw Error(UpdateRules::HardwareRefusedText);
        }
        Did("hardware check failed, answered Yes: switched off");
        Tally.Note(RunRecord::Cause::HardwareSwitchedOff);
        FHardwareCheckOff = true;
        Driver.ShowCheckOff(VersionCheck::Hardware);
        runToEnd = true;
    }
    if (!FSoftwareCheckOff && !loadingMode && !UpdateRules::SoftwareMatches(Setup.Package, frame)) {
        if (!Driver.AskSwitchOff(VersionCheck::Software, UpdateRules::SoftwareQuestionText)) {
            Tally.Note(RunRecord::Cause::SoftwareRefused);
            throw Error(UpdateRules::SoftwareRefusedText);
        }
        Did("software check failed, answered Yes: switched off");
        Tally.Note(RunRecord::Cause::SoftwareSwitchedOff);
        FSoftwareCheckOff = true;
        Driver.ShowCheckOff(VersionCheck::Software);
        runToEnd = true;
    }
    if (runToEnd) {
        Did("the run ends without a page");
        Driver.StopRun();
    }
    if (page >= Setup.PageCount) {
        Tally.Note(RunRecord::Cause::IncorrectPage, page);
        throw Error(UpdateRules::IncorrectPageMessage(page));
    }
    if (runToEnd || !Active()) {
        return; // this request gets no page: the run is over, and its link with it
    }
    const ByteBuffer answer = UpdateRules::AnswerPageRequest(Setup.Package, frame);
    Driver.SendFrame(answer);
    Tally.PageServed(page);
    if (FTrace) {
        FTrace->Action("page " + std::to_string(page) + " sent");
        FTrace->Sent(answer);
    }
}

void UpdateRun::Did(const char* what) {
    if (FTrace) {
        FTrace->Action(what);
    }
}

UpdateRules::Outcome UpdateRun::Outcome() const {
    return UpdateRules::ChooseOutcome(FPosition, Setup.PageCount, FSoftwareCheckOff, FLastPageReported);
}

std::string UpdateRun::OutcomeLabel() const {
    if (Outcome() == UpdateRules::Outcome::Incomplete) {
        return RunRecord::OutcomeName(UpdateRules::Outcome::Incomplete);
    }
    if (FHardwareOverridden && FSoftwareOverridden) {
        return "complete, hardware and software checks off";
    }
    if (FHardwareOverridden) {
        return "complete, hardware check off";
    }
    if (FSoftwareOverridden) {
        return "complete, software check off";
    }
    return RunRecord::OutcomeName(UpdateRules::Outcome::Complete);
}

void UpdateRun::Finish() {
    Driver.StopLink();
    Driver.CloseInstructions();
    const UpdateRules::Outcome outcome = Outcome();
    // The run's facts are taken as it ends; the record is written once the user has read the outcome.
    std::optional<RunRecord::Row> row = EndRecord(outcome);
    Driver.ShowOutcome(outcome);
    WriteRecord(std::move(row));
    Driver.RunEnded(outcome);
}

void UpdateRun::FinishFor(RunRecord::Cause cause) {
    if (!Active()) {
        return;
    }
    Tally.Note(cause);
    if (FTrace) {
        FTrace->Note("the front end ends the run: " + RunRecord::CauseName(cause, 0));
    }
    Finish();
}

void UpdateRun::EndOnClose() {
    if (!Active()) {
        return;
    }
    Tally.Note(RunRecord::Cause::WindowClosed);
    WriteRecord(EndRecord(Outcome()));
}

void UpdateRun::NotePort(bool open) {
    if (!Active()) {
        return;
    }
    Tally.SetPortLost(!open);
    if (FTrace) {
        FTrace->Note(open ? "port open" : "port lost: the device went away");
    }
}

std::optional<RunRecord::Row> UpdateRun::EndRecord(UpdateRules::Outcome outcome) {
    if (!Active()) {
        return std::nullopt; // the run has already ended (a defect report ends it before its message)
    }
    RunRecord::Row row = Tally.End(outcome, std::chrono::steady_clock::now());
    if (FTrace) {
        FTrace->Note(std::string("end: ") + RunRecord::OutcomeName(row.Outcome) +
                     (row.Causes.empty() ? "" : " (" + RunRecord::CauseText(row) + ")"));
    }
    return row;
}

void UpdateRun::WriteRecord(std::optional<RunRecord::Row> row) {
    if (!row) {
        return;
    }
    std::string problems = Setup.Unplaced;
    if (FTrace) {
        std::string error;
        if (!FTrace->Flush(error)) {
            problems += (problems.empty() ? "" : "; ") + error;
            row->TraceFile.clear();
        }
        FTrace.reset();
    }
    if (!Setup.RecordFile.empty()) {
        std::string error;
        if (!RecordFiles::AppendLine(Setup.RecordFile, RunRecord::Header(), RunRecord::Line(*row), error)) {
            problems += (problems.empty() ? "" : "; ") + error;
        }
    }
    FRecord = std::move(row);
    if (!problems.empty()) {
        // The run is over and its outcome shown: a record that cannot be written is only reported.
        Driver.ReportProblem(problems);
    }
}
