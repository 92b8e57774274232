// TStationWindow: the station for a technician at a rack of instruments: the update file, the slots that
// make up the rack, the two version checks, Start and Stop, and one tile per slot that shows where its
// instrument stands. It drives the station's batch (station mode) on the window's own thread; nothing in
// it asks a question while a batch runs.
#pragma once

#include "app/PortList.h"
#include "station/StationBatch.h"
#include "station/StationService.h"
#include "station/window/StationTile.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class TMemIniFile;
class TPortNews;

class TStationWindow : public QWidget, private TStationOutput {
public:
    // Throws when the settings file exists but cannot be read. `Given`: the command line's file, ports
    // and switches, which take the place of the saved choice.
    explicit TStationWindow(const StationOptions& Given = {}, QWidget* Parent = nullptr);
    // A batch still going ends as Stop ends it; the choice and the file are saved.
    ~TStationWindow() override;

    // The components.
    QLineEdit* FileNameEdit;
    QToolButton* OpenButton;
    QListWidget* HardwareList;
    QListWidget* SoftwareList;
    QCheckBox* HardwareCheck;
    QCheckBox* SoftwareCheck;
    QLabel* HardwareCheckOffLabel;
    QLabel* SoftwareCheckOffLabel;
    QListWidget* SlotList;
    QLineEdit* PatternEdit;
    QPushButton* StartButton;
    QPushButton* StopButton;
    QLabel* CountersLabel;
    QLabel* BatchLabel;
    QWidget* TileArea;
    QFileDialog* OpenDialog;

    // Reads `Path` as the update file: true when it was refused (a notice says why; nothing changes).
    bool LoadUpdateFile(const QString& Path);
    // The ports ticked and the pattern's names, as the batch takes them.
    std::vector<std::string> ChosenPorts() const;
    void TickPort(const QString& Path, bool Ticked);
    // Starts the batch for the chosen slots (station mode); false with a notice when it cannot start.
    bool StartBatch();
    // Ends every run still going (incomplete, recorded) and lets every port go.
    void StopBatch();
    bool BatchRunning() const { return Batch != nullptr; }
    // The tile of `Slot` (the port's name as matched); null when there is none.
    TStationTile* Tile(const QString& Slot) const;
    int CompleteCount() const { return FComplete; }
    int IncompleteCount() const { return FIncomplete; }
    // Reads the ports again and keeps each tick by its port.
    void UpdateSlotList();
    // Serves the window's station through `Service` (the served interface, which outlives the window):
    // its requests start and stop the window's batch as Start and Stop do, and it is told the state and
    // every event.
    void Serve(TStationService* Service);

    // Where the settings are kept: the program's settings file, in a section of the station's own. A
    // non-empty path set here is used instead by windows created afterwards.
    static QString SettingsPath();
    static void SetSettingsPath(const QString& Path);

    // How often the batch's time limits and the tiles are looked at.
    static constexpr std::chrono::milliseconds kStep{100};

protected:
    void closeEvent(QCloseEvent* Event) override;
    // Places the tiles again when their area's width makes room for more or fewer columns.
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void CreateComponents();
    // The ports ticked, listed or not.
    std::vector<std::string> TickedPorts() const;
    void ChooseFile();
    void ShowCheckSwitches();
    void UpdateButtons();
    void Step();
    void ShowSlots();
    // "Batch <id> <State>" above the tiles.
    void ShowBatch(const QString& State);
    // How many columns of tiles the area's width holds (at least one), and places the tile at `Index` of
    // TileOrder in the columns placed so far.
    int TileColumns() const;
    void PlaceTile(std::size_t Index);
    void SaveSettings();
    void Event(const StationEvent& event) override;
    void Problem(const std::string& slot, const std::string& text) override;
    void Recorded(const std::string& line) override;
    // The served interface's requests, answered; the state handed out.
    void ServeStep();
    StationReply Answer(const StationRequest& Request);
    // The tiles and counters of the last batch go, before a new batch tells its first problems.
    void ClearTiles();
    // The window shows the batch just made: its tiles, Stop ready.
    void ShowStartedBatch();
    // On the counters line: the plant's record cannot be reached (its reason in the line's hint) until it
    // is reached again.
    void RecordNews(const StationEvent& event) override;
    void ShowCounters();

    // The command line's time limits and trace switch, which every batch of this window takes.
    const StationOptions Given;
    std::unique_ptr<TMemIniFile> Settings;
    std::unique_ptr<TStationBatch> Batch;
    TPortNews* PortNews = nullptr;
    QTimer* StepTimer;
    TStationService* Service = nullptr;
    QTimer* ServeTimer = nullptr;
    // The batch as it ended, which the served state shows until the next one starts.
    std::optional<StationState> EndedBatch;
    QScrollArea* TileScroll;
    QGridLayout* TileGrid;
    std::map<QString, TStationTile*> Tiles;
    // The tiles in the order the batch gave their slots, as they are placed and reached with Tab.
    std::vector<TStationTile*> TileOrder;
    int PlacedColumns = 1;
    // What the batch told of each slot beside its events, the latest last, each text once.
    std::map<QString, QStringList> Problems;
    std::vector<TPortEntry> ListedPorts;
    // Ticked ports not in the list now (an adapter pulled out): kept ticked for when it is back.
    QStringList TickedAway;
    QString LoadedFile;
    // What the counters line says of the plant's record (empty while it is reached), and why.
    QString RecordState;
    QString RecordWhy;
    int FComplete = 0;
    int FIncomplete = 0;
    bool Saved = false;
};
