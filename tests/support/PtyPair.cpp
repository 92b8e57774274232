// A pseudo-terminal pair for the tests.
#include "support/PtyPair.h"

#include "support/Deadline.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

PtyPair::PtyPair() {
    // O_NOCTTY keeps the master from becoming the test process's controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        FError = std::string("no pseudo-terminal to be had: posix_openpt: ") + std::strerror(errno);
        return;
    }
    char name[128];
    // grantpt and unlockpt must both succeed before the slave can be opened. ptsname_r writes the
    // slave's path into `name`.
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        FError = std::string("no pseudo-terminal to be had: cannot unlock one: ") + std::strerror(errno);
        ::close(master);
        return;
    }
    // FMaster is set only after every step succeeded, so Ok() is false on any failure.
    FMaster = master;
    FSlavePath = name;
}

PtyPair::~PtyPair() {
    CloseMaster();
}

// With FMaster at -1, the destructor's CloseMaster closes nothing; the descriptor is now the
// caller's.
int PtyPair::ReleaseMaster() {
    const int master = FMaster;
    FMaster = -1;
    return master;
}

void PtyPair::CloseMaster() {
    if (FMaster >= 0) {
        ::close(FMaster);
    }
    FMaster = -1;
}

// The loop handles partial writes and retries after EINTR. A zero or failed write returns false,
// and the bytes already written stay written.
bool PtyPair::Write(const ByteBuffer& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(FMaster, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

ByteBuffer PtyPair::Read(std::size_t count, std::chrono::milliseconds limit) const {
    ByteBuffer got;
    const auto deadline = Clock::now() + limit;
    while (got.size() < count) {
        pollfd pfd{FMaster, POLLIN, 0};
        // The time left is taken from one deadline, so retries after EINTR do not extend the
        // limit.
        const int ready = ::poll(&pfd, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A timeout, a poll error, or a hang-up with no data ends the read, and the caller gets
        // whatever came.
        if (ready <= 0 || (pfd.revents & POLLIN) == 0) {
            break;
        }
        std::uint8_t chunk[4096];
        // Never more than the bytes still wanted: with count 10 and 6 received, at most 4 are
        // read.
        const std::size_t want = std::min(sizeof chunk, count - got.size());
        const ssize_t n = ::read(FMaster, chunk, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got.insert(got.end(), chunk, chunk + n);
    }
    return got;
}

bool PtyPair::WaitReadable(std::chrono::milliseconds limit) const {
    pollfd pfd{FMaster, POLLIN, 0};
    return ::poll(&pfd, 1, static_cast<int>(limit.count())) > 0 && (pfd.revents & POLLIN) != 0;
}

bool PtyPair::WaitHangUp(std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    do {
        // No events are asked for, but poll reports POLLHUP anyway. Any other return loops until
        // the deadline passes.
        pollfd pfd{FMaster, 0, 0};
        const int ready = ::poll(&pfd, 1, RemainingMs(deadline));
        if (ready > 0 && (pfd.revents & POLLHUP) != 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    } while (Clock::now() < deadline);
    return false;
}
