// The window of the Windows build under Wine. A whole update run: the main window, with the machine's
// ports as the registry lists them, updates the simulated instrument that WindowRunTest.sh plays on the
// Linux side of a pseudo-terminal mapped as a COM port. The boxes are read back as the user reads them;
// the simulator's report (checked by the script) tells whether every page arrived byte for byte. The
// station window updating another instrument the same way. And the port list following the registry
// while the window is open. An update file named outside the code page, chosen in the window's file
// dialog. And, in a program of its own on the Windows platform's windows, the end of the session in the
// middle of a run.
#include "../app/BoxAnswerers.h"
#include "../run/RunRecordReader.h"

#include "app/Application.h"
#include "app/PortList.h"
#include "app/ProgForm.h"
#include "app/ShowMsg.h"
#include "common/FilePath.h"
#include "link/COMConnector.h"
#include "platform/RecordFiles.h"
#include "station/window/StationWindow.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <windows.h>

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

const QString kConfirmStart =
    "Command of software updating is entered. Switch off \npower supply of the device and check cable "
    "connection.\nAfter that push the button 'Yes'. Cancellation of updating \nis made by a depressing the "
    "button 'No'.";
const char* const kSerialComm = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

QStringList PortBoxItems(const TFormProgFrm& form) {
    QStringList items;
    for (int i = 0; i < form.ComboBox1->count(); ++i) {
        items.append(form.ComboBox1->itemText(i));
    }
    return items;
}

const QString kComplete = "Loading is successfully completed! Disconnect \npower supply of the "
                          "instrument for 10-20 seconds,\nthen again switch on. Execute check of "
                          "operation \nof the device.";

// Where the window lists `port`: its list is the registry's ports, sorted as the window sorts them.
std::optional<std::size_t> PortIndex(const std::string& port) {
    const std::vector<TPortEntry> ports = SortedPortEntries(TSystemPortSource().Ports());
    for (std::size_t index = 0; index < ports.size(); ++index) {
        if (ports[index].Data.toStdString() == port) {
            return index;
        }
    }
    return std::nullopt;
}

} // namespace

TEST(WindowRunUnderWine, UpdatesTheInstrumentOnARegisteredPort) {
    // PW_WINE_PORT: the simulator's COM port; PW_WINE_FILE: the update file it plays; PW_WINE_DIR: a
    // folder of this run's own for the settings file.
    const std::string port = Environment("PW_WINE_PORT");
    const std::string file = Environment("PW_WINE_FILE");
    const std::string folder = Environment("PW_WINE_DIR");
    if (port.empty() || file.empty() || folder.empty()) {
        GTEST_SKIP() << "no simulated instrument on a COM port: scripts/windows-test.sh plays one";
    }

    // The window's list is the registry's: the simulator's port is in it, and the settings choose it.
    const std::optional<std::size_t> index = PortIndex(port);
    ASSERT_TRUE(index) << port << " is not among the registered ports";
    const std::string settings = folder + "\\pagewright.ini";
    std::ofstream(settings, std::ios::binary)
        << "[Common]\r\nPortIndex=" << *index << "\r\nFileName=" << file << "\r\n";
    TFormProgFrm::SetSettingsPath(QString::fromStdString(settings));

    ScriptedAnswerer answerer;
    answerer.Answers = {true};
    auto form = std::make_unique<TFormProgFrm>();
    ShowMsgFrm = new TShowMsgFrm(nullptr);
    form->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->ComboBox1->currentText(), QString::fromStdString(port));

    form->BitBtn1->click();
    const bool ended = WaitUntil(
        [&] {
            return answerer.Boxes.size() >= 2 && form->BitBtn1->Action() == form->ActionStart &&
                   form->Link.Connector->PortHandle() == INVALID_HANDLE_VALUE;
        },
        std::chrono::milliseconds(60000));
    std::string seen;
    for (const SeenBox& box : answerer.Boxes) {
        seen += "\n  " + box.Text.toStdString();
    }
    ASSERT_TRUE(ended) << "the run did not end; boxes seen:" << seen;
    ASSERT_EQ(answerer.Boxes.size(), 2u) << seen;
    EXPECT_EQ(answerer.Boxes[0].Kind, BoxKind::Question);
    EXPECT_EQ(answerer.Boxes[0].Text, kConfirmStart);
    EXPECT_EQ(answerer.Boxes[1].Kind, BoxKind::Notice);
    EXPECT_EQ(answerer.Boxes[1].Text, kComplete);

    form.reset();
    delete ShowMsgFrm;
    ShowMsgFrm = nullptr;
    TFormProgFrm::SetSettingsPath(QString());
}

