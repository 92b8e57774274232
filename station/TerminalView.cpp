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
// A name cut to make room keeps at least this many columns.
constexpr std::size_t kNameLeast = 12;

class TerminalView : public TStationOutput {
public:
    TerminalView(std::FILE* out, int fd, int columns, int rows)
        : Out(out), Fd(fd), FixedColumns(columns), FixedRows(rows) {}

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

    // 0 when the terminal does not say: every slot is drawn.
    int Rows() const { return FixedRows > 0 ? FixedRows : Terminal::Rows(Fd); }

    // The columns `text` takes: one per character (well-formed UTF-8 as StationText::Fit leaves it).
    static std::size_t Width(const std::string& text) {
        std::size_t width = 0;
        for (const char c : text) {
            width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        }
        return width;
    }

    // A slot's name in `width` columns: a long name keeps its end, where the names of one rack differ
    // (/dev/serial/by-path/...-port3), behind a "...".
    static std::string FitName(const std::string& name, std::size_t width) {
        std::string shown = StationText::Fit(name, 1 << 20);
        if (Width(shown) > width) {
            // Characters are dropped from the front until the rest and the "..." fit.
            std::size_t from = 0;
            std::size_t left = Width(shown);
            while (left + 3 > width && from < shown.size()) {
                ++from;
                while (from < shown.size() && (static_cast<unsigned char>(shown[from]) & 0xC0) == 0x80) {
                    ++from;
                }
                --left;
            }
            shown = "..." + shown.substr(from);
        }
        shown.append(width > Width(shown) ? width - Width(shown) : 0, ' ');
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

    // Notes which slots changed since the last drawing (their state, pages or versions).
    void NoteChanges(const std::vector<SlotView>& slots) {
        ++Drawing;
        Seen.resize(slots.size());
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const SlotView& slot = slots[i];
            Look& seen = Seen[i];
            if (seen.Changed == 0 || seen.State != slot.State || seen.Done != slot.Done ||
                seen.Phase != slot.Phase || seen.Hardware != slot.Hardware) {
                seen = {slot.State, slot.Done, slot.Phase, slot.Hardware, Drawing};
            }
        }
    }

    // The slots drawn when only `room` of them fit: those that changed last, in the slots' order.
    std::vector<std::size_t> Chosen(std::size_t count, std::size_t room) const {
        std::vector<std::size_t> order(count);
        for (std::size_t i = 0; i < count; ++i) {
            order[i] = i;
        }
        if (room >= count) {
            return order;
        }
        std::stable_sort(order.begin(), order.end(),
                         [this](std::size_t a, std::size_t b) { return Seen[a].Changed > Seen[b].Changed; });
        order.resize(room);
        std::sort(order.begin(), order.end());
        return order;
    }

    // The line below a view that cannot show every slot: how many are where, and how many are not shown.
    static std::string Counts(const std::vector<SlotView>& slots, std::size_t shown) {
        std::size_t running = 0, complete = 0, incomplete = 0, ended = 0, waiting = 0;
        for (const SlotView& slot : slots) {
            switch (slot.Phase) {
            case SlotPhase::Running:
            case SlotPhase::PortLost:
                ++running;
                break;
            case SlotPhase::Complete:
                ++complete;
                break;
            case SlotPhase::Incomplete:
                ++incomplete;
                break;
            case SlotPhase::Ended:
            case SlotPhase::CannotOpen:
                ++ended;
                break;
            case SlotPhase::WaitingForPort:
            case SlotPhase::WaitingForInstrument:
                ++waiting;
                break;
            }
        }
        std::string text = std::to_string(slots.size()) + " slots:";
        const char* separator = " ";
        for (const auto& [count, what] : {std::pair<std::size_t, const char*>{running, "running"},
                                          {complete, "complete"},
                                          {incomplete, "incomplete"},
                                          {ended, "failing"},
                                          {waiting, "waiting"}}) {
            if (count > 0) {
                text += separator + std::to_string(count) + " " + what;
                separator = ", ";
            }
        }
        return text + " (" + std::to_string(slots.size() - shown) + " not shown)";
    }

