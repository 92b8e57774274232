// Test harness for pagewright-sim: temporary folders, the simulator as a child process, the host side.
#include "tests/sim/SimHarness.h"

#include "support/Deadline.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

// Every pipe end is close-on-exec; the child gets the write ends through CopyAs as descriptors 1
// and 2.
SimProcess::SimProcess(const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot create pipes");
    }
    std::vector<std::string> argv{PW_SIM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // Closing the parent's write ends right after the spawn lets each pipe reach end of file when
    // the simulator ends.
    Child.emplace(argv, std::vector<ChildStream>{CopyAs(1, out[1]), CopyAs(2, err[1])});
    ::close(out[1]);
    ::close(err[1]);
    OutFd = out[0];
    ErrFd = err[0];
    if (!Child->Started()) {
        throw std::runtime_error("cannot start " PW_SIM_PATH);
    }
}

SimProcess::~SimProcess() {
    // The pipes go first, so that a simulator blocked writing to them is not waited for in vain.
    if (OutFd >= 0) {
        ::close(OutFd);
    }
    if (ErrFd >= 0) {
        ::close(ErrFd);
    }
    Child.reset();
}

// A poll timeout or error returns true with nothing read. A read of 0, or a failure other than
// EINTR, closes that pipe and sets it to -1, which poll then ignores.
bool SimProcess::ReadSome(std::chrono::milliseconds limit) {
    pollfd fds[2] = {{OutFd, POLLIN, 0}, {ErrFd, POLLIN, 0}};
    if (OutFd < 0 && ErrFd < 0) {
        return false;
    }
    if (::poll(fds, 2, static_cast<int>(limit.count())) <= 0) {
        return true;
    }
    int* fdOf[2] = {&OutFd, &ErrFd};
    std::string* textOf[2] = {&FOut, &FErr};
    for (int i = 0; i < 2; ++i) {
        // POLLHUP also shows here, so a hung-up pipe is still read, and its read of 0 closes it.
        if (fds[i].revents == 0) {
            continue;
        }
        char chunk[4096];
        const ssize_t n = ::read(*fdOf[i], chunk, sizeof chunk);
        if (n > 0) {
            textOf[i]->append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(*fdOf[i]);
            *fdOf[i] = -1;
        }
    }
    return OutFd >= 0 || ErrFd >= 0;
}

// Taken passes every whole line looked at, matched or not, so each line is tested only once across
// calls. An unfinished last line waits for more output. Only stdout is searched.
bool SimProcess::WaitForLine(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
        std::size_t end;
        while ((end = FOut.find('\n', Taken)) != std::string::npos) {
            const std::string line = FOut.substr(Taken, end - Taken);
            Taken = end + 1;
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        // A deadline that has already passed ends the wait before another poll.
        if (Clock::now() >= deadline || !ReadSome(std::chrono::milliseconds(RemainingMs(deadline)))) {
            return false;
        }
    }
}

// Output read while draining stays in Out() and Err().
int SimProcess::WaitForExit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // The pipes reach their end when the simulator ends.
    while (Clock::now() < deadline && ReadSome(std::chrono::milliseconds(RemainingMs(deadline)))) {
    }
    if (OutFd >= 0 || ErrFd >= 0) {
        return -1; // the destructor ends it
    }
    // Both pipes at their end: the simulator is ending.
    return Child->Wait(ChildProcess::kEndGrace);
}

void SimProcess::Signal(int signal) const {
    Child->Signal(signal);
}

// An open failure leaves Fd at -1 for IsOpen to report; nothing is thrown.
Host::Host(const std::string& port) {
    Fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) {
        return;
    }
    // cfmakeraw gives 8 data bits and no parity, and CSTOPB adds a second stop bit, so each byte
    // takes 11 bit times at 115200 baud.
    termios settings{};
    ::tcgetattr(Fd, &settings);
    ::cfmakeraw(&settings);
    ::cfsetispeed(&settings, B115200);
    ::cfsetospeed(&settings, B115200);
    settings.c_cflag |= CSTOPB | CLOCAL | CREAD;
    ::tcsetattr(Fd, TCSANOW, &settings);
}

// Close will shut fd later; only O_NONBLOCK is added to its flags.
Host::Host(int fd) : Fd(fd) {
    ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK);
}

void Host::Close() {
    if (Fd >= 0) {
        ::close(Fd);
        Fd = -1;
    }
}

// A poll timeout returns false without marking the line gone; EAGAIN and EINTR return true so the
// caller tries again.
bool Host::ReadMore(Clock::time_point deadline) {
    pollfd p{Fd, POLLIN, 0};
    if (::poll(&p, 1, RemainingMs(deadline)) <= 0) {
        return false;
    }
    std::uint8_t chunk[4096];
    const ssize_t n = ::read(Fd, chunk, sizeof chunk);
    if (n > 0) {
        Received.insert(Received.end(), chunk, chunk + n);
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return true;
    }
    FGone = true; // end of file or EIO: the simulator's side is closed
    return false;
}

// Queued frames are handed out first, without reading. Otherwise each read is followed by
// ScanFrames over Received, and frames beyond the first wait for later calls.
std::optional<DeviceFrame> Host::NextFrame(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Frames.empty()) {
        if (Fd < 0 || FGone || Clock::now() >= deadline) {
            return std::nullopt;
        }
        if (ReadMore(deadline)) {
            ScanFrames(Received, [this](const DeviceFrame& frame) { Frames.push_back(frame); });
        }
    }
    DeviceFrame frame = Frames.front();
    Frames.pop_front();
    return frame;
}

// A full line waits up to 1 s for POLLOUT and then retries, and EINTR retries. Any other error
// returns with the rest unsent.
void Host::Send(const ByteBuffer& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(Fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{Fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}