// A user whose folder and update file are named in letters outside the system's code page picks the file
// through the window's file dialog: the window names it, runs the update from it, and the record's line
// names it byte for byte.
TEST(WindowRunUnderWine, UpdatesFromAFileNamedOutsideTheCodePageChosenInTheDialog) {
    const std::string port = Environment("PW_WINE_NAMES_PORT");
    const std::string played = Environment("PW_WINE_NAMES_FILE");
    const std::string folder = Environment("PW_WINE_DIR");
    if (port.empty() || played.empty() || folder.empty()) {
        GTEST_SKIP() << "no simulated instrument on a COM port: scripts/windows-test.sh plays one";
    }
    // "測試 Łódź\\Прошивка Jürgen.fwu"
    const std::string names = folder + "\\\u6e2c\u8a66 \u0141\u00f3d\u017a";
    const std::string file = names + "\\\u041f\u0440\u043e\u0448\u0438\u0432\u043a\u0430 J\u00fcrgen.fwu";
    std::filesystem::create_directories(PathOf(names));
    std::filesystem::copy_file(PathOf(played), PathOf(file),
                               std::filesystem::copy_options::overwrite_existing);

    const std::optional<std::size_t> index = PortIndex(port);
    ASSERT_TRUE(index) << port << " is not among the registered ports";
    const std::string settings = folder + "\\names.ini";
    std::ofstream(settings, std::ios::binary) << "[Common]\r\nPortIndex=" << *index << "\r\n";
    TFormProgFrm::SetSettingsPath(QString::fromStdString(settings));
    const std::string record = RecordFiles::Folder() + "\\runs.csv";
    const std::size_t linesBefore = ReadCsvFile(record).size();

    ScriptedAnswerer answerer;
    answerer.Answers = {true};
    auto form = std::make_unique<TFormProgFrm>();
    ShowMsgFrm = new TShowMsgFrm(nullptr);
    form->show();
    QCoreApplication::processEvents();
    answerer.FileAnswers.push_back(QString::fromStdString(file));
    form->SpeedButton1->click();
    ASSERT_EQ(answerer.FileDialogs, 1);
    ASSERT_TRUE(answerer.Boxes.empty()) << "the file was refused: " << answerer.Boxes[0].Text.toStdString();
    // Qt names files with forward slashes.
    std::string shown = file;
    std::replace(shown.begin(), shown.end(), '\\', '/');
    EXPECT_EQ(form->FileNameEdit->text().toStdString(), shown);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("RVK-318 Pagewright - '") +
                                       QFileInfo(QString::fromStdString(file)).fileName() + "'");
    EXPECT_GT(form->CLMemo->count(), 0);

    form->BitBtn1->click();
    const bool ended = WaitUntil(
        [&] {
            return answerer.Boxes.size() >= 2 && form->BitBtn1->Action() == form->ActionStart &&
                   form->Link.Connector->PortHandle() == INVALID_HANDLE_VALUE;
        },
        std::chrono::milliseconds(60000));
    ASSERT_TRUE(ended) << "the run did not end";
    ASSERT_EQ(answerer.Boxes.size(), 2u);
    EXPECT_EQ(answerer.Boxes[1].Text, kComplete);
    const auto lines = ReadCsvFile(record);
    ASSERT_EQ(lines.size(), linesBefore + 1) << "no line in the record " << record;
    const auto line = RecordFields(lines[0], lines.back());
    EXPECT_EQ(line.at("file"), shown);
    EXPECT_EQ(line.at("outcome"), "complete");

    form.reset();
    delete ShowMsgFrm;
    ShowMsgFrm = nullptr;
    TFormProgFrm::SetSettingsPath(QString());
}

// What the files hold at the moment the end of the session has been answered.
struct AtSessionEnd {
    bool QuerySent = false;
    LRESULT QueryAnswer = 0;
    bool EndSent = false;
    std::vector<std::vector<std::string>> Record;
    std::string Trace;
    std::string Settings;
};

