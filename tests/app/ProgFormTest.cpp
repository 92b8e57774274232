// The main window: its state when it first shows, its settings, its port list and choosing update files.
#include "FormFixture.h"

#include "app/Application.h"
#include "app/controls/WindowLook.h"
#include "link/PortHint.h"
#include "package/UpdateFileWriter.h"
#include "platform/MemIniFile.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QTextDocument>
#include <QToolTip>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Caption the window and Application::Title() must both give; every message box is also expected
// to carry it as its title.
const QString kTitle = QStringLiteral("RVK-318 Pagewright");
// Green as the RGB triple (0, 128, 0), the brush colour Shape1 must start with; Qt::green is (0,
// 255, 0) and would not match.
const QColor kGreen(0, 128, 0);

// Item texts of a list widget in display order, so the sorted CLMemo and SCLMemo can be compared
// whole with a QStringList.
QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) {
        items.append(list->item(i)->text());
    }
    return items;
}

// Item texts of a combo box in index order, used for both the visible port box and the hidden box
// of registered names.
QStringList Items(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) {
        items.append(box->itemText(i));
    }
    return items;
}

// The next control that the tab key reaches.
QWidget* NextTabStop(QWidget* from) {
    // Walks Qt's focus chain from the widget round to itself; the loop ends there if no other
    // control qualifies.
    for (QWidget* next = from->nextInFocusChain(); next != from; next = next->nextInFocusChain()) {
        // Only controls that take focus by Tab and are enabled and visible count, as Qt tabbing
        // skips the rest; the hidden PortNameCombo is passed over this way.
        if ((next->focusPolicy() & Qt::TabFocus) && next->isEnabled() && next->isVisible()) {
            return next;
        }
    }
    // No other tab stop: the start widget itself, so a wrong order still fails the comparison
    // rather than crashing.
    return from;
}

using MainWindow = FormFixture;

