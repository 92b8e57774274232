// TFormProgFrm: the run record and the frame trace of each confirmed update run.
#include "app/ProgForm.h"

#include "platform/VirtualPorts.h"

#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <cstdio>

#ifndef PW_VERSION
#define PW_VERSION "unknown"
#endif

namespace {

// What the system knows of the device behind `port`: a virtual port names itself and what it links to;
// a serial port its description and serial number as the system lists them.
void DescribePort(const QString& port, std::string& description, std::string& serial) {
    const QString virtualFolder = QFile::decodeName(VirtualPorts::Folder().c_str()) + QLatin1Char('/');
    if (port.startsWith(virtualFolder)) {
        const QString target = QFileInfo(port).symLinkTarget();
        description = ("virtual port" + (target.isEmpty() ? QString() : " -> " + target)).toStdString();
        return;
    }
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (info.systemLocation() == port || info.portName() == port) {
            description = info.description().toStdString();
            serial = info.serialNumber().toStdString();
            return;
        }
    }
}

std::string CausesText(const RunRecord::Row& row) {
    std::string text;
    for (const RunRecord::Cause cause : row.Causes) {
        text += (text.empty() ? "" : "; ") + RunRecord::CauseName(cause, row.IncorrectPageNumber);
    }
    return text;
}

} // namespace

void TFormProgFrm::BeginRunRecord() {
    const auto now = std::chrono::steady_clock::now();
    RunRecord::Row row;
    row.Start = std::chrono::system_clock::now();
    row.ProgramVersion = PW_VERSION;
    if (Package.PageRecordSize != 0) {
        row.FilePath = LoadedFile.Path;
        row.FileSize = LoadedFile.Size;
        row.FileSha256 = LoadedFile.Sha256;
        row.PageCount = LoadedFile.PageCount;
        row.PageRecordSize = Package.PageRecordSize;
    }
    const QString port = ComboBox1->itemText(ComboBox1->currentIndex());
    row.Port = QFile::encodeName(port).toStdString();
    DescribePort(port, row.PortDescription, row.PortSerialNumber);
    row.HardwareCheckOff = HardwareCheckOff;
    row.SoftwareCheckOff = SoftwareCheckOff;

    Trace.reset();
    if (TraceFrames) {
        const std::string folder = RunRecord::Folder();
        std::string ignored; // a folder that cannot be made shows when the trace is written
        RunRecord::EnsureFolder(folder, ignored);
        Trace.emplace(folder + "/" + TFrameTrace::FileName(row.Start), now);
        row.TraceFile = Trace->Path();
        Trace->Note("start: port " + row.Port +
                    (row.PortDescription.empty() ? "" : " (" + row.PortDescription + ")") + ", file " +
                    (row.FilePath.empty() ? "(none loaded)" : row.FilePath) + ", " +
                    std::to_string(row.PageCount) + " pages, record size " +
                    std::to_string(row.PageRecordSize) + ", hardware check " +
                    (row.HardwareCheckOff ? "off" : "on") + ", software check " +
                    (row.SoftwareCheckOff ? "off" : "on"));
    }
    RunTally.Begin(std::move(row), now);
}

std::optional<RunRecord::Row> TFormProgFrm::EndRunRecord(UpdateRules::Outcome outcome) {
    if (!RunTally.Active()) {
        return std::nullopt; // the run has already ended (a defect report ends it before its message)
    }
    RunRecord::Row row = RunTally.End(outcome, std::chrono::steady_clock::now());
    if (Trace) {
        Trace->Note(std::string("end: ") + RunRecord::OutcomeName(row.Outcome) +
                    (row.Causes.empty() ? "" : " (" + CausesText(row) + ")"));
    }
    return row;
}

void TFormProgFrm::WriteRunRecord(std::optional<RunRecord::Row> row) {
    if (!row) {
        return;
    }
    std::string problems;
    if (Trace) {
        std::string error;
        if (!Trace->Flush(error)) {
            problems = error;
            row->TraceFile.clear();
        }
        Trace.reset();
    }
    std::string error;
    if (!RunRecord::Append(RunRecord::FilePath(RunRecord::Folder()), RunRecord::Line(*row), error)) {
        problems += (problems.empty() ? "" : "; ") + error;
    }
    if (!problems.empty()) {
        // The run is over and its outcome shown: a record that cannot be written is only reported here.
        std::fprintf(stderr, "pagewright: %s\n", problems.c_str());
    }
}

void TFormProgFrm::EndRunOnClose() {
    if (!RunTally.Active()) {
        return;
    }
    RunTally.Note(RunRecord::Cause::WindowClosed);
    WriteRunRecord(EndRunRecord(UpdateRules::ChooseOutcome(ProgressBar1->Position(), ProgressBar1->Max(),
                                                           SoftwareCheckOff, LastPageReported)));
}

void TFormProgFrm::NoteRunPort(bool Open) {
    if (!RunTally.Active()) {
        return;
    }
    RunTally.SetPortLost(!Open);
    if (Trace) {
        Trace->Note(Open ? "port open" : "port lost: the device went away");
    }
}
