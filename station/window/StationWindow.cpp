// TStationWindow: the file, the slots, the switches, the batch and its tiles.
#include "station/window/StationWindow.h"

#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/PortNews.h"
#include "app/ProgForm.h"
#include "app/SystemNames.h"
#include "app/controls/WindowLook.h"
#include "package/UpdateFile.h"
#include "platform/MemIniFile.h"
#include "station/Station.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QFontMetrics>
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>

#ifndef PW_VERSION
#define PW_VERSION "unknown"
#endif

namespace {

// The station's section and keys in the settings file: the ports are kept as PortCount followed by
// Port1 to PortN, read by the constructor and written by SaveSettings.
const char* const kSection = "Station";
const char* const kFileNameKey = "FileName";
const char* const kPortCountKey = "PortCount";
const char* const kPortKey = "Port";
const char* const kPatternKey = "Pattern";
const QString kCaption = QStringLiteral("Pagewright Station");
// The window as it opens on a screen that has room for it: three columns of tiles beside the choice.
constexpr QSize kDesignSize{1200, 660};
// The left panel's fixed width; the tiles take whatever the window has left.
constexpr int kChoiceWidth = 330;
constexpr int kTileGap = 6;
// The texts a tile keeps of what the batch told of its slot; an older one gives way to a newer one.
constexpr qsizetype kTileProblems = 3;

// Set by SetSettingsPath; while empty, SettingsPath works the path out from the program's folder
// and the user's configuration folder.
QString SettingsPathOverride;

QString Text(const std::string& text) {
    return QString::fromUtf8(text.c_str());
}

} // namespace

// The order matters: the widgets must exist before the settings are read, and UpdateSlotList must
// fill ListedPorts before the saved or given ports can be told apart into ticked, away and
// pattern.
TStationWindow::TStationWindow(const StationOptions& CommandLine, QWidget* Parent)
    : QWidget(Parent), Given(CommandLine), StepTimer(new QTimer(this)) {
    setWindowTitle(kCaption);
    Application::SetTitle(kCaption);
    setFont(WindowFont());
    SetButtonFaceBackground(this);
    CreateComponents();
    FitAndCentreWhenFirstShown(this);

    Settings = std::make_unique<TMemIniFile>(EncodeName(SettingsPath()));
    UpdateSlotList();
    // A file or a port on the command line replaces the saved choice as a whole: the saved ports
    // are not read and the saved pattern is dropped.
    const bool given = !Given.File.empty() || !Given.Ports.empty();
    QString file = DecodeName(Settings->ReadString(kSection, kFileNameKey, ""));
    QStringList ports;
    QString pattern = DecodeName(Settings->ReadString(kSection, kPatternKey, ""));
    if (given) {
        file = DecodeName(Given.File);
        pattern.clear();
        for (const std::string& port : Given.Ports) {
            ports.append(DecodeName(port));
        }
    } else {
        // The count is clamped so a damaged or negative PortCount reads at most 1024 keys;
        // PortCount=-3 reads none.
        const int count = std::clamp(Settings->ReadInteger(kSection, kPortCountKey, 0), 0, 1024);
        for (int i = 1; i <= count; ++i) {
            const std::string key = kPortKey + std::to_string(i);
            ports.append(DecodeName(Settings->ReadString(kSection, key, "")));
        }
    }
    // Each port goes one of three ways: a listed one is ticked; a saved one not listed waits in
    // TickedAway; a given one not listed becomes pattern text. An empty given port is dropped.
    QStringList rest;
    for (const QString& port : ports) {
        const bool listed = std::any_of(ListedPorts.begin(), ListedPorts.end(),
                                        [&](const TPortEntry& entry) { return entry.Data == port; });
        if (listed) {
            TickPort(port, true);
        } else if (!given) {
            TickedAway.append(port); // an adapter not plugged in now keeps its tick for when it is back
        } else if (!port.isEmpty()) {
            rest.append(port); // a pattern, or a port not there yet: the batch matches it as it comes
        }
    }
    if (!rest.isEmpty()) {
        pattern = rest.join(QLatin1Char(' '));
    }
    PatternEdit->setText(pattern);
    if (!file.isEmpty()) {
        // A saved file that has gone or changed is refused quietly: the technician chooses again.
        const UpdateFileResult result = ReadUpdateFile(EncodeName(file));
        // The saved file is read here only to test it; LoadUpdateFile reads it again. A given file
        // is loaded even when refused, so that the technician sees the refusal notice.
        if (result.Ok || given) {
            LoadUpdateFile(file);
        }
    }
    // The switches follow the command line whether or not a file was loaded; choosing a file later
    // turns both back on.
    HardwareCheck->setChecked(!Given.HardwareCheckOff);
    SoftwareCheck->setChecked(!Given.SoftwareCheckOff);
    ShowCheckSwitches();

    // Created last, once the list and ticks are in place; each report it gives rebuilds the slot
    // list with UpdateSlotList.
    PortNews = new TPortNews(this, [this] { UpdateSlotList(); });
    // The step timer only starts in ShowStartedBatch and stops in StopBatch.
    StepTimer->setInterval(kStep);
    connect(StepTimer, &QTimer::timeout, this, [this] { Step(); });
    UpdateButtons();
}

