// The station window offscreen against many simulated instruments at once: each tile's final state and
// the counters after a mixed batch, an instrument replaced on a slot, Stop and closing mid-batch, and the
// choice restored from the settings.
#include "station/window/StationWindow.h"

#include "../station/StationSupport.h"
#include "AppTestSupport.h"
#include "app/ProgForm.h"
#include "platform/MemIniFile.h"
#include "station/serve/StationServer.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>
#include <set>

namespace {

using namespace station;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// A child's exit status, waited for on the event loop (the window's threads need it); -1 when it runs on.
int ExitOf(Child& child, std::chrono::milliseconds limit = 60s) {
    WaitUntil([&] { return child.Ended(); }, limit);
    return child.Wait(0ms);
}

// A window with the test's own settings file and short time limits.
class StationWindowTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(world.Made);
        TStationWindow::SetSettingsPath(Q(world.Dir.File("pagewright.ini")));
    }
    void TearDown() override { TStationWindow::SetSettingsPath(QString()); }

    std::unique_ptr<TStationWindow> Window() {
        StationOptions options;
        options.PortWait = std::chrono::seconds(2);
        options.Silence = std::chrono::seconds(2);
        return std::make_unique<TStationWindow>(options);
    }

    // The window's slot list follows the port news; a test does not wait for the news to settle.
    void Tick(TStationWindow& window, const std::vector<std::string>& names) {
        window.UpdateSlotList();
        for (const std::string& name : names) {
            window.TickPort(Q(world.Port(name)), true);
        }
    }

    std::vector<std::map<std::string, std::string>> RecordOf(const std::string& name) const {
        std::vector<std::map<std::string, std::string>> lines;
        for (const auto& row : world.RecordLines()) {
            if (row.at("slot") == world.Port(name)) {
                lines.push_back(row);
            }
        }
        return lines;
    }

    World world{16};
};

// Five instruments at once, each ending its own way: the tiles show how, in colour and in words, the
// counters add them up and every run has its record line, while nothing asks a question.
TEST_F(StationWindowTest, MixedBatchEndsWithEachTileTellingItsOutcome) {
    struct Case {
        const char* Name;
        std::vector<std::string> Sim;
        SlotPhase Phase;
        const char* Words; // the tile's state begins with these
        const char* Cause; // the record line's cause; null: no run
    };
    const Case cases[] = {
        {"complete", {}, SlotPhase::Complete, "complete", ""},
        {"hardware", {"--hw-minor", "7"}, SlotPhase::Incomplete, "incomplete (hardware check refused)",
         "hardware check refused"},
        {"defect", {"--defective-after", "5"}, SlotPhase::Incomplete, "incomplete (defect report)", "defect report"},
        {"hangup", {"--hangup-after", "4"}, SlotPhase::Incomplete, "incomplete (port lost)", "port lost"},
        {"held", {}, SlotPhase::CannotOpen, "port cannot be opened:", nullptr},
    };
    std::map<std::string, std::unique_ptr<Child>> sims;
    std::vector<std::string> names;
    for (const Case& c : cases) {
        auto options = c.Sim;
        options.push_back("--once");
        sims[c.Name] = world.Sim(c.Name, options);
        names.push_back(c.Name);
    }
    Child holder({"cat", world.Port("held")}, std::vector<ChildStream>{OpenAs(1, "/dev/null", O_WRONLY)});
    std::this_thread::sleep_for(200ms);

    auto window = Window();
    window->LoadUpdateFile(Q(world.File));
    Tick(*window, names);
    ASSERT_EQ(window->ChosenPorts().size(), std::size(cases));
    ASSERT_TRUE(window->StartBatch());
    EXPECT_FALSE(window->OpenButton->isEnabled());
    EXPECT_FALSE(window->SlotList->isEnabled());

    const auto ended = [&] { return window->CompleteCount() + window->IncompleteCount() == 4; };
    ASSERT_TRUE(WaitUntil(ended, 60s)) << window->CompleteCount() << " " << window->IncompleteCount();
    // The held port's reason is looked at while the others run.
    ASSERT_TRUE(WaitUntil([&] { return window->Tile(Q(world.Port("held")))->Phase() == SlotPhase::CannotOpen; }));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(window->CompleteCount(), 1);
    EXPECT_EQ(window->IncompleteCount(), 3);

    QColor complete;
    QColor failed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const TStationTile* tile = window->Tile(Q(world.Port(c.Name)));
        ASSERT_NE(tile, nullptr);
        // A slot whose instrument has gone (the simulators end after their run) still shows its outcome.
        EXPECT_TRUE(tile->StateText().startsWith(QString::fromUtf8(c.Words))) << tile->StateText().toStdString();
        EXPECT_TRUE(tile->accessibleName().startsWith(Q(world.Port(c.Name)) + QStringLiteral(": ")));
        EXPECT_TRUE(tile->accessibleName().contains(QStringLiteral("page "))) << tile->accessibleName().toStdString();
        (c.Phase == SlotPhase::Complete ? complete : failed) = tile->StateColor();
        const auto lines = RecordOf(c.Name);
        if (!c.Cause) {
            EXPECT_TRUE(tile->StateText().contains(QStringLiteral("cat"))) << tile->StateText().toStdString();
            EXPECT_TRUE(tile->StateText().contains(QString::number(holder.Id())));
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].at("cause"), c.Cause);
        EXPECT_EQ(lines[0].at("outcome"), c.Phase == SlotPhase::Complete ? "complete" : "incomplete");
    }
    EXPECT_NE(complete, failed);
    // The instruments were taken off, their ports with them: each tile keeps its run's outcome, waits for
    // its port, and is never red, which is for the port that cannot be opened while the batch needs it.
    const QColor red = window->Tile(Q(world.Port("held")))->StateColor();
    for (const char* name : {"complete", "hardware"}) {
        SCOPED_TRACE(name);
        const TStationTile* tile = window->Tile(Q(world.Port(name)));
        ASSERT_TRUE(WaitUntil([&] { return tile->StateText().endsWith(QStringLiteral("waiting for the port")); }))
            << tile->StateText().toStdString();
        EXPECT_NE(tile->StateColor(), red);
    }
    EXPECT_EQ(ExitOf(*sims["complete"]), 0); // every page arrived as the file holds it
    EXPECT_EQ(window->Tile(Q(world.Port("complete")))->PagesLabel->text(), QStringLiteral("page 16 of 16"));

    window->StopBatch();
    EXPECT_FALSE(window->BatchRunning());
    EXPECT_FALSE(window->StopButton->isEnabled());
    EXPECT_TRUE(window->OpenButton->isEnabled());
    EXPECT_EQ(RecordOf("hardware").size(), 1u); // Stop writes nothing for a run that has ended
}

