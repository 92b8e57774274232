// The port hint: every kind of open failure in its own words, naming what the user needs.
#include "link/PortHint.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// One case: a failure as PortHint::Describe would report it, and the pieces its text must contain,
// matched as substrings.
struct HintCase {
    const char* Name;
    PortHint::Failure Failure;
    // Pieces the hint must contain.
    std::vector<std::string> Says;
};

// Each Failure gives the error code, the path, the device's group, the holders as process number
// and name, and the virtual-port folder; a holder with process 0 and no name is a lock naming no
// process, and the last in-use cases show it is left out, with the unseen-program wording used
// when no other holder remains.
const HintCase kHintCases[] = {
    {"NoPermissionNamesTheGroupAndHowToJoinIt",
     {ERROR_ACCESS_DENIED, "/dev/ttyUSB0", "dialout", {}, {}},
     {"You may not open /dev/ttyUSB0", "\"dialout\"", "sudo usermod -aG dialout $USER", "log in again"}},
    {"NoPermissionWithoutAKnownGroup",
     {ERROR_ACCESS_DENIED, "/dev/ttyUSB0", "", {}, {}},
     {"You may not open /dev/ttyUSB0", "administrator"}},
    {"InUseNamesTheHolderAndItsProcess",
     {ERROR_SHARING_VIOLATION, "/dev/ttyUSB0", "", {{4242, "cat"}}, {}},
     {"/dev/ttyUSB0 is in use by another program: cat (process 4242)", "opens by itself"}},
    {"InUseByTwoNamesBoth",
     {ERROR_SHARING_VIOLATION, "/dev/ttyS1", "", {{7, "ModemManager"}, {8, "brltty"}}, {}},
     {"ModemManager (process 7), brltty (process 8)"}},
    {"InUseByAnUnseenProgram",
     {ERROR_SHARING_VIOLATION, "/dev/ttyS1", "", {}, {}},
     {"/dev/ttyS1 is in use by another program.", "Close that program"}},
    {"InUseByALockThatNamesNoProcess",
     {ERROR_SHARING_VIOLATION, "/dev/ttyS1", "", {{0, ""}}, {}},
     {"/dev/ttyS1 is in use by another program.", "Close that program"}},
    {"InUseNamesOnlyHoldersWithAProcess",
     {ERROR_SHARING_VIOLATION, "/dev/ttyS1", "", {{0, ""}, {9, "minicom"}}, {}},
     {"/dev/ttyS1 is in use by another program: minicom (process 9)."}},
    {"GoneSaysUnplugged",
     {ERROR_FILE_NOT_FOUND, "/dev/ttyUSB0", "", {}, {}},
     {"/dev/ttyUSB0 is gone", "unplugged", "opens by itself when it is back"}},
    {"MissingVirtualPortSaysWhereVirtualPortsAreLookedFor",
     {ERROR_FILE_NOT_FOUND, "/run/user/1000/serialcomm/rack1", "", {}, "/run/user/1000/serialcomm"},
     {"There is no virtual port rack1: virtual ports are looked for in /run/user/1000/serialcomm",
      "Start the simulator under that name"}},
    {"RemovedSaysUnplugged", {ERROR_DEVICE_REMOVED, "/dev/ttyACM0", "", {}, {}}, {"/dev/ttyACM0 is gone"}},
    {"NotASerialPort",
     {ERROR_NOT_SUPPORTED, "/home/me/notes.txt", "", {}, {}},
     {"/home/me/notes.txt is not a serial port", "Choose another port"}},
    {"AnyOtherErrorGivesItsCode",
     {ERROR_GEN_FAILURE, "/dev/ttyUSB0", "", {}, {}},
     {"(error 31)", "keeps trying"}},
};

class PortHintTest : public ::testing::TestWithParam<HintCase> {};

// Each piece is searched on its own, so the order of pieces within the hint is not checked; a miss
// prints the piece and the whole hint.
TEST_P(PortHintTest, SaysWhyAndWhatToDo) {
    const std::string hint = PortHint::Text(GetParam().Failure);
    for (const std::string& piece : GetParam().Says) {
        EXPECT_NE(hint.find(piece), std::string::npos) << "missing \"" << piece << "\" in:\n" << hint;
    }
    // Whatever the failure, no hint may contain the phrase "Communication port".
    EXPECT_EQ(hint.find("Communication port"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Errors, PortHintTest, ::testing::ValuesIn(kHintCases),
                         [](const ::testing::TestParamInfo<HintCase>& c) {
                             return std::string(c.param.Name);
                         });

TEST(PortHintDescribe, FindsTheGroupOfTheDeviceBehindALink) {
    // /dev/null stands in for a device: its group is the system's, found through a link to it.
    const TempDir dir;
    const std::string link = dir.File("link");
    ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
    // Describe is given the link, so the group matches only if it follows the link to /dev/null
    // rather than reporting the link itself.
    const PortHint::Failure failure = PortHint::Describe(ERROR_ACCESS_DENIED, link);
    struct stat info {};
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    // The expected group is looked up at run time from the target's group id, so the test holds
    // whatever group owns /dev/null on the system.
    const group* owner = ::getgrgid(info.st_gid);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(failure.Group, owner->gr_name);
}

TEST(PortHintDescribe, NamesNoGroupThatMayNotUseTheDevice) {
    // A device open to its owner alone: joining its group would not help.
    const TempDir dir;
    const std::string device = dir.File("private");
    // O_CREAT makes an empty regular file standing in for the device.
    const int fd = ::open(device.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ::chmod(device.c_str(), 0600);
    // Mode 0600 gives the group no access, so Describe must leave Group empty; the chmod sets the
    // mode exactly, since the mode given to open is reduced by the umask.
    const PortHint::Failure failure = PortHint::Describe(ERROR_ACCESS_DENIED, device);
    EXPECT_TRUE(failure.Group.empty()) << failure.Group;
    // With no group known, Text falls back to the administrator wording, as in
    // NoPermissionWithoutAKnownGroup.
    EXPECT_NE(PortHint::Text(failure).find("administrator"), std::string::npos);
}

} // namespace
