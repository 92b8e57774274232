// Timing of the serial link on a pseudo-terminal, wired as the main window wires it: the connector opens
// the port, an I/O thread answers every 12-byte request at once from OnReceive. Reports the answer
// latency (last request byte written to first answer byte read), and the CPU time each thread takes
// during the exchange and on an open, silent port.
#include "link/COMConnector.h"
#include "link/IOUnit.h"
#include "platform/TThread.h"
#include "support/PtyPair.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <poll.h>
#include <set>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kFrameSize = 12;
constexpr auto kOpenLimit = 10s;
constexpr auto kAnswerLimit = 5s;

// Lists the thread ids of this process from /proc/self/task, skipping the "." and ".." entries; a
// directory that cannot be opened gives an empty set.
std::set<long> Tasks() {
    std::set<long> tids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                tids.insert(std::strtol(entry->d_name, nullptr, 10));
        }
        closedir(dir);
    }
    return tids;
}

// Time the thread has spent on a CPU, in seconds.
double ThreadCpuSeconds(long tid) {
    // The first field of schedstat is the thread's time on a CPU in nanoseconds; if the file
    // cannot be read, ns stays 0.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    unsigned long long ns = 0;
    in >> ns;
    return static_cast<double>(ns) / 1e9;
}

struct NamedThread {
    std::string Name;
    long Tid;
};

std::map<long, double> CpuOf(const std::vector<NamedThread>& threads) {
    std::map<long, double> cpu;
    for (const auto& thread : threads)
        cpu[thread.Tid] = ThreadCpuSeconds(thread.Tid);
    return cpu;
}

// Each thread's use is the difference of two snapshots taken from the same thread list, so at()
// finds every tid in both maps.
void ReportCpu(const char* phase, const std::vector<NamedThread>& threads,
               const std::map<long, double>& before, const std::map<long, double>& after, double wall) {
    std::printf("%s: CPU over %.2f s of wall time\n", phase, wall);
    double workers = 0;
    for (const auto& thread : threads) {
        const double used = after.at(thread.Tid) - before.at(thread.Tid);
        std::printf("  %-22s %8.3f ms  %6.3f %% of one core\n", thread.Name.c_str(), used * 1e3,
                    100.0 * used / wall);
        // Only the threads named "connector" and "I/O" go into the sum; the main thread and the
        // platform's port service thread are reported but left out of it.
        if (thread.Name == "connector" || thread.Name == "I/O")
            workers += used;
    }
    std::printf("  %-22s %8.3f ms  %6.3f %% of one core\n", "connector + I/O", workers * 1e3,
                100.0 * workers / wall);
}

