// The run record's words for a port's device, one rule for the window (with its port list) and the
// station (without one).
#include "link/PortFacts.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

struct FactsCase {
    const char* Name;
    // The port: "V/x" a link in the virtual-port folder, "L/x" a link elsewhere, "D" the device itself.
    const char* Port;
    bool Listed; // the front end has a port list, which knows this of the adapter
    PortFacts::Adapter Adapter;
    // "@" stands for the device's path.
    const char* Description;
    const char* SerialNumber;
};

const FactsCase kFactsCases[] = {
    {"VirtualPortWithoutAList", "V/rvk", false, {}, "virtual port -> @", ""},
    {"VirtualPortTheListNames", "L/rvk", true, {"", "", "", true}, "virtual port -> @", ""},
    {"AdapterWithMakerAndSerial", "D", true, {"FT232R USB UART", "FTDI", "A50285BI"}, "FT232R USB UART (FTDI)",
     "A50285BI"},
    {"MakerAlreadyInTheDescription", "D", true, {"FTDI FT232R", "FTDI", ""}, "FTDI FT232R", ""},
    {"NothingKnownOfTheDevice", "D", true, {}, "", ""},
    {"LinkToADeviceWithoutAList", "L/by-path", false, {}, "device @", ""},
    {"LinkToADeviceNothingListed", "L/by-path", true, {"", "", "S1"}, "device @", "S1"},
};

void PrintTo(const FactsCase& c, std::ostream* out) {
    *out << c.Name;
}

class PortFactsTest : public testing::TestWithParam<FactsCase> {};

TEST_P(PortFactsTest, DescribesTheDeviceByOneRule) {
    const FactsCase& c = GetParam();
    TempDir dir;
    std::filesystem::create_directories(dir.Path / "run" / "serialcomm");
    std::filesystem::create_directories(dir.Path / "links");
    ::setenv("XDG_RUNTIME_DIR", dir.File("run").c_str(), 1);
    const std::string device = dir.File("tty0");
    std::ofstream(device).put('\n');
    std::string port = c.Port;
    if (port.rfind("V/", 0) == 0) {
        port = dir.File("run/serialcomm/" + port.substr(2));
    } else if (port.rfind("L/", 0) == 0) {
        port = dir.File("links/" + port.substr(2));
    } else {
        port = device;
    }
    if (port != device) {
        std::filesystem::create_symlink(device, port);
    }
    const PortFacts::Record record = PortFacts::Describe(port, c.Listed ? &c.Adapter : nullptr);
    std::string description = c.Description;
    if (const auto at = description.find('@'); at != std::string::npos) {
        description.replace(at, 1, std::filesystem::canonical(device).string());
    }
    EXPECT_EQ(record.Description, description);
    EXPECT_EQ(record.SerialNumber, c.SerialNumber);
}

INSTANTIATE_TEST_SUITE_P(, PortFactsTest, testing::ValuesIn(kFactsCases),
                         [](const testing::TestParamInfo<FactsCase>& param) { return param.param.Name; });

} // namespace
