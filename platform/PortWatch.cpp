// The two sources of port-list news: a device-event monitor for the tty subsystem, and an inotify watch
// on the virtual-port folder (or on its parent while the folder does not exist).
#include "platform/PortWatch.h"

#include "platform/FileDescriptor.h"
#include "platform/VirtualPorts.h"

#include <libudev.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

class DeviceWatch final : public TPortWatch {
public:
    DeviceWatch() {
        Udev = udev_new();
        if (!Udev) {
            return;
        }
        // Where the device manager runs, its announcements come after the node has its final name and
        // permissions; without one, the kernel's own events are all there is.
        const char* source = ::access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
        Monitor = udev_monitor_new_from_netlink(Udev, source);
        if (!Monitor || udev_monitor_filter_add_match_subsystem_devtype(Monitor, "tty", nullptr) < 0 ||
            udev_monitor_enable_receiving(Monitor) < 0) {
            return;
        }
        Descriptor = udev_monitor_get_fd(Monitor);
    }
    ~DeviceWatch() override {
        if (Monitor) {
            udev_monitor_unref(Monitor);
        }
        if (Udev) {
            udev_unref(Udev);
        }
    }
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    int Fd() const override { return Descriptor; }

    bool TakeNews() override {
        bool changed = false;
        if (!Monitor) {
            return false;
        }
        // The monitor's descriptor does not block: this ends when nothing more waits.
        while (udev_device* device = udev_monitor_receive_device(Monitor)) {
            const char* action = udev_device_get_action(device);
            if (action == nullptr || std::strcmp(action, "change") != 0) {
                changed = true; // add, remove, move (renamed), bind, unbind
            }
            udev_device_unref(device);
        }
        return changed;
    }

private:
    udev* Udev = nullptr;
    udev_monitor* Monitor = nullptr;
    int Descriptor = -1;
};

// The folder is watched for links coming and going. While it does not exist its parent is watched for
// the folder's creation instead, so that a simulator started later is seen too; the parent watch is
// dropped again once the folder is watched, so that a busy parent (/tmp) costs nothing.
class VirtualPortWatch final : public TPortWatch {
public:
    VirtualPortWatch() : Folder(VirtualPorts::Folder()) {
        Descriptor = FileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        const std::size_t slash = Folder.find_last_of('/');
        Parent = slash == 0 ? "/" : Folder.substr(0, slash);
        Name = Folder.substr(slash + 1);
        if (Descriptor) {
            Arm();
        }
    }
    ~VirtualPortWatch() override = default;
    VirtualPortWatch(const VirtualPortWatch&) = delete;
    VirtualPortWatch& operator=(const VirtualPortWatch&) = delete;

    int Fd() const override { return Descriptor.Get(); }

    bool TakeNews() override {
        bool changed = false;
        bool rearm = false;
        alignas(inotify_event) char buffer[4096];
        while (true) {
            const ssize_t n = ::read(Descriptor.Get(), buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->wd == FolderWatch) {
                    if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
                        rearm = true; // the folder went: watch for it to come back
                    }
                    // Hidden names are the publishers' own files (a link being put in place, a lock),
                    // never a port.
                    changed = changed || event->len == 0 || event->name[0] != '.';
                } else if (event->wd == ParentWatch && event->len > 0 && Name == event->name) {
                    rearm = true;
                    changed = true;
                }
            }
        }
        if (rearm) {
            if (FolderWatch >= 0) {
                ::inotify_rm_watch(Descriptor.Get(), FolderWatch); // fails harmlessly when already gone
                FolderWatch = -1;
            }
            Arm();
        }
        return changed;
    }

private:
    void Arm() {
        constexpr uint32_t kFolderEvents =
            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
        constexpr uint32_t kParentEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;
        FolderWatch = ::inotify_add_watch(Descriptor.Get(), Folder.c_str(), kFolderEvents | IN_ONLYDIR);
        if (FolderWatch >= 0) {
            if (ParentWatch >= 0) {
                ::inotify_rm_watch(Descriptor.Get(), ParentWatch);
                ParentWatch = -1;
            }
            return;
        }
        if (ParentWatch < 0) {
            ParentWatch = ::inotify_add_watch(Descriptor.Get(), Parent.c_str(), kParentEvents);
        }
        // The folder may have been created between the two calls.
        FolderWatch = ::inotify_add_watch(Descriptor.Get(), Folder.c_str(), kFolderEvents | IN_ONLYDIR);
    }

    std::string Folder;
    std::string Parent;
    std::string Name;
    FileDescriptor Descriptor;
    int FolderWatch = -1;
    int ParentWatch = -1;
};

} // namespace

std::unique_ptr<TPortWatch> CreateDeviceWatch() {
    return std::make_unique<DeviceWatch>();
}

std::unique_ptr<TPortWatch> CreateVirtualPortWatch() {
    return std::make_unique<VirtualPortWatch>();
}
