// The machine's serial ports as the registry lists them.
#include "platform/SerialPortRegistry.h"

#include "platform/Win32Api.h"

namespace {
constexpr const char* kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
} // namespace

std::vector<RegisteredPort> RegisteredSerialPorts() {
    std::vector<RegisteredPort> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return ports;
    }
    DWORD valueCount = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;
    if (::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount, &longestName,
                           &longestData, nullptr, nullptr) == ERROR_SUCCESS) {
        std::string name(longestName + 1, '\0');
        std::string data(longestData + 1, '\0');
        for (DWORD index = 0; index < valueCount; ++index) {
            DWORD nameLength = static_cast<DWORD>(name.size());
            DWORD dataLength = static_cast<DWORD>(data.size());
            DWORD type = 0;
            const LSTATUS status =
                ::RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type,
                                reinterpret_cast<BYTE*>(data.data()), &dataLength);
            if (status != ERROR_SUCCESS || type != REG_SZ) {
                continue;
            }
            // The stored string may or may not end with its terminator.
            std::string port(data.data(), dataLength);
            if (const std::size_t end = port.find('\0'); end != std::string::npos) {
                port.resize(end);
            }
            ports.push_back({std::string(name.data(), nameLength), port});
        }
    }
    ::RegCloseKey(key);
    return ports;
}
