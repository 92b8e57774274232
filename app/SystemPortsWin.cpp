// The machine's serial ports on Windows: the registry's list, in its enumeration order, each port named
// by its registered device, which is all the registry knows of it; the watch's event handle in the event loop.
#include "app/SystemPorts.h"

#include "platform/PortWatch.h"
#include "platform/SerialPortRegistry.h"

#include <QWinEventNotifier>

std::vector<TPortEntry> RegisteredPorts() {
    std::vector<TPortEntry> entries;
    for (const RegisteredPort& port : RegisteredSerialPorts()) {
        const QString device = QString::fromUtf8(port.ValueName.c_str());
        entries.push_back({device, QString::fromUtf8(port.Port.c_str()), device, device});
    }
    return entries;
}

std::unique_ptr<QObject> WatchPortNews(TPortWatch& watch, std::function<void()> onNews) {
    if (watch.Event() == nullptr) {
        return nullptr;
    }
    auto notifier = std::make_unique<QWinEventNotifier>(watch.Event());
    QObject::connect(notifier.get(), &QWinEventNotifier::activated, notifier.get(), std::move(onNews));
    return notifier;
}
