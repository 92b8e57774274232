// What the run record says of the device behind a port: one rule for the main window and the station.
#pragma once

#include <string>

namespace PortFacts {

// What the system's port list knows of a port's adapter; empty fields where it knows nothing.
struct Adapter {
    std::string Description;
    std::string Manufacturer;
    std::string SerialNumber;
    // The list names it one of the user's virtual ports.
    bool Virtual = false;
};

struct Record {
    std::string Description;
    std::string SerialNumber;
};

// The record's description and serial number of `port` (the name as the user chose it): a virtual port
// names itself and what its link points at ("virtual port -> /dev/pts/4"); an adapter the list knows is
// named by its description, with its maker where the description does not hold it, and its serial
// number; otherwise a name that leads to another device (a by-path link) names that device
// ("device /dev/ttyUSB0"). `adapter` null: the front end has no port list.
Record Describe(const std::string& port, const Adapter* adapter);

} // namespace PortFacts
