// The decisions of an update run: version checks, the answer to a page request, the outcome.
#include "run/UpdateRules.h"

#include <gtest/gtest.h>

namespace {

// Revision 300 does not fit in a byte. The software list includes 0x0000, and only page 0 is in
// PageMap, so a request for any other page fails.
UpdatePackage Package() {
    UpdatePackage package;
    package.HwMajor = 2;
    package.HwMinor = 1000;
    package.HwRevisions = {5, 7, 300};
    package.SwVersions = {0x1A05, 0x0000};
    package.PageRecordSize = 12;
    package.PageMap[0] = TVarLoadPage{{0, 1, 2, 3, 4, 5, 6, 7}, {0x1234, 0xABCD}};
    return package;
}

// MakeDeviceFrame takes the software, minor, revision, major and word, in that order, which is not
// the order of this helper's parameters.
DeviceFrame Request(std::uint8_t major, std::uint16_t minor, std::uint8_t revision, std::uint16_t software,
                    std::uint16_t word = 0) {
    return MakeDeviceFrame(FramePageRequest, software, minor, revision, major, word);
}

struct VersionCase {
    const char* Name;
    std::uint8_t HwMajor;
    std::uint16_t HwMinor;
    std::uint8_t HwRevision;
    std::uint16_t SwVersion;
    bool Hardware;
    bool Software;
};

class Versions : public testing::TestWithParam<VersionCase> {};

// Each row checks both verdicts, so a failing hardware component must leave the software verdict
// untouched, and the other way round.
TEST_P(Versions, MatchOnlyWhenEveryComponentMatches) {
    const VersionCase& c = GetParam();
    const DeviceFrame frame = Request(c.HwMajor, c.HwMinor, c.HwRevision, c.SwVersion);
    EXPECT_EQ(UpdateRules::HardwareMatches(Package(), frame), c.Hardware);
    EXPECT_EQ(UpdateRules::SoftwareMatches(Package(), frame), c.Software);
}

// SoftwareByteSwapped sends 0x051A, the listed 0x1A05 with its bytes swapped. It must not match.
const VersionCase kVersionCases[] = {
    {"AllListed", 2, 1000, 5, 0x1A05, true, true},
    {"SecondEntries", 2, 1000, 7, 0x0000, true, true},
    {"RevisionNotListed", 2, 1000, 6, 0x1A05, false, true},
    {"MinorDiffers", 2, 1001, 5, 0x1A05, false, true},
    {"MajorDiffers", 3, 1000, 5, 0x1A05, false, true},
    // 300 is listed but an 8-bit revision can never equal it; 300 mod 256 must not match either.
    {"EntryAboveByteNeverMatches", 2, 1000, 44, 0x1A05, false, true},
    {"SoftwareNotListed", 2, 1000, 5, 0x1A06, true, false},
    {"SoftwareByteSwapped", 2, 1000, 5, 0x051A, true, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, Versions, testing::ValuesIn(kVersionCases),
                         [](const testing::TestParamInfo<VersionCase>& Case) { return Case.param.Name; });

// The word 0xA000 asks for page 0: its low 12 bits are 0, and the flags sit in the top 4 bits. The
// answer carries the word low byte first, so bytes 2 and 3 are 0x00 and 0xA0.
TEST(PageAnswer, CarriesTheRequestsPageWordWithItsFlags) {
    const ByteBuffer frame = UpdateRules::AnswerPageRequest(Package(), Request(2, 1000, 5, 0x1A05, 0xA000));
    const TVarLoadPage page = Package().PageMap.at(0);
    const ByteBuffer expected = BuildPageFrame(0xA000, page.Head, page.Data);
    EXPECT_EQ(frame, expected);
    EXPECT_EQ(frame[2], 0x00);
    EXPECT_EQ(frame[3], 0xA0);
}

// Word 1 asks for page 1, which is not in PageMap, so the answer throws std::out_of_range instead
// of building a frame.
TEST(PageAnswer, MissingPageIsAnErrorNotAWrongFrame) {
    EXPECT_THROW(UpdateRules::AnswerPageRequest(Package(), Request(2, 1000, 5, 0x1A05, 1)),
                 std::out_of_range);
}

TEST(IncorrectPage, NamesTheNumberInDecimal) {
    EXPECT_EQ(UpdateRules::IncorrectPageMessage(4095), "Incorrect page number: 4095");
}

struct OutcomeCase {
    const char* Name;
    int Position;
    int Maximum;
    bool SoftwareCheckOff;
    bool LastPageReported;
    UpdateRules::Outcome Expected;
};

class Outcomes : public testing::TestWithParam<OutcomeCase> {};

// The outcome is complete only when the last page was reported. The rows with position 15 of 16
// show that the position alone decides nothing.
TEST_P(Outcomes, FollowTheLastReportedPage) {
    const OutcomeCase& c = GetParam();
    EXPECT_EQ(UpdateRules::ChooseOutcome(c.Position, c.Maximum, c.SoftwareCheckOff, c.LastPageReported),
              c.Expected);
}

const OutcomeCase kOutcomeCases[] = {
    {"LastPageReported", 15, 16, false, true, UpdateRules::Outcome::Complete},
    {"LastPageWithSoftwareCheckOff", 15, 16, true, true, UpdateRules::Outcome::CompleteSoftwareOff},
    {"OnePageShort", 14, 16, false, false, UpdateRules::Outcome::Incomplete},
    {"OnePageShortWithSoftwareCheckOff", 14, 16, true, false, UpdateRules::Outcome::Incomplete},
    {"NothingReported", 0, 16, false, false, UpdateRules::Outcome::Incomplete},
    // Stopped before anything came: neither a one-page file nor a bar left full by an earlier run whose
    // file was refused at this Start may be called a success.
    {"SinglePageFileNothingReported", 0, 1, false, false, UpdateRules::Outcome::Incomplete},
    {"BarLeftFullByAnEarlierRun", 15, 16, false, false, UpdateRules::Outcome::Incomplete},
    {"EmptyFile", 0, 0, false, false, UpdateRules::Outcome::Incomplete},
};

INSTANTIATE_TEST_SUITE_P(Cases, Outcomes, testing::ValuesIn(kOutcomeCases),
                         [](const testing::TestParamInfo<OutcomeCase>& Case) { return Case.param.Name; });

} // namespace
