// The main window held to the table of update runs: each delivery handed to ProcessReceived as the I/O
// thread hands it, the boxes answered as the table says, and what the window shows read off its widgets.
#include "AppTestSupport.h"
#include "support/TempDir.h"

#include "../run/RunRecordReader.h"
#include "../run/RunTable.h"

#include "app/ProgForm.h"
#include "app/ShowMsg.h"
#include "link/IOUnit.h"
#include "package/UpdateFileWriter.h"
#include "platform/RecordFiles.h"
#include "run/RunRecord.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include <unistd.h>

namespace {

const QColor kGreen(0, 128, 0);

// The pages the frame trace says were sent, in order: what the run has written out and what it holds.
std::vector<int> TracedPages(const std::string& path, const TFormProgFrm& form) {
    const TFrameTrace* trace = form.Run() ? form.Run()->Trace() : nullptr;
    std::stringstream text(ReadText(path) + (trace ? trace->Pending() : std::string()));
    static const std::regex kSent(R"(did +page ([0-9]+) sent$)");
    std::vector<int> pages;
    for (std::string line; std::getline(text, line);) {
        std::smatch match;
        if (std::regex_search(line, match, kSent)) {
            pages.push_back(std::stoi(match[1]));
        }
    }
    return pages;
}

class WindowRun : public testing::TestWithParam<RunTable::Case> {
protected:
    void SetUp() override {
        if (const char* state = std::getenv("XDG_STATE_HOME")) {
            OldStateHome = state;
        }
        ::setenv("XDG_STATE_HOME", Dir.File("state").c_str(), 1);
        TFormProgFrm::SetSettingsPath(QString::fromStdString(Dir.File("pagewright.ini")));
        // A port that does not exist: the run waits for it, and the test hands the window its deliveries.
        Ports->Entries = {{QStringLiteral("rvk"), QString::fromStdString(Dir.File("rvk"))}};
        TFormProgFrm::SetPortSource(Ports);
    }

    void TearDown() override {
        Form.reset();
        delete ShowMsgFrm;
        TFormProgFrm::SetSettingsPath(QString());
        TFormProgFrm::SetPortSource(nullptr);
        if (OldStateHome) {
            ::setenv("XDG_STATE_HOME", OldStateHome->c_str(), 1);
        } else {
            ::unsetenv("XDG_STATE_HOME");
        }
    }

    // Opens the window, loads the table's update file (unless the row has none), and starts a run whose
    // frames the test delivers.
    TFormProgFrm& Start(const RunTable::Case& row) {
        Form = std::make_unique<TFormProgFrm>();
        ShowMsgFrm = new TShowMsgFrm(nullptr);
        Form->show();
        TFormProgFrm& form = *Form;
        if (row.FileLoaded) {
            const std::string file = Dir.File("run.fwu");
            WriteUpdateFile(file, RunTable::Layout());
            form.OpenDialog1FileName = QString::fromStdString(file);
            EXPECT_FALSE(form.LoadUpdateFile());
        }
        form.SetHardwareOverride(row.HardwareCheckOff);
        form.SetSoftwareOverride(row.SoftwareCheckOff);
        form.TraceFrames = true;
        Answerer.Answers = {true};
        form.BitBtn1->click();
        EXPECT_EQ(form.BitBtn1->Action(), form.ActionStop) << "the run did not start";
        // The I/O thread of the run's port, never let go: nothing moves on a port, and what the window
        // sends stays in its queue. The frame trace tells what was sent.
        form.Link.IOThread = std::make_unique<TIOUnit>(true, INVALID_HANDLE_VALUE);
        TracePath = form.Run() && form.Run()->Trace() ? form.Run()->Trace()->Path() : std::string();
        EXPECT_FALSE(TracePath.empty());
        return form;
    }

    // Carries out one step and tells what the window shows after it.
    std::string Play(TFormProgFrm& form, const RunTable::Step& step) {
        Answerer.Boxes.clear();
        Answerer.Answers.assign(step.Answers.begin(), step.Answers.end());
        const std::size_t sentBefore = TracedPages(TracePath, form).size();
        if (step.Stop) {
            form.BitBtn1->click();
        } else if (step.PortLost) {
            form.NoteRunPort(false);
        } else {
            if (step.StopAtHead) {
                // Served by the event loop's turn at the head of the first frame's handling.
                QMetaObject::invokeMethod(
                    &form, [&form] { form.BitBtn1->click(); }, Qt::QueuedConnection);
            }
            Buffer.insert(Buffer.end(), step.Bytes.begin(), step.Bytes.end());
            form.ProcessReceived(form.Link.IOThread.get(), Buffer);
        }
        RunTable::View view;
        for (const SeenBox& box : Answerer.Boxes) {
            view.Boxes.push_back(RunTable::BoxKey(box.Kind == BoxKind::Question, box.Text.toStdString()));
        }
        const std::vector<int> sent = TracedPages(TracePath, form);
        view.Sent.assign(sent.begin() + static_cast<std::ptrdiff_t>(std::min(sentBefore, sent.size())),
                         sent.end());
        view.Position = form.ProgressBar1->Position();
        view.Yellow = form.Shape1->BrushColor() != kGreen;
        view.Caption = RunTable::CaptionKey(form.Label1->text().toStdString());
        view.HardwareCheckOff = form.HardwareCheckOff;
        view.SoftwareCheckOff = form.SoftwareCheckOff;
        EXPECT_EQ(form.Label4->isVisible(), form.HardwareCheckOff);
        EXPECT_EQ(form.Label8->isVisible(), form.SoftwareCheckOff);
        view.Running = form.BitBtn1->Action() == form.ActionStop;
        view.Left = Buffer.size();
        return RunTable::Describe(view);
    }