// One instrument taken off its slot and another put on: the slot starts over by itself, and both runs
// are counted and recorded.
TEST_F(StationWindowTest, InstrumentReplacedOnASlotStartsOverByItself) {
    auto first = world.Sim("r1", {"--once"});
    auto window = Window();
    window->LoadUpdateFile(Q(world.File));
    Tick(*window, {"r1"});
    ASSERT_TRUE(window->StartBatch());
    EXPECT_EQ(ExitOf(*first), 0);
    ASSERT_TRUE(WaitUntil([&] { return window->CompleteCount() == 1; }, 30s));

    auto second = world.Sim("r1", {"--once", "--sw-version", "0x9999"});
    ASSERT_TRUE(WaitUntil([&] { return window->IncompleteCount() == 1; }, 60s));
    const TStationTile* tile = window->Tile(Q(world.Port("r1")));
    EXPECT_TRUE(tile->StateText().startsWith(QStringLiteral("incomplete (software check refused)")))
        << tile->StateText().toStdString();
    EXPECT_TRUE(tile->VersionsLabel->text().startsWith(QStringLiteral("hardware ")));
    EXPECT_EQ(window->CompleteCount(), 1);
    const auto lines = RecordOf("r1");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].at("outcome"), "complete");
    EXPECT_EQ(lines[1].at("cause"), "software check refused");
    EXPECT_EQ(lines[0].at("station_run"), lines[1].at("station_run"));
}

