// TFormProgFrm: the main window with its controls, actions and settings, the link wiring, and the front end
// of the update run (UpdateRun): it asks, shows and sends what the run tells it.
#pragma once

#include "app/controls/Action.h"
#include "app/controls/ComboBox.h"
#include "app/controls/DiscImage.h"
#include "app/PortList.h"
#include "app/controls/ProgressBar.h"
#include "app/controls/Shape.h"
#include "common/ByteBuffer.h"
#include "link/PortSession.h"
#include "package/UpdatePackage.h"
#include "protocol/DeviceFrame.h"
#include "run/RunRecord.h"
#include "run/UpdateRun.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QTimer;
class TMemIniFile;
namespace RecordDb {
class RecordSink;
}
class TThread;
class TPortNews;
class TPortWatch;

class TFormProgFrm : public QWidget, private RunDriver, private PortListener {
    Q_OBJECT
public:
    // Owner: null for the application object. Throws when the settings file exists but cannot be read.
    explicit TFormProgFrm(QWidget* Owner = nullptr);
    // Hidden first, then FormDestroy: the link is taken down and the settings are saved.
    ~TFormProgFrm() override;

    // The components, in the window's order.
    QFrame* Panel1;
    QLabel* Label5;
    QLabel* Label1;
    QLabel* Label3;
    QToolButton* SpeedButton1;
    QLabel* Label4;
    QLabel* Label6;
    QLabel* Label8;
    QLabel* Label11;
    TBitBtn* BitBtn1;
    QFrame* Panel2;
    TProgressBar* ProgressBar1;
    QFrame* Panel5;
    TShape* Shape1;
    QLineEdit* FileNameEdit;
    QListWidget* CLMemo;
    QListWidget* SCLMemo;
    TComboBox* ComboBox1;
    QFileDialog* OpenDialog1;
    TActionList* ActionList1;
    TAction* ActionStart;
    TAction* ActionStop;
    TAction* ActionInit;
    QFrame* Panel3;
    QFrame* Panel4;
    TImage* Image1;
    QComboBox* PortNameCombo;

    // The loaded update file: HwMinor, HwMajor, PageRecordSize (0 while none is loaded), PageMap,
    // HwRevisions, SwVersions.
    UpdatePackage Package;

    // While set, the update runs started from now on skip the software or the hardware version check.
    bool SoftwareCheckOff = false;
    bool HardwareCheckOff = false;

    // The window's port: its connector for the whole life of the window, the I/O thread of the current
    // opening (from the first on); a closing port's thread is waited for. Ended by the window's teardown,
    // and then its objects are null.
    TPortSession Link{*this, TPortSession::CloseMode::Wait, kPortClosedStopWait};

    // The settings file, owned from construction to FormDestroy, then null.
    std::unique_ptr<TMemIniFile> Settings;

    // The file the open dialog names: the file LoadUpdateFile reads.
    QString OpenDialog1FileName;

    // The run record's facts of the file loaded last; a run keeps a frame trace while [Trace] Frames=1 in
    // the settings (TraceFrames).
    RunRecord::FileFacts LoadedFile;
    bool TraceFrames = false;

    // The run in progress, or the last one until the next Start; null before the first.
    const UpdateRun* Run() const { return FRun.get(); }

    // The port box's one filler: puts `Entries` (in their order, see SortedPortEntries) into the port box
    // with what is known of each device, and their registered names into the hidden list; the port chosen
    // last is chosen again where listed, otherwise nothing is.
    void FillPortList(std::vector<TPortEntry> Entries);
    // Reads the ports again after news that they changed, and puts the changes into the port box: the
    // chosen port stays chosen by its name; when it has gone, nothing is chosen, and when it comes back it
    // is chosen again unless another port was chosen meanwhile. The port a run uses stays listed while the
    // run lasts, even when its device has gone.
    void UpdatePortList();
    // The ports the box lists, in its order.
    const std::vector<TPortEntry>& ListedPorts() const { return FListedPorts; }
    // News of changed ports has come and the list has not been read again yet.
    bool PortNewsPending() const;
    void FormDestroy(QObject* Sender);
    void N2Click(QObject* Sender);
    void SetHardwareOverride(bool Value);
    void SetSoftwareOverride(bool Value);

    // Update file.
    void ActionOpenExecute(QObject* Sender);
    // Reads the file named by OpenDialog1FileName; true when it was refused.
    bool LoadUpdateFile();

    // What the window shows of its port.
    void PortOpened() override;
    void PortOpenFailed(const std::string& hint) override;
    void PortLost() override;
    void BytesReceived(TThread* Sender, ByteBuffer& Buffer) override;

