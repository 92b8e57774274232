// TStationTile: the slot's name, versions, progress, time and state, and what the batch told of the slot.
#include "station/window/StationTile.h"

#include "app/controls/WindowLook.h"
#include "station/StationOutput.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPalette>
#include <QVBoxLayout>

namespace {

QString Text(const std::string& text) {
    return QString::fromUtf8(text.c_str());
}

// The colour of a state: grey while the slot waits, blue while it updates, green when complete, red when
// its port cannot be opened or its run was not complete, amber while its port is away.
QColor PhaseColor(SlotPhase phase) {
    switch (phase) {
    case SlotPhase::WaitingForPort:
    case SlotPhase::WaitingForInstrument:
        return QColor(0xD4, 0xD0, 0xC8);
    case SlotPhase::Running:
        return QColor(0xA8, 0xC8, 0xF0);
    case SlotPhase::PortLost:
        return QColor(0xF0, 0xD0, 0x80);
    case SlotPhase::Complete:
        return QColor(0x90, 0xE0, 0x90);
    case SlotPhase::CannotOpen:
    case SlotPhase::Incomplete:
    case SlotPhase::Ended:
        break;
    }
    return QColor(0xF0, 0x90, 0x90);
}

// A slot that waits for the next instrument still shows how the last one ended, so that the rack can be
// read at a glance after its instruments have been taken off.
bool ShowsLastOutcome(const SlotView& view) {
    return !view.LastOutcome.empty() &&
           (view.Phase == SlotPhase::WaitingForPort || view.Phase == SlotPhase::WaitingForInstrument);
}

// The state in words: the slot's own words, and for a port that cannot be opened the port hint's reason
// and remedy below.
QString PhaseText(const SlotView& view) {
    if (ShowsLastOutcome(view)) {
        return Text(view.LastOutcome) + QStringLiteral("\n") +
               (view.Phase == SlotPhase::WaitingForPort ? QStringLiteral("waiting for the port")
                                                        : QStringLiteral("waiting for the next instrument"));
    }
    switch (view.Phase) {
    case SlotPhase::WaitingForPort:
        return QStringLiteral("waiting for the port");
    case SlotPhase::WaitingForInstrument:
        return QStringLiteral("waiting for an instrument");
    case SlotPhase::CannotOpen:
        return QStringLiteral("port cannot be opened:\n") + Text(view.OpenFailure);
    case SlotPhase::Running:
        return QStringLiteral("updating");
    case SlotPhase::PortLost:
        return QStringLiteral("updating, port lost: waiting for it");
    case SlotPhase::Complete:
    case SlotPhase::Incomplete:
    case SlotPhase::Ended:
        break;
    }
    return Text(view.State);
}

} // namespace

