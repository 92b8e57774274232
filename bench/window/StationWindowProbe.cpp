// The station window's answer to the user during a batch: a probe that starts the window's batch on the
// ports given, posts a mouse click to a tile every 50 ms while the runs go on and notes when the window
// gets it, then clicks Stop once every slot has ended a run and notes when the batch has ended. It stays
// until it is told to end (SIGTERM, SIGINT), so that its memory can be read after the runs, and then
// prints the figures as one JSON line. Usage: pw-station-window-probe FILE SETTINGS PORT...
#include "app/Application.h"
#include "station/window/StationWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Notes when a posted press reaches the tile.
class TClickNote : public QObject {
public:
    explicit TClickNote(QElapsedTimer& clock) : Clock(clock) {}
    std::vector<qint64> Latencies;
    qint64 PostedAt = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress && PostedAt >= 0) {
            Latencies.push_back(Clock.nsecsElapsed() - PostedAt);
            PostedAt = -1;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QElapsedTimer& Clock;
};

void PostClick(QWidget* target) {
    const QPointF centre(target->width() / 2.0, target->height() / 2.0);
    const QPointF global = target->mapToGlobal(centre);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QCoreApplication::postEvent(target, new QMouseEvent(type, centre, global, Qt::LeftButton,
                                                            type == QEvent::MouseButtonPress ? Qt::LeftButton
                                                                                             : Qt::NoButton,
                                                            Qt::NoModifier));
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: pw-station-window-probe FILE SETTINGS PORT...\n");
        return 2;
    }
    Application::InstallMainThreadWake();
    TStationWindow::SetSettingsPath(QString::fromLocal8Bit(argv[2]));
    StationOptions options;
    options.File = argv[1];
    for (int i = 3; i < argc; ++i) {
        options.Ports.emplace_back(argv[i]);
    }
    const int slotCount = argc - 3;
    QElapsedTimer clock;
    clock.start();
    TClickNote note(clock);
    qint64 stopLatency = -1;
    int result = 0;
    {
        TStationWindow window(options);
        window.show();
        Application::CloseOnSignals(&window);
        if (!window.StartBatch()) {
            return 1;
        }
        QTimer clicks;
        clicks.setInterval(50);
        qint64 stopPostedAt = -1;
        // Connected after the window's own handler, so it runs once Stop has done its work.
        QObject::connect(window.StopButton, &QPushButton::clicked, &window, [&] {
            if (stopPostedAt >= 0 && !window.BatchRunning()) {
                stopLatency = clock.nsecsElapsed() - stopPostedAt;
                clicks.stop();
            }
        });
        QObject::connect(&clicks, &QTimer::timeout, &window, [&] {
            if (stopPostedAt >= 0) {
                return;
            }
            if (window.CompleteCount() + window.IncompleteCount() >= slotCount) {
                stopPostedAt = clock.nsecsElapsed();
                PostClick(window.StopButton);
                return;
            }
            QWidget* tile = window.TileArea->findChild<TStationTile*>();
            if (!tile) {
                return;
            }
            tile->installEventFilter(&note); // installed again, it stays one filter
            note.PostedAt = clock.nsecsElapsed();
            PostClick(tile);
        });
        clicks.start();
        result = QApplication::exec();
        result = std::max(result, window.IncompleteCount() > 0 ? 1 : 0);
    }
    std::vector<qint64> sorted = note.Latencies;
    std::sort(sorted.begin(), sorted.end());
    const auto ms = [](qint64 ns) { return static_cast<double>(ns) / 1e6; };
    const double median = sorted.empty() ? -1 : ms(sorted[sorted.size() / 2]);
    const double p99 = sorted.empty() ? -1 : ms(sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)]);
    const double worst = sorted.empty() ? -1 : ms(sorted.back());
    std::printf("{\"clicks\":%zu,\"median_ms\":%.2f,\"p99_ms\":%.2f,\"max_ms\":%.2f,\"stop_answered_ms\":%.1f}\n",
                sorted.size(), median, p99, worst, ms(stopLatency));
    Application::StopClosingOnSignals();
    Application::RemoveMainThreadWake();
    return result;
}
