// The real system calls behind the serial layer's replaceable table.
#include "platform/SystemCalls.h"

#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
ssize_t RealRead(int fd, void* buffer, size_t count) {
    return ::read(fd, buffer, count);
}
ssize_t RealWrite(int fd, const void* buffer, size_t count) {
    return ::write(fd, buffer, count);
}
// ppoll with a null signal mask leaves the thread's mask as it is, so this acts as poll with a
// time-out to the nanosecond.
int RealPoll(pollfd* fds, nfds_t count, const timespec* timeout) {
    return ::ppoll(fds, count, timeout, nullptr);
}
int RealIoctl(int fd, unsigned long request, void* argument) {
    return ::ioctl(fd, request, argument);
}
int RealOpen(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
int RealFlock(int fd, int operation) {
    return ::flock(fd, operation);
}

// Current starts at this table, and SetSystemCalls falls back to it when given null.
const SystemCalls kReal{RealRead, RealWrite, RealPoll, RealIoctl, RealOpen, RealFlock};
std::atomic<const SystemCalls*> Current{&kReal};
} // namespace

const SystemCalls& RealSystemCalls() {
    return kReal;
}
const SystemCalls& Sys() {
    // The acquire load pairs with the release store in SetSystemCalls, so a thread that sees a
    // newly installed table also sees its function pointers filled in.
    return *Current.load(std::memory_order_acquire);
}
void SetSystemCalls(const SystemCalls* calls) {
    Current.store(calls ? calls : &kReal, std::memory_order_release);
}
