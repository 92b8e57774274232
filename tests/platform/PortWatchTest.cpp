// News of changed ports: the virtual-port folder's watch (links coming and going, the folder created
// late, removed and created again) and the device-event monitor.
#include "platform/PortWatch.h"
#include "platform/VirtualPorts.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

// Generous: how long a test waits for news that should come at once.
constexpr int kPatienceMs = 5000;

// True when news waits on `watch` within the patience (or, with `expect` false, at once) and it says
// that the ports may have changed.
bool NewsComes(TPortWatch& watch, bool expect = true) {
    pollfd fd{watch.Fd(), POLLIN, 0};
    if (::poll(&fd, 1, expect ? kPatienceMs : 0) != 1) {
        return false;
    }
    return watch.TakeNews();
}

// The virtual-port folder in a temporary runtime folder of the test's own.
class VirtualPortWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
            OldRuntime = old;
        }
        ::setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
    }
    void TearDown() override {
        if (OldRuntime) {
            ::setenv("XDG_RUNTIME_DIR", OldRuntime->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }
    void MakeFolder() {
        std::string error;
        ASSERT_TRUE(VirtualPorts::EnsureFolder(error)) << error;
    }

    TempDir Folder;
    const std::string Runtime = Folder.Path.string();
    std::optional<std::string> OldRuntime;
};

TEST_F(VirtualPortWatchTest, LinksComingAndGoingAreNews) {
    MakeFolder();
    const auto watch = CreateVirtualPortWatch();
    ASSERT_GE(watch->Fd(), 0);
    EXPECT_FALSE(NewsComes(*watch, false)) << "nothing happened yet";

    const std::string link = VirtualPorts::Folder() + "/rvk";
    std::filesystem::create_symlink("/dev/null", link);
    EXPECT_TRUE(NewsComes(*watch));
    std::filesystem::remove(link);
    EXPECT_TRUE(NewsComes(*watch));
    // A publisher's own hidden files are no port.
    std::ofstream(VirtualPorts::Folder() + "/.rvk.lock") << "";
    EXPECT_FALSE(NewsComes(*watch, false));
    // A link put in place under a hidden name and renamed to its own is.
    std::filesystem::create_symlink("/dev/null", VirtualPorts::Folder() + "/.rvk.new");
    std::filesystem::rename(VirtualPorts::Folder() + "/.rvk.new", link);
    EXPECT_TRUE(NewsComes(*watch));
}

TEST_F(VirtualPortWatchTest, FolderCreatedLaterRemovedAndCreatedAgainIsFollowed) {
    const auto watch = CreateVirtualPortWatch();
    ASSERT_GE(watch->Fd(), 0);
    MakeFolder();
    EXPECT_TRUE(NewsComes(*watch)) << "the folder's creation";
    std::filesystem::create_symlink("/dev/null", VirtualPorts::Folder() + "/one");
    EXPECT_TRUE(NewsComes(*watch)) << "a link in the folder created after the watch";

    std::filesystem::remove_all(VirtualPorts::Folder());
    EXPECT_TRUE(NewsComes(*watch)) << "the folder's removal";
    MakeFolder();
    EXPECT_TRUE(NewsComes(*watch)) << "the folder's second creation";
    std::filesystem::create_symlink("/dev/null", VirtualPorts::Folder() + "/two");
    EXPECT_TRUE(NewsComes(*watch)) << "a link in the folder created again";
}

TEST_F(VirtualPortWatchTest, BusyParentFolderIsNoNewsOnceTheFolderIsWatched) {
    MakeFolder();
    const auto watch = CreateVirtualPortWatch();
    std::ofstream(Runtime + "/unrelated") << "";
    EXPECT_FALSE(NewsComes(*watch, false));
}

// The kernel repeats a device's announcement when "add" is written to its uevent file: a terminal's
// arrival as an adapter's plugging in would announce it. Only the super-user may ask for that.
TEST(DeviceWatch, TerminalAnnouncedIsNews) {
    const char* uevent = "/sys/class/tty/tty63/uevent";
    if (::geteuid() != 0 || ::access(uevent, W_OK) != 0) {
        GTEST_SKIP() << "announcing a terminal needs the super-user and " << uevent;
    }
    const auto watch = CreateDeviceWatch();
    if (watch->Fd() < 0) {
        GTEST_SKIP() << "this system gives no device events to this process";
    }
    if (::access("/run/udev/control", F_OK) == 0) {
        GTEST_SKIP() << "a device manager runs: the announcement would reach its rules";
    }
    std::ofstream(uevent) << "add";
    EXPECT_TRUE(NewsComes(*watch));
}

} // namespace
