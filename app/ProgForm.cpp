// TFormProgFrm: building the main window, its settings, its port list and its teardown.
#include "app/ProgForm.h"

#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/PortNews.h"
#include "app/SystemNames.h"
#include "app/controls/WindowLook.h"
#include "platform/FileAccess.h"
#include "platform/MemIniFile.h"
#include "platform/PortWatch.h"
#include "recorddb/RecordSink.h"
#include "run/RunRecord.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QStandardPaths>

#include <algorithm>
#include <exception>

// The one main window: main sets it, and the destructor sets it back to null when it is this
// window.
TFormProgFrm* FormProgFrm = nullptr;

namespace {

const QString kCaption = QStringLiteral("RVK-318 Pagewright");
const char* const kSection = "Common";
const char* const kPortIndexKey = "PortIndex";
const char* const kFileNameKey = "FileName";

// An empty path, a null source and an empty factory mean the system's own. They are read while a
// window is built, so they are set before it.
QString SettingsPathOverride;
std::shared_ptr<const TPortSource> PortSourceOverride;
TFormProgFrm::TPortWatchFactory PortWatchFactoryOverride;

// The system source is built on first use, and only when no override is set at that moment.
const TPortSource& PortSource() {
    static const TSystemPortSource SystemPorts;
    return PortSourceOverride ? *PortSourceOverride : SystemPorts;
}

// The four-iterator equal also compares the lengths. Description, SerialNumber and Manufacturer
// are not compared, so a change only there does not refill the box.
bool SamePorts(const std::vector<TPortEntry>& a, const std::vector<TPortEntry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TPortEntry& x, const TPortEntry& y) {
        return x.ValueName == y.ValueName && x.Data == y.Data && x.Identity == y.Identity;
    });
}

const QStringList kDesignedPorts = {QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"),
                                    QStringLiteral("COM4")};

QLabel* MakeLabel(QWidget* Parent, const QString& Caption, const QRect& Bounds) {
    auto* label = new QLabel(Caption, Parent);
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(Bounds);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// A one-line label grows to its text, so that a wider font than designed never cuts its caption.
void FitLabelWidth(QLabel* Label) {
    // The width never shrinks below the designed one.
    Label->resize(std::max(Label->width(), Label->sizeHint().width()), Label->height());
}

QListWidget* MakeSortedList(QWidget* Parent, const QRect& Bounds, const QString& Hint) {
    auto* list = new QListWidget(Parent);
    list->setGeometry(Bounds);
    // Items are placed in alphabetical order as they are added, whatever order they are added in.
    list->setSortingEnabled(true); // sorted as text
    list->setToolTip(Hint);
    SetControlColor(list, ButtonFaceColor());
    return list;
}

} // namespace

TFormProgFrm::TFormProgFrm(QWidget* Owner)
    : QWidget(Owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    // The components exist before SetUpLink and before anything in the try block touches them.
    // Only the steps after SetUpLink can leave a running connector behind, so only they are
    // guarded.
    CreateComponents();
    FitAndCentreWhenFirstShown(this);
    SetUpLink();
    try {
        setWindowTitle(kCaption);
        // ChosenPort is still empty here, so the first fill selects nothing; the saved index is
        // applied just below.
        FillPortList(SortedPortEntries(PortSource().Ports()));

        Settings = std::make_unique<TMemIniFile>(EncodeName(SettingsPath()));
        // The saved index is a position in the list; it is applied only below the number of designed
        // entries and only where the list has that many ports.
        const int portIndex = Settings->ReadInteger(kSection, kPortIndexKey, 0);
        // For example, a saved 2 with five ports listed selects the third port. A saved -1, or an
        // index at or beyond the designed count or the list's length, selects nothing.
        ComboBox1->setCurrentIndex(
            portIndex >= 0 && portIndex < kDesignedPortCount && portIndex < ComboBox1->count() ? portIndex
                                                                                               : -1);
        // The choice is kept by the port's name from here on, also while its port is gone.
        ChosenPort = ComboBox1->currentIndex() >= 0 ? ComboBox1->currentText() : QString();
        // The connection is made after the selection from the settings, so that selection is taken
        // into ChosenPort by the line above it.
        connect(ComboBox1, &QComboBox::currentIndexChanged, this,
                [this](int Index) { ChosenPort = Index >= 0 ? ComboBox1->itemText(Index) : QString(); });
        FileNameEdit->setText(DecodeName(Settings->ReadString(kSection, kFileNameKey, "")));
        // Any non-zero value turns the frame trace on.
        TraceFrames = Settings->ReadInteger("Trace", "Frames", 0) != 0;
        StartRecordForwarding();
        OpenDialog1FileName = FileNameEdit->text();
        if (!OpenDialog1FileName.isEmpty()) {
            OpenDialog1->selectFile(OpenDialog1FileName);
        }
        // The message boxes take their caption from the window's title.
        Application::SetTitle(windowTitle());
        WatchPorts();
    } catch (...) {
        // The connector thread already runs: end it before the exception leaves the half-built window.
        TearDownLink();
        RecordSink.reset();
        Settings.reset();
        throw;
    }
}

