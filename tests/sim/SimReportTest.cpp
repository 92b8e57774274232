// Figures of the simulator's run report: turnaround summary and line-limited time.
#include "tools/sim/SimReport.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <numeric>

namespace {

struct SummaryCase {
    const char* Name;
    std::vector<double> Samples;
    TurnaroundFigures Expected;
};

// Filled from the back, so the values run from 100 down to 1.
std::vector<double> OneToHundred() {
    std::vector<double> samples(100);
    std::iota(samples.rbegin(), samples.rend(), 1.0); // 100 .. 1: the order must not matter
    return samples;
}

// Worked: 30, 10, 20 sorts to 10, 20, 30, so the median is 20. The 99th percentile by nearest rank
// is rank ceil(0.99 × 3) = 3, which is 30. With four values the middle two are averaged: (20 + 30)
// / 2 = 25. For 1 to 100 the median is 50.5 and rank 99 gives 99. In 200 samples rank 198 is still
// 20, so only the maximum shows the 900.
const SummaryCase kSummaries[] = {
    {"None", {}, {0, 0, 0, 0}},
    {"One", {7.5}, {1, 7.5, 7.5, 7.5}},
    {"OddCount", {30, 10, 20}, {3, 20, 30, 30}},
    {"EvenCountAveragesTheMiddle", {40, 10, 30, 20}, {4, 25, 40, 40}},
    {"HundredSamples", OneToHundred(), {100, 50.5, 99, 100}},
    {"OneOutlierInTwoHundred",
     [] {
         std::vector<double> s(200, 20.0);
         s[17] = 900;
         return s;
     }(),
     {200, 20, 20, 900}},
};

class SummaryTest : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(SummaryTest, MedianNearestRankP99AndMax) {
    const TurnaroundFigures got = SummariseTurnarounds(GetParam().Samples);
    const TurnaroundFigures& want = GetParam().Expected;
    EXPECT_EQ(got.Count, want.Count);
    EXPECT_DOUBLE_EQ(got.MedianMs, want.MedianMs);
    EXPECT_DOUBLE_EQ(got.P99Ms, want.P99Ms);
    EXPECT_DOUBLE_EQ(got.MaxMs, want.MaxMs);
}

template <class Case> std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.Name;
}

INSTANTIATE_TEST_SUITE_P(Turnarounds, SummaryTest, ::testing::ValuesIn(kSummaries), CaseName<SummaryCase>);

// 5200 bytes in both directions at 11 bits each take about 496.53 ms at 115200 baud. Each of the
// 100 requests adds 20 ms, for about 2496.5 ms in all. The run time of 4993 ms then gives a ratio
// near 2.
TEST(RunReportTest, LineLimitedTimeCountsElevenBitsAByteAndOneReadIntervalPerRequest) {
    RunReport report;
    report.Baud = 115200;
    report.BytesSent = 1200;
    report.BytesReceived = 4000;
    report.Requests = 100;
    report.RunTimeMs = 4993.0;
    const double expected = 5200.0 * 11 * 1000 / 115200 + 100 * 20.0; // 496.5 ms + 2000 ms
    EXPECT_NEAR(report.LineLimitedMs(), expected, 1e-9);
    EXPECT_NEAR(report.Ratio(), 4993.0 / expected, 1e-9);
}

// No bytes and no requests make the line-limited time 0, and the ratio must then be 0.
TEST(RunReportTest, NothingExchangedGivesNoRatio) {
    RunReport report;
    report.Baud = 115200;
    report.RunTimeMs = 12;
    EXPECT_EQ(report.Ratio(), 0);
}

// Each condition is broken alone while the other one is met.
TEST(RunReportTest, OnlyACompleteRunWithoutWrongAnswersSucceeds) {
    RunReport report;
    report.Outcome = RunOutcome::Complete;
    EXPECT_TRUE(report.Succeeded());
    report.PagesWrong = 1;
    EXPECT_FALSE(report.Succeeded());
    report.PagesWrong = 0;
    report.Outcome = RunOutcome::Abandoned;
    EXPECT_FALSE(report.Succeeded());
}

// The quotes and the backslash are escaped, and the expected text shows the trailing newline as a
// space.
TEST(RunReportTest, JsonEscapesTheNote) {
    RunReport report;
    report.Note = "a \"quoted\" \\ note\n";
    const std::string json = ReportJson(report);
    EXPECT_NE(json.find(R"("note": "a \"quoted\" \\ note ")"), std::string::npos) << json;
}

// The report replaces an earlier one whole; a place it cannot be written is refused with the file and the
// reason, and what was there stays, without waiting on a FIFO and without a temporary file left behind.
TEST(RunReportFile, ReplacesTheOldReportOrLeavesItAndSaysWhy) {
    TempDir dir;
    const std::string report = dir.File("report.json");
    WriteText(report, "old");
    std::string error;
    ASSERT_TRUE(WriteFileReplacing(report, "new", error)) << error;
    EXPECT_EQ(ReadText(report), "new");

    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = dir.File("missing/report.json");
    // The missing-directory reason is the system's error text; the FIFO reason is worded by the
    // report code itself.
    for (const auto& [path, reason] :
         {std::pair<std::string, std::string>{missing, "No such file or directory"},
          {fifo, "Is a FIFO, not a regular file"}}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(WriteFileReplacing(path, "new", error));
        EXPECT_EQ(error, "Cannot write the report \"" + path + "\": " + reason);
    }
    // Only report.json and fifo belong here; a third entry would be a temporary file left behind
    // by a write.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path)) {
        ++entries;
    }
    EXPECT_EQ(entries, 2u) << "a temporary file stayed behind";
}

} // namespace