// The user logs off in the middle of a run: Windows asks the window with WM_QUERYENDSESSION, tells it
// with WM_ENDSESSION and ends the process as soon as that answer is given, so everything the window's
// close records and saves must be in the files by then. The messages come from another thread, as from
// another program, while the window's thread serves its events; the files are read the moment the last
// answer returns.
TEST(WindowUnderWine, LogOffMidRunRecordsTheRunItsTraceAndTheSettingsBeforeTheAnswer) {
    const std::string port = Environment("PW_WINE_SESSION_PORT");
    const std::string file = Environment("PW_WINE_SESSION_FILE");
    const std::string folder = Environment("PW_WINE_DIR");
    if (port.empty() || file.empty() || folder.empty()) {
        GTEST_SKIP() << "no simulated instrument on a COM port: scripts/windows-test.sh plays one";
    }
    if (QGuiApplication::platformName() != QStringLiteral("windows")) {
        GTEST_SKIP() << "the end-session messages need the Windows platform's windows, not "
                     << QGuiApplication::platformName().toStdString();
    }
    const std::optional<std::size_t> index = PortIndex(port);
    ASSERT_TRUE(index) << port << " is not among the registered ports";
    const std::string settings = folder + "\\session.ini";
    std::ofstream(settings, std::ios::binary)
        << "[Common]\r\nPortIndex=" << *index << "\r\nFileName=" << file << "\r\n[Trace]\r\nFrames=1\r\n";
    TFormProgFrm::SetSettingsPath(QString::fromStdString(settings));
    const std::string record = RecordFiles::Folder() + "\\runs.csv";
    const std::size_t linesBefore = ReadCsvFile(record).size();

    ScriptedAnswerer answerer;
    answerer.Answers = {true};
    auto form = std::make_unique<TFormProgFrm>();
    ShowMsgFrm = new TShowMsgFrm(nullptr);
    form->show();
    QCoreApplication::processEvents();
    TFormProgFrm* const window = form.get();
    Application::CloseOnSignals(window, [window] { window->EndRunOnClose(); });
    form->BitBtn1->click();
    ASSERT_TRUE(
        WaitUntil([&] { return form->ProgressBar1->Position() >= 4; }, std::chrono::milliseconds(60000)))
        << "the run did not get past page 4";
    // The file on disk loses the window's entries (another copy of the program saved meanwhile, say):
    // only the window's save puts them back.
    WriteText(settings, "[Trace]\r\nFrames=1\r\n");

    const HWND handle = reinterpret_cast<HWND>(form->winId());
    AtSessionEnd seen;
    std::atomic<bool> answered{false};
    // A window that does not answer fails the test instead of hanging it.
    const auto send = [handle](UINT message, WPARAM wParam, LRESULT& answer) {
        DWORD_PTR result = 0;
        const bool sent = ::SendMessageTimeoutW(handle, message, wParam, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                                20000, &result) != 0;
        answer = static_cast<LRESULT>(result);
        return sent;
    };
    std::thread session([&] {
        seen.QuerySent = send(WM_QUERYENDSESSION, 0, seen.QueryAnswer);
        LRESULT ignored = 0;
        seen.EndSent = send(WM_ENDSESSION, TRUE, ignored);
        // Windows would end the process here.
        seen.Record = ReadCsvFile(record);
        seen.Settings = ReadText(settings);
        if (seen.Record.size() > linesBefore && !seen.Record.empty()) {
            const std::string trace = RecordFields(seen.Record[0], seen.Record.back())["trace_file"];
            if (!trace.empty()) {
                seen.Trace = ReadText(trace);
            }
        }
        answered = true;
    });
    const bool ended = WaitUntil([&] { return answered.load(); }, std::chrono::milliseconds(60000));
    session.join();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(seen.QuerySent) << "WM_QUERYENDSESSION got no answer";
    ASSERT_TRUE(seen.EndSent) << "WM_ENDSESSION got no answer";

    EXPECT_NE(seen.QueryAnswer, 0) << "the window refused the end of the session";
    ASSERT_EQ(seen.Record.size(), linesBefore + 1) << "the run's line is not in the record at the answer";
    const auto line = RecordFields(seen.Record[0], seen.Record.back());
    EXPECT_EQ(line.at("outcome"), "incomplete");
    EXPECT_EQ(line.at("cause"), "window closed");
    EXPECT_EQ(line.at("port"), port);
    EXPECT_NE(line.at("trace_file"), "");
    EXPECT_NE(seen.Trace.find("note   end: incomplete (window closed)"), std::string::npos) << seen.Trace;
    // Saved by the window: the chosen port and the file (named as Qt names files, with forward slashes).
    std::string savedFile = file;
    std::replace(savedFile.begin(), savedFile.end(), '\\', '/');
    EXPECT_NE(seen.Settings.find("PortIndex=" + std::to_string(*index)), std::string::npos) << seen.Settings;
    EXPECT_NE(seen.Settings.find("FileName=" + savedFile), std::string::npos) << seen.Settings;

    Application::StopClosingOnSignals();
    form.reset();
    delete ShowMsgFrm;
    ShowMsgFrm = nullptr;
    TFormProgFrm::SetSettingsPath(QString());
}