// Retries after EINTR and continues after a short write; a zero or failed write returns false.
bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// The deadline is shared by every read of the frame, and the time left is recomputed each pass. A
// poll that times out or is interrupted just loops back, and the next pass ends on the expired
// deadline.
bool ReadAll(int fd, std::uint8_t* bytes, std::size_t count, Clock::time_point deadline) {
    while (count > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left)) <= 0)
            continue;
        const ssize_t n = read(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

double Percentile(std::vector<double> sorted, double p) {
    std::sort(sorted.begin(), sorted.end());
    // Nearest-rank index rounded half up. With 200 samples: p 0.5 gives 99.5 + 0.5 = index 100, p
    // 0.99 gives 197.01 + 0.5 = index 197, and p 1.0 gives index 199, the maximum.
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

// Keeps the main thread serving ThreadSync with a 5 ms wait per pass until `done` holds, so
// callbacks handed to the main thread can run while the bench waits.
void Pump(const std::function<bool()>& done) {
    while (!done())
        ThreadSync::CheckSynchronize(5ms);
}

} // namespace

int main(int argc, char** argv) {
    const int exchanges = argc > 1 ? std::atoi(argv[1]) : 200;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
    ThreadSync::SetMainThread();

    // The bench plays the instrument on the master.
    PtyPair pty;
    if (!pty.Ok()) {
        std::fprintf(stderr, "pw-link-bench: no pseudo-terminal available (%s)\n", pty.Error().c_str());
        return 1;
    }
    const int master = pty.Master();
    const char* const slave = pty.SlavePath().c_str();

    std::vector<NamedThread> threads{{"main", static_cast<long>(gettid())}};
    // Taken before any link thread starts, so addNew names only threads created later, each by the
    // step that created it.
    std::set<long> known = Tasks();
    auto addNew = [&](const std::string& name) {
        for (long tid : Tasks()) {
            if (known.insert(tid).second)
                threads.push_back({name, tid});
        }
    };

    std::unique_ptr<TIOUnit> unit;
    auto connector = std::make_unique<TComConnector>(true);
    // Threads that appear before the I/O unit exists are put down to the platform's port service.
    connector->OnOpen = [&](TThread*) {
        addNew("port service (platform)");
        unit = std::make_unique<TIOUnit>(true, connector->PortHandle());
        // Echoes each whole 12-byte frame in order and erases only what it sent. A partial frame
        // stays in the buffer for the next call: 30 bytes give two answers and leave 6.
        unit->OnReceive = [&](TThread*, ByteBuffer& buffer) {
            std::size_t taken = 0;
            while (buffer.size() - taken >= kFrameSize) {
                unit->Send(ByteBuffer(buffer.begin() + static_cast<std::ptrdiff_t>(taken),
                                      buffer.begin() + static_cast<std::ptrdiff_t>(taken + kFrameSize)));
                taken += kFrameSize;
            }
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(taken));
        };
        unit->Resume();
        // Called after Resume so that the unit's new thread is already listed under this name.
        addNew("I/O");
    };
    connector->Resume();
    addNew("connector");
    connector->SetPortName(slave);
    const auto openDeadline = Clock::now() + kOpenLimit;
    // Returns once OnOpen has created the unit or 10 s have passed; a null unit afterwards means
    // the port never opened.
    Pump([&] { return unit != nullptr || Clock::now() > openDeadline; });
    if (!unit) {
        std::fprintf(stderr, "pw-link-bench: the port %s did not open\n", slave);
        return 1;
    }
    // Let the first receive pass and the connector's line check pass.
    const auto settle = Clock::now() + 200ms;
    Pump([&] { return Clock::now() > settle; });

    // (a) and (c): request/answer exchanges.
    std::vector<double> latencies;
    std::atomic<bool> driverDone{false};
    bool driverFailed = false;
    // The driver thread is created after this snapshot and is not in `threads`, so its CPU is not
    // reported.
    auto cpuBefore = CpuOf(threads);
    auto wallBefore = Clock::now();
    std::thread driver([&] {
        std::uint8_t request[kFrameSize];
        std::uint8_t answer[kFrameSize];
        for (int i = 0; i < exchanges && !driverFailed; ++i) {
            for (std::size_t k = 0; k < kFrameSize; ++k)
                request[k] = static_cast<std::uint8_t>(i + static_cast<int>(k));
            if (!WriteAll(master, request, kFrameSize)) {
                driverFailed = true;
                break;
            }
            const auto written = Clock::now();
            pollfd pfd{master, POLLIN, 0};
            // Latency ends when the first answer byte becomes readable. The rest of the frame then
            // gets a fresh 5 s deadline from that moment.
            if (poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(kAnswerLimit).count())) <= 0) {
                driverFailed = true;
                break;
            }
            const auto answered = Clock::now();
            if (!ReadAll(master, answer, kFrameSize, answered + kAnswerLimit) ||
                !std::equal(answer, answer + kFrameSize, request)) {
                driverFailed = true;
                break;
            }
            latencies.push_back(std::chrono::duration<double, std::milli>(answered - written).count());
        }
        driverDone = true;
    });
    // The main thread keeps serving ThreadSync while the driver runs, instead of blocking in join
    // right away.
    Pump([&] { return driverDone.load(); });
    driver.join();
    auto cpuAfter = CpuOf(threads);
    double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    if (driverFailed || latencies.empty()) {
        std::fprintf(stderr, "pw-link-bench: exchange %zu failed\n", latencies.size());
        return 1;
    }

    std::printf("Answer latency over %zu exchanges (last request byte written -> first answer byte):\n",
                latencies.size());
    std::printf("  min %.2f ms  median %.2f ms  p99 %.2f ms  max %.2f ms\n", Percentile(latencies, 0),
                Percentile(latencies, 0.5), Percentile(latencies, 0.99), Percentile(latencies, 1.0));
    ReportCpu("Steady exchange", threads, cpuBefore, cpuAfter, wall);

    // (b): an open port on a silent line.
    cpuBefore = CpuOf(threads);
    wallBefore = Clock::now();
    const auto idleEnd = wallBefore + std::chrono::seconds(idleSeconds);
    Pump([&] { return Clock::now() > idleEnd; });
    cpuAfter = CpuOf(threads);
    wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    ReportCpu("Open, silent port", threads, cpuBefore, cpuAfter, wall);
    std::printf("CPU since start (thread ids):\n");
    for (const auto& thread : threads)
        std::printf("  %-22s %8.3f ms  (tid %ld)\n", thread.Name.c_str(), cpuAfter.at(thread.Tid) * 1e3,
                    thread.Tid);

    // The unit uses the connector's port handle, so it is stopped and joined first. OnClose is
    // cleared before the port name is emptied and the connector shut down.
    unit->Stop();
    unit->WaitFor();
    unit.reset();
    connector->OnClose = nullptr;
    connector->SetPortName("");
    connector->Shutdown();
    connector->WaitFor();
    connector.reset();
    return 0;
}