TFormProgFrm::~TFormProgFrm() {
    // The window is hidden first, so that the teardown's notice does not appear over a window that
    // is going away.
    hide();
    // TearDown does nothing when an accepted close has already run it.
    TearDown();
    TearDownLink(); // nothing left to do unless FormDestroy failed before it
    Settings.reset();
    if (FormProgFrm == this) {
        FormProgFrm = nullptr;
    }
}

void TFormProgFrm::closeEvent(QCloseEvent* Event) {
    QWidget::closeEvent(Event);
    // A refused close leaves the run, the link and the settings as they are.
    if (Event->isAccepted()) {
        TearDown();
    }
}

void TFormProgFrm::TearDown() {
    // Destroyed makes FormDestroy run once, whether the teardown comes from the close or from the
    // destructor. Its exception is shown in a box and goes no further.
    if (!Destroyed) {
        Destroyed = true;
        RunShowingException([this] { FormDestroy(this); });
    }
}

void TFormProgFrm::CreateComponents() {
    ShowHintsAsPlainText(); // the port box's hint names ports and other programs
    setFont(WindowFont());
    SetButtonFaceBackground(this);
    setFixedSize(512, 340);

    Panel1 = new QFrame(this);
    Panel1->setGeometry(0, 0, 313, 340);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);

    Label5 = MakeLabel(Panel1, QStringLiteral("Compatible hardware versions:"), QRect(8, 72, 97, 65));
    Label5->setWordWrap(true);

    Label1 = MakeLabel(Panel1, QStringLiteral("Update Progress:"), QRect(8, 301, 89, 29));
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    Label3 = MakeLabel(Panel1, QStringLiteral("File:"), QRect(8, 40, 19, 13));
    FitLabelWidth(Label3);

    SpeedButton1 = new QToolButton(Panel1);
    SpeedButton1->setGeometry(280, 40, 23, 21);
    SpeedButton1->setText(QStringLiteral("..."));
    SpeedButton1->setToolTip(QStringLiteral("Selecting of update file"));
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    SpeedButton1->setAutoRaise(false);

    Label4 = MakeLabel(Panel1, QStringLiteral("Version check is cancelled"), QRect(8, 122, 92, 26));
    Label4->setWordWrap(true);
    SetRedText(Label4);
    Label4->hide();

    Label6 = MakeLabel(Panel1, QStringLiteral("Compatible software versions:"), QRect(8, 189, 97, 65));
    Label6->setWordWrap(true);

    Label8 = MakeLabel(Panel1, QStringLiteral("Version check is cancelled"), QRect(8, 239, 92, 26));
    Label8->setWordWrap(true);
    SetRedText(Label8);
    Label8->hide();

    Label11 = MakeLabel(Panel1, QStringLiteral("Port:"), QRect(8, 8, 97, 21));
    Label11->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    BitBtn1 = new TBitBtn(Panel1);
    BitBtn1->setGeometry(249, 301, 56, 29);
    BitBtn1->setToolTip(QStringLiteral("Start of software updating"));

    Panel2 = new QFrame(Panel1);
    Panel2->setGeometry(112, 301, 137, 29);
    Panel2->setFrameStyle(QFrame::NoFrame);

    ProgressBar1 = new TProgressBar(Panel2);
    ProgressBar1->setGeometry(22, 0, 115, 29);
    ProgressBar1->setToolTip(QStringLiteral("Progress of updating"));

    Panel5 = new QFrame(Panel2);
    Panel5->setGeometry(0, 0, 22, 29);
    Panel5->setFrameStyle(QFrame::Box | QFrame::Plain);
    Panel5->setLineWidth(1);

    Shape1 = new TShape(Panel5);
    Shape1->setGeometry(1, 1, 20, 27);
    Shape1->SetBrushColor(QColor(0, 128, 0));

    FileNameEdit = new QLineEdit(Panel1);
    FileNameEdit->setGeometry(112, 40, 169, 21);
    FileNameEdit->setReadOnly(true);
    FileNameEdit->setToolTip(QStringLiteral("File of update"));
    SetControlColor(FileNameEdit, ButtonFaceColor());

    CLMemo = MakeSortedList(Panel1, QRect(112, 72, 192, 105),
                            QStringLiteral("The list of compatibility on hardware versions"));
    SCLMemo = MakeSortedList(Panel1, QRect(112, 189, 192, 105),
                             QStringLiteral("The list of compatibility on program versions"));

    ComboBox1 = new TComboBox(Panel1);
    ComboBox1->setGeometry(112, 8, 193, 21);
    ComboBox1->setEditable(false);
    ComboBox1->setToolTip(QStringLiteral("Communication port"));
    // The designed port names stand in the box until FillPortList replaces them.
    ComboBox1->addItems(kDesignedPorts);
    SetControlColor(ComboBox1, ButtonFaceColor());

    OpenDialog1 = CreateUpdateFileDialog(this);

    ActionList1 = new TActionList(this);
    ActionStart = new TAction(ActionList1, QStringLiteral("Start"));
    ActionStop = new TAction(ActionList1, QStringLiteral("Stop"));
    ActionInit = new TAction(ActionList1, QStringLiteral("Init"));
    ActionList1->Add(ActionStart);
    ActionList1->Add(ActionStop);
    ActionList1->Add(ActionInit);
    ActionStart->OnExecute = [this](TAction* Sender) { ActionProgramExecute(Sender); };
    ActionStop->OnExecute = [this](TAction* Sender) { ActionProgramStop(Sender); };
    ActionStop->OnUpdate = [this](TAction* Sender) { ActionStopUpdate(Sender); };
    ActionInit->OnExecute = [this](TAction* Sender) { ActionInitExecute(Sender); };
    ActionInit->OnUpdate = [this](TAction* Sender) { ActionInitUpdate(Sender); };

    Panel3 = new QFrame(this);
    Panel3->setGeometry(313, 0, 199, 340);
    Panel3->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel3->setLineWidth(1);

    Panel4 = new QFrame(Panel3);
    Panel4->setGeometry(1, 1, 197, 338);
    Panel4->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel4->setLineWidth(1);

    Image1 = new TImage(Panel4);
    // The picture is inset 14 pixels on each side: 197 - 28 = 169 wide and 338 - 28 = 310 high.
    Image1->setGeometry(14, 14, 197 - 28, 338 - 28);
    Image1->SetPicture(DrawDiscImage());

    // The hidden box holds the registered names, one for each item of ComboBox1 and in the same
    // order, after every fill.
    PortNameCombo = new QComboBox(Panel1);
    PortNameCombo->setGeometry(104, 104, 193, 21);
    PortNameCombo->setToolTip(QStringLiteral("Communication port"));
    PortNameCombo->addItems(kDesignedPorts);
    PortNameCombo->hide();

    // The designed binding keeps the button's own hint.
    BitBtn1->SetAction(ActionStart, false);
    // An exception from the file choice is shown in a box rather than leaving the Qt slot.
    connect(SpeedButton1, &QToolButton::clicked, this,
            [this] { RunShowingException([this] { ActionOpenExecute(SpeedButton1); }); });

    setTabOrder(ComboBox1, FileNameEdit);
    setTabOrder(FileNameEdit, CLMemo);
    setTabOrder(CLMemo, SCLMemo);
    setTabOrder(SCLMemo, BitBtn1);
    setTabOrder(BitBtn1, PortNameCombo);
}

