// The station's texts: JSON strings that any reader takes, lines cut to a terminal's width, and plain
// lines free of control characters whatever a port's name holds.
#include "station/StationOutput.h"

#include "StationSupport.h"

#include <gtest/gtest.h>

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

} // namespace