// Two fake ports give the port box entries, so its first selection and tab stop can be checked.
TEST_F(MainWindow, FirstShowsWithTheDesignedCaptionsHintsAndState) {
    SetPorts(2);
    TFormProgFrm& form = Open();

    EXPECT_EQ(form.windowTitle(), kTitle);
    EXPECT_EQ(Application::Title(), kTitle);
    // Fixed 512 by 340; equal minimum and maximum sizes are how the test recognises a frame that
    // cannot be resized.
    EXPECT_EQ(form.size(), QSize(512, 340));
    EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "the frame is not resizable";
    EXPECT_FALSE(form.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    EXPECT_EQ(form.Label11->text(), "Port:");
    EXPECT_EQ(form.Label3->text(), "File:");
    EXPECT_EQ(form.Label5->text(), "Compatible hardware versions:");
    EXPECT_EQ(form.Label6->text(), "Compatible software versions:");
    EXPECT_EQ(form.Label1->text(), "Update Progress:");
    // Both warning labels hold their text from the start and are only hidden; the override setters
    // show them.
    EXPECT_EQ(form.Label4->text(), "Version check is cancelled");
    EXPECT_EQ(form.Label8->text(), "Version check is cancelled");
    EXPECT_TRUE(form.Label4->isHidden());
    EXPECT_TRUE(form.Label8->isHidden());
    EXPECT_EQ(form.Label4->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(form.Label8->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(form.SpeedButton1->text(), "...");
    EXPECT_EQ(form.BitBtn1->text(), "Start");
    // The button starts bound to ActionStart; a run rebinds it to ActionStop, as the action test
    // shows.
    EXPECT_EQ(form.BitBtn1->Action(), form.ActionStart);

    EXPECT_EQ(form.ComboBox1->toolTip(), "Communication port");
    EXPECT_EQ(form.FileNameEdit->toolTip(), "File of update");
    EXPECT_EQ(form.SpeedButton1->toolTip(), "Selecting of update file");
    EXPECT_EQ(form.CLMemo->toolTip(), "The list of compatibility on hardware versions");
    EXPECT_EQ(form.SCLMemo->toolTip(), "The list of compatibility on program versions");
    EXPECT_EQ(form.ProgressBar1->toolTip(), "Progress of updating");
    EXPECT_EQ(form.BitBtn1->toolTip(), "Start of software updating");
    EXPECT_EQ(form.PortNameCombo->toolTip(), "Communication port");

    EXPECT_EQ(form.ActionStart->Caption(), "Start");
    EXPECT_EQ(form.ActionStop->Caption(), "Stop");
    EXPECT_EQ(form.ActionInit->Caption(), "Init");
    EXPECT_EQ(form.OpenDialog1->windowTitle(), "Select the file");
    EXPECT_EQ(form.OpenDialog1->nameFilters(), QStringList{"Pagewright files (*.fwu)"});
    EXPECT_EQ(form.OpenDialog1->defaultSuffix(), "FWU");
    EXPECT_EQ(form.OpenDialog1->fileMode(), QFileDialog::ExistingFile);

    EXPECT_EQ(form.Shape1->BrushColor(), kGreen);
    EXPECT_EQ(form.Shape1->PenWidth(), 0);
    EXPECT_EQ(form.ProgressBar1->Position(), 0);
    EXPECT_EQ(form.ProgressBar1->Max(), 100);
    EXPECT_EQ(form.CLMemo->count(), 0);
    EXPECT_EQ(form.SCLMemo->count(), 0);
    EXPECT_TRUE(form.CLMemo->isSortingEnabled());
    EXPECT_TRUE(form.SCLMemo->isSortingEnabled());
    EXPECT_TRUE(form.FileNameEdit->isReadOnly());
    EXPECT_TRUE(form.FileNameEdit->text().isEmpty());
    // Compared with the fixture's ButtonFaceColor().
    EXPECT_EQ(form.ComboBox1Color(), ButtonFaceColor());
    EXPECT_TRUE(form.PortNameCombo->isHidden());
    EXPECT_EQ(form.Image1->Picture().size(), QSize(162, 276));

    // Nothing is loaded yet: the record size is zero and the page map empty until an update file
    // is chosen.
    EXPECT_EQ(form.Package.PageRecordSize, 0u);
    EXPECT_TRUE(form.Package.PageMap.empty());
    EXPECT_FALSE(form.HardwareCheckOff);
    EXPECT_FALSE(form.SoftwareCheckOff);
    // A connector exists from construction, while no I/O thread exists until a run starts one.
    EXPECT_NE(form.Link.Connector, nullptr);
    EXPECT_EQ(form.Link.IOThread, nullptr);
    // ASSERT stops the test here, so a missing message window fails instead of being dereferenced
    // on the next line.
    ASSERT_NE(ShowMsgFrm, nullptr);
    EXPECT_TRUE(ShowMsgFrm->isHidden());
    // Answerer records every message box; opening the window must show none.
    EXPECT_TRUE(Answerer.Boxes.empty());

    // Tab order: port box, file name, the two lists, the button.
    EXPECT_EQ(NextTabStop(form.ComboBox1), form.FileNameEdit);
    EXPECT_EQ(NextTabStop(form.FileNameEdit), form.CLMemo);
    EXPECT_EQ(NextTabStop(form.CLMemo), form.SCLMemo);
    EXPECT_EQ(NextTabStop(form.SCLMemo), form.BitBtn1);
    // The chain closes: Tab from the button returns to the port box.
    EXPECT_EQ(NextTabStop(form.BitBtn1), form.ComboBox1);
}

// What the port box's tooltip shows, as a user reads it: the text itself, or what its markup renders.
QString ShownHint(TFormProgFrm& form) {
    // The help event aims at the centre of the port box, with both the widget position and the
    // global one, as a hover would give them.
    const QRect box = form.ComboBox1->rect();
    QHelpEvent help(QEvent::ToolTip, box.center(), form.ComboBox1->mapToGlobal(box.center()));
    // QComboBox answers a ToolTip event by showing its tooltip through QToolTip, which puts up a
    // top-level label.
    QApplication::sendEvent(form.ComboBox1, &help);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* tip = qobject_cast<QLabel*>(widget);
        // Qt's tooltip label has the object name "qtooltip_label"; only a visible one counts, so a
        // tip hidden by QToolTip::hideText() in an earlier round is not read.
        if (tip != nullptr && tip->objectName() == QStringLiteral("qtooltip_label") && tip->isVisible()) {
            // Qt::mightBeRichText decides whether the label renders its text as markup; text it
            // treats as plain is returned unchanged.
            if (!Qt::mightBeRichText(tip->text())) {
                return tip->text();
            }
            // Markup is rendered through QTextDocument and read back as plain text, which is what
            // the user sees instead of the tags.
            QTextDocument shown;
            shown.setHtml(tip->text());
            return shown.toPlainText();
        }
    }
    // A text no hint equals, so a missing tooltip fails the comparison instead of passing.
    return QStringLiteral("(no tooltip shown)");
}

struct OutsideTextCase {
    const char* Name;
    // A holder's command name, or a port's name, as another user's program may make it.
    const char* Text;
};

// Each text looks like markup in a different way: a heading, a link around an image, entities, and
// a tag as the very first characters.
const OutsideTextCase kOutsideTexts[] = {
    {"Heading", "<h1>BIG</h1>"},
    {"LinkAndImage", "<a href=\"x\"><img src=\"/etc/passwd\">click</a>"},
    {"Entity", "&lt;b&gt; &amp;"},
    {"TagAtTheStart", "<b>bold"},
};

// Each text gets its own freshly opened window from the fixture.
class OutsideTextInHint : public FormFixture, public testing::WithParamInterface<OutsideTextCase> {};

// The hint names other programs and ports by the names they give themselves: a name that looks like
// markup is shown as the characters it is, in the hint's own line layout.
TEST_P(OutsideTextInHint, IsShownAsPlainText) {
    TFormProgFrm& form = Open();
    // Two hints built by PortHint::Text: one naming the text as the command of a program with id
    // 77 holding the port, one using the text as the port's own name.
    for (const std::string& hint :
         {PortHint::Text({ERROR_SHARING_VIOLATION, "/dev/ttyUSB0", {}, {{77, GetParam().Text}}, {}}),
          PortHint::Text({ERROR_FILE_NOT_FOUND, GetParam().Text, {}, {}, {}})}) {
        // The stored hint must equal the text set and the shown tooltip must render to the same
        // characters, so markup in it must not turn into formatting.
        form.SetComboBox1Hint(QString::fromStdString(hint));
        EXPECT_EQ(form.ComboBox1Hint(), QString::fromStdString(hint));
        EXPECT_EQ(ShownHint(form), QString::fromStdString(hint));
        // Hides the tip so the next round finds only its own label visible.
        QToolTip::hideText();
    }
}

// Each case is named after its Name field, which must be a valid test name.
INSTANTIATE_TEST_SUITE_P(Names, OutsideTextInHint, testing::ValuesIn(kOutsideTexts),
                         [](const testing::TestParamInfo<OutsideTextCase>& Case) { return Case.param.Name; });

TEST_F(MainWindow, IsCentredWhenFirstShown) {
    TFormProgFrm& form = Open();
    // The primary screen's available area, so panels and docks are left out of the centre.
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // One pixel of tolerance allows for integer halving of odd widths and heights.
    EXPECT_NEAR(form.frameGeometry().center().x(), centre.x(), 1);
    EXPECT_NEAR(form.frameGeometry().center().y(), centre.y(), 1);
}

struct PathCase {
    const char* Name;
    const char* Executable;
    const char* Settings;
};

class SettingsPath : public testing::TestWithParam<PathCase> {};

// With the executable alone, the last extension of the file name is replaced by ".ini", or ".ini"
// is appended when there is none.
TEST_P(SettingsPath, IsTheExecutableWithTheExtensionIni) {
    EXPECT_EQ(TFormProgFrm::SettingsPathFor(QString::fromUtf8(GetParam().Executable)),
              QString::fromUtf8(GetParam().Settings));
}

// The cases trace the rule: ".exe" is dropped; of "pagewright.1.bin" only ".bin" goes; the dot in
// the folder "pw.d" is ignored; and the leading dot of ".pagewright" belongs to the name, giving
// ".pagewright.ini".
const PathCase kPathCases[] = {
    {"NoExtension", "/opt/pw/pagewright", "/opt/pw/pagewright.ini"},
    {"Extension", "/opt/pw/pagewright.exe", "/opt/pw/pagewright.ini"},
    {"OnlyTheLastExtension", "/opt/pw/pagewright.1.bin", "/opt/pw/pagewright.1.ini"},
    {"DotInTheFolder", "/opt/pw.d/pagewright", "/opt/pw.d/pagewright.ini"},
    {"HiddenName", "/opt/pw/.pagewright", "/opt/pw/.pagewright.ini"},
};

INSTANTIATE_TEST_SUITE_P(Executables, SettingsPath, testing::ValuesIn(kPathCases),
                         [](const testing::TestParamInfo<PathCase>& Case) { return Case.param.Name; });

TEST(SettingsPlace, BesideAWritableExecutableElseInTheUsersConfigurationFolder) {
    TempDir dir;
    // The second argument is the configuration folder used when the executable's folder cannot be
    // written.
    const QString config = QString::fromStdString(dir.File("config"));
    // The temporary folder is writable, so the settings lie beside the executable.
    EXPECT_EQ(TFormProgFrm::SettingsPathFor(QString::fromStdString(dir.File("pagewright")), config),
              QString::fromStdString(dir.File("pagewright.ini")));
    // A folder the program cannot write (here: one that does not exist, which even root cannot write).
    EXPECT_EQ(TFormProgFrm::SettingsPathFor(QString::fromStdString(dir.File("missing/pagewright")), config),
              config + QStringLiteral("/pagewright/pagewright.ini"));
}

TEST(SettingsPathOfThisProgram, LiesBesideTheExecutable) {
    // Without arguments the path derives from the running program, here the test executable.
    EXPECT_EQ(TFormProgFrm::SettingsPath(), QCoreApplication::applicationDirPath() + "/ProgFormTest.ini");
}

TEST_F(MainWindow, ActionsFollowTheirUpdateHandlersAndTheButtonFollowsItsAction) {
    TFormProgFrm& form = Open();
    // Runs the update handlers once, so the Enabled states reflect a freshly opened window that
    // has a connector.
    form.ActionList1->UpdateActions();
    EXPECT_TRUE(form.ActionStart->Enabled());
    EXPECT_TRUE(form.ActionStop->Enabled()) << "enabled while the connector exists";
    EXPECT_FALSE(form.ActionInit->Enabled()) << "enabled only without a connector";

    // A run-time binding copies the action's (empty) hint: the designed hint is gone from then on.
    form.BitBtn1->SetAction(form.ActionStop);
    // Binding at run time copies the action's caption to the button.
    EXPECT_EQ(form.BitBtn1->text(), "Stop");
    EXPECT_TRUE(form.BitBtn1->toolTip().isEmpty());
    // Switching back does not bring back the designed hint: the tooltip stays empty.
    form.BitBtn1->SetAction(form.ActionStart);
    EXPECT_EQ(form.BitBtn1->text(), "Start");
    EXPECT_TRUE(form.BitBtn1->toolTip().isEmpty());
}

// Each flag shows only its own label: Label4 for hardware, Label8 for software, and clearing one
// leaves the other shown.
TEST_F(MainWindow, OverridesShowTheirLabels) {
    TFormProgFrm& form = Open();
    form.SetHardwareOverride(true);
    EXPECT_TRUE(form.HardwareCheckOff);
    EXPECT_FALSE(form.Label4->isHidden());
    EXPECT_TRUE(form.Label8->isHidden());
    form.SetSoftwareOverride(true);
    EXPECT_TRUE(form.SoftwareCheckOff);
    EXPECT_FALSE(form.Label8->isHidden());
    form.SetHardwareOverride(false);
    EXPECT_FALSE(form.HardwareCheckOff);
    EXPECT_TRUE(form.Label4->isHidden());
    EXPECT_FALSE(form.Label8->isHidden());
}

TEST_F(MainWindow, N2ClickClosesTheWindow) {
    TFormProgFrm& form = Open();
    // Called directly with a null sender; the window must be hidden afterwards.
    form.N2Click(nullptr);
    EXPECT_FALSE(form.isVisible());
}

// Settings

struct SettingsCase {
    const char* Name;
    // Null writes no file at all, which differs from an empty file.
    const char* FileText; // null: no settings file
    // Number of fake ports the fixture registers.
    int Ports;
    int ExpectedIndex; // selection of the port box at start, and the index saved at exit
};

// The cases show the rule: an index is restored only when below both the port count and four (3 of
// eight ports gives 3, 4 of eight gives -1); a value that is no integer, or an unparsable file,
// acts as no file and selects port 0; with no ports nothing is selected.
const SettingsCase kSettingsCases[] = {
    {"NoFileSelectsTheFirstPort", nullptr, 2, 0},
    {"NoFileAndNoPorts", nullptr, 0, -1},
    {"IndexWithinTheList", "[Common]\nPortIndex=2\n", 3, 2},
    {"LastDesignedIndex", "[Common]\nPortIndex=3\n", 8, 3},
    {"IndexFiveOfEightPorts", "[Common]\nPortIndex=5\n", 8, -1},
    {"IndexFourIsBeyondTheDesignedEntries", "[Common]\nPortIndex=4\n", 8, -1},
    {"IndexThreeOfTwoPorts", "[Common]\nPortIndex=3\n", 2, -1},
    {"NegativeIndex", "[Common]\nPortIndex=-1\n", 2, -1},
    {"NotAnInteger", "[Common]\nPortIndex=second\n", 2, 0},
    {"GarbageFile",
     "\x7f"
     "ELF\x02\x01\x01\0\0\0\xff\xfe[\n==\n]]\n\x01\x02PortIndex=3\n",
     2, 0},
};

class Settings : public FormFixture, public testing::WithParamInterface<SettingsCase> {};

TEST_P(Settings, PortIndexIsRestoredWhereItAppliesAndSavedAtExit) {
    const SettingsCase& c = GetParam();
    if (c.FileText) {
        WriteText(SettingsFile(), std::string(c.FileText, std::strlen(c.FileText)));
    }
    SetPorts(c.Ports);
    TFormProgFrm& form = Open();
    // Every port is listed whatever the index; only the selection depends on the saved value.
    EXPECT_EQ(form.ComboBox1->count(), c.Ports);
    EXPECT_EQ(form.ComboBox1->currentIndex(), c.ExpectedIndex);
    EXPECT_TRUE(form.FileNameEdit->text().isEmpty());
    // Closing writes the settings; the expected index is saved back, so an index not restored is
    // saved as -1 rather than kept.
    Close();

    const TMemIniFile saved(SettingsFile());
    // 99 as the default tells a missing key apart from any real index.
    EXPECT_EQ(saved.ReadInteger("Common", "PortIndex", 99), c.ExpectedIndex);
    // The default "absent" makes the test require the key to be present and empty, since no file
    // was chosen.
    EXPECT_EQ(saved.ReadString("Common", "FileName", "absent"), "");
    EXPECT_TRUE(Answerer.Boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(PortIndex, Settings, testing::ValuesIn(kSettingsCases),
                         [](const testing::TestParamInfo<SettingsCase>& Case) { return Case.param.Name; });

TEST_F(MainWindow, NewSettingsFileHoldsPortIndexThenFileName) {
    SetPorts(2);
    Open();
    Close();
    // Exact text: one section, PortIndex before FileName, FileName empty, and a blank line closing
    // the section.
    EXPECT_EQ(ReadText(SettingsFile()), "[Common]\nPortIndex=0\nFileName=\n\n");
}

TEST_F(MainWindow, FileNameIsRestoredUnreadAndUnknownEntriesSurvive) {
    // An unknown section and an unknown key X sit beside the known ones; both must survive the
    // save.
    WriteText(SettingsFile(), "[Other]\nA=1\n[Common]\nX=y\nPortIndex=1\nFileName=/nowhere/old.fwu\n");
    SetPorts(2);
    TFormProgFrm& form = Open();
    EXPECT_EQ(form.ComboBox1->currentIndex(), 1);
    EXPECT_EQ(form.FileNameEdit->text(), "/nowhere/old.fwu");
    EXPECT_EQ(form.OpenDialog1FileName, "/nowhere/old.fwu");
    // The saved name goes into the edit and the dialog only; the file is not loaded, so the lists
    // stay empty and the progress range keeps its default 100.
    EXPECT_EQ(form.Package.PageRecordSize, 0u) << "the saved file is not read at start";
    EXPECT_EQ(form.CLMemo->count(), 0);
    EXPECT_EQ(form.ProgressBar1->Max(), 100);
    form.ComboBox1->setCurrentIndex(0); // the user picks another port
    Close();
    // Only PortIndex changes; key order is kept and each section is followed by a blank line.
    EXPECT_EQ(ReadText(SettingsFile()),
              "[Other]\nA=1\n\n[Common]\nX=y\nPortIndex=0\nFileName=/nowhere/old.fwu\n\n");
}

// An update file's name that the settings file cannot keep is not remembered, and says so; everything else
// is saved as usual.
struct UnkeptNameCase {
    const char* Name;
    QString FileName;
    const char* Shown; // how the notice shows the name
};

// Control characters appear in the notice as \x with two upper-case hex digits (newline as \x0A,
// escape as \x1B); a trailing blank is refused too but shown as it is.
const UnkeptNameCase kUnkeptNames[] = {
    {"LineBreak", QStringLiteral("/data/rvk\n318.fwu"), "/data/rvk\\x0A318.fwu"},
    {"Escape", QStringLiteral("/data/\x1b[2Jrvk318.fwu"), "/data/\\x1B[2Jrvk318.fwu"},
    {"BlankAtTheEnd", QStringLiteral("/data/rvk318.fwu "), "/data/rvk318.fwu "},
};

class UnkeptFileName : public FormFixture, public testing::WithParamInterface<UnkeptNameCase> {};

TEST_P(UnkeptFileName, IsNotRememberedAndThePortAndOtherEntriesAreSaved) {
    WriteText(SettingsFile(), "[Trace]\nFrames=0\n[Common]\nPortIndex=0\nFileName=/data/old.fwu\n");
    SetPorts(3);
    TFormProgFrm& form = Open();
    form.ComboBox1->setCurrentIndex(2);
    // Set directly, as a load would leave it, so no file of that name has to exist.
    form.FileNameEdit->setText(GetParam().FileName); // as a load of that file leaves it
    Close();
    // FileName is written empty instead of keeping the old value, while PortIndex and the foreign
    // Trace section are saved as usual.
    EXPECT_EQ(ReadText(SettingsFile()), "[Trace]\nFrames=0\n\n[Common]\nPortIndex=2\nFileName=\n\n");
    ASSERT_EQ(Answerer.Boxes.size(), 1u);
    EXPECT_EQ(Answerer.Boxes[0].Icon, QMessageBox::NoIcon);
    EXPECT_TRUE(Answerer.Boxes[0].Text.startsWith("The name of the update file cannot be remembered"))
        << Answerer.Boxes[0].Text.toStdString();
    // The name stands alone between blank lines in the notice text.
    EXPECT_TRUE(Answerer.Boxes[0].Text.contains("\n\n" + QString::fromUtf8(GetParam().Shown) + "\n\n"))
        << Answerer.Boxes[0].Text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Names, UnkeptFileName, testing::ValuesIn(kUnkeptNames),
                         [](const testing::TestParamInfo<UnkeptNameCase>& c) {
                             return std::string(c.param.Name);
                         });

TEST_F(MainWindow, SettingsThatCannotBeSavedAreReportedAndTheOldFileStays) {
    // The settings live in their own folder so the folder itself can be made unwritable.
    const std::filesystem::path folder = Dir.Path / "settings";
    std::filesystem::create_directory(folder);
    const std::string file = (folder / "pagewright.ini").string();
    const std::string old = "[Common]\nPortIndex=1\nFileName=/old.fwu\n";
    WriteText(file, old);
    // Points the window at this file instead of the place beside the executable.
    TFormProgFrm::SetSettingsPath(QString::fromStdString(file));
    SetPorts(2);
    TFormProgFrm& form = Open();
    form.ComboBox1->setCurrentIndex(0);

    std::string keptFile = file;
    // Without root the folder is made read-only, so nothing new can be created in it.
    if (::geteuid() != 0) {
        ::chmod(folder.c_str(), 0555); // a read-only folder
    } else {
        // Permissions do not stop root: take the folder away from under the settings path instead.
        const std::filesystem::path moved = Dir.Path / "moved";
        // As root the folder is moved aside and a plain file takes its name, so the settings
        // path's parent is no folder; the old settings are then checked at the moved place.
        std::filesystem::rename(folder, moved);
        WriteText(folder.string(), "not a folder");
        keptFile = (moved / "pagewright.ini").string();
    }
    // The save fails here; permissions are restored right after so the temporary folder can be
    // removed later.
    Close();
    ::chmod(folder.c_str(), 0755);

    ASSERT_EQ(Answerer.Boxes.size(), 1u);
    EXPECT_EQ(Answerer.Boxes[0].Title, kTitle);
    EXPECT_EQ(Answerer.Boxes[0].Icon, QMessageBox::Critical);
    EXPECT_TRUE(Answerer.Boxes[0].Text.contains(QString::fromStdString(file)))
        << Answerer.Boxes[0].Text.toStdString();
    EXPECT_EQ(ReadText(keptFile), old);
    // The kept folder must hold just the settings file, so a failed save leaves no partial file
    // beside it.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(std::filesystem::path(keptFile).parent_path()),
                      std::filesystem::directory_iterator()),
        1)
        << "no temporary file left behind";
}

TEST_F(MainWindow, SettingsFileThatCannotBeReadEndsConstruction) {
    // A folder at the settings path: the constructor must throw std::runtime_error naming the path
    // instead of opening with defaults.
    std::filesystem::create_directory(SettingsFile()); // exists, cannot be read as a file
    SetPorts(1);
    try {
        // Built directly rather than through Open(), since the construction itself is what must
        // fail.
        TFormProgFrm form;
        FAIL() << "the window was built";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(SettingsFile()), std::string::npos) << error.what();
    }
}

TEST_F(MainWindow, SettingsFileThatIsNoRegularFileEndsConstructionAtOnce) {
    SetPorts(1);
    // Each case puts a non-regular file at the settings path; the error must name the path and
    // contain the case label, "FIFO" or "device".
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"FIFO", [&] { ::mkfifo(SettingsFile().c_str(), 0644); }}, // nothing may wait for a writer
        {"device", [&] { std::filesystem::create_symlink("/dev/zero", SettingsFile()); }}, // nor read on
    };
    for (const auto& [reason, make] : cases) {
        SCOPED_TRACE(reason);
        // Removes what the previous case made, so each case starts from a free name.
        std::filesystem::remove(SettingsFile());
        make();
        try {
            TFormProgFrm form;
            FAIL() << "the window was built";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(SettingsFile()), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
        }
    }
}

