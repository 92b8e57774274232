// A file descriptor held by one owner and closed when the owner lets it go.
#pragma once

#include <unistd.h>
#include <utility>

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : Fd(fd) {}
    ~FileDescriptor() { Reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : Fd(std::exchange(other.Fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            Reset();
            Fd = std::exchange(other.Fd, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return Fd; }
    explicit operator bool() const { return Fd >= 0; }

    // Closes the descriptor now. Not retried on EINTR: the descriptor is gone either way.
    void Reset() {
        if (Fd >= 0) {
            ::close(Fd);
            Fd = -1;
        }
    }

    // Closes the descriptor now and gives close()'s result: for a file just written, the last word on
    // whether the writing went well.
    int Close() { return ::close(std::exchange(Fd, -1)); }

    // Gives the descriptor up without closing it, for an owner that takes it over (a directory stream
    // made from it).
    int Release() { return std::exchange(Fd, -1); }

private:
    int Fd = -1;
};
