// The port hint for what Windows reports when a COM port does not open: a port another program holds is
// refused as "access denied", and the hint says the port is in use.
#include "link/PortHint.h"

#include <gtest/gtest.h>

namespace {

struct HintCase {
    const char* Name;
    DWORD Error;
    const char* Text;
};

class WindowsPortHint : public testing::TestWithParam<HintCase> {};

TEST_P(WindowsPortHint, SaysWhatTheRefusalMeans) {
    const HintCase& c = GetParam();
    EXPECT_EQ(PortHint::Text(PortHint::Describe(c.Error, "COM5")), c.Text);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, WindowsPortHint,
    testing::Values(HintCase{"HeldByAnotherProgram", ERROR_ACCESS_DENIED,
                             "COM5 is in use by another program.\n"
                             "Close that program; the port opens by itself as soon as it is free."},
                    HintCase{"Sharing", ERROR_SHARING_VIOLATION,
                             "COM5 is in use by another program.\n"
                             "Close that program; the port opens by itself as soon as it is free."},
                    HintCase{"Missing", ERROR_FILE_NOT_FOUND,
                             "COM5 is gone: the adapter is unplugged, or the virtual port has ended.\n"
                             "Plug the adapter in again; the port opens by itself when it is back."},
                    HintCase{"NotSerial", ERROR_NOT_SUPPORTED, "COM5 is not a serial port.\nChoose another port."}),
    [](const testing::TestParamInfo<HintCase>& c) { return std::string(c.param.Name); });

} // namespace
