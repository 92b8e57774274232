// The served station's token: made from the system's random source, kept for the user alone, read back
// from a file the user chose only when no one else may read it, compared whole.
#include "station/serve/ServeToken.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Each token is 64 lowercase hex characters; two calls must differ and leave error empty.
TEST(ServeToken, MadeTokensAreLongAndDiffer) {
    std::string error;
    const std::string a = ServeToken::Make(error);
    const std::string b = ServeToken::Make(error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(a.size(), 64u); // 256 bits
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

// lstat does not follow links, so S_ISREG shows the link was replaced by a regular file with mode
// 0600, while the target still holds its old text.
TEST(ServeToken, KeptForTheUserAloneAndReadBack) {
    TempDir dir;
    std::string error;
    // A file already there (another user's link, say) is replaced, not written through.
    const std::string target = dir.File("elsewhere");
    WriteText(target, "keep me");
    std::filesystem::create_directory(dir.Path / "state");
    std::filesystem::create_symlink(target, dir.Path / "state" / "station-token");
    const std::string path = ServeToken::Write(dir.File("state"), "0123456789abcdef0123", error);
    // Write returns the path it wrote: station-token inside the given folder.
    ASSERT_EQ(path, dir.File("state") + "/station-token") << error;
    struct stat facts {};
    ASSERT_EQ(::lstat(path.c_str(), &facts), 0);
    EXPECT_TRUE(S_ISREG(facts.st_mode));
    EXPECT_EQ(facts.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadText(target), "keep me");
    std::string token;
    EXPECT_TRUE(ServeToken::Read(path, token, error)) << error;
    EXPECT_EQ(token, "0123456789abcdef0123");
}

// Reason must occur in the error, together with the path.
struct ReadCase {
    const char* Name;
    std::string Text;
    unsigned Mode;
    std::string Token; // empty: refused
    std::string Reason;
};

// Only the first line counts, and its \r\n ending is dropped. Modes 0640 and 0644 are refused
// because the group or others could read the file. Five characters and an empty file both fall
// under the minimum of 16.
const ReadCase kReads[] = {
    {"FirstLineOnly", "a-token-of-the-users\r\nsecond line\n", 0600, "a-token-of-the-users", ""},
    {"ReadableByTheGroup", "a-token-of-the-users\n", 0640, "", "only its user may read"},
    {"ReadableByAll", "a-token-of-the-users\n", 0644, "", "only its user may read"},
    {"TooShort", "short\n", 0600, "", "shorter than 16"},
    {"Empty", "", 0600, "", "shorter than 16"},
    {"HoldsASpace", "a token of the users\n", 0600, "", "space or a control character"},
    {"HoldsAControlByte", "a-token-of-the\x01users\n", 0600, "", "space or a control character"},
};

class ServeTokenRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ServeTokenRead, TakesOnlyAFileOfTheUsersOwnWithAFitToken) {
    const ReadCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("token");
    WriteText(path, c.Text);
    // chmod sets the exact mode after WriteText, whatever mode the file was created with.
    ASSERT_EQ(::chmod(path.c_str(), c.Mode), 0);
    std::string token;
    std::string error;
    EXPECT_EQ(ServeToken::Read(path, token, error), !c.Token.empty());
    if (c.Token.empty()) {
        EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
        EXPECT_NE(error.find(path), std::string::npos) << error;
    } else {
        EXPECT_EQ(token, c.Token);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ServeTokenRead, testing::ValuesIn(kReads),
                         [](const testing::TestParamInfo<ReadCase>& c) { return std::string(c.param.Name); });

// The error must carry both the path and the system's reason.
TEST(ServeToken, MissingFileNamesItAndTheReason) {
    std::string token;
    std::string error;
    EXPECT_FALSE(ServeToken::Read("/nonexistent/token", token, error));
    EXPECT_NE(error.find("/nonexistent/token"), std::string::npos);
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

// Each of these must be refused: empty, one character short, one longer, the first or last
// character changed, and the token plus a NUL byte. The 17-length std::string keeps that NUL, so
// only the length differs.
TEST(ServeToken, SameOnlyForTheWholeToken) {
    const std::string token = "0123456789abcdef";
    EXPECT_TRUE(ServeToken::Same("0123456789abcdef", token));
    for (const std::string& given : std::vector<std::string>{"", "0123456789abcde", "0123456789abcdefX", "1123456789abcdef",
                                    "0123456789abcdee", std::string("0123456789abcdef\0", 17)}) {
        EXPECT_FALSE(ServeToken::Same(given, token)) << given;
    }
}

} // namespace
