// The machine's serial ports on POSIX: the serial-port module's list of the system's terminals, and the
// watch's descriptor in the event loop.
#include "app/SystemPorts.h"

#include "platform/PortWatch.h"

#include <QSerialPortInfo>
#include <QSocketNotifier>

std::vector<TPortEntry> RegisteredPorts() {
    std::vector<TPortEntry> entries;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        entries.push_back({info.portName(), info.systemLocation(),
                           PortIdentity(info.description(), info.manufacturer(), info.serialNumber()),
                           info.description(), info.serialNumber(), info.manufacturer()});
    }
    return entries;
}

std::unique_ptr<QObject> WatchPortNews(TPortWatch& watch, std::function<void()> onNews) {
    if (watch.Fd() < 0) {
        return nullptr;
    }
    auto notifier = std::make_unique<QSocketNotifier>(watch.Fd(), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), std::move(onNews));
    return notifier;
}
