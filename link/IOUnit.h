// TIOUnit: the thread that moves the bytes of an open port both ways with overlapped reads and writes.
#pragma once

#include "common/ByteBuffer.h"
#include "platform/TThread.h"
#include "platform/Win32Api.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>

// Called on the main thread with the thread object and its ReceiveBuffer, which the handler may shorten.
using TReceiveEvent = std::function<void(TThread* Sender, ByteBuffer& Buffer)>;

class TIOUnit : public TThread {
public:
    // Longest wait of the body; also bounds how long a bare Terminate goes unnoticed.
    static constexpr std::chrono::milliseconds kIoWait{1000};
    // Pause before a read or write that failed is tried again (the port's read interval).
    static constexpr std::chrono::milliseconds kRetryPause{20};
    static constexpr DWORD kReadChunkSize = 80;
    // Return value of a thread that ended on Stop.
    static constexpr int kStoppedReturnValue = -10;
    // Return value of a thread that ended because the device under the port went away.
    static constexpr int kDeviceRemovedReturnValue = -11;

    TIOUnit(bool CreateSuspended, HANDLE PortHandle);
    ~TIOUnit() override;

    // Main thread, from within OnReceive only.
    void Send(const ByteBuffer& bytes);
    void Stop();
    HANDLE StoppedEvent() const { return Events[StoppedEventIndex]; }
    bool StopRequested() const { return FStopRequested; }
    HANDLE PortHandle() const { return FPortHandle; }
    // The port's handle, borrowed from the connector until now, is this thread's to close once it has
    // ended: after its last call on the port, so that no call of it can reach a handle number the system
    // has given to another file meanwhile. Closed at once when the thread has ended already. False when
    // the thread has no handle to take (handed over before). Main thread.
    bool HandOverHandle();

    TReceiveEvent OnReceive;

protected:
    void Execute() override;

private:
    void DeliverReceived();
    void TakeReadResult();
    void ReceivePass();
    void TakeWriteResult();
    void TransmitPass();
    void PauseAfterFailure();
    void TransferFailed(DWORD error);
    void CancelPendingIo();
    void CloseHandleAtEnd();

    enum {
        StopEventIndex,
        ReadDoneEvent,
        ReadRequestEvent,
        WriteDoneEvent,
        WriteRequestEvent,
        StoppedEventIndex,
        EventCount
    };
    HANDLE FPortHandle;
    HANDLE Events[EventCount];
    ByteBuffer ReceiveBuffer;
    ByteBuffer TransmitQueue;
    // Written by Stop on the main thread, read by the body on its own thread.
    std::atomic<bool> FStopRequested{false};
    // Whose the port's handle is: the main thread's HandOverHandle and the end of the body meet here, and
    // whichever comes second closes it.
    enum HandleState { HandleBorrowed, HandleHandedOver, BodyEnded, HandleClosed };
    std::atomic<int> FHandleState{HandleBorrowed};

    // The body's working state. Members rather than locals so that they outlive every operation in
    // flight; the body cancels those before it returns.
    std::array<BYTE, kReadChunkSize> ReadChunk{};
    // Exactly the bytes of the write in flight: Send may grow TransmitQueue meanwhile, which can move
    // its storage.
    ByteBuffer WriteCopy;
    OVERLAPPED ReadRecord{};
    OVERLAPPED WriteRecord{};
    DWORD ReadCount = 0;
    DWORD WriteCount = 0;
    bool ReadInFlight = false;
    bool WriteInFlight = false;
    bool FDeviceRemoved = false;
};

// Begins the end of `unit` for an owner that is going away: bytes still waiting for delivery are no longer
// handed over, so nothing reaches an owner being destroyed or answers through a thread being deleted, and
// the thread is told to stop. Many owners' threads can be told first and waited for after.
void BeginShutdown(TIOUnit& unit);
// Ends what BeginShutdown began: waits up to `stopWait` for the thread to stop, then sets its terminate
// flag and waits for its end, serving its calls into this thread meanwhile. The owner may destroy it then.
void EndShutdown(TIOUnit& unit, std::chrono::milliseconds stopWait);