// Stop, or closing the window, in the middle of a batch: every run still going ends as incomplete with
// its record line, and every port is let go at once.
TEST_F(StationWindowTest, StopAndCloseMidBatchEndEveryRunAndLetThePortsGo) {
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "Stop");
        const std::string a = close ? "ca" : "sa";
        const std::string b = close ? "cb" : "sb";
        auto simA = world.Sim(a, {"--baud", "2400"});
        auto simB = world.Sim(b, {"--baud", "2400"});
        auto window = Window();
        window->LoadUpdateFile(Q(world.File));
        Tick(*window, {a, b});
        ASSERT_TRUE(window->StartBatch());
        ASSERT_TRUE(WaitUntil([&] {
            return window->Tile(Q(world.Port(a))) && window->Tile(Q(world.Port(a)))->Progress->Position() >= 2 &&
                   window->Tile(Q(world.Port(b)))->Progress->Position() >= 2;
        }, 60s));
        if (close) {
            window->close();
        } else {
            window->StopButton->click();
        }
        EXPECT_FALSE(window->BatchRunning());
        for (const std::string& name : {a, b}) {
            const auto lines = RecordOf(name);
            ASSERT_EQ(lines.size(), 1u) << name;
            EXPECT_EQ(lines[0].at("outcome"), "incomplete");
            EXPECT_EQ(lines[0].at("cause"), "stopped");
            EXPECT_TRUE(window->Tile(Q(world.Port(name)))->StateText().startsWith(QStringLiteral("incomplete (stopped)")));
            // The port is free: another program can take it at once.
            const int fd = ::open(world.Port(name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            EXPECT_GE(fd, 0) << name << ": " << std::strerror(errno);
            if (fd >= 0) {
                ::close(fd);
            }
        }
        EXPECT_EQ(window->IncompleteCount(), 2);
    }
}