// closeEvent has normally already stopped and saved; Saved keeps the settings from being written a
// second time, and StopBatch does nothing without a batch.
TStationWindow::~TStationWindow() {
    StopBatch();
    if (!Saved) {
        RunShowingException([this] { SaveSettings(); });
    }
}

void TStationWindow::CreateComponents() {
    auto* top = new QHBoxLayout(this);
    // The same gap as the tile grid, so a single column of tiles still fits at 640 wide.
    top->setContentsMargins(kTileGap, kTileGap, kTileGap, kTileGap); // room for a column of tiles at 640 wide

    // The choice on the left: its fields scroll when the window is low, Start and Stop below them never do.
    auto* panel = new QFrame(this);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setFixedWidth(kChoiceWidth);
    auto* panelColumn = new QVBoxLayout(panel);
    auto* fields = new QScrollArea(panel);
    fields->setFrameShape(QFrame::NoFrame);
    fields->setWidgetResizable(true);
    fields->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fields->setFocusPolicy(Qt::NoFocus);
    auto* choice = new QWidget(fields);
    auto* side = new QVBoxLayout(choice);
    side->setContentsMargins(0, 0, 0, 0);

    auto* fileRow = new QHBoxLayout;
    auto* fileLabel = new QLabel(QStringLiteral("&File:"), choice);
    FileNameEdit = new QLineEdit(choice);
    // Read only: the file changes only through LoadUpdateFile or a served start in Answer.
    FileNameEdit->setReadOnly(true);
    FileNameEdit->setToolTip(QStringLiteral("File of update"));
    SetControlColor(FileNameEdit, ButtonFaceColor());
    OpenButton = new QToolButton(choice);
    OpenButton->setText(QStringLiteral("..."));
    OpenButton->setToolTip(QStringLiteral("Selecting of update file"));
    OpenButton->setAccessibleName(QStringLiteral("Selecting of update file"));
    OpenButton->setFocusPolicy(Qt::StrongFocus);
    fileLabel->setBuddy(OpenButton);
    fileRow->addWidget(fileLabel);
    fileRow->addWidget(FileNameEdit, 1);
    fileRow->addWidget(OpenButton);
    side->addLayout(fileRow);
    connect(OpenButton, &QToolButton::clicked, this, [this] { ChooseFile(); });

    // Builds one caption, list and check switch; the out-parameters receive the new widgets, so
    // one body fills both the hardware and the software members.
    const auto versionBlock = [&](const QString& caption, const QString& hint, const QString& check,
                                  QListWidget*& list, QCheckBox*& box, QLabel*& off) {
        auto* row = new QHBoxLayout;
        auto* column = new QVBoxLayout;
        auto* label = new QLabel(caption, choice);
        label->setWordWrap(true);
        label->setFixedWidth(100);
        // Shown by ShowCheckSwitches only while its switch is off.
        off = new QLabel(QStringLiteral("Version check is cancelled"), choice);
        off->setWordWrap(true);
        off->setFixedWidth(100);
        SetRedText(off);
        column->addWidget(label);
        column->addWidget(off);
        column->addStretch();
        list = new QListWidget(choice);
        list->setSortingEnabled(true);
        list->setToolTip(hint);
        list->setAccessibleName(caption);
        list->setFixedHeight(64);
        SetControlColor(list, ButtonFaceColor());
        row->addLayout(column);
        row->addWidget(list, 1);
        side->addLayout(row);
        box = new QCheckBox(check, choice);
        box->setChecked(true);
        side->addWidget(box);
        connect(box, &QCheckBox::toggled, this, [this] { ShowCheckSwitches(); });
    };
    versionBlock(QStringLiteral("Compatible hardware versions:"),
                 QStringLiteral("The list of compatibility on hardware versions"),
                 QStringLiteral("&Hardware version check"), HardwareList, HardwareCheck, HardwareCheckOffLabel);
    versionBlock(QStringLiteral("Compatible software versions:"),
                 QStringLiteral("The list of compatibility on program versions"),
                 QStringLiteral("S&oftware version check"), SoftwareList, SoftwareCheck, SoftwareCheckOffLabel);

    auto* slotsLabel = new QLabel(QStringLiteral("S&lots (tick the ports of the rack):"), choice);
    SlotList = new QListWidget(choice);
    SlotList->setToolTip(QStringLiteral("The serial ports and virtual ports; Space ticks the port"));
    SlotList->setAccessibleName(QStringLiteral("Slots"));
    slotsLabel->setBuddy(SlotList);
    side->addWidget(slotsLabel);
    side->addWidget(SlotList, 1);
    // Any change to an item, made by hand or by TickPort, takes its port out of TickedAway.
    // Otherwise TickedPorts would give that port twice. The change then refreshes the buttons.
    connect(SlotList, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const QString port = item->data(Qt::UserRole).toString();
        TickedAway.removeAll(port);
        UpdateButtons();
    });

    auto* patternLabel = new QLabel(QStringLiteral("&Pattern:"), choice);
    PatternEdit = new QLineEdit(choice);
    PatternEdit->setPlaceholderText(QStringLiteral("/dev/serial/by-path/*"));
    PatternEdit->setToolTip(QStringLiteral("More ports by name or pattern, separated by blanks; a port that "
                                           "appears later and matches becomes a slot"));
    PatternEdit->setAccessibleName(QStringLiteral("Pattern"));
    patternLabel->setBuddy(PatternEdit);
    auto* patternRow = new QHBoxLayout;
    patternRow->addWidget(patternLabel);
    patternRow->addWidget(PatternEdit, 1);
    side->addLayout(patternRow);
    // Every edit re-evaluates whether Start can be pressed.
    connect(PatternEdit, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });

    fields->setWidget(choice);
    fields->viewport()->setAutoFillBackground(false);
    choice->setAutoFillBackground(false);
    panelColumn->addWidget(fields, 1);

    auto* buttons = new QHBoxLayout;
    StartButton = new QPushButton(QStringLiteral("&Start"), panel);
    StartButton->setToolTip(QStringLiteral("Start of software updating on the ticked slots"));
    StopButton = new QPushButton(QStringLiteral("S&top"), panel);
    StopButton->setToolTip(QStringLiteral("Stop every run and let the ports go"));
    buttons->addWidget(StartButton);
    buttons->addWidget(StopButton);
    panelColumn->addLayout(buttons);
    connect(StartButton, &QPushButton::clicked, this, [this] { StartBatch(); });
    connect(StopButton, &QPushButton::clicked, this, [this] { StopBatch(); });

    auto* rack = new QVBoxLayout;
    auto* heading = new QHBoxLayout;
    BatchLabel = new QLabel(QStringLiteral("Not started"), this);
    BatchLabel->setTextFormat(Qt::PlainText);
    BatchLabel->setWordWrap(true);
    CountersLabel = new QLabel(this);
    CountersLabel->setTextFormat(Qt::PlainText);
    CountersLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont bigger = CountersLabel->font();
    bigger.setPointSize(bigger.pointSize() + 2);
    bigger.setBold(true);
    CountersLabel->setFont(bigger);
    // Reachable with Tab so a screen reader reads the counts and, through its accessible name, the
    // record's reason.
    CountersLabel->setFocusPolicy(Qt::TabFocus);
    heading->addWidget(BatchLabel, 1);
    heading->addWidget(CountersLabel);
    rack->addLayout(heading);
    // The tiles fill the area's width in as many columns as fit, and scroll down.
    TileScroll = new QScrollArea(this);
    TileScroll->setWidgetResizable(true);
    TileScroll->setFocusPolicy(Qt::NoFocus);
    TileArea = new QWidget(TileScroll);
    TileGrid = new QGridLayout(TileArea);
    TileGrid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    TileGrid->setContentsMargins(kTileGap, kTileGap, kTileGap, kTileGap);
    TileGrid->setSpacing(kTileGap);
    TileScroll->setWidget(TileArea);
    // The viewport's resizes reach eventFilter, which moves the tiles into as many columns as now
    // fit.
    TileScroll->viewport()->installEventFilter(this);
    rack->addWidget(TileScroll, 1);

    top->addWidget(panel);
    top->addLayout(rack, 1);

    OpenDialog = CreateUpdateFileDialog(this);

    // The same text ShowCounters gives for zero counts and no record state.
    CountersLabel->setText(QStringLiteral("complete 0   incomplete 0"));
    resize(kDesignSize);
}

