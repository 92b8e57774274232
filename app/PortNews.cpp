// TPortNews: the port watches on the Qt event loop.
#include "app/PortNews.h"

#include "app/SystemPorts.h"
#include "platform/PortWatch.h"

std::vector<std::shared_ptr<TPortWatch>> TPortNews::SystemWatches() {
    return {CreateDeviceWatch(), CreateVirtualPortWatch()};
}

// The timer is single-shot and news does not restart it while it runs. Changed therefore comes
// kSettle after the first news of an event, and the later news of that event falls inside the same
// wait.
TPortNews::TPortNews(QObject* Parent, std::function<void()> Changed,
                     std::vector<std::shared_ptr<TPortWatch>> Sources)
    : QObject(Parent), Watches(std::move(Sources)), Settle(new QTimer(this)) {
    Settle->setSingleShot(true);
    Settle->setInterval(kSettle);
    connect(Settle, &QTimer::timeout, this, [Changed = std::move(Changed)] { Changed(); });
    for (const std::shared_ptr<TPortWatch>& watch : Watches) {
        if (!watch) {
            continue;
        }
        TPortWatch* source = watch.get();
        auto notifier = WatchPortNews(*watch, [this, source] {
            // TakeNews runs on every wake-up, even while the timer runs, so the source's news is
            // taken whether or not it starts the timer.
            if (source->TakeNews() && !Settle->isActive()) {
                Settle->start();
            }
        });
        // A watch with nothing to watch gives no notifier and is passed over.
        if (notifier) {
            Notifiers.push_back(std::move(notifier));
        }
    }
}

bool TPortNews::Pending() const {
    return Settle->isActive();
}

// Clearing here ends the notifiers while the watches and the timer they use still exist.
TPortNews::~TPortNews() {
    Notifiers.clear();
}