// The file, the ticked ports (also one that is not plugged in now) and the pattern come back at the next
// start; a file given on the command line takes the place of the saved choice.
TEST_F(StationWindowTest, ChoiceAndFileAreRestored) {
    auto p1 = world.Sim("p1");
    auto p2 = world.Sim("p2");
    {
        auto window = Window();
        window->LoadUpdateFile(Q(world.File));
        Tick(*window, {"p1", "p2"});
        window->PatternEdit->setText(QStringLiteral("/dev/serial/by-path/*"));
    }
    p2.reset(); // its adapter is pulled out before the next start
    for (int i = 0; i < 300 && std::filesystem::exists(world.Port("p2")); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    {
        auto window = Window();
        EXPECT_EQ(window->FileNameEdit->text(), Q(world.File));
        EXPECT_EQ(window->HardwareList->count(), 1);
        EXPECT_EQ(window->PatternEdit->text(), QStringLiteral("/dev/serial/by-path/*"));
        const std::vector<std::string> expected{world.Port("p1"), world.Port("p2"), "/dev/serial/by-path/*"};
        EXPECT_EQ(window->ChosenPorts(), expected);
        EXPECT_TRUE(window->StartButton->isEnabled());
    }
    StationOptions given;
    given.File = world.File;
    given.Ports = {world.Port("p1"), world.Port("x*")};
    TStationWindow window(given);
    const std::vector<std::string> chosen{world.Port("p1"), world.Port("x*")};
    EXPECT_EQ(window.ChosenPorts(), chosen);
}

// A port ticked and named again in the pattern by the device it leads to is one slot, updated once; its
// tile says which name was taken as it, and nothing asks.
TEST_F(StationWindowTest, DeviceNamedTwiceIsOneTileThatSaysSo) {
    ModalAnswerer answerer;
    auto sim = world.Sim("d1", {"--once"});
    const std::string device = std::filesystem::canonical(world.Port("d1")).string();
    auto window = Window();
    window->LoadUpdateFile(Q(world.File));
    Tick(*window, {"d1"});
    window->PatternEdit->setText(Q(device));
    ASSERT_TRUE(window->StartBatch());
    EXPECT_EQ(ExitOf(*sim), 0);
    ASSERT_TRUE(WaitUntil([&] { return window->CompleteCount() == 1; }, 30s));
    EXPECT_EQ(window->Tile(Q(device)), nullptr);
    const TStationTile* tile = window->Tile(Q(world.Port("d1")));
    ASSERT_NE(tile, nullptr);
    EXPECT_FALSE(tile->ProblemLabel->isHidden());
    EXPECT_EQ(tile->ProblemLabel->toolTip(),
              Q(device + " leads to the same device, " + device + ": taken as this slot"));
    EXPECT_TRUE(tile->accessibleName().endsWith(tile->ProblemLabel->toolTip()))
        << tile->accessibleName().toStdString();
    window->StopBatch();
    EXPECT_EQ(RecordOf("d1").size(), 1u);
    EXPECT_TRUE(answerer.Boxes.empty());
}

// A file and a port named in bytes that are not UTF-8 (another encoding) are kept byte for byte: from the
// command line to the file's reading and the batch's ports, and through the settings to the next start.
TEST_F(StationWindowTest, NamesThatAreNotUtf8KeepEveryByte) {
    const std::string file = world.Dir.File("fw-\xff.fwu");
    std::filesystem::copy_file(world.File, file);
    const std::string pattern = world.Port("p\xfe*");
    ModalAnswerer answerer; // a file refused under a name it does not have shows a box
    StationOptions given;
    given.File = file;
    given.Ports = {pattern};
    {
        TStationWindow window(given);
        EXPECT_EQ(window.HardwareList->count(), 1) << "the file was not read through its own name";
        EXPECT_EQ(window.ChosenPorts(), std::vector<std::string>{pattern});
    }
    EXPECT_NE(ReadText(world.Dir.File("pagewright.ini")).find("fw-\xff.fwu"), std::string::npos);
    auto window = Window();
    EXPECT_EQ(window->HardwareList->count(), 1) << "the saved name was not read back byte for byte";
    EXPECT_EQ(window->ChosenPorts(), std::vector<std::string>{pattern});
    EXPECT_TRUE(answerer.Boxes.empty()) << answerer.Boxes.front().Text.toStdString();
}

// A pattern that cannot be read is refused with the reason before anything starts, as the command line
// refuses it, and the window stays ready for a better one.
TEST_F(StationWindowTest, UnreadablePatternIsRefusedWithTheReason) {
    ModalAnswerer answerer;
    StationOptions given;
    given.File = world.File;
    given.Ports = {world.Port("rack[5-10]")};
    TStationWindow window(given);
    EXPECT_FALSE(window.StartBatch());
    ASSERT_EQ(answerer.Boxes.size(), 1u);
    EXPECT_NE(answerer.Boxes.front().Text.toStdString().find("cannot be read: the range 5-1 runs backwards"),
              std::string::npos)
        << answerer.Boxes.front().Text.toStdString();
    EXPECT_FALSE(window.StopButton->isEnabled());
    EXPECT_TRUE(window.StartButton->isEnabled());
}

// A check switched off before the batch is shown plainly, and the batch serves the instrument it would
// have refused; the switches cannot be changed while the batch runs.
TEST_F(StationWindowTest, CheckSwitchedOffServesAMismatchedInstrument) {
    auto sim = world.Sim("v1", {"--once", "--hw-minor", "7"});
    auto window = Window();
    window->show();
    window->LoadUpdateFile(Q(world.File));
    Tick(*window, {"v1"});
    EXPECT_FALSE(window->HardwareCheckOffLabel->isVisible());
    window->HardwareCheck->setChecked(false);
    EXPECT_TRUE(window->HardwareCheckOffLabel->isVisible());
    EXPECT_EQ(window->HardwareCheckOffLabel->text(), QStringLiteral("Version check is cancelled"));
    EXPECT_FALSE(window->SoftwareCheckOffLabel->isVisible());
    ASSERT_TRUE(window->StartBatch());
    EXPECT_FALSE(window->HardwareCheck->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return window->CompleteCount() == 1; }, 60s));
    EXPECT_EQ(ExitOf(*sim), 0);
    const auto lines = RecordOf("v1");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("outcome"), "complete");
}

// Where `Widget` is seen within `Window`: the part of it that no scroll area or edge hides.
QRect SeenIn(QWidget* Widget, QWidget* Window) {
    const QRegion seen = Widget->visibleRegion();
    return seen.isEmpty()
               ? QRect()
               : QRect(Widget->mapTo(Window, seen.boundingRect().topLeft()), seen.boundingRect().size()) &
                     Window->rect();
}

