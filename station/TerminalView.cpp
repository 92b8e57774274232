// The station's live view on a terminal: one line per slot, redrawn in place, never wider than the
// terminal (a line that wrapped would throw the redraw off), and the summary at the end.
#include "station/StationOutput.h"

#include "platform/Terminal.h"

#include <algorithm>

namespace {

constexpr int kDefaultColumns = 80;
// Below this the bar is left out and the line shows the figures only.
constexpr int kBarFrom = 60;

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

    std::string Line(const SlotView& slot, int columns, std::size_t nameWidth) const {
        std::string name = StationText::Fit(slot.Slot, static_cast<int>(nameWidth));
        name.resize(std::max(name.size(), nameWidth), ' ');
        std::string versions;
        if (!slot.Hardware.empty()) {
            versions = " hw " + slot.Hardware + " sw " + slot.Software;
        }
        const int pages = slot.PageCount;
        const int done = slot.Running || slot.Complete + slot.Incomplete > 0 ? std::min(slot.Position + 1, pages) : 0;
        std::string figures = " " + std::to_string(done) + "/" + std::to_string(pages);
        if (slot.Running || slot.Complete + slot.Incomplete > 0) {
            figures += " " + StationText::Duration(slot.RunTime);
        }
        std::string bar;
        if (columns >= kBarFrom) {
            const int width = 20;
            const int filled = pages > 0 ? done * width / pages : 0;
            bar = " [" + std::string(static_cast<std::size_t>(filled), '#') +
                  std::string(static_cast<std::size_t>(width - filled), '.') + "]";
        }
        return name + versions + bar + figures + "  " + slot.State;
    }

    void Draw(const std::vector<SlotView>& slots, const std::chrono::steady_clock::duration* total) {
        const int columns = Columns();
        // The last column stays free: a line that fills it would wrap on some terminals.
        const int usable = std::max(1, columns - 1);
        std::size_t nameWidth = 4;
        for (const SlotView& slot : slots) {
            nameWidth = std::max(nameWidth, slot.Slot.size());
        }
        nameWidth = std::min<std::size_t>(nameWidth, static_cast<std::size_t>(std::max(4, usable / 3)));
        std::string text;
        if (Drawn > 0) {
            text += "\r\x1b[" + std::to_string(Drawn) + "A";
        }
        for (const SlotView& slot : slots) {
            text += "\x1b[2K" + StationText::Fit(Line(slot, usable, nameWidth), usable) + "\n";
        }
        Drawn = static_cast<int>(slots.size());
        if (total) {
            std::size_t complete = 0;
            for (const SlotView& slot : slots) {
                const bool ok = slot.Complete > 0 && slot.Incomplete == 0 && !slot.Failed;
                complete += ok ? 1 : 0;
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