void TStationWindow::ChooseFile() {
    // Pressing the button while a batch runs does nothing.
    if (Batch) {
        return; // the batch keeps the file it started with
    }
    if (!LoadedFile.isEmpty()) {
        OpenDialog->selectFile(LoadedFile);
    }
    const QString chosen = ChooseFileIn(OpenDialog);
    if (chosen.isEmpty()) {
        return;
    }
    // LoadUpdateFile shows its own notice when it refuses the file; both checks are turned on in
    // either case.
    LoadUpdateFile(chosen);
    // A file chosen brings both version checks back.
    HardwareCheck->setChecked(true);
    SoftwareCheck->setChecked(true);
}

// Returns true when the file is refused and false when it is loaded. Only a loaded file replaces
// LoadedFile, the title and both version lists.
bool TStationWindow::LoadUpdateFile(const QString& Path) {
    const QFileInfo file(Path);
    UpdateFileResult result = ReadUpdateFile(EncodeName(Path));
    if (!result.Ok) {
        // A refused file changes nothing of the file, the lists or the batch.
        ShowNotice(QString::fromUtf8(result.Error.c_str()));
        return true;
    }
    // The absolute path is kept; a non-empty LoadedFile is what UpdateButtons and StartBatch take
    // as a loaded file.
    LoadedFile = file.absoluteFilePath();
    FileNameEdit->setText(LoadedFile);
    FileNameEdit->setCursorPosition(0);
    setWindowTitle(kCaption + QStringLiteral(" - '") + file.fileName() + QStringLiteral("'"));
    HardwareList->clear();
    // One line per listed revision, each with the package's one major and minor number.
    for (const std::uint16_t revision : result.Package.HwRevisions) {
        HardwareList->addItem(
            Text(HardwareLine(result.Package.HwMajor, result.Package.HwMinor, revision)));
    }
    SoftwareList->clear();
    for (const std::uint16_t version : result.Package.SwVersions) {
        SoftwareList->addItem(Text(SoftwareLine(version)));
    }
    UpdateButtons();
    return false;
}

