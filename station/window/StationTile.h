// TStationTile: one slot of the station window, where its instrument stands in words, colour and progress.
#pragma once

#include "app/controls/ProgressBar.h"
#include "station/StationBatch.h"

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QSize>
#include <QString>
#include <QStringList>

// One slot's tile: its name, the instrument's versions, the progress with page n of N, the elapsed time
// and its state in a colour and in words. Its accessible name reads all of it.
class TStationTile : public QFrame {
public:
    explicit TStationTile(QWidget* Parent, const QString& Slot);

    // Every tile is this wide, so that they line up in columns.
    static constexpr int kWidth = 256;

    // `Problems`: what the batch told of the slot beside its state (other names of its device taken as
    // this slot, a record that could not be written), one text each.
    void Show(const SlotView& View, const QStringList& Problems = {});

    QLabel* SlotLabel;
    QLabel* VersionsLabel;
    TProgressBar* Progress;
    QLabel* PagesLabel;
    QLabel* TimeLabel;
    QLabel* StateLabel;
    QLabel* ProblemLabel;

    // As high as its words need at its width, so that a grid of tiles that scrolls never squeezes one.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // What the tile says of the state, in words, and its colour.
    QString StateText() const { return StateLabel->text(); }
    QColor StateColor() const;
    SlotPhase Phase() const { return FPhase; }

private:
    QString FSlot;
    SlotPhase FPhase = SlotPhase::WaitingForPort;
};