void TFormProgFrm::FillPortList(std::vector<TPortEntry> Entries) {
    // Without the blocker, clear() would report index -1 to the handler, which would empty
    // ChosenPort and lose the choice for the refill.
    const QSignalBlocker blocker(ComboBox1); // a refill is no choice of the user's
    ComboBox1->clear();
    // The hidden list keeps the registered names in the order the port names are listed in.
    PortNameCombo->clear();
    int index = -1;
    for (const TPortEntry& entry : Entries) {
        // The first entry whose port name equals ChosenPort is selected. For example, with
        // ChosenPort "ttyUSB1" and entries ttyS0, ttyUSB0, ttyUSB1, the index is 2. When no entry
        // matches, nothing is selected, but ChosenPort is kept.
        if (index < 0 && !ChosenPort.isEmpty() && entry.Data == ChosenPort) {
            index = ComboBox1->count();
        }
        ComboBox1->addItem(entry.Data);
        ComboBox1->setItemData(ComboBox1->count() - 1, entry.Identity, TComboBox::IdentityRole);
        PortNameCombo->addItem(entry.ValueName);
    }
    ComboBox1->setCurrentIndex(index);
    ComboBox1->FitPopupWidth();
    // FListedPorts is kept index for index with the items of ComboBox1 and PortNameCombo.
    FListedPorts = std::move(Entries);
}

