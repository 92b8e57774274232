// Many complete runs in one window against one simulated instrument: threads, descriptors and memory
// must not grow. And the figures of one full-size run at the instrument's line rate.
#include "E2eFixture.h"

#include <cstdio>
#include <cstdlib>

namespace e2e {
namespace {

constexpr int kDefaultSoakRuns = 20;
constexpr int kWarmUpRuns = 2;
constexpr long kRssGrowthLimitKb = 5 * 1024;

int SoakRuns() {
    const char* runs = std::getenv("PW_SOAK_RUNS");
    const int value = runs ? std::atoi(runs) : 0;
    return value > 0 ? value : kDefaultSoakRuns;
}

class Soak : public E2eFixture {
protected:
    // One complete run; the simulator's report must say every page was right.
    void CompleteRun() {
        ASSERT_NO_FATAL_FAILURE(RunToEnd({}, 2));
        ExpectBoxes({Question(kConfirmStart), Notice(kComplete)});
        ASSERT_TRUE(WaitForReport());
        const std::string report = ReadText(ReportFile());
        ASSERT_EQ(JsonText(report, "outcome"), "complete") << report;
        ASSERT_EQ(JsonNumber(report, "pages_correct"), Layout.PageCount) << report;
        ASSERT_EQ(JsonNumber(report, "pages_wrong"), 0) << report;
    }

    // The stopped I/O thread of the last run has ended and the port is closed.
    bool Settled() const {
        return Form->Link.IOThread && WaitForSingleObject(Form->Link.IOThread->StoppedEvent(), 0) == WAIT_OBJECT_0 &&
               PortClosed();
    }
};

TEST_F(Soak, ManyRuns) {
    const int runs = SoakRuns();
    Layout.PageCount = 8;
    ASSERT_NO_FATAL_FAILURE(StartSim({}, false));
    OpenWindow();
    for (int run = 0; run < kWarmUpRuns; ++run) {
        ASSERT_NO_FATAL_FAILURE(CompleteRun());
    }
    ASSERT_TRUE(WaitUntil([&] { return Settled(); }, kLimit));
    const std::size_t threadsBefore = ThreadCount();
    const std::size_t fdsBefore = OpenDescriptorCount();
    const long rssBefore = ResidentKb();

    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(run);
        ASSERT_NO_FATAL_FAILURE(CompleteRun());
    }
    ASSERT_TRUE(WaitUntil([&] { return Settled(); }, kLimit));
    // Threads and descriptors come back to their count; a thread that has just ended may still be listed.
    ASSERT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsBefore; }, kLimit))
        << ThreadCount() << " threads, " << threadsBefore << " before";
    const std::size_t threadsAfter = ThreadCount();
    const std::size_t fdsAfter = OpenDescriptorCount();
    const long rssAfter = ResidentKb();
    std::printf(
        "soak: %d runs; threads %zu -> %zu; descriptors %zu -> %zu; VmRSS %ld kB -> %ld kB (%+ld kB)\n", runs,
        threadsBefore, threadsAfter, fdsBefore, fdsAfter, rssBefore, rssAfter, rssAfter - rssBefore);
    RecordProperty("runs", runs);
    RecordProperty("rss_growth_kb", static_cast<int>(rssAfter - rssBefore));
    // No thread is left behind; the count before may still have listed the last warm-up run's ending thread.
    EXPECT_LE(threadsAfter, threadsBefore);
    EXPECT_EQ(fdsAfter, fdsBefore);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed blocks in its quarantine, so resident memory grows without a leak;
    // its leak check at exit stands in for this figure.
#else
    EXPECT_LT(rssAfter - rssBefore, kRssGrowthLimitKb);
#endif
}

// A full-size run at the instrument's own rate: 256 pages of 256 data bytes (record size 264), 115200 baud.
// Prints the run time against the time the line alone needs, the host's turnaround and the program's CPU
// time. Run with --gtest_also_run_disabled_tests --gtest_filter='Perf.*'.
class Perf : public E2eFixture {
protected:
    void FullSizeRun(const char* label);
};

TEST_F(Perf, DISABLED_FullSizeRunAtLineRate) {
    FullSizeRun("trace off");
}

// The same run with the frame trace switched on: its run time against the line-limited time is to stay
// within the noise of the run without it. The trace goes with the test's folder; PW_PERF_TRACE_DIR names
// a folder to keep it in.
TEST_F(Perf, DISABLED_FullSizeRunAtLineRateWithFrameTrace) {
    ExtraSettings = "[Trace]\nFrames=1\n";
    FullSizeRun("trace on");
    const std::vector<std::string> traces = TraceFiles();
    ASSERT_EQ(traces.size(), 1u);
    const auto bytes = static_cast<std::uintmax_t>(std::filesystem::file_size(traces[0]));
    const char* keep = std::getenv("PW_PERF_TRACE_DIR");
    if (keep == nullptr || keep[0] == '\0') {
        std::printf("perf: trace: %ju bytes\n", bytes);
        return;
    }
    const std::filesystem::path kept =
        std::filesystem::path(keep) / std::filesystem::path(traces[0]).filename();
    std::filesystem::create_directories(keep);
    std::filesystem::copy_file(traces[0], kept);
    std::printf("perf: trace kept in %s: %ju bytes\n", kept.c_str(), bytes);
}

void Perf::FullSizeRun(const char* label) {
    Layout.PageCount = 256;
    Layout.PageRecordSize = 264;
    ASSERT_NO_FATAL_FAILURE(StartSim({"--baud", "115200", "--power-on-delay", "300"}));
    OpenWindow();

    const auto cpuBefore = ProcessCpuTime();
    QElapsedTimer wall;
    wall.start();
    ASSERT_NO_FATAL_FAILURE(RunToEnd({}, 2));
    const double wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    const double cpuMs = static_cast<double>((ProcessCpuTime() - cpuBefore).count()) / 1000.0;
    ExpectBoxes({Question(kConfirmStart), Notice(kComplete)});
    ASSERT_TRUE(WaitUntil([&] { return !Sim->Running(); }, kLimit));
    const std::string report = ReadText(ReportFile());
    EXPECT_EQ(Sim->ExitStatus(), 0) << report;

    const double runMs = JsonNumber(report, "run_time_ms");
    const double lineMs = JsonNumber(report, "line_limited_ms");
    std::printf("perf: %s: %d pages, record size %d, 115200 baud\n", label, Layout.PageCount,
                Layout.PageRecordSize);
    std::printf("perf: pages correct %.0f, wrong %.0f, retries %.0f\n", JsonNumber(report, "pages_correct"),
                JsonNumber(report, "pages_wrong"), JsonNumber(report, "retries"));
    std::printf("perf: run %.1f ms, line-limited %.1f ms, ratio %.4f (%+.2f %%)\n", runMs, lineMs,
                JsonNumber(report, "ratio"), (runMs / lineMs - 1) * 100);
    std::printf("perf: host turnaround median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                JsonNumber(report, "turnaround_median_ms"), JsonNumber(report, "turnaround_p99_ms"),
                JsonNumber(report, "turnaround_max_ms"));
    std::printf("perf: program CPU %.1f ms over %.1f ms from Start to the outcome (%.2f %%)\n", cpuMs, wallMs,
                cpuMs / wallMs * 100);
}

} // namespace
} // namespace e2e
