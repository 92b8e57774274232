// The serial ports the program offers: where they come from and the order in which they are listed.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

// One registered port: the name it is registered under, the port name the list shows, and what the
// system knows of the device (shown beside the name in the opened list; empty when nothing is known);
// the device's description and serial number on their own, as a run's record gives them.
struct TPortEntry {
    QString ValueName;
    QString Data;
    QString Identity = {};
    QString Description = {};
    QString SerialNumber = {};
    QString Manufacturer = {};
};

class TPortSource {
public:
    virtual ~TPortSource() = default;
    virtual std::vector<TPortEntry> Ports() const = 0;
};

// The machine's serial ports (kernel name, device path) followed by the user's virtual ports
// (link name, link path).
class TSystemPortSource : public TPortSource {
public:
    std::vector<TPortEntry> Ports() const override;
};

// What the opened list shows of a device beside its name: description, maker and serial number, those
// that are known, joined by " · ".
QString PortIdentity(const QString& Description, const QString& Maker, const QString& SerialNumber);
// The identity of a virtual port.
inline constexpr const char* VirtualPortIdentity = "virtual port";

// The entries sorted by their registered names alphabetically without regard to case (equal names keep
// their order).
std::vector<TPortEntry> SortedPortEntries(std::vector<TPortEntry> Entries);