// The pointer leads into FListedPorts and holds only until the next fill.
const TPortEntry* TFormProgFrm::ChosenPortEntry() const {
    const int index = ComboBox1->currentIndex();
    return index >= 0 && index < static_cast<int>(FListedPorts.size())
               ? &FListedPorts[static_cast<std::size_t>(index)]
               : nullptr;
}

void TFormProgFrm::UpdatePortList() {
    std::vector<TPortEntry> entries = SortedPortEntries(PortSource().Ports());
    // The link's port name is empty when no run is using a port.
    const QString runPort =
        DecodeName(Link.PortName());
    const auto isRunPort = [&runPort](const TPortEntry& entry) { return entry.Data == runPort; };
    KeptRunPort = false;
    // For example, a run on ttyUSB0 whose adapter is pulled: the new reading lacks ttyUSB0, so its
    // old entry is sorted back in and KeptRunPort is set. KeptRunPort is cleared again at the
    // first reading after the run, or when the port is back.
    if (!runPort.isEmpty() && std::none_of(entries.begin(), entries.end(), isRunPort)) {
        // The connector goes on trying the run's port; the box keeps showing it until the run ends.
        const auto old = std::find_if(FListedPorts.begin(), FListedPorts.end(), isRunPort);
        if (old != FListedPorts.end()) {
            entries.push_back(*old);
            entries = SortedPortEntries(std::move(entries));
            KeptRunPort = true;
        }
    }
    // When nothing shown has changed, the box is not refilled, and its selection and opened list
    // are left alone.
    if (SamePorts(entries, FListedPorts)) {
        return;
    }
    FillPortList(std::move(entries));
}

bool TFormProgFrm::PortNewsPending() const {
    return PortNews && PortNews->Pending();
}

// The list is read again only when news came.
void TFormProgFrm::WatchPorts() {
    // The watches die with the window, since the window owns PortNews. A factory set for the tests
    // replaces the system's watches.
    PortNews = new TPortNews(this, [this] { UpdatePortList(); },
                             PortWatchFactoryOverride ? PortWatchFactoryOverride() : TPortNews::SystemWatches());
}