    // Update run.
    void ActionProgramExecute(QObject* Sender);
    void ActionProgramStop(QObject* Sender);
    void ActionStopUpdate(QObject* Sender);
    void ActionInitExecute(QObject* Sender);
    void ActionInitUpdate(QObject* Sender);
    // A delivery of the I/O thread: the run handles the frames in it (see UpdateRun::Received).
    void ProcessReceived(TThread* Sender, ByteBuffer& Buffer);
    // One good frame for the run; throws UpdateRun::Error for a refusal, an incorrect page number or a
    // defect report, whose text the caller shows before it stops the run.
    void HandleDeviceFrame(const DeviceFrame& Frame);
    // The run ends: the outcome is shown, the record written, the port let go.
    void FinishUpdate();

    // A confirmed run begins, with the loaded file, the chosen port and the checks switched off now.
    void BeginRun();
    // The window closes during a run: its record is written without a box.
    void EndRunOnClose();
    // The run's port opened (true) or went away under it (false).
    void NoteRunPort(bool Open);

    // The colour of the port box: the button face normally, red while its port cannot be opened.
    QColor ComboBox1Color() const;
    void SetComboBox1Color(const QColor& Color);
    // The port box's hint: its own, or while red why its port cannot be opened.
    QString ComboBox1Hint() const;
    void SetComboBox1Hint(const QString& Hint);

    // Where the settings are kept: the executable's path with the extension ".ini". A non-empty path set
    // here is used instead by windows created afterwards.
    static QString SettingsPath();
    // `Executable` with its extension replaced by ".ini" (appended when it has none).
    static QString SettingsPathFor(const QString& Executable);
    // The settings file of `Executable`: beside it while its folder can be written (a build tree);
    // otherwise (an installed program) the same file name in `ConfigFolder`/pagewright.
    static QString SettingsPathFor(const QString& Executable, const QString& ConfigFolder);
    static void SetSettingsPath(const QString& Path);
    // Where the port list comes from; null restores the machine's ports.
    static void SetPortSource(std::shared_ptr<const TPortSource> Source);
    // Where news of changed ports comes from, for windows created afterwards; an empty function
    // restores the machine's device events and the virtual-port folder's watch.
    using TPortWatchFactory = std::function<std::vector<std::shared_ptr<TPortWatch>>()>;
    static void SetPortWatches(TPortWatchFactory Factory);

    // The number of entries the port box was designed with: a saved port index is applied only below it.
    static constexpr int kDesignedPortCount = 4;
    // The teardown's wait for the I/O thread's stop, and a closing port's.
    static constexpr std::chrono::milliseconds kTeardownStopWait{5000};
    static constexpr std::chrono::milliseconds kPortClosedStopWait{10000};

protected:
    // The window's close does the whole teardown (FormDestroy) at once, however it comes: the close
    // button, a close asked for by another program, or the end of the session, after which Windows ends
    // the process without leaving the event loop to the code after it.
    void closeEvent(QCloseEvent* Event) override;

private:
    // What the run asks of the window.
    bool AskSwitchOff(VersionCheck check, const std::string& text) override;
    void ShowNotice(const std::string& text) override;
    void SendFrame(const ByteBuffer& frame) override;
    void StopRun() override;
    void StopLink() override;
    void RunEnded(UpdateRules::Outcome outcome) override;
    void ServeEvents() override;
    void CloseInstructions() override;
    void ShowProgress(int position, int maximum) override;
    void ToggleIndicator() override;
    void ShowCaption(const char* caption) override;
    void ShowCheckOff(VersionCheck check) override;
    void ReportProblem(const std::string& text) override;

    void CreateComponents();
    void SetUpLink();
    void TearDownLink();

    void WatchPorts();

    // Shared with the calls that feed it: a Start served by one of its boxes replaces it meanwhile.
    std::shared_ptr<UpdateRun> FRun;
    bool Destroyed = false;
    // FormDestroy once: at the window's close, or when it goes without having been closed.
    void TearDown();
    // The entry of the chosen port in FListedPorts; null while none is chosen.
    const TPortEntry* ChosenPortEntry() const;

    std::vector<TPortEntry> FListedPorts;
    // The port chosen last (by the user or the saved settings), kept while it is gone from the list;
    // empty after nothing was chosen.
    QString ChosenPort;
    // The port box lists a run's port that its source no longer lists.
    bool KeptRunPort = false;
    // News of changed ports (owned as a child).
    TPortNews* PortNews = nullptr;

    // The plant's record: the forwarder of the run record to the database that [Record] Database names,
    // null without one; what it said, kept until no run goes on and no box is open, then shown once.
    void StartRecordForwarding();
    void ShowRecordNews();
    std::unique_ptr<RecordDb::RecordSink> RecordSink;
    QTimer* RecordNewsTimer = nullptr;
    QStringList RecordNews;

public:
    // How often the window looks for what the forwarder said.
    static constexpr std::chrono::milliseconds kRecordNewsInterval{500};
    // How long the close waits for the last run's line to reach the plant's record.
    static constexpr std::chrono::milliseconds kRecordCloseDrain{2000};
};

// The main window, stored when the entry point creates it.
extern TFormProgFrm* FormProgFrm;
