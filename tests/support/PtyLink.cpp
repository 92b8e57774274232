// pty-link: two pseudo-terminals joined back to back, so that a program on each slave talks to the other
// as over a null-modem cable without modem lines. The Windows build's tests map the two slaves as COM
// ports of their Wine prefix: one is the port under test, the other plays the instrument.
// Prints the two slaves' paths, one a line, then relays the bytes both ways until it is ended (SIGTERM,
// SIGINT). It holds both slaves open itself, so that a program that closes its port neither hangs up
// the line nor ends the link, and it makes them raw, so that nothing is echoed or altered before a
// program has applied its own line settings.
#include "support/PtyPair.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Bytes held for a side that does not read; beyond this the other side's bytes wait in its terminal.
constexpr std::size_t kHeld = 1 << 16;

struct Side {
    PtyPair Pair;
    int Slave = -1;
    std::deque<unsigned char> Pending; // bytes from the other side, not yet taken by this master
};

bool Prepare(Side& side) {
    if (!side.Pair.Ok()) {
        std::fprintf(stderr, "pty-link: %s\n", side.Pair.Error().c_str());
        return false;
    }
    side.Slave = ::open(side.Pair.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (side.Slave < 0 || ::tcgetattr(side.Slave, &raw) != 0) {
        std::fprintf(stderr, "pty-link: %s: %s\n", side.Pair.SlavePath().c_str(), std::strerror(errno));
        return false;
    }
    ::cfmakeraw(&raw);
    ::tcsetattr(side.Slave, TCSANOW, &raw);
    ::fcntl(side.Pair.Master(), F_SETFL, ::fcntl(side.Pair.Master(), F_GETFL) | O_NONBLOCK);
    return true;
}

// Moves what `from` has to read into `to`'s queue, and as much of `to`'s queue as its master takes.
bool Relay(Side& from, short fromEvents, Side& to, short toEvents) {
    if ((fromEvents & POLLIN) != 0) {
        unsigned char chunk[4096];
        const ssize_t n = ::read(from.Pair.Master(), chunk, sizeof chunk);
        if (n > 0) {
            to.Pending.insert(to.Pending.end(), chunk, chunk + n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
            return false;
        }
    }
    if ((toEvents & POLLOUT) != 0 && !to.Pending.empty()) {
        unsigned char chunk[4096];
        const std::size_t count = std::min(sizeof chunk, to.Pending.size());
        std::copy_n(to.Pending.begin(), count, chunk);
        const ssize_t n = ::write(to.Pair.Master(), chunk, count);
        if (n > 0) {
            to.Pending.erase(to.Pending.begin(), to.Pending.begin() + n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
    }
    return true;
}

} // namespace

int main() {
    Side sides[2];
    if (!Prepare(sides[0]) || !Prepare(sides[1])) {
        return 1;
    }
    std::printf("%s\n%s\n", sides[0].Pair.SlavePath().c_str(), sides[1].Pair.SlavePath().c_str());
    std::fflush(stdout);
    while (true) {
        pollfd set[2];
        for (int i = 0; i < 2; ++i) {
            const Side& other = sides[1 - i];
            set[i] = {sides[i].Pair.Master(), 0, 0};
            if (other.Pending.size() < kHeld) {
                set[i].events |= POLLIN;
            }
            if (!sides[i].Pending.empty()) {
                set[i].events |= POLLOUT;
            }
        }
        if (::poll(set, 2, -1) < 0 && errno != EINTR) {
            std::perror("pty-link: poll");
            return 1;
        }
        if (!Relay(sides[0], set[0].revents, sides[1], set[1].revents) ||
            !Relay(sides[1], set[1].revents, sides[0], set[0].revents)) {
            std::perror("pty-link: relay");
            return 1;
        }
    }
}