void TFormProgFrm::FormDestroy(QObject*) {
    // The run is ended and the link is taken down before the record is drained, so that the run's
    // last line is written before the drain.
    EndRunOnClose();
    TearDownLink();
    if (RecordNewsTimer) {
        RecordNewsTimer->stop();
    }
    if (RecordSink) {
        // The last run's line is given a moment to reach the plant's record; what does not waits in the
        // local record for the next start.
        RecordSink->Nudge();
        RecordSink->Drain(kRecordCloseDrain);
        RecordSink.reset();
    }
    if (Settings) {
        // A file name the settings file cannot keep (a line break in it, say) is not remembered, and the
        // next start shows no file rather than another one; the port and every other entry are saved.
        const std::string fileName = EncodeName(FileNameEdit->text());
        const bool remembered = TMemIniFile::CanHold(fileName);
        // The position in the list is saved, not the port's name. At the next start it is applied
        // only under the limits in the constructor.
        Settings->WriteInteger(kSection, kPortIndexKey, ComboBox1->currentIndex());
        Settings->WriteString(kSection, kFileNameKey, remembered ? fileName : std::string());
        // The settings are written and closed before the notice, so a notice that is never
        // answered does not keep them unsaved.
        Settings->UpdateFile();
        Settings.reset();
        if (!remembered) {
            std::string shown;
            RunRecord::AppendOneLine(shown, fileName);
            ::ShowNotice(
                QStringLiteral("The name of the update file cannot be remembered for the next start: it "
                               "holds a line break, another control character or a blank at either end.\n\n"
                               "%1\n\nRename the file, or choose it again with \"...\" at the next start.")
                    .arg(DecodeName(shown)));
        }
    }
}

void TFormProgFrm::N2Click(QObject*) {
    // The teardown follows from closeEvent once the close is accepted.
    close();
}

void TFormProgFrm::SetHardwareOverride(bool Value) {
    // The flag and its red "cancelled" label are always set together.
    HardwareCheckOff = Value;
    Label4->setVisible(Value);
}

void TFormProgFrm::SetSoftwareOverride(bool Value) {
    SoftwareCheckOff = Value;
    Label8->setVisible(Value);
}

QColor TFormProgFrm::ComboBox1Color() const {
    return ControlColor(ComboBox1);
}

void TFormProgFrm::SetComboBox1Color(const QColor& Color) {
    if (ComboBox1Color() != Color) {
        SetControlColor(ComboBox1, Color);
    }
}

QString TFormProgFrm::ComboBox1Hint() const {
    return ComboBox1->toolTip();
}

void TFormProgFrm::SetComboBox1Hint(const QString& Hint) {
    if (ComboBox1->toolTip() != Hint) {
        ComboBox1->setToolTip(Hint);
    }
}

QString TFormProgFrm::SettingsPath() {
    // A non-empty path set by SetSettingsPath wins, and no folder is created for it.
    if (!SettingsPathOverride.isEmpty()) {
        return SettingsPathOverride;
    }
    const QString path =
        SettingsPathFor(QCoreApplication::applicationFilePath(),
                        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    // The configuration folder may not exist yet; the save needs it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

// For example, /opt/pw/pagewright in a folder the user cannot write, with the configuration folder
// ~/.config, gives ~/.config/pagewright/pagewright.ini.
QString TFormProgFrm::SettingsPathFor(const QString& Executable, const QString& ConfigFolder) {
    const QString beside = SettingsPathFor(Executable);
    if (FolderWritable(EncodeName(QFileInfo(beside).absolutePath()))) {
        return beside;
    }
    // An installed program cannot write beside its executable: its settings live, under the same name,
    // in the user's configuration folder instead.
    return ConfigFolder + QStringLiteral("/pagewright/") + QFileInfo(beside).fileName();
}

QString TFormProgFrm::SettingsPathFor(const QString& Executable) {
    const QFileInfo executable(Executable);
    QString name = executable.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The test dot > 0 keeps a leading dot as part of the name. "pagewright.exe" gives
    // "pagewright.ini", ".pw" gives ".pw.ini", and "pagewright" gives "pagewright.ini".
    if (dot > 0) {
        name.truncate(dot);
    }
    return executable.absolutePath() + QLatin1Char('/') + name + QStringLiteral(".ini");
}

void TFormProgFrm::SetSettingsPath(const QString& Path) {
    // The path applies to windows built afterwards; an empty path brings back the default.
    SettingsPathOverride = Path;
}

void TFormProgFrm::SetPortSource(std::shared_ptr<const TPortSource> Source) {
    // The source is used by the next window's first fill and by every later reading, since
    // PortSource checks the override on each call.
    PortSourceOverride = std::move(Source);
}

void TFormProgFrm::SetPortWatches(TPortWatchFactory Factory) {
    // The factory applies to windows built afterwards; an empty one brings back the system's
    // watches.
    PortWatchFactoryOverride = std::move(Factory);
}
