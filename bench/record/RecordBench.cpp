// Benchmarks of the questions asked of a local run record of a million lines: list with a filter, list
// everything, and the summary of every grouping, each reading the whole file as pagewright-record does.
#include "record/LocalRecord.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kLines = 1'000'000;

// A year of a plant's runs on one machine: 16 slots, 4 files, one run in ten incomplete, written once.
class MillionLines {
public:
    // The function-local static writes the file once, on the first call. All three benchmarks
    // share it, and each calls Path before its timed loop, so building the file is not timed.
    static const std::string& Path() {
        static MillionLines record;
        return record.File;
    }

private:
    MillionLines() {
        std::ofstream out(File, std::ios::binary);
        out << RunRecord::Header() << "\n";
        // Runs start at a fixed instant and are 30 s apart, so every run of the file builds the
        // same timestamps.
        const auto start = std::chrono::system_clock::time_point(1'797'033'600s);
        for (std::size_t i = 0; i < kLines; ++i) {
            RunRecord::Row row;
            row.Start = start + std::chrono::seconds(i * 30);
            row.Duration = 41'250ms;
            row.ProgramVersion = "0.1.0";
            const std::size_t file = (i / 50'000) % 4;
            row.FilePath = "/srv/fw/rvk-2." + std::to_string(file) + ".fwu";
            // The SHA-256 is eight copies of 'a' + file followed by 56 zeros, so file 2 starts
            // with "cccccccc", the value the filtered listing asks for.
            row.FileSha256 = std::string(8, static_cast<char>('a' + file)) + std::string(56, '0');
            row.FileSize = 69'000;
            row.PageCount = 256;
            row.PageRecordSize = 264;
            row.Slot = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:" + std::to_string(i % 16) + ":1.0-port0";
            row.Port = "/dev/ttyUSB" + std::to_string(i % 16);
            row.PortDescription = "FT232R USB UART";
            // Sixteen consecutive runs, one per slot, share a station run.
            row.StationRun = "20261212T080000-" + std::to_string(i / 16);
            row.Instrument = RunRecord::InstrumentVersions{2, 1000, 5, 0x1A05};
            row.PagesServed = 256;
            row.LastPageDone = 255;
            // One line in ten, those with i % 10 == 3, is incomplete. The file blocks are
            // multiples of ten long, so file 2 holds exactly 25,000 of them.
            row.Outcome = i % 10 == 3 ? UpdateRules::Outcome::Incomplete : UpdateRules::Outcome::Complete;
            if (row.Outcome == UpdateRules::Outcome::Incomplete) {
                row.Causes = {RunRecord::Cause::PortLost};
            }
            row.RunId = RunRecord::NewRunId();
            out << RunRecord::Line(row) << "\n";
        }
    }
    // Dir is declared before File, so the directory exists when File's initializer asks it for a
    // path.
    TempDir Dir;
    std::string File = Dir.File("runs.csv");
};

void Finish(benchmark::State& state, std::size_t handed) {
    // Items are the lines read, so the reported rate is in lines per second. runs_handed is the
    // count from the last iteration.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kLines));
    state.counters["runs_handed"] = static_cast<double>(handed);
}

void ListFiltered(benchmark::State& state) {
    const std::string& path = MillionLines::Path();
    RecordQuery::Filter filter;
    filter.Sha256 = "cccccccc";
    filter.Outcome = RecordQuery::Filter::Outcomes::Incomplete;
    std::size_t handed = 0;
    for (auto _ : state) {
        // Built inside the loop, so every iteration reads the whole file again.
        RecordQuery::LocalRecord record({path}, "bench-3");
        std::string error;
        handed = 0;
        record.List(
            filter, [&](const RecordQuery::Entry&) { ++handed; }, error);
        benchmark::DoNotOptimize(handed);
    }
    Finish(state, handed);
}

void ListEverything(benchmark::State& state) {
    const std::string& path = MillionLines::Path();
    std::size_t handed = 0;
    for (auto _ : state) {
        RecordQuery::LocalRecord record({path}, "bench-3");
        std::string error;
        handed = 0;
        record.List(
            {}, [&](const RecordQuery::Entry& entry) { handed += entry.Row.RunId.size() > 0; }, error);
        benchmark::DoNotOptimize(handed);
    }
    Finish(state, handed);
}

void SummaryOfEveryGrouping(benchmark::State& state) {
    const std::string& path = MillionLines::Path();
    std::size_t groups = 0;
    for (auto _ : state) {
        RecordQuery::LocalRecord record({path}, "bench-3");
        std::string error;
        std::vector<std::vector<RecordQuery::Group>> answer;
        // Every grouping in kGroupings is asked in one call. The answer holds one list of groups
        // per grouping, and their sizes are summed.
        record.Summarize({}, {std::begin(RecordQuery::kGroupings), std::end(RecordQuery::kGroupings)}, answer,
                         error);
        groups = 0;
        for (const auto& list : answer) {
            groups += list.size();
        }
        benchmark::DoNotOptimize(groups);
    }
    Finish(state, groups);
}

// Fixed at two iterations, since each reads a million lines.
BENCHMARK(ListFiltered)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(ListEverything)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(SummaryOfEveryGrouping)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
