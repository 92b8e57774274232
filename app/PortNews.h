// TPortNews: tells a window that the set of serial ports may have changed, once per event: the system's
// device events and the virtual-port folder's watch, each watched by the event loop, settled for a moment
// so that the news of one event (an adapter announced in several steps) comes to a single call.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class TPortWatch;

class TPortNews : public QObject {
public:
    static constexpr std::chrono::milliseconds kSettle{250};

    TPortNews(QObject* Parent, std::function<void()> Changed);
    ~TPortNews() override;

private:
    std::vector<std::unique_ptr<TPortWatch>> Watches;
    // The notifiers go before the watches whose descriptors they watch.
    std::vector<std::unique_ptr<QSocketNotifier>> Notifiers;
    QTimer* Settle;
};