void TStationWindow::ShowCheckSwitches() {
    HardwareCheckOffLabel->setVisible(!HardwareCheck->isChecked());
    SoftwareCheckOffLabel->setVisible(!SoftwareCheck->isChecked());
}

// The ticks are collected from the list and from TickedAway before the list is rebuilt. Ticked
// ports that are no longer listed go back to TickedAway, without duplicates. So /dev/ttyUSB1,
// ticked and then unplugged, waits there and is ticked again when it returns.
void TStationWindow::UpdateSlotList() {
    // One port source, built on the first call and kept for every later one.
    static const TSystemPortSource source;
    QStringList ticked = TickedAway;
    for (int i = 0; i < SlotList->count(); ++i) {
        if (SlotList->item(i)->checkState() == Qt::Checked) {
            ticked.append(SlotList->item(i)->data(Qt::UserRole).toString());
        }
    }
    ListedPorts = SortedPortEntries(source.Ports());
    // The current row is kept by its port, not its index, since the new list may order or number
    // the rows differently.
    const QString current = SlotList->currentItem() ? SlotList->currentItem()->data(Qt::UserRole).toString() : QString();
    // Without the blocker each new item's tick would fire itemChanged, which would empty
    // TickedAway while it is being rebuilt.
    const QSignalBlocker quiet(SlotList);
    SlotList->clear();
    TickedAway.clear();
    for (const TPortEntry& entry : ListedPorts) {
        const QString shown = entry.Identity.isEmpty()
                                  ? entry.Data
                                  : entry.Data + QStringLiteral("  (") + entry.Identity + QStringLiteral(")");
        auto* item = new QListWidgetItem(shown, SlotList);
        item->setData(Qt::UserRole, entry.Data);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(ticked.contains(entry.Data) ? Qt::Checked : Qt::Unchecked);
        if (entry.Data == current) {
            SlotList->setCurrentItem(item);
        }
    }
    for (const QString& port : ticked) {
        if (!std::any_of(ListedPorts.begin(), ListedPorts.end(),
                         [&](const TPortEntry& entry) { return entry.Data == port; }) &&
            !TickedAway.contains(port)) {
            TickedAway.append(port);
        }
    }
    SlotList->setEnabled(!Batch);
    UpdateButtons();
}

