// News of the serial ports on Windows: the system's device-change messages for serial-port devices,
// received by a message-only window of the watch's own thread, and changes of the registry key that
// lists the ports (a driver's virtual port may announce nothing else). Both set one event. News is only
// news when a serial-port device came or went, or the registry's list of ports is not what it was: the
// key's parent is watched (the key itself may not exist yet), and changes beside it are no news.
#include "platform/PortWatch.h"

#include "platform/SerialPortRegistry.h"
#include "platform/Win32Api.h"

#include <dbt.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The device interface of serial ports.
constexpr GUID kSerialPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
constexpr const char* kDeviceMapKey = "HARDWARE\\DEVICEMAP";
constexpr const char* kWindowClass = "PagewrightPortWatch";

class DeviceWatch final : public TPortWatch {
public:
    DeviceWatch() {
        News = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (News == nullptr) {
            return;
        }
        // The port key itself may not exist yet: its parent is watched, with everything below it.
        if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDeviceMapKey, 0, KEY_NOTIFY, &DeviceMap) != ERROR_SUCCESS) {
            DeviceMap = nullptr;
        }
        ArmRegistry();
        Listed = Ports();
        HANDLE ready = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        Messages = std::thread([this, ready] { ReceiveMessages(ready); });
        if (ready != nullptr) {
            ::WaitForSingleObject(ready, INFINITE);
            ::CloseHandle(ready);
        }
    }
    ~DeviceWatch() override {
        if (Messages.joinable()) {
            if (Window != nullptr) {
                ::PostMessageA(Window, WM_CLOSE, 0, 0);
            }
            Messages.join();
        }
        if (DeviceMap != nullptr) {
            ::RegCloseKey(DeviceMap);
        }
        if (News != nullptr) {
            ::CloseHandle(News);
        }
    }
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    int Fd() const override { return -1; }
    void* Event() const override { return News; }
    bool TakeNews() override {
        // Nothing signalled, nothing to do: the owner asks at every wake-up of its loop.
        if (::WaitForSingleObject(News, 0) != WAIT_OBJECT_0) {
            return false;
        }
        // Armed again before the list is read, so a change after that read is news again.
        ::ResetEvent(News);
        ArmRegistry();
        const bool deviceCame = DeviceChanged.exchange(false);
        std::vector<std::pair<std::string, std::string>> listed = Ports();
        const bool listChanged = listed != Listed;
        Listed = std::move(listed);
        return deviceCame || listChanged;
    }

private:
    static std::vector<std::pair<std::string, std::string>> Ports() {
        std::vector<std::pair<std::string, std::string>> ports;
        for (const RegisteredPort& port : RegisteredSerialPorts()) {
            ports.emplace_back(port.ValueName, port.Port);
        }
        return ports;
    }

    void ArmRegistry() {
        if (DeviceMap != nullptr) {
            ::RegNotifyChangeKeyValue(DeviceMap, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, News,
                                      TRUE);
        }
    }

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_CREATE) {
            const auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
            ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            return 0;
        }
        auto* self = reinterpret_cast<DeviceWatch*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
        if (message == WM_DEVICECHANGE && self != nullptr &&
            (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE || wParam == DBT_DEVNODES_CHANGED)) {
            // A serial port's device came or went: news. Some device changed: news if the list did.
            if (wParam != DBT_DEVNODES_CHANGED) {
                self->DeviceChanged = true;
            }
            ::SetEvent(self->News);
            return TRUE;
        }
        if (message == WM_CLOSE) {
            ::DestroyWindow(window);
            return 0;
        }
        if (message == WM_DESTROY) {
            ::PostQuitMessage(0);
            return 0;
        }
        return ::DefWindowProcA(window, message, wParam, lParam);
    }

    void ReceiveMessages(HANDLE ready) {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &DeviceWatch::WindowProc;
        windowClass.hInstance = ::GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kWindowClass;
        ::RegisterClassExA(&windowClass); // already registered by an earlier watch: fine
        Window = ::CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   windowClass.hInstance, this);
        HDEVNOTIFY notification = nullptr;
        if (Window != nullptr) {
            DEV_BROADCAST_DEVICEINTERFACE_A filter{};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = kSerialPortInterface;
            notification = ::RegisterDeviceNotificationA(Window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        }
        if (ready != nullptr) {
            ::SetEvent(ready);
        }
        if (Window == nullptr) {
            return;
        }
        MSG message;
        while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
            ::DispatchMessageA(&message);
        }
        if (notification != nullptr) {
            ::UnregisterDeviceNotification(notification);
        }
    }

    HANDLE News = nullptr;
    // A serial-port device came or went since the last news was taken.
    std::atomic<bool> DeviceChanged{false};
    // The registry's list of ports when news was last taken.
    std::vector<std::pair<std::string, std::string>> Listed;
    HKEY DeviceMap = nullptr;
    HWND Window = nullptr;
    std::thread Messages;
};

} // namespace

std::unique_ptr<TPortWatch> CreateDeviceWatch() {
    return std::make_unique<DeviceWatch>();
}

std::unique_ptr<TPortWatch> CreateVirtualPortWatch() {
    return nullptr;
}