    void Draw(const std::vector<SlotView>& slots, const std::chrono::steady_clock::duration* total) {
        NoteChanges(slots);
        const int columns = Columns();
        // The last column stays free: a line that fills it would wrap on some terminals.
        const int usable = std::max(1, columns - 1);
        const auto fits = [usable](std::size_t width) { return width <= static_cast<std::size_t>(usable); };
        // The last row stays free for the cursor: a view that fills the screen would scroll it by a line.
        const int rows = Rows();
        const bool every = rows <= 0 || slots.size() < static_cast<std::size_t>(rows);
        const std::size_t room = every ? slots.size() : static_cast<std::size_t>(std::max(0, rows - 2));
        const std::vector<std::size_t> shown = Chosen(slots.size(), room);

        // The layout does not follow the states, so that the bars stay put while states change. The name
        // is shown whole while the line fits; the bar (one width for every line) gives way first on a
        // narrow terminal, then the versions, then the front of a long name, then the end of a long state.
        std::size_t nameWidth = 4;
        for (const SlotView& slot : slots) {
            nameWidth = std::max(nameWidth, Width(StationText::Fit(slot.Slot, 1 << 20)));
        }
        std::size_t rest = 0;
        std::size_t restPlain = 0;
        for (const SlotView& slot : slots) {
            SlotView sized = slot;
            sized.State = std::string(kStateRoom, ' ');
            rest = std::max(rest, Width(Line(sized, nameWidth, 0, true)) - nameWidth);
            restPlain = std::max(restPlain, Width(Line(sized, nameWidth, 0, false)) - nameWidth);
        }
        bool versions = true;
        int barWidth = 0;
        if (fits(nameWidth + rest + 3 + kBarFrom)) {
            barWidth = std::min(kBarWidest, usable - static_cast<int>(nameWidth + rest) - 3);
        } else if (!fits(nameWidth + rest)) {
            versions = false;
            if (!fits(nameWidth + restPlain)) {
                nameWidth = std::max<std::size_t>(kNameLeast, usable > static_cast<int>(restPlain)
                                                                  ? static_cast<std::size_t>(usable) - restPlain
                                                                  : 0);
            }
        }

        std::string text;
        if (Drawn > 0) {
            text += "\r\x1b[" + std::to_string(Drawn) + "A";
        }
        for (const std::size_t i : shown) {
            text += "\x1b[2K" + StationText::Fit(Line(slots[i], nameWidth, barWidth, versions), usable) + "\n";
        }
        Drawn = static_cast<int>(shown.size());
        if (shown.size() < slots.size()) {
            text += "\x1b[2K" + StationText::Fit(Counts(slots, shown.size()), usable) + "\n";
            ++Drawn;
        }
        if (total) {
            // Below the live lines, once: every slot's outcome in full words, then the count and the time.
            for (const SlotView& slot : slots) {
                text += "\x1b[2K" + StationText::Fit(FitName(slot.Slot, nameWidth) + "  " + slot.State, usable) + "\n";
            }
            text += "\x1b[2K" + StationText::Fit(StationText::Summary(slots, *total), usable) + "\n";
            Drawn = 0;
        }
        std::fputs(text.c_str(), Out);
        std::fflush(Out);
    }

    // What a slot showed when it last changed, and at which drawing.
    struct Look {
        std::string State;
        int Done = 0;
        SlotPhase Phase = SlotPhase::WaitingForPort;
        std::string Hardware;
        unsigned long Changed = 0;
    };

    std::FILE* Out;
    int Fd;
    int FixedColumns;
    int FixedRows;
    int Drawn = 0;
    unsigned long Drawing = 0;
    std::vector<Look> Seen;
};

} // namespace

std::unique_ptr<TStationOutput> CreateTerminalView(std::FILE* out, int fd, int columns, int rows) {
    return std::make_unique<TerminalView>(out, fd, columns, rows);
}