// Only a listed port can be ticked; a path not in the list is ignored. The check state it sets
// fires itemChanged.
void TStationWindow::TickPort(const QString& Path, bool Ticked) {
    for (int i = 0; i < SlotList->count(); ++i) {
        if (SlotList->item(i)->data(Qt::UserRole).toString() == Path) {
            SlotList->item(i)->setCheckState(Ticked ? Qt::Checked : Qt::Unchecked);
            return;
        }
    }
}

// The ticked listed ports in list order, then the ports in TickedAway, all in the file system's
// encoding.
std::vector<std::string> TStationWindow::TickedPorts() const {
    std::vector<std::string> ports;
    for (int i = 0; i < SlotList->count(); ++i) {
        if (SlotList->item(i)->checkState() == Qt::Checked) {
            ports.push_back(EncodeName(SlotList->item(i)->data(Qt::UserRole).toString()));
        }
    }
    for (const QString& port : TickedAway) {
        ports.push_back(EncodeName(port));
    }
    return ports;
}

// The pattern is split at single spaces with empty parts skipped, so "a  b" adds a and b.
std::vector<std::string> TStationWindow::ChosenPorts() const {
    std::vector<std::string> ports = TickedPorts();
    for (const QString& name : PatternEdit->text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        ports.push_back(EncodeName(name));
    }
    return ports;
}

void TStationWindow::UpdateButtons() {
    const bool running = Batch != nullptr;
    // ChosenPorts counts the pattern too, so a pattern alone is enough to start.
    StartButton->setEnabled(!running && !LoadedFile.isEmpty() && !ChosenPorts().empty());
    StopButton->setEnabled(running);
    OpenButton->setEnabled(!running);
    HardwareCheck->setEnabled(!running);
    SoftwareCheck->setEnabled(!running);
    SlotList->setEnabled(!running);
    PatternEdit->setEnabled(!running);
}

// Returns true when a batch is running, whether it was already running or has just started.
// Returns false, after a notice, when there is no file or no port, a pattern cannot be read, or
// the batch cannot open.
bool TStationWindow::StartBatch() {
    if (Batch) {
        return true;
    }
    if (LoadedFile.isEmpty()) {
        ShowNotice(QStringLiteral("Choose the update file with \"...\" first."));
        return false;
    }
    StationOptions options;
    options.File = EncodeName(LoadedFile);
    options.Ports = ChosenPorts();
    if (options.Ports.empty()) {
        ShowNotice(QStringLiteral("Tick the ports of the rack, or give a pattern, first."));
        return false;
    }
    // A non-empty answer from UnreadablePattern refuses the start and becomes the notice.
    if (const std::string unreadable = UnreadablePattern(options.Ports); !unreadable.empty()) {
        ShowNotice(DecodeName(unreadable));
        return false;
    }
    // Only the file, the ports and the two checks come from the window; watching is always on and
    // the other settings are the command line's.
    options.Watch = true;
    options.PortWait = Given.PortWait;
    options.Silence = Given.Silence;
    options.Trace = Given.Trace;
    options.RecordDb = Given.RecordDb;
    options.HardwareCheckOff = !HardwareCheck->isChecked();
    options.SoftwareCheckOff = !SoftwareCheck->isChecked();
    // Cleared first: the batch tells its slots' problems as it opens them.
    ClearTiles();
    // The window is the batch's output, so Event, Recorded, Problem and RecordNews are called on
    // it while the batch runs.
    auto batch = std::make_unique<TStationBatch>(options, static_cast<TStationOutput&>(*this), PW_VERSION);
    // A batch that does not open is dropped and Batch stays null; the tiles are already cleared,
    // and the problems it told appear in the notice.
    if (batch->Open() != 0) {
        QStringList problems;
        for (const std::string& problem : batch->Problems()) {
            problems.append(Text(problem));
        }
        ShowNotice(problems.join(QLatin1Char('\n')));
        return false;
    }
    Batch = std::move(batch);
    ShowStartedBatch();
    return true;
}

