// The machine's serial ports as the registry lists them, read through the wide calls and held in UTF-8.
#include "platform/SerialPortRegistry.h"

#include "WideNames.h"
#include "platform/Win32Api.h"

namespace {
constexpr const wchar_t* kSerialCommKey = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
} // namespace

std::vector<RegisteredPort> RegisteredSerialPorts() {
    std::vector<RegisteredPort> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return ports;
    }
    DWORD valueCount = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount,
                           &longestName, &longestData, nullptr, nullptr) == ERROR_SUCCESS) {
        // The longest name in characters, the longest data in bytes.
        std::wstring name(longestName + 1, L'\0');
        std::wstring data(longestData / sizeof(wchar_t) + 1, L'\0');
        for (DWORD index = 0; index < valueCount; ++index) {
            DWORD nameLength = static_cast<DWORD>(name.size());
            DWORD dataBytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
            DWORD type = 0;
            const LSTATUS status = ::RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type,
                                                   reinterpret_cast<BYTE*>(data.data()), &dataBytes);
            if (status != ERROR_SUCCESS || type != REG_SZ) {
                continue;
            }
            // The stored string may or may not end with its terminator.
            std::wstring_view port(data.data(), dataBytes / sizeof(wchar_t));
            if (const std::size_t end = port.find(L'\0'); end != std::wstring_view::npos) {
                port = port.substr(0, end);
            }
            ports.push_back(
                {WideNames::Utf8(std::wstring_view(name.data(), nameLength)), WideNames::Utf8(port)});
        }
    }
    ::RegCloseKey(key);
    return ports;
}