// A port driver registers and unregisters its ports under the key the list is read from; the open window
// follows, as it follows an adapter plugged in or pulled out.
TEST(WindowUnderWine, PortListFollowsTheRegistry) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSerialComm, 0, nullptr, REG_OPTION_VOLATILE,
                                KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char* const value = "\\Device\\PagewrightNews";
    ::RegDeleteValueA(key, value);

    // No port chosen: the window opens none of the ports Wine maps to the machine's own serial devices.
    const TempDir folder;
    WriteText(folder.File("pagewright.ini"), "[Common]\r\nPortIndex=-1\r\n");
    TFormProgFrm::SetSettingsPath(QString::fromStdString(folder.File("pagewright.ini")));
    auto form = std::make_unique<TFormProgFrm>();
    form->show();
    QCoreApplication::processEvents();
    ASSERT_FALSE(PortBoxItems(*form).contains("COM19"));
    EXPECT_EQ(form->ComboBox1->currentIndex(), -1);

    const char port[] = "COM19";
    ASSERT_EQ(::RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(port), sizeof port),
              ERROR_SUCCESS);
    EXPECT_TRUE(WaitUntil([&] { return PortBoxItems(*form).contains("COM19"); }))
        << PortBoxItems(*form).join(", ").toStdString();

    ::RegDeleteValueA(key, value);
    EXPECT_TRUE(WaitUntil([&] { return !PortBoxItems(*form).contains("COM19"); }))
        << PortBoxItems(*form).join(", ").toStdString();
    ::RegCloseKey(key);
    form.reset();
    TFormProgFrm::SetSettingsPath(QString());
}

// The station window, given the port by its COM name as the command line gives it, updates the
// instrument played on it (the script checks the pages) and its tile tells the outcome.
TEST(StationWindowUnderWine, UpdatesTheInstrumentOnAComPort) {
    const std::string port = Environment("PW_WINE_STATION_PORT");
    const std::string file = Environment("PW_WINE_STATION_FILE");
    const std::string folder = Environment("PW_WINE_DIR");
    if (port.empty() || file.empty() || folder.empty()) {
        GTEST_SKIP() << "no simulated instrument on a COM port: scripts/windows-test.sh plays one";
    }
    TStationWindow::SetSettingsPath(QString::fromStdString(folder + "\\station.ini"));
    StationOptions options;
    options.File = file;
    options.Ports = {port};
    options.PortWait = std::chrono::seconds(10);
    options.Silence = std::chrono::seconds(10);
    auto window = std::make_unique<TStationWindow>(options);
    window->show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(window->StartButton->isEnabled());
    window->StartButton->click();
    const bool ended = WaitUntil([&] { return window->CompleteCount() + window->IncompleteCount() == 1; },
                                 std::chrono::milliseconds(60000));
    TStationTile* tile = window->Tile(QString::fromStdString(port));
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(ended) << tile->StateText().toStdString();
    EXPECT_EQ(window->CompleteCount(), 1) << tile->StateText().toStdString();
    EXPECT_EQ(tile->StateText(), QStringLiteral("complete"));
    const QString pages = QString::fromStdString(Environment("PW_WINE_PAGES"));
    EXPECT_EQ(tile->PagesLabel->text(), QStringLiteral("page %1 of %1").arg(pages));
    // The window's batch waits for the next instrument on its slots until Stop.
    window->StopBatch();
    EXPECT_FALSE(window->BatchRunning());
    EXPECT_TRUE(window->StartButton->isEnabled());
    window.reset();
    TStationWindow::SetSettingsPath(QString());
}