// Deleting a tile also takes it out of the grid. The counts go back to zero, but the label keeps
// its text until ShowSlots finds them changed.
void TStationWindow::ClearTiles() {
    for (auto& [slot, tile] : Tiles) {
        delete tile;
    }
    Tiles.clear();
    TileOrder.clear();
    Problems.clear();
    FComplete = FIncomplete = 0;
}

// Shared by the button's start and a served start: Batch must already be set, since ShowBatch and
// ShowSlots read it.
void TStationWindow::ShowStartedBatch() {
    ShowBatch(QStringLiteral("running"));
    UpdateButtons();
    ShowSlots();
    StepTimer->start();
    StopButton->setFocus();
}

// The timer stops first so that no Step runs during the stop. The last views and the batch line
// are drawn while Batch still exists, since ShowBatch reads it. The snapshot in EndedBatch is also
// taken before the reset, so ServeStep can publish the ended batch afterwards.
void TStationWindow::StopBatch() {
    if (!Batch) {
        return;
    }
    StepTimer->stop();
    Batch->Stop();
    Batch->Finish();
    ShowSlots();
    ShowBatch(QStringLiteral("stopped"));
    EndedBatch = DescribeStation(PW_VERSION, Batch.get(), std::chrono::steady_clock::now());
    Batch.reset();
    UpdateButtons();
    // The list was disabled while the batch ran, so it is rebuilt from the ports present now.
    UpdateSlotList(); // ports news that came while the list was held
}

// Runs on every StepTimer tick, every kStep, while a batch exists.
void TStationWindow::Step() {
    if (!Batch) {
        return;
    }
    Batch->Step(std::chrono::steady_clock::now());
    ShowSlots();
}

void TStationWindow::ShowSlots() {
    if (!Batch) {
        return;
    }
    // Each view with a slot not seen before gets a tile. Existing tiles keep their places, and
    // only a new one is placed at the next index.
    const std::vector<SlotView> views = Batch->Views();
    for (const SlotView& view : views) {
        const QString slot = Text(view.Slot);
        // operator[] inserts a null entry for a new slot, which the next lines fill, so the map
        // never keeps a null tile.
        TStationTile*& tile = Tiles[slot];
        if (!tile) {
            tile = new TStationTile(TileArea, slot);
            TileOrder.push_back(tile);
            PlaceTile(TileOrder.size() - 1);
            tile->show(); // at once, so that Tab and a screen reader find it with the first step
        }
        const auto told = Problems.find(slot);
        tile->Show(view, told == Problems.end() ? QStringList() : told->second);
    }
    const auto [complete, incomplete] = CountRuns(views);
    // The label is only rewritten when a count changes, or when it is empty.
    if (complete != FComplete || incomplete != FIncomplete || CountersLabel->text().isEmpty()) {
        FComplete = complete;
        FIncomplete = incomplete;
        ShowCounters();
    }
}

// The record state, when there is one, follows the counts. Its reason is in the hint and in the
// accessible name, not in the visible text.
void TStationWindow::ShowCounters() {
    QString text = QStringLiteral("complete %1   incomplete %2").arg(FComplete).arg(FIncomplete);
    if (!RecordState.isEmpty()) {
        text += QStringLiteral("   ") + RecordState;
    }
    CountersLabel->setText(text);
    CountersLabel->setToolTip(RecordWhy);
    CountersLabel->setAccessibleName(RecordWhy.isEmpty() ? text : text + QStringLiteral(": ") + RecordWhy);
}

// Needs a running batch, since it reads Batch's run id.
void TStationWindow::ShowBatch(const QString& State) {
    const QString id = Text(Batch->RunId());
    // A narrow window breaks the id after its date and before its random part rather than push the
    // counters out of sight; a screen reader reads it whole.
    QString breakable = id;
    // A zero-width space after every T and every hyphen gives the label places to wrap; the
    // accessible name keeps the id as it is.
    breakable.replace(QLatin1Char('T'), QStringLiteral("T\u200B"))
        .replace(QLatin1Char('-'), QStringLiteral("-\u200B"));
    BatchLabel->setText(QStringLiteral("Batch %1 %2").arg(breakable, State));
    BatchLabel->setAccessibleName(QStringLiteral("Batch %1 %2").arg(id, State));
}