// The main window and the station window open at once on one settings file, each changing its own
// choice, closed in either order: both choices are kept, and what neither knows too. (The station window's
// new file was lost when the main window closed after it.)
TEST_F(StationWindowTest, WindowsOpenAtOnceKeepEachOthersSettingsWhicheverClosesLast) {
    const std::string settings = world.Dir.File("pagewright.ini");
    auto ports = std::make_shared<FakePortSource>();
    for (const char* name : {"none-0", "none-1"}) { // no device: the main window opens nothing
        ports->Entries.push_back({QString::fromLatin1(name), Q(world.Dir.File(name))});
    }
    TFormProgFrm::SetSettingsPath(Q(settings));
    TFormProgFrm::SetPortSource(ports);
    ModalAnswerer answerer;
    for (const bool stationClosesFirst : {true, false}) {
        SCOPED_TRACE(stationClosesFirst ? "the station window closes first" : "the main window closes first");
        WriteText(settings,
                  "[Common]\nPortIndex=0\nFileName=/old.fwu\n\n[Station]\nFileName=/old-station.fwu\n\n"
                  "[Elsewhere]\nKept=yes\n");
        auto main = std::make_unique<TFormProgFrm>();
        auto station = Window();
        main->ComboBox1->setCurrentIndex(1);
        ASSERT_FALSE(station->LoadUpdateFile(Q(world.File)));
        if (stationClosesFirst) {
            station->close();
            station.reset();
        }
        main->close();
        main.reset();
        station.reset();

        const TMemIniFile saved(settings);
        EXPECT_EQ(saved.ReadString("Station", "FileName", ""), world.File);
        EXPECT_EQ(saved.ReadInteger("Common", "PortIndex", -1), 1);
        EXPECT_EQ(saved.ReadString("Common", "FileName", ""), "/old.fwu");
        EXPECT_EQ(saved.ReadString("Elsewhere", "Kept", ""), "yes");
    }
    EXPECT_TRUE(answerer.Boxes.empty());
    TFormProgFrm::SetSettingsPath(QString());
    TFormProgFrm::SetPortSource(nullptr);
}

// A bench PC's screen and smaller: the window opens within the screen; at every size it can be made, the
// counters, Start and Stop are whole in sight, the tiles wrap to the width of their area (never wider than
// it) and scroll with their words whole, and Tab brings a tile out of sight into view.
TEST_F(StationWindowTest, FitsTheScreenAndStaysUsableWhenMadeSmaller) {
    // One slot whose port another program holds: its tile tells why in many lines.
    auto sim = world.Sim("held");
    PortHolder holder(world.Port("held"));
    ASSERT_TRUE(WaitUntil([&] { return holder.Holds(); }));
    StationOptions given;
    given.File = world.File;
    given.Ports.push_back(world.Port("held"));
    for (int i = 1; i <= 16; ++i) {
        given.Ports.push_back(world.Port("absent-" + std::to_string(i))); // slots waiting for their port
    }
    TStationWindow window(given);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window.frameGeometry()))
        << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " on "
        << screen.width() << "x" << screen.height();
    ASSERT_TRUE(window.StartBatch());
    ASSERT_TRUE(WaitUntil([&] { return window.Tile(Q(world.Port("absent-16"))) != nullptr; }));
    ASSERT_TRUE(
        WaitUntil([&] { return window.Tile(Q(world.Port("held")))->Phase() == SlotPhase::CannotOpen; }));
    std::vector<TStationTile*> tiles{window.Tile(Q(world.Port("held")))};
    for (int i = 1; i <= 16; ++i) {
        tiles.push_back(window.Tile(Q(world.Port("absent-" + std::to_string(i)))));
    }
    auto* area = qobject_cast<QScrollArea*>(window.TileArea->parentWidget()->parentWidget());
    ASSERT_NE(area, nullptr);

    struct Size {
        const char* Name;
        QSize Asked;
    };
    for (const Size& size : {Size{"1024x768 less a frame", {1016, 730}}, Size{"800x600", {800, 600}},
                             Size{"640x480", {640, 480}}, Size{"smallest", {1, 1}}}) {
        SCOPED_TRACE(size.Name);
        window.resize(size.Asked);
        QTest::qWait(50);
        if (size.Asked.width() >= 640) {
            EXPECT_LE(window.width(), size.Asked.width());
            EXPECT_LE(window.height(), size.Asked.height());
        }
        for (QWidget* control :
             std::initializer_list<QWidget*>{window.CountersLabel, window.StartButton, window.StopButton}) {
            EXPECT_EQ(SeenIn(control, &window).size(), control->size()) << control->metaObject()->className();
        }
        std::set<int> columns;
        for (TStationTile* tile : tiles) {
            const QPoint at = tile->mapTo(area->viewport(), QPoint(0, 0));
            columns.insert(at.x());
            if (area->viewport()->width() >= tile->width()) {
                EXPECT_LE(at.x() + tile->width(), area->viewport()->width())
                    << "a tile reaches past the area";
            }
            EXPECT_GE(tile->StateLabel->height(), tile->StateLabel->heightForWidth(tile->StateLabel->width()))
                << "the state's words are cut: " << tile->StateText().toStdString();
        }
        EXPECT_EQ(columns.size() == 1, area->viewport()->width() < 2 * tiles.front()->width())
            << columns.size() << " columns in " << area->viewport()->width();
        EXPECT_GT(area->verticalScrollBar()->maximum(), 0) << "sixteen tiles never fit: they scroll";
    }
    // At the smallest size, Tab from the first tile on reaches the last one and brings it into view.
    tiles.front()->setFocus();
    for (int i = 0; i < 40 && QApplication::focusWidget() != tiles.back(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), tiles.back());
    EXPECT_FALSE(tiles.back()->visibleRegion().isEmpty());
    window.StopBatch();
}

