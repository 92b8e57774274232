// The station's texts: JSON strings that any reader takes, lines cut to a terminal's width, and plain
// lines free of control characters whatever a port's name holds.
#include "station/StationOutput.h"

#include "StationSupport.h"

#include <gtest/gtest.h>

#include <regex>

#include <functional>

#include <cstdio>

namespace {

struct TextCase {
    const char* Name;
    std::string Input;
    std::string Json;
};

class StationJsonString : public testing::TestWithParam<TextCase> {};

TEST_P(StationJsonString, EscapesWhatJsonForbids) {
    EXPECT_EQ(StationText::JsonString(GetParam().Input), GetParam().Json);
}

const TextCase kJsonCases[] = {
    {"Plain", "/dev/ttyUSB0", "\"/dev/ttyUSB0\""},
    {"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
    {"ControlCharacters", std::string("a\nb\x01", 4), "\"a\\u000ab\\u0001\""},
    {"Utf8Kept", "port \xc3\xa4", "\"port \xc3\xa4\""},
    {"BrokenUtf8Replaced", "x\xc3(\xff", "\"x\\ufffd(\\ufffd\""},
    {"CutSequenceAtTheEnd", "x\xe2\x82", "\"x\\ufffd\\ufffd\""},
    // Well-shaped but no character: an overlong '/', a surrogate half, a code point past U+10FFFF.
    {"OverlongFormReplaced", "a\xe0\x80\xaf", "\"a\\ufffd\\ufffd\\ufffd\""},
    {"SurrogateReplaced", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
    {"BeyondUnicodeReplaced", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
};

INSTANTIATE_TEST_SUITE_P(, StationJsonString, testing::ValuesIn(kJsonCases),
                         [](const testing::TestParamInfo<TextCase>& param) { return param.param.Name; });

TEST(StationFit, CutsToColumnsWithoutSplittingACharacterAndShowsControlsAsText) {
    EXPECT_EQ(StationText::Fit("abcdef", 4), "abcd");
    EXPECT_EQ(StationText::Fit("\xc3\xa4\xc3\xb6\xc3\xbc", 2), "\xc3\xa4\xc3\xb6");
    EXPECT_EQ(StationText::Fit("a\x1b[2Jb", 20), "a\\x1B[2Jb");
    EXPECT_EQ(StationText::Fit("anything", 0), "");
}

// What the plain or the JSON output writes for `event`, read back from the file it went to.
std::string Written(const TempDir& dir, const StationEvent& event, bool json) {
    const std::string path = dir.File(json ? "json" : "plain");
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        ADD_FAILURE() << path << " cannot be made";
        return {};
    }
    (json ? CreateJsonOutput(out) : CreatePlainOutput(out))->Event(event);
    std::fclose(out);
    return ReadText(path);
}

// A port name with a line break and an escape in it still gives one harmless line per event, and the
// JSON line reads back to the same name.
TEST(StationOutputLines, PortNameWithControlsStaysOnOneLine) {
    const TempDir dir;
    StationEvent event;
    event.Slot = "/tmp/odd\nname\x1b[31m";
    event.Port = "/dev/pts/9";
    event.Event = StationEventKind::Outcome;
    event.Page = 7;
    event.PageCount = 8;
    event.Outcome = "complete";
    for (const bool json : {false, true}) {
        const std::string text = Written(dir, event, json);
        const auto lines = station::Lines(text);
        ASSERT_EQ(lines.size(), 1u) << text;
        for (const char c : lines[0]) {
            EXPECT_GE(static_cast<unsigned char>(c), 0x20) << text;
        }
        if (json) {
            auto fields = station::JsonFields(text);
            EXPECT_EQ(fields["slot"], "/tmp/odd\\u000aname\\u001b[31m");
            EXPECT_EQ(fields["page"], "8");
            EXPECT_EQ(fields["outcome"], "complete");
        } else {
            EXPECT_NE(text.find(" /tmp/odd\\x0Aname\\x1B[31m: complete\n"), std::string::npos) << text;
        }
    }
}

// A progress event tells the same page in both outputs, counted from 1: the last page done is the
// page count.
TEST(StationOutputLines, PlainAndJsonCountThePageDoneAlike) {
    const TempDir dir;
    StationEvent event;
    event.Slot = "/dev/ttyUSB0";
    event.Event = StationEventKind::Progress;
    event.Decile = true;
    event.Page = 7;
    event.PageCount = 8;
    const std::string plain = Written(dir, event, false);
    EXPECT_NE(plain.find("/dev/ttyUSB0: page 8 of 8 done\n"), std::string::npos) << plain;
    const std::string json = Written(dir, event, true);
    auto fields = station::JsonFields(json);
    EXPECT_EQ(fields["page"], "8") << json;
    EXPECT_EQ(fields["page_count"], "8") << json;
}

// The terminal view drawn into a file: what each drawing wrote, and the lines a reader sees once the
// view's control sequences are taken out.
class DrawnView {
public:
    DrawnView(int columns, int rows) : Path(Dir.File("view")), File(std::fopen(Path.c_str(), "w")) {
        View = CreateTerminalView(File, -1, columns, rows);
    }
    ~DrawnView() { std::fclose(File); }

    // What one Show or Summary wrote.
    std::string Show(const std::vector<SlotView>& slots) { return Next([&] { View->Show(slots); }); }
    std::string Summary(const std::vector<SlotView>& slots) {
        return Next([&] { View->Summary(slots, std::chrono::seconds(6)); });
    }

    static std::vector<std::string> Plain(const std::string& drawn) {
        return station::Lines(std::regex_replace(drawn, std::regex("\x1b\\[[0-9]*[A-Za-z]|\r"), ""));
    }

private:
    std::string Next(const std::function<void()>& draw) {
        draw();
        const std::string all = ReadText(Path);
        const std::string part = all.substr(Taken);
        Taken = all.size();
        return part;
    }

    TempDir Dir;
    std::string Path;
    std::FILE* File;
    std::unique_ptr<TStationOutput> View;
    std::size_t Taken = 0;
};

SlotView Slot(const std::string& name, const char* state, SlotPhase phase, int done) {
    SlotView slot;
    slot.Slot = name;
    slot.Hardware = "2.1000.5";
    slot.Software = "1.10.0.5";
    slot.PageCount = 64;
    slot.Done = done;
    slot.State = state;
    slot.Phase = phase;
    if (phase == SlotPhase::Complete) {
        slot.Complete = 1;
    } else if (phase == SlotPhase::Incomplete) {
        slot.Incomplete = 1;
    }
    return slot;
}

// The station's last line says the same on a terminal as in the plain lines of a pipe.
TEST(StationSummary, IsTheSameOnATerminalAndThroughAPipe) {
    const std::vector<SlotView> slots = {
        Slot("/tmp/serialcomm-1000/rack1", "complete", SlotPhase::Complete, 64),
        Slot("/tmp/serialcomm-1000/rack2", "incomplete (hardware check refused)", SlotPhase::Incomplete, 0),
        Slot("/tmp/serialcomm-1000/rack3", "complete", SlotPhase::Complete, 64),
    };
    const TempDir dir;
    std::FILE* out = std::fopen(dir.File("plain").c_str(), "w");
    ASSERT_NE(out, nullptr);
    CreatePlainOutput(out)->Summary(slots, std::chrono::seconds(6));
    std::fclose(out);
    const std::string plain = station::Lines(ReadText(dir.File("plain"))).back();
    EXPECT_EQ(plain, "2 of 3 slots complete, total time 0:06");
    DrawnView terminal(120, 24);
    EXPECT_EQ(DrawnView::Plain(terminal.Summary(slots)).back(), plain);
}

// A slot's name is shown whole as long as its line fits; only a terminal too narrow for it cuts the name,
// keeping its end, where the names of one rack differ.
TEST(StationTerminalView, NamesAreCutOnlyWhenTheyDoNotFit) {
    const std::string names[] = {"/tmp/serialcomm-1000/rack1", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0"};
    std::vector<SlotView> slots;
    for (const std::string& name : names) {
        slots.push_back(Slot(name, "running", SlotPhase::Running, 29));
    }
    for (const int columns : {120, 160}) {
        SCOPED_TRACE(columns);
        DrawnView view(columns, 24);
        const auto lines = DrawnView::Plain(view.Show(slots));
        ASSERT_EQ(lines.size(), 2u);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].rfind(names[i] + " ", 0), 0u) << lines[i];
            EXPECT_LT(lines[i].size(), static_cast<std::size_t>(columns));
        }
    }
    DrawnView narrow(40, 24);
    for (const std::string& line : DrawnView::Plain(narrow.Show(slots))) {
        EXPECT_LT(line.size(), 40u) << line;
        EXPECT_EQ(line.rfind("...", 0), 0u) << line;
    }
    EXPECT_NE(DrawnView::Plain(narrow.Show(slots))[1].find("-port0"), std::string::npos) << "the end is kept";
}

// With more slots than the terminal has rows the live view never scrolls: it shows the slots that changed
// last, in their order, and a line of counts, and every redraw goes back over exactly what it drew.
TEST(StationTerminalView, MoreSlotsThanRowsShowTheLastChangedAndCounts) {
    constexpr int kRows = 24;
    std::vector<SlotView> slots;
    for (int i = 0; i < 40; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/tmp/serialcomm-1000/rack%02d", i);
        slots.push_back(Slot(name, "waiting for the instrument", SlotPhase::WaitingForInstrument, 0));
    }
    DrawnView view(120, kRows);
    std::string drawn = view.Show(slots);
    int lastDrawn = 0;
    const auto check = [&](const std::string& frame) {
        const auto lines = DrawnView::Plain(frame);
        EXPECT_LT(lines.size(), static_cast<std::size_t>(kRows)) << "the view scrolled";
        if (lastDrawn > 0) {
            EXPECT_EQ(frame.rfind("\r\x1b[" + std::to_string(lastDrawn) + "A", 0), 0u);
        }
        lastDrawn = static_cast<int>(lines.size());
        return lines;
    };
    auto lines = check(drawn);
    EXPECT_EQ(lines.back(), "40 slots: 40 waiting (18 not shown)");
    // Two slots far down the list start their runs: they are shown, and counted.
    slots[33] = Slot(slots[33].Slot, "running", SlotPhase::Running, 3);
    slots[38] = Slot(slots[38].Slot, "complete", SlotPhase::Complete, 64);
    lines = check(view.Show(slots));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRows - 1));
    EXPECT_NE(lines[kRows - 4].find("rack33"), std::string::npos) << lines[kRows - 4];
    EXPECT_NE(lines[kRows - 3].find("rack38"), std::string::npos) << lines[kRows - 3];
    EXPECT_EQ(lines.back(), "40 slots: 1 running, 1 complete, 38 waiting (18 not shown)");
    for (int i = 0; i < 5; ++i) {
        check(view.Show(slots));
    }
}

} // namespace