// With a viewport 800 wide, room is 788 and (788 + 6) / 262 gives 3 columns, needing 3 * 256 + 2 *
// 6 = 780. A narrow viewport still gives 1.
int TStationWindow::TileColumns() const {
    const int room = TileScroll->viewport()->width() - 2 * kTileGap;
    return std::max(1, (room + kTileGap) / (TStationTile::kWidth + kTileGap));
}

// Uses PlacedColumns, the count last placed, not TileColumns: with 3 columns, index 4 goes to row
// 1, column 1.
void TStationWindow::PlaceTile(std::size_t Index) {
    const int index = static_cast<int>(Index);
    TileGrid->addWidget(TileOrder[Index], index / PlacedColumns, index % PlacedColumns, Qt::AlignTop);
}

// Tiles are moved only when the count of columns that fit changes, not on every resize.
bool TStationWindow::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == TileScroll->viewport() && Event->type() == QEvent::Resize &&
        TileColumns() != PlacedColumns) {
        // The tiles keep their order and their tab order; only their places in the grid change.
        PlacedColumns = TileColumns();
        // All tiles leave the grid first so that re-adding them by index never puts two in one
        // cell.
        for (TStationTile* tile : TileOrder) {
            TileGrid->removeWidget(tile);
        }
        for (std::size_t i = 0; i < TileOrder.size(); ++i) {
            PlaceTile(i);
        }
    }
    // The event always goes on to the viewport.
    return QWidget::eventFilter(Watched, Event);
}

// Passed on to the served service only.
void TStationWindow::Event(const StationEvent& event) {
    // The tiles are drawn from the slots' views at every step; the events add nothing the views lack.
    if (Service) {
        Service->Event(event);
    }
}

void TStationWindow::Recorded(const std::string& line) {
    if (Service) {
        Service->Recorded(line);
    }
}

// The timer is made once, on the first call. A null service stops it, and a new one gets a step at
// once so that its first state does not wait for kStep.
void TStationWindow::Serve(TStationService* served) {
    Service = served;
    if (!ServeTimer) {
        ServeTimer = new QTimer(this);
        ServeTimer->setInterval(kStep);
        connect(ServeTimer, &QTimer::timeout, this, [this] { ServeStep(); });
    }
    if (Service) {
        ServeStep();
        ServeTimer->start();
    } else {
        ServeTimer->stop();
    }
}

// Pending requests are answered first, then the state is published. Between batches the snapshot
// StopBatch kept is published, so the ended batch stays readable.
void TStationWindow::ServeStep() {
    if (!Service) {
        return;
    }
    // Requests are answered here, on the window's thread by its timer, so Answer may change the
    // widgets and the batch.
    for (TStationService::Pending& pending : Service->TakeRequests()) {
        pending.Answer(Answer(pending.Request));
    }
    Service->Publish(!Batch && EndedBatch ? *EndedBatch
                                          : DescribeStation(PW_VERSION, Batch.get(), std::chrono::steady_clock::now()));
}

// A stop request ends the running batch and answers with its run id, or answers NoBatch. A start
// request with a batch running goes to StartRequestedBatch with the tiles left as they are.
// Without a batch, the tiles are cleared first and, once it starts, the window takes on what the
// request set running.
StationReply TStationWindow::Answer(const StationRequest& Request) {
    if (Request.What == StationRequest::Kind::Stop) {
        if (!Batch) {
            return {StationReply::Result::NoBatch, "no batch is running"};
        }
        const std::string run = Batch->RunId();
        StopBatch();
        return {StationReply::Result::Done, run};
    }
    if (Batch) {
        return StartRequestedBatch(Request, Given, static_cast<TStationOutput&>(*this), PW_VERSION, Batch);
    }
    ClearTiles();
    StationReply reply = StartRequestedBatch(Request, Given, static_cast<TStationOutput&>(*this), PW_VERSION, Batch);
    // A refused start leaves the tiles cleared and the window's file, lists and checks as they
    // were.
    if (reply.What != StationReply::Result::Done) {
        return reply;
    }
    // The window shows what it runs: the file, its versions and the checks the request gave.
    const StationState state = DescribeStation(PW_VERSION, Batch.get(), std::chrono::steady_clock::now());
    // Unlike LoadUpdateFile, this leaves the window title as it was.
    LoadedFile = Text(state.File);
    FileNameEdit->setText(LoadedFile);
    FileNameEdit->setCursorPosition(0);
    HardwareList->clear();
    for (const std::string& version : state.Hardware) {
        HardwareList->addItem(Text(version));
    }
    SoftwareList->clear();
    for (const std::string& version : state.Software) {
        SoftwareList->addItem(Text(version));
    }
    HardwareCheck->setChecked(Request.HardwareCheck);
    SoftwareCheck->setChecked(Request.SoftwareCheck);
    ShowStartedBatch();
    return reply;
}

