// The station's plain lines and JSON lines, and the texts they share with the terminal view.
#include "station/StationOutput.h"

#include "common/Utf8.h"
#include "run/RunRecord.h"

#include <string_view>

// A value outside the enumerators falls through the switch to "unknown".
const char* StationEventName(StationEventKind kind) {
    switch (kind) {
    case StationEventKind::Slot:
        return "slot";
    case StationEventKind::Opened:
        return "opened";
    case StationEventKind::OpenFailed:
        return "open_failed";
    case StationEventKind::RunStarted:
        return "run_started";
    case StationEventKind::Progress:
        return "progress";
    case StationEventKind::PortLost:
        return "port_lost";
    case StationEventKind::PortBack:
        return "port_back";
    case StationEventKind::Outcome:
        return "outcome";
    case StationEventKind::SlotEnded:
        return "slot_ended";
    case StationEventKind::NoPortMatches:
        return "no_port_matches";
    case StationEventKind::RecordDbAway:
        return "record_db_away";
    case StationEventKind::RecordDbBack:
        return "record_db_back";
    case StationEventKind::RecordLineSkipped:
        return "record_line_skipped";
    }
    return "unknown";
}

// Same fallback as StationEventName for a value outside the enumerators.
const char* SlotPhaseName(SlotPhase phase) {
    switch (phase) {
    case SlotPhase::WaitingForPort:
        return "waiting_for_port";
    case SlotPhase::CannotOpen:
        return "cannot_open";
    case SlotPhase::WaitingForInstrument:
        return "waiting_for_instrument";
    case SlotPhase::Running:
        return "running";
    case SlotPhase::PortLost:
        return "port_lost";
    case SlotPhase::Complete:
        return "complete";
    case SlotPhase::Incomplete:
        return "incomplete";
    case SlotPhase::Ended:
        return "ended";
    }
    return "unknown";
}

namespace StationText {

std::string Time(std::chrono::system_clock::time_point when) {
    return RunRecord::LocalTimeText(when);
}

namespace {

// The length of the character that starts at `i`, or 0 when the bytes there are no well-formed UTF-8.
std::size_t Utf8Length(const std::string& text, std::size_t i) {
    // Bytes below 0x80 are one character. Otherwise Utf8Sequence gives the length of a well-formed
    // sequence, or 0. `i` must be below text.size().
    if (static_cast<unsigned char>(text[i]) < 0x80) {
        return 1;
    }
    char32_t code = 0;
    return Utf8Sequence(std::string_view(text).substr(i), code);
}

} // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8Length(text, i);
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        // Only a one-byte character can be '"', '\\' or a control byte, because the first byte of
        // a multibyte sequence is 0xC0 or above. DEL (0x7F) is escaped as well as the C0 controls.
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out + "\"";
}

// Flattens `text` to one line, then keeps at most `columns` characters, counting one per code
// point rather than by display width. A malformed byte shows as '?'. For example, Fit("héllo", 3)
// gives "hél", and columns ≤ 0 gives an empty string.
std::string Fit(const std::string& text, int columns) {
    std::string shown;
    RunRecord::AppendOneLine(shown, text);
    std::string out;
    int used = 0;
    for (std::size_t i = 0; i < shown.size() && used < columns;) {
        std::size_t length = Utf8Length(shown, i);
        if (length == 0) {
            out += '?';
            ++i;
        } else {
            out.append(shown, i, length);
            i += length;
        }
        ++used;
    }
    return out;
}

// Page is zero-based, so the count done is one more: Page 9 gives 10, and Page -1 (none) gives 0.
int PageDone(const StationEvent& event) {
    return event.Page + 1;
}

// Truncates to whole seconds and shows hours only from one hour up: 125 s gives "2:05", and 3725 s
// gives "1:02:05".
std::string Duration(std::chrono::steady_clock::duration span) {
    const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(span).count());
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
    }
    return text;
}

// "page" appears only when a page was reported, and then as the count done. "page_count" always
// appears. Each text field appears only when non-empty, in this fixed order.
std::string EventJson(const StationEvent& e) {
    std::string line = "{\"time\":" + JsonString(StationText::Time(e.Time)) + ",\"slot\":" +
                       JsonString(e.Slot) + ",\"port\":" + JsonString(e.Port) +
                       ",\"event\":" + JsonString(StationEventName(e.Event));
    if (e.Page >= 0) {
        line += ",\"page\":" + std::to_string(StationText::PageDone(e));
    }
    line += ",\"page_count\":" + std::to_string(e.PageCount);
    const std::pair<const char*, const std::string*> texts[] = {
        {"hardware", &e.Hardware}, {"software", &e.Software}, {"outcome", &e.Outcome},
        {"cause", &e.Cause},       {"text", &e.Text},
    };
    for (const auto& [name, value] : texts) {
        if (!value->empty()) {
            line += ",\"" + std::string(name) + "\":" + JsonString(*value);
        }
    }
    return line + "}";
}

