// TPortNews: tells a window that the set of serial ports may have changed, once per event: the system's
// device events and the virtual-port folder's watch, each watched by the event loop, settled for a moment
// so that the news of one event (an adapter announced in several steps) comes to a single call.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class TPortWatch;

class TPortNews : public QObject {
public:
    // The list is read again this long after the first news of a change, so that the news of one event
    // (a simulator started again, an adapter plugged out and in, a device announced in several steps)
    // comes to a single reading, and a port that is back within that time stays chosen.
    static constexpr std::chrono::milliseconds kSettle{250};

    // The sources a window watches unless it is given others: the system's device events and the
    // virtual-port folder's watch.
    static std::vector<std::shared_ptr<TPortWatch>> SystemWatches();

    // `Changed` is called once the news of an event has settled. A source that is null or gives
    // nothing to watch is passed over.
    TPortNews(QObject* Parent, std::function<void()> Changed,
              std::vector<std::shared_ptr<TPortWatch>> Sources = SystemWatches());
    ~TPortNews() override;

    // News has come and Changed has not been called for it yet.
    bool Pending() const;

private:
    std::vector<std::shared_ptr<TPortWatch>> Watches;
    // The notifiers go before the watches whose descriptors or events they watch.
    std::vector<std::unique_ptr<QObject>> Notifiers;
    QTimer* Settle;
};
