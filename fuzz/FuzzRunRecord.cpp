// Fuzz target: the run record's reader takes any text without harm, and every row it reads is written
// back by RunRecord::Line as a line that reads as the same row.
#include "run/RecordReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<RunRecord::BadLine> bad;
    const std::vector<RunRecord::Row> rows = RunRecord::ReadRows(text, bad);
    std::size_t lastBad = 0;
    for (const RunRecord::BadLine& line : bad) {
        Require(line.Number > lastBad && !line.Reason.empty());
        lastBad = line.Number;
    }
    for (const RunRecord::Row& row : rows) {
        const std::string line = RunRecord::Line(row);
        Require(line.find('\n') == std::string::npos);
        RunRecord::Row again;
        std::string reason;
        Require(RunRecord::ParseLine(line, again, reason));
        Require(again == row);
    }
    return 0;
}