// Without a mouse: Space ticks the port under the cursor, Tab reaches every control the technician needs
// and Space presses Start; during the batch Tab reaches the tiles, whose names a screen reader reads, and
// Stop.
TEST_F(StationWindowTest, KeyboardReachesEveryControlAndTheTiles) {
    auto sim = world.Sim("k1");
    auto window = Window();
    window->LoadUpdateFile(Q(world.File));
    window->UpdateSlotList();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    window->SlotList->setFocus();
    for (int i = 0; i < window->SlotList->count(); ++i) {
        if (window->SlotList->item(i)->data(Qt::UserRole).toString() == Q(world.Port("k1"))) {
            window->SlotList->setCurrentRow(i);
        }
    }
    EXPECT_FALSE(window->StartButton->isEnabled());
    QTest::keyClick(window->SlotList, Qt::Key_Space);
    EXPECT_EQ(window->ChosenPorts(), std::vector<std::string>{world.Port("k1")});
    ASSERT_TRUE(window->StartButton->isEnabled());

    // Tab from wherever the focus is, `presses` times: the widgets it stops at.
    const auto visited = [&](int presses) {
        std::vector<QWidget*> seen;
        for (int i = 0; i < presses; ++i) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Tab);
            seen.push_back(QApplication::focusWidget());
        }
        return seen;
    };
    const auto before = visited(20);
    for (QWidget* control : std::initializer_list<QWidget*>{window->OpenButton, window->HardwareCheck, window->SoftwareCheck,
                                                           window->SlotList, window->PatternEdit, window->StartButton}) {
        EXPECT_NE(std::find(before.begin(), before.end(), control), before.end()) << control->metaObject()->className();
    }
    window->StartButton->setFocus();
    QTest::keyClick(window->StartButton, Qt::Key_Space);
    ASSERT_TRUE(window->BatchRunning());
    ASSERT_TRUE(WaitUntil([&] { return window->Tile(Q(world.Port("k1"))) != nullptr; }));
    TStationTile* tile = window->Tile(Q(world.Port("k1")));
    const auto during = visited(12);
    EXPECT_NE(std::find(during.begin(), during.end(), tile), during.end());
    EXPECT_NE(std::find(during.begin(), during.end(), window->StopButton), during.end());
    EXPECT_TRUE(tile->accessibleName().startsWith(Q(world.Port("k1")) + QStringLiteral(": "))) << tile->accessibleName().toStdString();
    window->StopButton->setFocus();
    QTest::keyClick(window->StopButton, Qt::Key_Space);
    EXPECT_FALSE(window->BatchRunning());
}

// The window served: a batch started through the interface shows in the window (its file, checks and
// tiles) and runs as Start runs it; the state read back is the window's; Stop through the interface ends
// it as the Stop button does.
// What the batch says of the plant's record: the counters line says it is away (the reason in its hint and
// read by a screen reader), and a served window hands it on to its stream, as the station does.
TEST_F(StationWindowTest, PlantsRecordAwayShowsOnTheCountersAndReachesTheStream) {
    auto sim = world.Sim("plant", {"--once"});
    struct Heard : TStationService {
        std::vector<Pending> TakeRequests() override { return std::move(Requests); }
        void Publish(StationState) override {}
        void Event(const StationEvent& event) override { Events.push_back(event.Event); }
        void Recorded(const std::string&) override {}
        std::vector<Pending> Requests;
        std::vector<StationEventKind> Events;
    } heard;
    StationOptions options;
    options.RecordDb = "postgresql:///plant?host=" + world.Dir.File("no-server");
    auto window = std::make_unique<TStationWindow>(options);
    StationRequest start;
    start.File = world.File;
    start.Ports = {world.Port("plant")};
    StationReply reply;
    heard.Requests.push_back({start, [&](const StationReply& answer) { reply = answer; }});
    window->Serve(&heard);
    window->show();
    ASSERT_EQ(reply.What, StationReply::Result::Done) << reply.Text;

    WaitUntil([&] { return window->CountersLabel->text().contains(QStringLiteral("plant's record away")); }, 30s);
    EXPECT_TRUE(window->CountersLabel->text().contains(QStringLiteral("plant's record away")))
        << window->CountersLabel->text().toStdString();
    EXPECT_FALSE(window->CountersLabel->toolTip().isEmpty());
    EXPECT_TRUE(window->CountersLabel->accessibleName().contains(window->CountersLabel->toolTip()));
    EXPECT_EQ(std::count(heard.Events.begin(), heard.Events.end(), StationEventKind::RecordDbAway), 1);
    window->Serve(nullptr);
}