TEST_F(MainWindow, ReadOnlySettingsFileStaysAsItWasWithTheErrorShownAtExit) {
    const std::string old = "[Common]\nPortIndex=1\nFileName=/old.fwu\n";
    WriteText(SettingsFile(), old);
    ::chmod(SettingsFile().c_str(), 0444);
    SetPorts(2);
    TFormProgFrm& form = Open();
    // A read-only file is still read at start.
    EXPECT_EQ(form.ComboBox1->currentIndex(), 1);
    form.ComboBox1->setCurrentIndex(0);
    // The save after a changed selection fails and is reported once, at exit.
    Close();

    ASSERT_EQ(Answerer.Boxes.size(), 1u);
    EXPECT_EQ(Answerer.Boxes[0].Icon, QMessageBox::Critical);
    EXPECT_TRUE(Answerer.Boxes[0].Text.startsWith("Cannot write the file \"" +
                                                  QString::fromStdString(SettingsFile()) + "\": "))
        << Answerer.Boxes[0].Text.toStdString();
    // Content and mode stay as they were, so the failed save neither rewrote the file nor changed
    // its permissions.
    EXPECT_EQ(ReadText(SettingsFile()), old);
    struct stat st {};
    ASSERT_EQ(::stat(SettingsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// Port list

TEST_F(MainWindow, PortListFollowsTheRegisteredNamesSortedWithoutCase) {
    // Registered names B and a compared without case put a first, so COM5 comes first although
    // COM1 sorts lower.
    Ports->Entries = {{"B", "COM1"}, {"a", "COM5"}};
    TFormProgFrm& form = Open();
    EXPECT_EQ(Items(form.ComboBox1), (QStringList{"COM5", "COM1"}));
    // The hidden box holds the registered names in the same order, one per visible entry.
    EXPECT_EQ(Items(form.PortNameCombo), (QStringList{"a", "B"}));
    EXPECT_EQ(form.ComboBox1->currentIndex(), 0);
}

TEST_F(MainWindow, LongPortNamesFitTheOpenList) {
    const QString longest = QStringLiteral("/run/user/1000/serialcomm/rvk318-bench-port");
    Ports->Entries = {{"a", "/nowhere/ttyUSB0"}, {"b", longest}};
    TFormProgFrm& form = Open();
    // The popup's minimum width is at least the pixel width of the longest name, so no entry is
    // cut off in the open list.
    EXPECT_GE(form.ComboBox1->view()->minimumWidth(),
              form.ComboBox1->fontMetrics().horizontalAdvance(longest));
}

TEST_F(MainWindow, NoPortsLeaveTheBoxEmpty) {
    TFormProgFrm& form = Open();
    // Without ports the box is empty and its index -1.
    EXPECT_EQ(form.ComboBox1->count(), 0);
    EXPECT_EQ(form.ComboBox1->currentIndex(), -1);
}

struct OrderCase {
    const char* Name;
    std::vector<TPortEntry> Entries;
    QStringList Expected;
};

class PortOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(PortOrder, DataFollowsTheSortedValueNames) {
    QStringList ports;
    // SortedPortEntries orders by registered name; only the port data is collected for comparison.
    for (const TPortEntry& entry : SortedPortEntries(GetParam().Entries)) {
        ports.append(entry.Data);
    }
    EXPECT_EQ(ports, GetParam().Expected);
}

// "x" and "X" are equal without case and keep their input order; an entry with empty data is kept
// and placed by its name; "rvk" sorts before "ttyUSB0", so the virtual path comes first.
const OrderCase kOrderCases[] = {
    {"Empty", {}, {}},
    {"CaseIsIgnored", {{"b", "2"}, {"A", "1"}, {"C", "3"}}, {"1", "2", "3"}},
    {"EqualNamesKeepTheirOrder", {{"x", "first"}, {"X", "second"}, {"a", "0"}}, {"0", "first", "second"}},
    {"EmptyDataIsKept", {{"z", ""}, {"y", "Y"}}, {"Y", ""}},
    {"NotByPortName",
     {{"ttyUSB0", "/dev/ttyUSB0"}, {"rvk", "/run/serialcomm/rvk"}},
     {"/run/serialcomm/rvk", "/dev/ttyUSB0"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PortOrder, testing::ValuesIn(kOrderCases),
                         [](const testing::TestParamInfo<OrderCase>& Case) { return Case.param.Name; });

// Update files

class UpdateFileChoice : public FormFixture {
protected:
    // Writes an update file with the layout into the temporary folder and returns its full path.
    QString MakeFile(const char* name, const UpdateFileLayout& layout) {
        const std::string path = Dir.File(name);
        WriteUpdateFile(path, layout);
        return QString::fromStdString(path);
    }

    // Clicks "..." and answers the dialog with `file` (empty: cancel).
    void Choose(const QString& file) {
        // Queued before the click, so the answer is waiting when the click opens the dialog.
        Answerer.FileAnswers.push_back(file);
        Form->SpeedButton1->click();
    }

    // Seven pages of 72-byte records, hardware 2.1000 with three revisions, and software versions
    // including zero and all ones.
    static UpdateFileLayout GoodLayout() {
        UpdateFileLayout layout;
        layout.PageCount = 7;
        layout.PageRecordSize = 72;
        layout.HwMajor = 2;
        layout.HwMinor = 1000;
        layout.HwRevisions = {5, 12, 3};
        layout.SwVersions = {0x1A05, 0x0000, 0xFFFF};
        return layout;
    }
};

TEST_F(UpdateFileChoice, GoodFileFillsListsPathCaptionAndProgressRange) {
    TFormProgFrm& form = Open();
    const QString file = MakeFile("good.fwu", GoodLayout());
    Choose(file);

    EXPECT_EQ(Answerer.FileDialogs, 1);
    EXPECT_TRUE(Answerer.Boxes.empty());
    EXPECT_EQ(form.windowTitle(), "RVK-318 Pagewright - 'good.fwu'");
    EXPECT_EQ(form.FileNameEdit->text(), file);
    // Sorted as text, "12" comes before "3" and "5".
    EXPECT_EQ(Items(form.CLMemo), (QStringList{"2.1000.12", "2.1000.3", "2.1000.5"})) << "sorted as text";
    EXPECT_EQ(Items(form.SCLMemo), (QStringList{"0.0.0.0", "1.10.0.5", "15.15.15.15"}));
    // The progress range is the page count, 7.
    EXPECT_EQ(form.ProgressBar1->Max(), 7);
    EXPECT_EQ(form.ProgressBar1->Position(), 0);
    EXPECT_EQ(form.Package.PageRecordSize, 72u);
    EXPECT_EQ(form.Package.HwMajor, 2);
    EXPECT_EQ(form.Package.HwMinor, 1000);
    EXPECT_EQ(form.Package.HwRevisions, (std::vector<std::uint16_t>{5, 12, 3}));
    EXPECT_EQ(form.Package.PageMap.size(), 7u);

    // The chosen path is what the settings keep.
    Close();
    EXPECT_EQ(TMemIniFile(SettingsFile()).ReadString("Common", "FileName", ""), file.toStdString());
}

// Sends the key press and release of `key` (with `text`) to `target`, as the keyboard would.
void PressKey(QWidget* target, int key, const QString& text = QString()) {
    // Press then release with the same key and text; key 0 with text types a character without a
    // key code.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

TEST_F(UpdateFileChoice, NameTypedWithItsCompletionListOpenLeavesNoListBehind) {
    TFormProgFrm& form = Open();
    const QString file = MakeFile("alpha.fwu", GoodLayout());
    MakeFile("alpine.fwu", GoodLayout());
    bool listShown = false;
    // A function in place of a queued answer drives the dialog's own widgets.
    Answerer.FileDialogAnswer = [&](QFileDialog& dialog) {
        // The file-name box of Qt's own file dialog has the object name "fileNameEdit"; ASSERT
        // inside the lambda returns only from the lambda.
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        // The folder holds alpha.fwu and alpine.fwu, so after "alp" the completer has two
        // candidates and opens its list.
        dialog.setDirectory(QString::fromStdString(Dir.Path.string()));
        name->setFocus();
        // Typed key by key: the name box offers both files in its completion list, which takes the keys
        // while it is open; Enter confirms the typed name.
        const auto keyTarget = [&]() -> QWidget* {
            // While the completion list is open, keys go to it, as the keyboard would send them.
            QWidget* popup = QApplication::activePopupWidget();
            return popup ? popup : name;
        };
        for (const QChar c : QStringLiteral("alpha.fwu")) {
            PressKey(keyTarget(), 0, QString(c));
            // Remembers whether the list ever opened; without it the final checks would show
            // nothing.
            listShown = listShown || QApplication::activePopupWidget() != nullptr;
        }
        PressKey(keyTarget(), Qt::Key_Return);
    };
    form.SpeedButton1->click();

    ASSERT_EQ(Answerer.FileDialogs, 1);
    EXPECT_TRUE(listShown) << "the completion list never opened: the test shows nothing";
    EXPECT_EQ(form.FileNameEdit->text(), file);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "a list on screen would take the next click";
    // Every completer of the dialog must have closed its list too.
    for (auto* completer : form.OpenDialog1->findChildren<QCompleter*>()) {
        EXPECT_FALSE(completer->popup()->isVisible());
    }
}

TEST_F(UpdateFileChoice, RefusedFileAfterAGoodOneKeepsTheGoodPackageAndClearsTheOverrides) {
    TFormProgFrm& form = Open();
    const QString good = MakeFile("good.fwu", GoodLayout());
    Choose(good);
    UpdateFileLayout badLayout = GoodLayout();
    badLayout.BadMagic = true;
    // A bad magic and a different page count, so any state taken from the refused file would show
    // as 2 pages.
    badLayout.PageCount = 2;
    const QString bad = MakeFile("bad.fwu", badLayout);
    form.SetHardwareOverride(true);
    form.SetSoftwareOverride(true);
    Choose(bad);

    EXPECT_EQ(Answerer.FileDialogs, 2);
    ASSERT_EQ(Answerer.Boxes.size(), 1u) << "the refusal is shown once";
    EXPECT_EQ(Answerer.Boxes[0].Title, kTitle);
    EXPECT_EQ(Answerer.Boxes[0].Text, "Bad file format.");
    // The caption names the refused file, while the edit keeps the good path.
    EXPECT_EQ(form.windowTitle(), "RVK-318 Pagewright - 'bad.fwu'");
    EXPECT_EQ(form.FileNameEdit->text(), good);
    EXPECT_EQ(Items(form.CLMemo), (QStringList{"2.1000.12", "2.1000.3", "2.1000.5"}));
    EXPECT_EQ(form.SCLMemo->count(), 3);
    EXPECT_EQ(form.ProgressBar1->Max(), 7);
    EXPECT_EQ(form.Package.PageMap.size(), 7u);
    // A refused file clears both overrides and hides their labels.
    EXPECT_FALSE(form.HardwareCheckOff);
    EXPECT_FALSE(form.SoftwareCheckOff);
    EXPECT_TRUE(form.Label4->isHidden());
    EXPECT_TRUE(form.Label8->isHidden());
    // The dialog still names the refused file: a later load reads it again.
    EXPECT_EQ(form.OpenDialog1FileName, bad);
    // Reads the refused file again; the result is true here, as it is for the missing file below.
    EXPECT_TRUE(form.LoadUpdateFile());
}

TEST_F(UpdateFileChoice, CancellingTheDialogChangesNothing) {
    TFormProgFrm& form = Open();
    Choose(MakeFile("good.fwu", GoodLayout()));
    form.SetHardwareOverride(true);
    form.SetSoftwareOverride(true);
    // Caption kept to compare after cancelling.
    const QString caption = form.windowTitle();
    Choose(QString());

    // The cancelled dialog counts as shown, yet no box appears and overrides, labels and lists
    // stay.
    EXPECT_EQ(Answerer.FileDialogs, 2);
    EXPECT_TRUE(Answerer.Boxes.empty());
    EXPECT_EQ(form.windowTitle(), caption);
    EXPECT_TRUE(form.HardwareCheckOff);
    EXPECT_TRUE(form.SoftwareCheckOff);
    EXPECT_FALSE(form.Label4->isHidden());
    EXPECT_FALSE(form.Label8->isHidden());
    EXPECT_EQ(form.CLMemo->count(), 3);
}

TEST_F(UpdateFileChoice, FileWithoutPagesGivesAnEmptyRange) {
    TFormProgFrm& form = Open();
    UpdateFileLayout layout = GoodLayout();
    // Zero pages: the form's Max() becomes 0.
    layout.PageCount = 0;
    Choose(MakeFile("empty.fwu", layout));
    EXPECT_TRUE(Answerer.Boxes.empty());
    EXPECT_EQ(form.ProgressBar1->Max(), 0);
    EXPECT_EQ(form.ProgressBar1->Position(), 0);
    EXPECT_TRUE(form.Package.PageMap.empty());
    // QProgressBar with equal minimum and maximum shows a busy animation, so the widget's own
    // range must not collapse to one value.
    EXPECT_NE(form.ProgressBar1->maximum(), form.ProgressBar1->minimum()) << "no busy animation";
}

TEST_F(UpdateFileChoice, FileThatIsGoneIsRefusedWithTheOpenError) {
    TFormProgFrm& form = Open();
    // Set directly without the dialog, naming a file that does not exist.
    form.OpenDialog1FileName = QString::fromStdString(Dir.File("gone.fwu"));
    // Returns true although the open fails; the box text is the open error, of which only
    // non-emptiness is checked.
    EXPECT_TRUE(form.LoadUpdateFile());
    ASSERT_EQ(Answerer.Boxes.size(), 1u);
    EXPECT_FALSE(Answerer.Boxes[0].Text.isEmpty());
    EXPECT_EQ(form.windowTitle(), "RVK-318 Pagewright - 'gone.fwu'");
    // The caption still names the file, but the edit stays empty.
    EXPECT_TRUE(form.FileNameEdit->text().isEmpty());
}

} // namespace
