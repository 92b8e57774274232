// TPortSession: one front end's serial port: the connector that keeps it open under its name, the I/O
// thread of the current opening, the wiring of their hooks, the reason of a port that cannot be opened,
// and the end in two steps. The main window and every station slot own one, and a small listener hears
// what happens on it.
#pragma once

#include "link/COMConnector.h"
#include "link/IOUnit.h"

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

// What a port session tells its owner, on the main thread.
class PortListener {
public:
    virtual ~PortListener() = default;
    // The port opened and the I/O thread of this opening runs.
    virtual void PortOpened() = 0;
    // The port cannot be opened: `hint` says why and what to do (PortHint::Text). Told when the reason
    // changes, and looked at again now and then while it stays (it walks the processes).
    virtual void PortOpenFailed(const std::string& hint) = 0;
    // The port went away under its name (not when its owner cleared the name); its I/O thread is stopped.
    virtual void PortLost() = 0;
    // Bytes came: `Buffer` is the I/O thread's receive buffer, which the listener may shorten.
    virtual void BytesReceived(TThread* Sender, ByteBuffer& Buffer) = 0;
};

class TPortSession {
public:
    // How a closing port's I/O thread ends, its owner's choice: waited for (up to the time given), or
    // let end on its own while the owner goes on. Either way the thread stops before the port's handle
    // is closed, and a thread let end closes the handle itself once it has ended.
    enum class CloseMode { Wait, LetEnd };
    // How often the reason of a port that cannot be opened is looked at again while it stays the same.
    static constexpr std::chrono::seconds kHintRefresh{2};

    TPortSession(PortListener& listener, CloseMode mode, std::chrono::milliseconds closeWait = {});
    // Ends as EndTeardown does.
    ~TPortSession();
    TPortSession(const TPortSession&) = delete;
    TPortSession& operator=(const TPortSession&) = delete;

    // The connector starts; it opens the port once a name is set.
    void Start();
    // The port to keep open; empty: none (an open port is closed, and nothing is told of it).
    void SetPortName(const std::string& name);
    std::string PortName() const;
    bool PortOpen() const { return FPortOpen; }
    // A frame for the instrument, behind those sent before; nothing while no I/O thread runs.
    void Send(const ByteBuffer& bytes);
    // The I/O thread stops (a run has ended); the port stays open. The object stays until the next
    // opening replaces it, or ReleaseStoppedThread lets it go.
    void StopThread();
    // Lets the I/O thread of a closed port go once it has ended.
    void ReleaseStoppedThread();

    // The end in two steps, so that many sessions end together: the threads are told first (no hook of
    // this session runs from here on, no delivery is handed over) and waited for after, up to `stopWait`
    // for the I/O thread's stop. EndTeardown gives what ended a thread by an exception, for the owner to
    // show.
    void BeginTeardown();
    std::vector<std::exception_ptr> EndTeardown(std::chrono::milliseconds stopWait);

    // The objects of the session, for the owner's tests; null before Start and after the teardown (the
    // I/O thread: while no port has opened).
    std::unique_ptr<TComConnector> Connector;
    std::unique_ptr<TIOUnit> IOThread;

private:
    void Opened();
    void OpenFailed();
    bool Release(HANDLE handle);
    void Closed();
    void WireForOpening();

    PortListener& Listener;
    const CloseMode Mode;
    const std::chrono::milliseconds CloseWait;
    bool FPortOpen = false;
    DWORD LastOpenError = ERROR_SUCCESS;
    std::chrono::steady_clock::time_point HintTakenAt{};
    std::string LastHint;
};
