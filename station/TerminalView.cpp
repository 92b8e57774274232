// The station's live view on a terminal: one line per slot, redrawn in place, never wider than the
// terminal (a line that wrapped would throw the redraw off), and the summary at the end.
#include "station/StationOutput.h"

#include "platform/Terminal.h"

#include <algorithm>

namespace {

constexpr int kDefaultColumns = 80;
// The progress bar's width at most, and the least width worth drawing; with less room the line shows
// the figures only.
constexpr int kBarWidest = 20;
constexpr int kBarFrom = 8;
// The room the layout keeps for a slot's state ("running", "complete"); a longer one is cut at the end.
constexpr std::size_t kStateRoom = 12;

class TerminalView : public TStationOutput {
public:
    TerminalView(std::FILE* out, int fd, int columns) : Out(out), Fd(fd), FixedColumns(columns) {}

    void Event(const StationEvent&) override {}

    void Show(const std::vector<SlotView>& slots) override { Draw(slots, nullptr); }

    void Summary(const std::vector<SlotView>& slots, std::chrono::steady_clock::duration total) override {
        Draw(slots, &total);
    }

private:
    int Columns() const {
        const int columns = FixedColumns > 0 ? FixedColumns : Terminal::Columns(Fd);
        return columns > 0 ? columns : kDefaultColumns;
    }

    // A slot's name in `width` columns: a long name keeps its end, where the names of one rack differ
    // (/dev/serial/by-path/...-port3), behind a "...".
    static std::string FitName(const std::string& name, std::size_t width) {
        std::string shown = StationText::Fit(name, 1 << 20);
        if (shown.size() > width) {
            shown = "..." + shown.substr(shown.size() - (width - 3));
            // A cut through a UTF-8 sequence leaves its continuation bytes: they go.
            std::size_t keep = 3;
            while (keep < shown.size() && (static_cast<unsigned char>(shown[keep]) & 0xC0) == 0x80) {
                ++keep;
            }
            shown.erase(3, keep - 3);
        }
        shown.resize(std::max(shown.size(), width), ' ');
        return shown;
    }

    // One slot's line: `barWidth` 0 leaves the bar out, `versions` false the instrument's versions.
    static std::string Line(const SlotView& slot, std::size_t nameWidth, int barWidth, bool versions) {
        std::string line = FitName(slot.Slot, nameWidth);
        if (versions && !slot.Hardware.empty()) {
            line += " hw " + slot.Hardware + " sw " + slot.Software;
        }
        const int pages = slot.PageCount;
        const int done = slot.Done;
        if (barWidth > 0) {
            const int filled = pages > 0 ? done * barWidth / pages : 0;
            line += " [" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(barWidth - filled), '.') + "]";
        }
        // Appended piece by piece: a literal joined to a temporary string trips a false warning of the
        // optimiser (-Wrestrict) in a release build.
        line += ' ';
        line += std::to_string(done);
        line += '/';
        line += std::to_string(pages);
        if (slot.Running || slot.Complete + slot.Incomplete > 0) {
            line += ' ';
            line += StationText::Duration(slot.RunTime);
        }
        return line + "  " + StationText::Fit(slot.State, 1 << 20);
    }

    void Draw(const std::vector<SlotView>& slots, const std::chrono::steady_clock::duration* total) {
        const int columns = Columns();
        // The last column stays free: a line that fills it would wrap on some terminals.
        const int usable = std::max(1, columns - 1);
        std::size_t nameWidth = 4;
        for (const SlotView& slot : slots) {
            nameWidth = std::max(nameWidth, slot.Slot.size());
        }
        nameWidth = std::min<std::size_t>(nameWidth, static_cast<std::size_t>(std::max(12, usable / 5)));
        std::string text;
        if (Drawn > 0) {
            text += "\r\x1b[" + std::to_string(Drawn) + "A";
        }
        // The layout does not follow the states, so that the bars stay put while states change: the bar
        // (one width for every line) gives way first on a narrow terminal, then the versions, then the end
        // of a long state.
        std::size_t longest = 0;
        std::size_t longestPlain = 0;
        for (const SlotView& slot : slots) {
            SlotView sized = slot;
            sized.State = std::string(kStateRoom, ' ');
            longest = std::max(longest, Line(sized, nameWidth, 0, true).size());
            longestPlain = std::max(longestPlain, Line(sized, nameWidth, 0, false).size());
        }
        const bool versions = longest + 3 + kBarFrom <= static_cast<std::size_t>(usable) ||
                              longest <= static_cast<std::size_t>(usable) ||
                              longestPlain > static_cast<std::size_t>(usable) + kStateRoom;
        const int rest = static_cast<int>(versions ? longest : longestPlain);
        int barWidth = std::min(kBarWidest, usable - rest - 3);
        if (barWidth < kBarFrom) {
            barWidth = 0;
        }
        for (const SlotView& slot : slots) {
            text += "\x1b[2K" + StationText::Fit(Line(slot, nameWidth, barWidth, versions), usable) + "\n";
        }
        Drawn = static_cast<int>(slots.size());
        if (total) {
            // Below the live lines, once: every slot's outcome in full words, then the count and the time.
            std::size_t complete = 0;
            for (const SlotView& slot : slots) {
                const bool ok = slot.Complete > 0 && slot.Incomplete == 0 && !slot.Failed;
                complete += ok ? 1 : 0;
                text += "\x1b[2K" + StationText::Fit(FitName(slot.Slot, nameWidth) + "  " + slot.State, usable) + "\n";
            }
            text += "\x1b[2K" +
                    StationText::Fit(std::to_string(complete) + " of " + std::to_string(slots.size()) +
                                         " slots complete, " + std::to_string(slots.size() - complete) +
                                         " not, total time " + StationText::Duration(*total),
                                     usable) +
                    "\n";
            Drawn = 0;
        }
        std::fputs(text.c_str(), Out);
        std::fflush(Out);
    }

    std::FILE* Out;
    int Fd;
    int FixedColumns;
    int Drawn = 0;
};

} // namespace

std::unique_ptr<TStationOutput> CreateTerminalView(std::FILE* out, int fd, int columns) {
    return std::make_unique<TerminalView>(out, fd, columns);
}
