// Helpers of the end-to-end tests: the simulated instrument as a child process, boxes answered in a
// scripted order, the event loop's liveness, and the process's own threads, descriptors and CPU time.
#pragma once

#include "../app/AppTestSupport.h"
#include "support/ReportFields.h"
#include "support/Spawn.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// The simulator as a child process; its output goes to a log file.
class SimProcess : public ChildProcess {
public:
    SimProcess(const std::vector<std::string>& args, const std::string& log)
        : ChildProcess(Command(args), {OpenAs(1, log, O_WRONLY | O_CREAT | O_TRUNC), CopyAs(2, 1)}) {}

    // True while the simulator runs.
    bool Running() { return Started() && !Ended(); }

private:
    static std::vector<std::string> Command(const std::vector<std::string>& args) {
        std::vector<std::string> argv{PW_SIM_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
};

// Ticks every 50 ms on the main thread's event loop and keeps the longest gap between two ticks: a window
// that stops serving its messages shows up as a long gap.
class LivenessProbe : public QObject {
public:
    LivenessProbe() {
        Timer.setInterval(50);
        connect(&Timer, &QTimer::timeout, this, [this] {
            const qint64 now = Clock.elapsed();
            LongestGapMs = std::max(LongestGapMs, now - LastTickMs);
            LastTickMs = now;
            ++Ticks;
        });
        Clock.start();
        Timer.start();
    }
    void Stop() { Timer.stop(); }
    // The longest gap so far, counting the time since the last tick: a loop that never ticked again
    // shows up too.
    qint64 LongestGapUntilNow() const { return std::max(LongestGapMs, Clock.elapsed() - LastTickMs); }

    qint64 LongestGapMs = 0;
    int Ticks = 0;

private:
    QTimer Timer;
    QElapsedTimer Clock;
    qint64 LastTickMs = 0;
};

// Runs the event loop for `span`, the way a user's idle window spends its time.
inline void ServeEventsFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// CPU time (user + system, all threads) of this process so far.
inline std::chrono::microseconds ProcessCpuTime() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// Share of the wall time this process spent on the CPU while it served its events for `span`.
inline double CpuShareWhileServing(std::chrono::milliseconds span) {
    const auto cpuBefore = ProcessCpuTime();
    QElapsedTimer wall;
    wall.start();
    ServeEventsFor(span);
    const double wallUs = static_cast<double>(wall.nsecsElapsed()) / 1000.0;
    return static_cast<double>((ProcessCpuTime() - cpuBefore).count()) / wallUs;
}

inline std::size_t CountEntries(const char* folder) {
    std::error_code ignored;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(folder, ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored)) {
        ++count;
    }
    return count;
}

inline std::size_t ThreadCount() {
    return CountEntries("/proc/self/task");
}
inline std::size_t OpenDescriptorCount() {
    return CountEntries("/proc/self/fd");
}

// Resident memory in kB (VmRSS of /proc/self/status).
inline long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

} // namespace e2e
