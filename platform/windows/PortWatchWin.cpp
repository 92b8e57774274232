// News of the serial ports on Windows: the system's device-change messages for serial-port devices,
// received by a message-only window of the watch's own thread, and changes of the registry key that
// lists the ports (a driver's virtual port may announce nothing else). Both set one event.
#include "platform/PortWatch.h"

#include "platform/Win32Api.h"

#include <dbt.h>

#include <thread>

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
        // Armed again before the owner reads the list, so a change after that read is news again.
        ::ResetEvent(News);
        ArmRegistry();
        return true;
    }

private:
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
