// TPortNews: the port watches on the Qt event loop.
#include "app/PortNews.h"

#include "platform/PortWatch.h"

TPortNews::TPortNews(QObject* Parent, std::function<void()> Changed) : QObject(Parent), Settle(new QTimer(this)) {
    Settle->setSingleShot(true);
    Settle->setInterval(kSettle);
    connect(Settle, &QTimer::timeout, this, [Changed = std::move(Changed)] { Changed(); });
    Watches.push_back(CreateDeviceWatch());
    Watches.push_back(CreateVirtualPortWatch());
    for (const std::unique_ptr<TPortWatch>& watch : Watches) {
        if (!watch || watch->Fd() < 0) {
            continue;
        }
        auto notifier = std::make_unique<QSocketNotifier>(watch->Fd(), QSocketNotifier::Read);
        TPortWatch* source = watch.get();
        connect(notifier.get(), &QSocketNotifier::activated, this, [this, source] {
            if (source->TakeNews() && !Settle->isActive()) {
                Settle->start();
            }
        });
        Notifiers.push_back(std::move(notifier));
    }
}

TPortNews::~TPortNews() {
    Notifiers.clear();
}