TStationTile::TStationTile(QWidget* Parent, const QString& Slot) : QFrame(Parent) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setAutoFillBackground(true);
    // Reachable with Tab so that a screen reader reads it.
    setFocusPolicy(Qt::TabFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(2);
    SlotLabel = new QLabel(this);
    SlotLabel->setTextFormat(Qt::PlainText);
    QFont bold = SlotLabel->font();
    bold.setBold(true);
    SlotLabel->setFont(bold);
    // A long name (a by-path name) keeps its end, which tells the slots apart; the hint has it whole.
    SlotLabel->setText(QFontMetrics(bold).elidedText(Slot, Qt::ElideLeft, kWidth - 16));
    SlotLabel->setToolTip(Slot);
    FSlot = Slot;
    VersionsLabel = new QLabel(this);
    VersionsLabel->setTextFormat(Qt::PlainText);
    Progress = new TProgressBar(this);
    Progress->setFixedHeight(14);
    auto* row = new QHBoxLayout;
    PagesLabel = new QLabel(this);
    PagesLabel->setTextFormat(Qt::PlainText);
    TimeLabel = new QLabel(this);
    TimeLabel->setTextFormat(Qt::PlainText);
    TimeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(PagesLabel);
    row->addWidget(TimeLabel);
    StateLabel = new QLabel(this);
    StateLabel->setTextFormat(Qt::PlainText);
    StateLabel->setWordWrap(true);
    StateLabel->setAutoFillBackground(true);
    StateLabel->setMargin(2);
    layout->addWidget(SlotLabel);
    layout->addWidget(VersionsLabel);
    layout->addWidget(Progress);
    layout->addLayout(row);
    layout->addWidget(StateLabel);
    ProblemLabel = new QLabel(this);
    ProblemLabel->setTextFormat(Qt::PlainText);
    ProblemLabel->setWordWrap(true);
    SetRedText(ProblemLabel);
    ProblemLabel->hide();
    layout->addWidget(ProblemLabel);
    setFixedWidth(kWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
}

QSize TStationTile::sizeHint() const {
    return {kWidth, heightForWidth(kWidth)};
}

QSize TStationTile::minimumSizeHint() const {
    return sizeHint();
}

QColor TStationTile::StateColor() const {
    return StateLabel->palette().color(QPalette::Window);
}

void TStationTile::Show(const SlotView& View, const QStringList& Problems) {
    FPhase = View.Phase;
    const QString versions = View.Hardware.empty()
                                 ? QString()
                                 : QStringLiteral("hardware %1, software %2").arg(Text(View.Hardware), Text(View.Software));
    if (VersionsLabel->text() != versions) {
        VersionsLabel->setText(versions);
    }
    if (Progress->Max() != View.PageCount) {
        Progress->SetMax(View.PageCount);
    }
    if (Progress->Position() != View.Done) {
        Progress->SetPosition(View.Done);
    }
    const QString pages = QStringLiteral("page %1 of %2").arg(View.Done).arg(View.PageCount);
    if (PagesLabel->text() != pages) {
        PagesLabel->setText(pages);
    }
    const QString elapsed = View.RunTime.count() > 0 || View.Running ? Text(StationText::Duration(View.RunTime))
                                                                     : QString();
    if (TimeLabel->text() != elapsed) {
        TimeLabel->setText(elapsed);
    }
    const QString state = PhaseText(View);
    // An instrument taken off after an incomplete run, its port with it, leaves a grey tile that still
    // says how the run ended: red is for what needs a hand now.
    const QColor colour = !ShowsLastOutcome(View) ? PhaseColor(View.Phase)
                          : View.LastComplete     ? PhaseColor(SlotPhase::Complete)
                          : View.Phase == SlotPhase::WaitingForPort ? PhaseColor(SlotPhase::WaitingForPort)
                                                                    : PhaseColor(SlotPhase::Incomplete);
    if (StateLabel->text() != state) {
        StateLabel->setText(state);
    }
    if (StateColor() != colour) {
        QPalette palette = StateLabel->palette();
        palette.setColor(QPalette::Window, colour);
        StateLabel->setPalette(palette);
        QPalette own = palette;
        own.setColor(QPalette::Window, colour.lighter(112));
        setPalette(own);
    }
    const QString problems = Problems.join(QLatin1Char('\n'));
    if (ProblemLabel->toolTip() != problems) {
        // A path breaks after its slashes: a long one would not fit the tile's width otherwise.
        ProblemLabel->setText(QString(problems).replace(QLatin1Char('/'), QStringLiteral("/\u200B")));
        ProblemLabel->setToolTip(problems);
        ProblemLabel->setVisible(!problems.isEmpty());
    }
    QString spoken = FSlot + QStringLiteral(": ") + QString(state).replace(QLatin1Char('\n'), QLatin1Char(' ')) +
                     QStringLiteral(", ") + pages;
    if (!versions.isEmpty()) {
        spoken += QStringLiteral(", ") + versions;
    }
    for (const QString& problem : Problems) {
        spoken += QStringLiteral(", ") + problem;
    }
    if (accessibleName() != spoken) {
        setAccessibleName(spoken);
        Progress->setAccessibleName(FSlot + QStringLiteral(" progress: ") + pages);
    }
}
