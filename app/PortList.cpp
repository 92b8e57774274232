// The port source of the machine and the ordering of the port list.
#include "app/PortList.h"

#include "app/SystemNames.h"
#include "app/SystemPorts.h"
#include "platform/VirtualPorts.h"

#include <algorithm>

// The sort is stable, so names that differ only in case ("com3" and "COM3") keep the order they
// came in. The comparison is by text: "COM10" sorts before "COM2".
std::vector<TPortEntry> SortedPortEntries(std::vector<TPortEntry> Entries) {
    std::stable_sort(Entries.begin(), Entries.end(), [](const TPortEntry& a, const TPortEntry& b) {
        return QString::compare(a.ValueName, b.ValueName, Qt::CaseInsensitive) < 0;
    });
    return Entries;
}

// Parts that are blank after trimming are dropped. For example, ("USB adapter", "", " 123 ") gives
// "USB adapter · 123", and three blank parts give an empty text.
QString PortIdentity(const QString& Description, const QString& Maker, const QString& SerialNumber) {
    QStringList known;
    for (const QString& part : {Description, Maker, SerialNumber}) {
        if (!part.trimmed().isEmpty()) {
            known.append(part.trimmed());
        }
    }
    return known.join(QStringLiteral(" \u00B7 "));
}

// The virtual ports are appended after the registered ones, unsorted; SortedPortEntries orders the
// whole list.
std::vector<TPortEntry> TSystemPortSource::Ports() const {
    std::vector<TPortEntry> entries = RegisteredPorts();
    for (const auto& [name, path] : VirtualPorts::List()) {
        entries.push_back({DecodeName(name), DecodeName(path),
                           QString::fromUtf8(VirtualPortIdentity)});
    }
    return entries;
}
