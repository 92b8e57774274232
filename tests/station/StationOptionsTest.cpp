// The station's command line as both of its front ends answer it before they start: a wrong one, --help
// and --version, each on its own stream with its exit status.
#include "station/StationOptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// A stream whose text can be read back once it is closed.
class TextStream {
public:
    TextStream() : File(::open_memstream(&Buffer, &Size)) {}
    ~TextStream() {
        Close();
        std::free(Buffer);
    }
    TextStream(const TextStream&) = delete;
    TextStream& operator=(const TextStream&) = delete;

    std::FILE* Get() const { return File; }
    std::string Text() {
        Close();
        return Buffer != nullptr ? std::string(Buffer, Size) : std::string();
    }

private:
    void Close() {
        if (File != nullptr) {
            std::fclose(File);
            File = nullptr;
        }
    }

    char* Buffer = nullptr;
    std::size_t Size = 0;
    std::FILE* File = nullptr;
};

struct AnswerCase {
    const char* Name;
    std::vector<std::string> Args;
    std::optional<int> Status; // none: the front end starts
    std::string Out;
    std::string Err;
};

const AnswerCase kAnswers[] = {
    {"WrongUsageOnStandardError",
     {"--file", "a.fwu", "--fast", "/dev/ttyUSB0"},
     2,
     "",
     "pagewright-station: unknown option '--fast' (see --help)\n"},
    {"ControlBytesOfAWrongOptionShownAsText",
     {"--file", "a.fwu", "--fa\x1b[2Jst\n", "/dev/ttyUSB0"},
     2,
     "",
     "pagewright-station: unknown option '--fa\\x1B[2Jst\\x0A' (see --help)\n"},
    {"MissingFile", {"/dev/ttyUSB0"}, 2, "", "pagewright-station: --file is required (see --help)\n"},
    {"BackwardsRangeInAPattern",
     {"--file", "a.fwu", "COM3", "COM[5-10]"},
     2,
     "",
     "pagewright-station: the pattern 'COM[5-10]' cannot be read: the range 5-1 runs backwards (a [...] set "
     "stands for one character: COM[5-9] is COM5 to COM9, COM1[0-9] is COM10 to COM19)\n"},
    {"UnclosedSetInTheWindowsPattern",
     {"--window", "/dev/serial/by-id/rack[1"},
     2,
     "",
     "pagewright-station: the pattern '/dev/serial/by-id/rack[1' cannot be read: a [ opens a set that no ] "
     "closes (write [[] for a [ in a name)\n"},
    {"BracketNamedLiterally", {"--file", "a.fwu", "/dev/serial/by-id/rack[[]1]"}, std::nullopt, "", ""},
    {"Help", {"--help"}, 0, StationUsage(), ""},
    {"HelpBeforeMissingFile", {"/dev/ttyUSB0", "--help"}, 0, StationUsage(), ""},
    {"Version", {"--version"}, 0, "pagewright-station 9.8.7\n", ""},
    {"Run", {"--file", "a.fwu", "/dev/ttyUSB0"}, std::nullopt, "", ""},
    {"WindowAsksForTheRest", {"--window"}, std::nullopt, "", ""},
};

class StationAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(StationAnswer, GoesToItsStreamWithItsStatus) {
    const AnswerCase& c = GetParam();
    TextStream out;
    TextStream err;
    ASSERT_NE(out.Get(), nullptr);
    ASSERT_NE(err.Get(), nullptr);
    EXPECT_EQ(AnswerAtOnce(ParseStationOptions(c.Args), "9.8.7", out.Get(), err.Get()), c.Status);
    EXPECT_EQ(out.Text(), c.Out);
    EXPECT_EQ(err.Text(), c.Err);
}

INSTANTIATE_TEST_SUITE_P(Cases, StationAnswer, testing::ValuesIn(kAnswers),
                         [](const testing::TestParamInfo<AnswerCase>& c) {
                             return std::string(c.param.Name);
                         });

} // namespace
