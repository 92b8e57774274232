// The textual line definition ("115200,n,8,2", or the key=value form): what it sets in the control
// block, and the texts it refuses.
#include "platform/Win32Api.h"

#include <gtest/gtest.h>

namespace {

struct Definition {
    const char* Name;
    const char* Text;
    bool Valid;
    DWORD Baud;
    BYTE Parity;
    BYTE ByteSize;
    BYTE StopBits;
};

class BuildCommDcbTest : public ::testing::TestWithParam<Definition> {};

TEST_P(BuildCommDcbTest, Parses) {
    const Definition& d = GetParam();
    // BaudRate and ByteSize are preset to values that no valid row expects, so a refused text can
    // be shown to have left the block untouched rather than partly filled.
    DCB dcb{};
    dcb.BaudRate = 1234;
    dcb.ByteSize = 6;
    const BOOL ok = BuildCommDCBA(d.Text, &dcb);
    ASSERT_EQ(ok != FALSE, d.Valid);
    // Rows with Valid false carry zeros for every expected field, because the test returns here
    // before comparing them.
    if (!d.Valid) {
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(dcb.BaudRate, 1234u) << "a refused text leaves the block alone";
        EXPECT_EQ(dcb.ByteSize, 6);
        return;
    }
    EXPECT_EQ(dcb.BaudRate, d.Baud);
    EXPECT_EQ(dcb.Parity, d.Parity);
    EXPECT_EQ(dcb.ByteSize, d.ByteSize);
    EXPECT_EQ(dcb.StopBits, d.StopBits);
    EXPECT_EQ(dcb.fBinary, 1u);
    // fParity should be set exactly when some parity is chosen. For example, "19200,o,8,1" gives
    // ODDPARITY and 1, while "115200,n,8,2" gives NOPARITY and 0.
    EXPECT_EQ(dcb.fParity, d.Parity != NOPARITY ? 1u : 0u);
}

// Each invalid row breaks one thing: "115200,n,8" lacks the stop bits, 9 data bits and 3 stop bits
// are out of range, the baud is text or zero, a key is unknown, or the key form has no baud.
const Definition kDefinitions[] = {
    {"Instrument", "115200,n,8,2", true, 115200, NOPARITY, 8, TWOSTOPBITS},
    {"UpperCaseAndBlanks", " 9600, E ,7,1", true, 9600, EVENPARITY, 7, ONESTOPBIT},
    {"Odd", "19200,o,8,1", true, 19200, ODDPARITY, 8, ONESTOPBIT},
    {"KeyValue", "baud=115200 parity=N data=8 stop=2", true, 115200, NOPARITY, 8, TWOSTOPBITS},
    {"Empty", "", false, 0, 0, 0, 0},
    {"MissingField", "115200,n,8", false, 0, 0, 0, 0},
    {"BadParity", "115200,x,8,2", false, 0, 0, 0, 0},
    {"BadData", "115200,n,9,2", false, 0, 0, 0, 0},
    {"BadStop", "115200,n,8,3", false, 0, 0, 0, 0},
    {"BadBaud", "fast,n,8,2", false, 0, 0, 0, 0},
    {"ZeroBaud", "0,n,8,2", false, 0, 0, 0, 0},
    {"UnknownKey", "baud=9600 speed=2", false, 0, 0, 0, 0},
    {"KeyValueWithoutBaud", "parity=n data=8", false, 0, 0, 0, 0},
};

// The name generator makes each row report under its Name, such as
// Port/BuildCommDcbTest.Parses/Odd.
INSTANTIATE_TEST_SUITE_P(Port, BuildCommDcbTest, ::testing::ValuesIn(kDefinitions),
                         [](const ::testing::TestParamInfo<Definition>& c) { return c.param.Name; });

} // namespace