// Counts slots, not runs. A slot counts only with at least one complete run, no incomplete one and
// no failure. Three slots, one of them with one incomplete run, give "2 of 3 slots complete, total
// time 0:42".
std::string Summary(const std::vector<SlotView>& slots, std::chrono::steady_clock::duration total) {
    std::size_t complete = 0;
    for (const SlotView& slot : slots) {
        complete += slot.Complete > 0 && slot.Incomplete == 0 && !slot.Failed ? 1 : 0;
    }
    return std::to_string(complete) + " of " + std::to_string(slots.size()) + " slots complete, total time " +
           Duration(total);
}

} // namespace StationText

namespace {

// Writes one human-readable line per event, prefixed with the local time and the slot.
class PlainOutput : public TStationOutput {
public:
    explicit PlainOutput(std::FILE* out) : Out(out) {}

    void Event(const StationEvent& e) override {
        std::string what;
        switch (e.Event) {
        case StationEventKind::Slot:
            what = "slot";
            break;
        case StationEventKind::Opened:
            what = "port opened (" + e.Port + ")";
            break;
        case StationEventKind::OpenFailed:
            what = "port cannot be opened: " + e.Text;
            break;
        case StationEventKind::RunStarted:
            what = "run started, hardware " + e.Hardware + ", software " + e.Software + ", " +
                   std::to_string(e.PageCount) + " pages";
            break;
        case StationEventKind::Progress:
            // Progress that is not a tenth boundary is dropped, which keeps the line count per run
            // small.
            if (!e.Decile) {
                return;
            }
            what = "page " + std::to_string(StationText::PageDone(e)) + " of " + std::to_string(e.PageCount) +
                   " done";
            break;
        case StationEventKind::PortLost:
            what = "port lost";
            break;
        case StationEventKind::PortBack:
            what = "port back (" + e.Port + ")";
            break;
        case StationEventKind::Outcome:
            // An outcome reads, for example, "incomplete (cause): text", with each part present
            // only when it is non-empty.
            what = e.Outcome + (e.Cause.empty() ? "" : " (" + e.Cause + ")");
            if (!e.Text.empty()) {
                what += ": " + e.Text;
            }
            break;
        case StationEventKind::SlotEnded:
            what = "slot ended: " + e.Cause + (e.Text.empty() ? "" : ": " + e.Text);
            break;
        case StationEventKind::NoPortMatches:
        // These kinds carry their whole message in Text.
        case StationEventKind::RecordDbAway:
        case StationEventKind::RecordDbBack:
        case StationEventKind::RecordLineSkipped:
            what = e.Text;
            break;
        }
        std::string line;
        // The whole line is flattened, so a slot name or text holding a newline still yields
        // exactly one output line.
        RunRecord::AppendOneLine(line, StationText::Time(e.Time) + " " + e.Slot + ": " + what);
        std::fprintf(Out, "%s\n", line.c_str());
        // Flushing after every line makes each event appear at once when the output is piped.
        std::fflush(Out);
    }

    void Summary(const std::vector<SlotView>& slots, std::chrono::steady_clock::duration total) override {
        std::fprintf(Out, "%s\n", StationText::Summary(slots, total).c_str());
        std::fflush(Out);
    }

private:
    std::FILE* Out;
};

// Writes every event as one JSON object per line on Out. A name that matched nothing and record
// news also become JSON lines.
class JsonOutput : public TStationOutput {
public:
    explicit JsonOutput(std::FILE* out) : Out(out) {}

    void Event(const StationEvent& e) override {
        std::fprintf(Out, "%s\n", StationText::EventJson(e).c_str());
        std::fflush(Out);
    }

    void NoPortMatches(const std::string& given) override {
        StationEvent e;
        e.Slot = given;
        e.Event = StationEventKind::NoPortMatches;
        e.Text = "no port matches '" + given + "'";
        Event(e);
    }

    void RecordNews(const StationEvent& event) override {
        // The base class writes the news to stderr first, then it is written again as a JSON line
        // on Out.
        TStationOutput::RecordNews(event);
        Event(event);
    }

private:
    std::FILE* Out;
};

} // namespace

// Only the slot name is flattened to one line before being written to stderr.
void TStationOutput::Problem(const std::string& slot, const std::string& text) {
    std::string line;
    RunRecord::AppendOneLine(line, slot);
    std::fprintf(stderr, "pagewright-station: %s: %s\n", line.c_str(), text.c_str());
}

// Writes only the event's Text, flattened to one line, to stderr.
void TStationOutput::RecordNews(const StationEvent& event) {
    std::string line;
    RunRecord::AppendOneLine(line, event.Text);
    std::fprintf(stderr, "pagewright-station: %s\n", line.c_str());
}

std::unique_ptr<TStationOutput> CreatePlainOutput(std::FILE* out) {
    return std::make_unique<PlainOutput>(out);
}

std::unique_ptr<TStationOutput> CreateJsonOutput(std::FILE* out) {
    return std::make_unique<JsonOutput>(out);
}
