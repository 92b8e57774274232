// Names are bytes: every name the system gives comes back from the window's text byte for byte, and a
// name in UTF-8 reads as the text it is.
#include "app/SystemNames.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* Name;
    std::string Bytes;
    bool Utf8; // the bytes are UTF-8 throughout, and read as such
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.Name;
}

const NameCase kNames[] = {
    {"Plain", "/dev/ttyUSB0", true},
    {"Utf8", "/home/jos\xC3\xA9/\xE2\x9C\x93 \xF0\x9F\x94\x8C.fwu", true},
    {"BytesOfAnotherEncoding", "/srv/fw/\xFF\xFE.fwu", false},
    {"Latin1", "/srv/M\xFCller.fwu", false},
    {"CutSequence", "ttyUSB\xC3", false},
    {"Overlong", "\xC0\xAF", false},
    {"EncodedSurrogate", "\xED\xA0\x80", false},
    {"AboveTheLastCodePoint", "\xF4\x90\x80\x80", false},
    {"ByteThatLooksLikeAnEscape", std::string("\xEF\xBF\xBD\xFF", 4), false},
    {"ControlBytes", std::string("a\x01\nb\0c", 6), true},
};

class SystemName : public testing::TestWithParam<NameCase> {};

TEST_P(SystemName, ComesBackByteForByte) {
    const NameCase& c = GetParam();
    const QString held = DecodeName(c.Bytes);
    EXPECT_EQ(EncodeName(held), c.Bytes);
    if (c.Utf8) {
        EXPECT_EQ(held, QString::fromUtf8(c.Bytes.data(), static_cast<qsizetype>(c.Bytes.size())));
    } else {
        EXPECT_NE(held, DecodeName(EncodeName(QString::fromUtf8(c.Bytes.data()))))
            << "a byte that is no character must not read as U+FFFD";
    }
}

INSTANTIATE_TEST_SUITE_P(Names, SystemName, testing::ValuesIn(kNames),
                         [](const testing::TestParamInfo<NameCase>& c) { return std::string(c.param.Name); });

TEST(SystemNameText, AnyTextIsWrittenAsUtf8) {
    EXPECT_EQ(EncodeName(QStringLiteral("M\u00FCller \u2713")), "M\xC3\xBCller \xE2\x9C\x93");
    EXPECT_EQ(EncodeName(QString(QChar(0xD800))), "\xEF\xBF\xBD")
        << "a lone surrogate that stands for no byte";
    EXPECT_EQ(EncodeName(QString(QChar(0xDC41))), "\xEF\xBF\xBD") << "not a byte a name can hold as such";
}

} // namespace
