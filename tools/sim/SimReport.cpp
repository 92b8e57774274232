// Run report of the simulated boot loader: figures, text and JSON forms.
#include "tools/sim/SimReport.h"

#include "common/FileErrorText.h"
#include "platform/OwnFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Used with ReadIntervalMs only by LineLimitedMs: each byte exchanged costs 11 bit times at the
// report's baud rate.
constexpr double BitsPerByte = 11; // start, 8 data, 2 stop
constexpr double ReadIntervalMs = 20;

// Formats with a fixed number of decimals, as printf rounds them: Fixed(12.5, 2) gives "12.50";
// the report's text and JSON numbers all pass through it.
std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace

const char* OutcomeName(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Complete:
        return "complete";
    case RunOutcome::Abandoned:
        return "abandoned";
    case RunOutcome::Failed:
        return "failed";
    case RunOutcome::HungUp:
        return "hung-up";
    case RunOutcome::Interrupted:
        return "interrupted";
    }
    // Reached only for a value that matches no enumerator, since every case above returns.
    return "unknown";
}

// The samples come by value, so sorting them leaves the caller's report in its recorded order; an
// empty list yields zeros with Count 0.
TurnaroundFigures SummariseTurnarounds(std::vector<double> samplesMs) {
    TurnaroundFigures figures;
    figures.Count = samplesMs.size();
    if (samplesMs.empty()) {
        return figures;
    }
    std::sort(samplesMs.begin(), samplesMs.end());
    const std::size_t n = samplesMs.size();
    // Odd count takes the middle sample; even count averages the two middle ones: 4, 1, 3, 2 sorts
    // to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5.
    figures.MedianMs = n % 2 == 1 ? samplesMs[n / 2] : (samplesMs[n / 2 - 1] + samplesMs[n / 2]) / 2;
    // Nearest rank: the smallest sample with at least 99 % of the samples at or below it.
    const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n)));
    // For 150 samples the rank is ceil(148.5) = 149, so index 148, the second largest; for one
    // sample ceil(0.99) = 1 selects it.
    figures.P99Ms = samplesMs[std::max<std::size_t>(rank, 1) - 1];
    figures.MaxMs = samplesMs.back();
    return figures;
}

// Example: 1000 bytes in all at 115200 baud take 1000 * 11 * 1000 / 115200, about 95.5 ms; with 10
// requests, 200 ms is added, so 295.5 ms. Baud 0 returns 0 rather than dividing by zero.
double RunReport::LineLimitedMs() const {
    if (Baud == 0) {
        return 0;
    }
    const double bytes = static_cast<double>(BytesSent + BytesReceived);
    return bytes * BitsPerByte * 1000.0 / Baud + ReadIntervalMs * Requests;
}

// A ratio above 1 means the run took longer than the line alone needs: 591 ms against 295.5 ms
// gives 2.0.
double RunReport::Ratio() const {
    const double limited = LineLimitedMs();
    return limited > 0 ? RunTimeMs / limited : 0;
}

std::string FormatReport(const RunReport& r) {
    const TurnaroundFigures t = SummariseTurnarounds(r.TurnaroundsMs);
    std::string text = "run " + std::string(OutcomeName(r.Outcome));
    if (!r.Note.empty()) {
        text += ": " + r.Note;
    }
    text += "\n";
    text += "  pages served correctly " + std::to_string(r.PagesCorrect) + " of " +
            std::to_string(r.PageCount) + ", pages wrong " + std::to_string(r.PagesWrong) + ", retries " +
            std::to_string(r.Retries) + ", requests " + std::to_string(r.Requests) + "\n";
    text += "  host turnaround over " + std::to_string(t.Count) + " answers: median " + Fixed(t.MedianMs, 2) +
            " ms, p99 " + Fixed(t.P99Ms, 2) + " ms, max " + Fixed(t.MaxMs, 2) + " ms\n";
    text += "  run time " + Fixed(r.RunTimeMs, 1) + " ms, line-limited " + Fixed(r.LineLimitedMs(), 1) +
            " ms (" + std::to_string(r.BytesSent) + " bytes sent, " + std::to_string(r.BytesReceived) +
            " received at " + std::to_string(r.Baud) + " baud), ratio " + Fixed(r.Ratio(), 3) + "\n";
    return text;
}

// Quotes and backslashes get a backslash and bytes below 0x20 become spaces, so the note stays one
// valid JSON string.
std::string ReportJson(const RunReport& r) {
    const TurnaroundFigures t = SummariseTurnarounds(r.TurnaroundsMs);
    std::string note;
    for (char c : r.Note) {
        if (c == '"' || c == '\\') {
            note += '\\';
        }
        note += c >= 0x20 ? c : ' ';
    }
    std::string json = "{\n";
    json += "  \"outcome\": \"" + std::string(OutcomeName(r.Outcome)) + "\",\n";
    json += "  \"note\": \"" + note + "\",\n";
    json += "  \"page_count\": " + std::to_string(r.PageCount) + ",\n";
    json += "  \"pages_correct\": " + std::to_string(r.PagesCorrect) + ",\n";
    json += "  \"pages_wrong\": " + std::to_string(r.PagesWrong) + ",\n";
    json += "  \"retries\": " + std::to_string(r.Retries) + ",\n";
    json += "  \"requests\": " + std::to_string(r.Requests) + ",\n";
    json += "  \"bytes_sent\": " + std::to_string(r.BytesSent) + ",\n";
    json += "  \"bytes_received\": " + std::to_string(r.BytesReceived) + ",\n";
    json += "  \"baud\": " + std::to_string(r.Baud) + ",\n";
    json += "  \"turnaround_count\": " + std::to_string(t.Count) + ",\n";
    json += "  \"turnaround_median_ms\": " + Fixed(t.MedianMs, 3) + ",\n";
    json += "  \"turnaround_p99_ms\": " + Fixed(t.P99Ms, 3) + ",\n";
    json += "  \"turnaround_max_ms\": " + Fixed(t.MaxMs, 3) + ",\n";
    json += "  \"run_time_ms\": " + Fixed(r.RunTimeMs, 3) + ",\n";
    json += "  \"line_limited_ms\": " + Fixed(r.LineLimitedMs(), 3) + ",\n";
    json += "  \"ratio\": " + Fixed(r.Ratio(), 4) + ",\n";
    // The last member carries no trailing comma, so the object stays valid JSON.
    json += "  \"succeeded\": " + std::string(r.Succeeded() ? "true" : "false") + "\n";
    json += "}\n";
    return json;
}

// On success `error` is left as it was; only a failure sets it.
bool WriteFileReplacing(const std::string& path, const std::string& text, std::string& error) {
    // The program's own rules for a file it replaces: a reader finds the old report or the whole new
    // one, and a link of another user or a device in its place is never written through.
    std::string reason;
    if (!OwnFiles::ReplaceFile(path, text, reason)) {
        error = FileErrorText("Cannot write the report", path, reason);
        return false;
    }
    return true;
}
