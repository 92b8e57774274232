// What the holder search costs: one walk over the descriptors of every visible process, as each open
// attempt on a terminal makes it, and a whole refused open of a port another process holds.
#include "platform/PortUsers.h"
#include "platform/Win32Api.h"
#include "support/PtyPair.h"
#include "support/Spawn.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// A pty whose slave a child process holds open, as another program holding the port would.
struct HeldPty {
    HeldPty() {
        if (!Pty.Ok()) {
            return;
        }
        Slave = Pty.SlavePath();
        const std::string script = "exec sleep 600 < " + Slave;
        Child.emplace(std::vector<std::string>{"sh", "-c", script});
        // Waits until the child has the slave open.
        for (int i = 0; i < 1000 && FindPortUsers(Slave).empty(); ++i) {
            ::usleep(1000);
        }
    }
    PtyPair Pty;
    std::optional<ChildProcess> Child;
    std::string Slave;
};

void FindHoldersOfAHeldPort(benchmark::State& state) {
    static HeldPty pty;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FindPortUsers(pty.Slave));
    }
}
BENCHMARK(FindHoldersOfAHeldPort)->Unit(benchmark::kMicrosecond);

void RefusedOpenOfAHeldPort(benchmark::State& state) {
    static HeldPty pty;
    for (auto _ : state) {
        const HANDLE port = CreateFileA(pty.Slave.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, 0);
        if (port != INVALID_HANDLE_VALUE) {
            state.SkipWithError("the held port opened");
            CloseHandle(port);
            break;
        }
    }
}
BENCHMARK(RefusedOpenOfAHeldPort)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