// A repeated text moves to the end rather than appearing twice, and only the newest kTileProblems
// stay. A, B, C followed by B gives A, C, B, and then D gives C, B, D. The tile shows them at the
// next ShowSlots.
void TStationWindow::Problem(const std::string& slot, const std::string& text) {
    // On the slot's tile, since nothing may wait for an answer while the batch runs.
    QStringList& told = Problems[Text(slot)];
    told.removeAll(Text(text));
    told.append(Text(text));
    while (told.size() > kTileProblems) {
        told.removeFirst();
    }
}

// Passed on to the service like Event, then shown on the counters line at once rather than at the
// next step.
void TStationWindow::RecordNews(const StationEvent& event) {
    if (Service) {
        Service->Event(event);
    }
    // Nothing may wait for an answer while the batch runs: the counters line says it, its hint says why.
    switch (event.Event) {
    case StationEventKind::RecordDbAway:
        RecordState = QStringLiteral("plant's record away");
        RecordWhy = Text(event.Text);
        break;
    case StationEventKind::RecordDbBack:
        RecordState.clear();
        RecordWhy = Text(event.Text);
        break;
    // Other kinds keep the record state as it was and only replace its reason.
    default:
        RecordWhy = Text(event.Text);
        break;
    }
    ShowCounters();
}

// Null for a slot that has no tile yet, or none since the tiles were cleared.
TStationTile* TStationWindow::Tile(const QString& Slot) const {
    const auto found = Tiles.find(Slot);
    return found == Tiles.end() ? nullptr : found->second;
}

// Saved is set first, so neither closeEvent nor the destructor tries again even if there is no
// settings file or the writing throws. A file name or pattern that CanHold refuses is written
// empty. A refused port is left out, and PortCount counts only the ports kept.
void TStationWindow::SaveSettings() {
    Saved = true;
    if (!Settings) {
        return;
    }
    const std::string fileName = EncodeName(LoadedFile);
    Settings->WriteString(kSection, kFileNameKey, TMemIniFile::CanHold(fileName) ? fileName : std::string());
    // TickedPorts includes the ports in TickedAway, so an unplugged adapter keeps its tick in the
    // file too.
    std::vector<std::string> ticked = TickedPorts();
    ticked.erase(std::remove_if(ticked.begin(), ticked.end(), [](const std::string& port) { return !TMemIniFile::CanHold(port); }),
                 ticked.end());
    Settings->WriteInteger(kSection, kPortCountKey, static_cast<int>(ticked.size()));
    for (std::size_t i = 0; i < ticked.size(); ++i) {
        Settings->WriteString(kSection, kPortKey + std::to_string(i + 1), ticked[i]);
    }
    const std::string pattern = EncodeName(PatternEdit->text().trimmed());
    Settings->WriteString(kSection, kPatternKey, TMemIniFile::CanHold(pattern) ? pattern : std::string());
    // Only now is anything written to disk.
    Settings->UpdateFile();
}

void TStationWindow::closeEvent(QCloseEvent* Event) {
    // The batch is stopped before saving, so a window closed mid-run still saves the choice it ran
    // with.
    StopBatch();
    if (!Saved) {
        RunShowingException([this] { SaveSettings(); });
    }
    QWidget::closeEvent(Event);
}

QString TStationWindow::SettingsPath() {
    if (!SettingsPathOverride.isEmpty()) {
        return SettingsPathOverride;
    }
    // The program's own settings file, found as the program finds it: the station keeps its section there.
    const QString path = TFormProgFrm::SettingsPathFor(
        QCoreApplication::applicationDirPath() + QStringLiteral("/pagewright"),
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    // The folder is made so that the settings file can be written there later.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

// Takes effect only for windows made afterwards, since the constructor reads the path.
void TStationWindow::SetSettingsPath(const QString& Path) {
    SettingsPathOverride = Path;
}
