// Port-name patterns as the station reads them, the same on both systems: what a pattern matches, a name
// with a pattern character named as itself, and the patterns that cannot be read, with the reason.
#include "platform/NamePattern.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct MatchCase {
    const char* Name;
    const char* Pattern;
    const char* Port;
    bool FoldCase;
    bool Matches;
};

class NamePatternMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(NamePatternMatch, WholeNameAgainstThePattern) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(NamePattern::Matches(c.Pattern, c.Port, c.FoldCase), c.Matches) << c.Pattern << " / " << c.Port;
}

const MatchCase kMatchCases[] = {
    {"StarTakesAnyRest", "COM*", "COM12", false, true},
    {"StarTakesNothing", "COM*", "COM", false, true},
    {"StarInTheMiddle", "/dev/serial/by-path/*usb*-port0", "/dev/serial/by-path/pci-usb-0:1-port0", false,
     true},
    {"StarsBackTrack", "*a*b*c", "xaxbxbxc", false, true},
    {"StarsDoNotMakeUpAMissingEnd", "*a*b*c", "xaxbxbx", false, false},
    {"QuestionIsOneCharacter", "COM?", "COM3", false, true},
    {"QuestionIsNotTwo", "COM?", "COM13", false, false},
    {"QuestionIsOneUtf8Character", "Port?", "Portä", false, true},
    {"SetOfTwo", "COM[12]", "COM2", false, true},
    {"SetIsOneCharacter", "COM[12]", "COM12", false, false},
    {"RangeOfDigits", "COM1[0-9]", "COM17", false, true},
    {"RangeOutside", "COM[5-9]", "COM4", false, false},
    {"NegatedSet", "COM[!13]", "COM2", false, true},
    {"NegatedSetExcludes", "COM[!13]", "COM3", false, false},
    {"CaretNegatesToo", "COM[^13]", "COM3", false, false},
    {"BracketFirstInASetIsOfTheSet", "a[]]b", "a]b", false, true},
    {"DashLastInASetIsOfTheSet", "a[x-]b", "a-b", false, true},
    // A name that holds a pattern character, named as itself.
    {"BracketNamedLiterally", "rack[[]1]", "rack[1]", false, true},
    {"BracketNamedLiterallyOnly", "rack[[]1]", "rack1", false, false},
    {"StarNamedLiterally", "a[*]", "a*", false, true},
    {"StarNamedLiterallyOnly", "a[*]", "ab", false, false},
    // Windows names: case aside, also in sets and ranges.
    {"CaseAsideWhenAsked", "com*", "COM3", true, true},
    {"CaseKeptOtherwise", "com*", "COM3", false, false},
    {"CaseAsideInARange", "PORT[a-c]", "PORTB", true, true},
    // What a regular expression would read otherwise stands for itself.
    {"DotIsADot", "COM.", "COM3", false, false},
    {"PlusIsAPlus", "COM3+", "COM33", false, false},
    {"ParenthesesAreThemselves", "(COM3)", "(COM3)", false, true},
    {"UnreadableMatchesNothing", "COM[5-10]", "COM5", false, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, NamePatternMatch, testing::ValuesIn(kMatchCases),
                         [](const testing::TestParamInfo<MatchCase>& c) {
                             return std::string(c.param.Name);
                         });

struct ReadCase {
    const char* Name;
    const char* Pattern;
    const char* Reason; // empty: readable
};

class NamePatternRead : public testing::TestWithParam<ReadCase> {};

TEST_P(NamePatternRead, UnreadableOnesSayWhy) {
    const std::string reason = NamePattern::Unreadable(GetParam().Pattern);
    if (std::string(GetParam().Reason).empty()) {
        EXPECT_EQ(reason, "");
    } else {
        EXPECT_NE(reason.find(GetParam().Reason), std::string::npos) << reason;
    }
}

const ReadCase kReadCases[] = {
    {"Plain", "COM3", ""},
    {"Star", "/dev/serial/by-path/*", ""},
    {"Range", "COM1[0-9]", ""},
    {"BracketNamedLiterally", "rack[[]1]", ""},
    {"BackwardsRange", "COM[5-10]", "the range 5-1 runs backwards"},
    {"UnclosedSet", "COM[5", "a [ opens a set that no ] closes (write [[] for a [ in a name)"},
    {"OnlyABracketFirst", "COM[]", "a [ opens a set that no ] closes"},
    {"NegatedUnclosed", "COM[!", "a [ opens a set that no ] closes"},
};

INSTANTIATE_TEST_SUITE_P(Cases, NamePatternRead, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& c) { return std::string(c.param.Name); });

} // namespace
