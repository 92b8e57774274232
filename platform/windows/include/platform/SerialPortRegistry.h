// The serial ports Windows has registered: the values of the registry key
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, each a device's name and its port name ("COM3").
#pragma once

#include <string>
#include <vector>

struct RegisteredPort {
    std::string ValueName;
    std::string Port;
};

// The key's values in the registry's enumeration order; empty when the key is missing (no serial port
// registered). A value whose data is not a string names no port and is passed over.
std::vector<RegisteredPort> RegisteredSerialPorts();