    std::string RecordLine() const {
        const auto lines = ReadCsvFile(RecordFiles::FilePath(RecordFiles::Folder()));
        EXPECT_EQ(lines.size(), 2u) << "one line under the header";
        return lines.size() < 2 ? std::string() : RunTable::DescribeRecord(lines[0], lines[1]);
    }

    TempDir Dir;
    std::optional<std::string> OldStateHome;
    std::shared_ptr<FakePortSource> Ports = std::make_shared<FakePortSource>();
    ScriptedAnswerer Answerer;
    std::unique_ptr<TFormProgFrm> Form;
    std::string TracePath;
    ByteBuffer Buffer;
};

TEST_P(WindowRun, ShowsWhatTheTableSays) {
    const RunTable::Case& row = GetParam();
    TFormProgFrm& form = Start(row);
    for (std::size_t i = 0; i < row.Steps.size(); ++i) {
        EXPECT_EQ(Play(form, row.Steps[i]), row.Steps[i].Shows) << "step " << i;
    }
    EXPECT_EQ(RecordLine(), row.Record);
    EXPECT_TRUE(Answerer.Answers.empty()) << "a question the table expects was not asked";
}

std::string RowName(const testing::TestParamInfo<RunTable::Case>& row) {
    return row.param.Name;
}

INSTANTIATE_TEST_SUITE_P(Table, WindowRun, testing::ValuesIn(RunTable::Cases()), RowName);

// A Stop served by the event loop's turn at the head of a frame's handling ends the run: the frame then
// only closes the instruction window. It asks no question about the ended run (a Yes would switch the check
// off for the next run, a No would show a second outcome box), sends nothing and leaves the indicator be.
class WindowStopAtTheHeadOfAFrame : public WindowRun {};

TEST_P(WindowStopAtTheHeadOfAFrame, OnlyClosesTheInstructionWindow) {
    const RunTable::Case& row = GetParam();
    TFormProgFrm& form = Start(row);
    for (std::size_t i = 0; i < row.Steps.size(); ++i) {
        if (row.Steps[i].StopAtHead) {
            ShowMsgFrm->show();
        }
        EXPECT_EQ(Play(form, row.Steps[i]), row.Steps[i].Shows) << "step " << i;
    }
    EXPECT_FALSE(ShowMsgFrm->isVisible());
    EXPECT_EQ(RecordLine(), row.Record);
    // The next run starts with both checks on.
    EXPECT_FALSE(form.HardwareCheckOff);
    EXPECT_FALSE(form.SoftwareCheckOff);
}

INSTANTIATE_TEST_SUITE_P(Table, WindowStopAtTheHeadOfAFrame, testing::ValuesIn(RunTable::StopAtHeadCases()),
                         RowName);

// The run record describes the run's port as the port list read it when it was listed: a serial port by
// its description and serial number, a virtual port by what its link points at.
struct PortCase {
    const char* Name;
    const char* Identity;
    const char* Description;
    const char* SerialNumber;
    const char* RecordDescription; // "@" stands for the link's target
    const char* RecordSerialNumber;
};

const PortCase kPortCases[] = {
    {"SerialAdapter", "FT232R USB UART \u00B7 FTDI \u00B7 A50285BI", "FT232R USB UART", "A50285BI",
     "FT232R USB UART", "A50285BI"},
    {"NothingKnown", "", "", "", "", ""},
    {"VirtualPort", VirtualPortIdentity, "", "", "@", ""},
};

class WindowRunRecord : public WindowRun {};

TEST_F(WindowRunRecord, DescribesThePortAsTheListReadIt) {
    const std::string target = Dir.File("pts-77");
    ASSERT_EQ(::symlink(target.c_str(), Dir.File("rvk").c_str()), 0);
    const RunTable::Case stopped{"Stop", {}, ""};
    for (std::size_t i = 0; i < std::size(kPortCases); ++i) {
        const PortCase& port = kPortCases[i];
        SCOPED_TRACE(port.Name);
        Ports->Entries = {{QStringLiteral("rvk"), QString::fromStdString(Dir.File("rvk")), port.Identity,
                           port.Description, port.SerialNumber}};
        Form.reset();
        delete ShowMsgFrm;
        TFormProgFrm& form = Start(stopped);
        Answerer.Answers.clear();
        form.BitBtn1->click();
        const auto lines = ReadCsvFile(RecordFiles::FilePath(RecordFiles::Folder()));
        ASSERT_EQ(lines.size(), i + 2);
        std::map<std::string, std::string> fields = RecordFields(lines[0], lines[i + 1]);
        const std::string description = port.RecordDescription;
        EXPECT_EQ(fields["port_description"], description == "@" ? "virtual port -> " + target : description);
        EXPECT_EQ(fields["port_serial_number"], port.RecordSerialNumber);
    }
}

} // namespace
