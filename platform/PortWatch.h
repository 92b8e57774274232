// News that the set of serial ports may have changed: the system's device events for terminals
// (adapters plugged in or pulled out) and changes in the virtual-port folder. Each source gives a
// descriptor that becomes readable when news waits, for the owner's event loop to watch; nothing polls.
#pragma once

#include <memory>

class TPortWatch {
public:
    virtual ~TPortWatch() = default;
    // Readable while news waits; -1 when the source could not be set up (the list then stays as read).
    virtual int Fd() const = 0;
    // Where the system gives no descriptor for it (Windows): a handle that is signalled while news
    // waits, for the owner's event loop to watch instead; null where Fd() is the way.
    virtual void* Event() const { return nullptr; }
    // Takes what waits, without blocking; true when the set of ports may have changed.
    virtual bool TakeNews() = 0;
};

// Terminal devices added, removed or renamed, as the system's device manager announces them (after its
// rules have given the node its name and permissions), or as the kernel does where no device manager
// runs.
std::unique_ptr<TPortWatch> CreateDeviceWatch();
// Links appearing in or leaving the virtual-port folder, including the folder's own creation and removal.
std::unique_ptr<TPortWatch> CreateVirtualPortWatch();