TEST_F(StationWindowTest, ServedBatchStartsAndStopsAsItsButtonsDo) {
    auto sim = world.Sim("served", {"--once"});
    ServeSettings settings;
    settings.StateFolder = world.Dir.File("served");
    std::string error;
    const std::unique_ptr<TStationServer> server = TStationServer::Start(settings, error);
    ASSERT_TRUE(server) << error;
    const std::string token = Lines(ReadText(server->TokenPath())).at(0);
    const int port = std::stoi(server->Url().substr(server->Url().rfind(':') + 1));
    auto window = Window();
    window->Serve(server.get());
    window->show();

    // A request waits for the window's loop: it is sent from a thread of its own while the loop runs.
    const auto ask = [&](const std::string& path, const nlohmann::json& body) {
        auto answer = std::async(std::launch::async, [&, path, body] {
            httplib::Client client("127.0.0.1", port);
            const auto result = body.is_null()
                                    ? client.Get(path)
                                    : client.Post(path, {{"Authorization", "Bearer " + token}}, body.dump(),
                                                  "application/json");
            return result ? std::make_pair(result->status, nlohmann::json::parse(result->body))
                          : std::make_pair(-1, nlohmann::json());
        });
        WaitUntil([&] { return answer.wait_for(0ms) == std::future_status::ready; }, 30s);
        return answer.get();
    };

    const auto [started, run] = ask("/api/v1/batch", {{"file", world.File},
                                                      {"ports", {world.Port("served")}},
                                                      {"software_check", false}});
    ASSERT_EQ(started, 200) << run.dump();
    EXPECT_TRUE(window->BatchRunning());
    EXPECT_FALSE(window->StopButton->isHidden());
    EXPECT_TRUE(window->StopButton->isEnabled());
    EXPECT_FALSE(window->StartButton->isEnabled());
    EXPECT_EQ(window->FileNameEdit->text(), Q(world.File));
    EXPECT_TRUE(window->HardwareCheck->isChecked());
    EXPECT_FALSE(window->SoftwareCheck->isChecked());
    EXPECT_EQ(window->HardwareList->count(), 1);
    EXPECT_EQ(ask("/api/v1/batch", {{"file", world.File}, {"ports", {"x"}}}).first, 409);

    WaitUntil([&] { return window->CompleteCount() == 1; }, 60s);
    ASSERT_EQ(window->CompleteCount(), 1);
    ASSERT_NE(window->Tile(Q(world.Port("served"))), nullptr);
    const auto [read, state] = ask("/api/v1/station", nullptr);
    ASSERT_EQ(read, 200);
    EXPECT_EQ(state["batch"], "running");
    EXPECT_EQ(state["station_run"], run["station_run"]);
    ASSERT_EQ(state["slots"].size(), 1u);
    EXPECT_EQ(state["slots"][0]["slot"], world.Port("served"));
    EXPECT_EQ(state["complete"], 1);
    EXPECT_EQ(ask("/api/v1/runs", nullptr).second["runs"].size(), 1u);

    EXPECT_EQ(ask("/api/v1/stop", nlohmann::json::object()).first, 200);
    EXPECT_FALSE(window->BatchRunning());
    EXPECT_FALSE(window->StopButton->isEnabled());
    EXPECT_TRUE(window->OpenButton->isEnabled());
    const auto [after, ended] = ask("/api/v1/station", nullptr);
    EXPECT_EQ(ended["batch"], "ended");
    EXPECT_EQ(ended["complete"], 1);
    EXPECT_EQ(ask("/api/v1/stop", nlohmann::json::object()).first, 409);
}

} // namespace
