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
    // Buffer and Size are declared before File, so they already hold their defaults when
    // open_memstream runs and fills them in; a null File, when the stream cannot be made, is
    // caught by the test's ASSERT_NE on Get().
    TextStream() : File(::open_memstream(&Buffer, &Size)) {}
    // Closing first makes the stream flush its last text into Buffer; the buffer comes from
    // open_memstream's own allocation and is released with std::free.
    ~TextStream() {
        Close();
        std::free(Buffer);
    }
    TextStream(const TextStream&) = delete;
    TextStream& operator=(const TextStream&) = delete;

    std::FILE* Get() const { return File; }
    // The stream is closed before reading because open_memstream updates Buffer and Size only on a
    // flush or close; nothing can be written afterwards. Size counts the text without its closing
    // null byte.
    std::string Text() {
        Close();
        return Buffer != nullptr ? std::string(Buffer, Size) : std::string();
    }

private:
    // File is set to null so that Text followed by the destructor closes the stream only once.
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

// One command line and exactly what AnswerAtOnce must write and return for it.
struct AnswerCase {
    const char* Name;
    std::vector<std::string> Args;
    std::optional<int> Status; // none: the front end starts
    std::string Out;
    std::string Err;
};

// The cases show that --help is answered even when --file is missing, that control bytes of an
// unknown option are shown as escapes such as \x1B, and that the version text comes from the
// "9.8.7" the test passes in.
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
    {"ServedWaitsForABatch", {"--serve", "8080"}, std::nullopt, "", ""},
    {"ServedWithAFileNeedsPorts",
     {"--serve", "8080", "--file", "a.fwu"},
     2,
     "",
     "pagewright-station: no port given (see --help)\n"},
    {"ServedElsewhereNeedsAToken",
     {"--serve", "0.0.0.0:8080"},
     2,
     "",
     "pagewright-station: --serve 0.0.0.0: an address other than loopback needs --serve-token FILE\n"},
    {"TokenWithoutServe",
     {"--serve-token", "t", "--file", "a.fwu", "COM3"},
     2,
     "",
     "pagewright-station: --serve-token goes with --serve (see --help)\n"},
};

// One --serve argument and the address and port it must read to.
struct ServeCase {
    const char* Name;
    std::string Given;
    std::string Address; // empty: refused
    int Port;
};

const ServeCase kServes[] = {
    {"PortAlone", "8080", "127.0.0.1", 8080},
    {"AnyPort", "0", "127.0.0.1", 0},
    {"AddressAndPort", "192.168.1.20:80", "192.168.1.20", 80},
    {"Ipv6InBrackets", "[::1]:65535", "::1", 65535},
    {"PortTooLarge", "65536", "", 0},
    {"NotANumber", "80x", "", 0},
    {"Empty", "", "", 0},
    {"NoPortAfterAddress", "localhost:", "", 0},
    {"NoAddressBeforeColon", ":80", "", 0},
    {"Ipv6WithoutBrackets", "::1:80", "", 0},
    {"EmptyBrackets", "[]:80", "", 0},
    {"NegativePort", "-1", "", 0},
};

class StationServeAddress : public testing::TestWithParam<ServeCase> {};

// Address starts as "unchanged" and port as -2, so a refused argument can be shown to leave the
// address untouched.
TEST_P(StationServeAddress, ReadsAddressAndPort) {
    const ServeCase& c = GetParam();
    std::string address = "unchanged";
    int port = -2;
    std::string error;
    const bool read = ParseServeAddress(c.Given, address, port, error);
    EXPECT_EQ(read, !c.Address.empty()) << error;
    if (read) {
        EXPECT_EQ(address, c.Address);
        EXPECT_EQ(port, c.Port);
    } else {
        // The message must name --serve, so a user can tell which option was wrong.
        EXPECT_NE(error.find("--serve"), std::string::npos) << error;
        EXPECT_EQ(address, "unchanged");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StationServeAddress, testing::ValuesIn(kServes),
                         [](const testing::TestParamInfo<ServeCase>& c) { return std::string(c.param.Name); });

// --serve turns station mode on, and a loopback name such as localhost needs no token. Without
// --serve the port is -1. An address other than loopback reads without error once --serve-token is
// given, even with no file or port.
TEST(StationServeOptions, ServedIsStationModeAndLoopbackNeedsNoToken) {
    const StationOptionsResult parsed = ParseStationOptions({"--serve", "localhost:0", "--file", "a.fwu", "COM3"});
    ASSERT_EQ(parsed.Error, "");
    EXPECT_TRUE(parsed.Options.Watch);
    EXPECT_EQ(parsed.Options.ServeAddress, "localhost");
    EXPECT_EQ(parsed.Options.ServePort, 0);
    EXPECT_EQ(ParseStationOptions({"--file", "a.fwu", "COM3"}).Options.ServePort, -1);
    EXPECT_EQ(ParseStationOptions({"--serve", "10.0.0.1:80", "--serve-token", "t"}).Error, "");
}

class StationAnswer : public testing::TestWithParam<AnswerCase> {};

// Both streams must exist before AnswerAtOnce writes to them. Text then closes each one, so it
// reads back everything written.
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

// Each case is named after its Name field, so a failure shows which command line it was.
INSTANTIATE_TEST_SUITE_P(Cases, StationAnswer, testing::ValuesIn(kAnswers),
                         [](const testing::TestParamInfo<AnswerCase>& c) {
                             return std::string(c.param.Name);
                         });

} // namespace
