// VirtualPorts: which links in the user's serialcomm folder are offered as ports.
#include "platform/VirtualPorts.h"

#include "support/PtyPair.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Points XDG_RUNTIME_DIR at a fresh temporary folder for each test, so VirtualPorts reads and
// creates its serialcomm folder there and the user's real runtime folder is never touched.
class VirtualPortsTest : public testing::Test {
protected:
    void SetUp() override {
        // Whether the variable was set is kept apart from its value, because an unset variable and
        // an empty one are restored differently in TearDown.
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        HadRuntime = old != nullptr;
        OldRuntime = old ? old : "";
        ::setenv("XDG_RUNTIME_DIR", Runtime.Path.c_str(), 1);
    }
    // Puts the environment back: unset if it was absent before, otherwise the saved value. Without
    // this, later tests would see a path to this test's temporary folder.
    void TearDown() override {
        if (HadRuntime) {
            ::setenv("XDG_RUNTIME_DIR", OldRuntime.c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }
    // The folder VirtualPorts is expected to use while XDG_RUNTIME_DIR points at Runtime.
    std::string Folder() const { return Runtime.File("serialcomm"); }
    // Publishes the pair's terminal in the user's virtual-port folder under `name`, as the simulator does.
    void Publish(const PtyPair& pty, const std::string& name) {
        std::string error;
        // A failed ASSERT here leaves only this helper, so callers wrap Publish in
        // ASSERT_NO_FATAL_FAILURE to stop the whole test.
        ASSERT_TRUE(VirtualPorts::EnsureFolder(error)) << error;
        std::filesystem::create_symlink(pty.SlavePath(), Folder() + "/" + name);
    }

    TempDir Runtime;
    bool HadRuntime = false;
    std::string OldRuntime;
};

TEST_F(VirtualPortsTest, FolderFollowsTheRuntimeFolderOrFallsBackToTmp) {
    EXPECT_EQ(VirtualPorts::Folder(), Folder());
    ::unsetenv("XDG_RUNTIME_DIR");
    // With no runtime folder the expected path is a per-user folder in /tmp named by the effective
    // uid; for example, uid 1000 gives /tmp/serialcomm-1000.
    EXPECT_EQ(VirtualPorts::Folder(), "/tmp/serialcomm-" + std::to_string(::geteuid()));
}

TEST_F(VirtualPortsTest, EnsureFolderCreatesAPrivateFolderAndRefusesAnOpenOne) {
    std::string error;
    ASSERT_TRUE(VirtualPorts::EnsureFolder(error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(Folder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Masking with 0777 drops the file-type bits of st_mode, leaving only the permission bits,
    // which must be owner-only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(VirtualPorts::EnsureFolder(error)) << "an existing private folder is fine";

    ::chmod(Folder().c_str(), 0755);
    // Widening the same folder to 0755 makes it unacceptable, and the error text must name the
    // folder.
    EXPECT_FALSE(VirtualPorts::EnsureFolder(error));
    EXPECT_NE(error.find(Folder()), std::string::npos) << error;
}

TEST_F(VirtualPortsTest, ListsOnlyLinksToTheUsersOwnPseudoTerminals) {
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    ASSERT_NO_FATAL_FAILURE(Publish(pty, "rvk"));
    // Each entry below must be passed over: links to a plain file, a folder, a device that is not
    // the user's pseudo-terminal, and a missing target, a plain file, and a dot-named link to the
    // right terminal. Only "rvk" remains.
    WriteText(Runtime.File("plain"), "x");
    std::filesystem::create_symlink(Runtime.File("plain"), Folder() + "/to-file");
    std::filesystem::create_symlink(Runtime.Path, Folder() + "/to-folder");
    std::filesystem::create_symlink("/dev/null", Folder() + "/to-null");
    std::filesystem::create_symlink(Runtime.File("missing"), Folder() + "/dangling");
    WriteText(Folder() + "/not-a-link", "x");
    std::filesystem::create_symlink(pty.SlavePath(), Folder() + "/.rvk.new"); // a link being put in place

    const auto ports = VirtualPorts::List();
    ASSERT_EQ(ports.size(), 1u);
    // Each entry pairs the port name with the link's path inside the folder, not with the terminal
    // the link points at.
    EXPECT_EQ(ports[0].first, "rvk");
    EXPECT_EQ(ports[0].second, Folder() + "/rvk");
}

TEST_F(VirtualPortsTest, IgnoresAnotherUsersTerminal) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a terminal to another user";
    }
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    std::string error;
    ASSERT_TRUE(VirtualPorts::EnsureFolder(error)) << error;
    // A gid of -1 leaves the group as it is; only the owner moves to another uid, which needs
    // root.
    ASSERT_EQ(::chown(pty.SlavePath().c_str(), 4242, static_cast<gid_t>(-1)), 0);
    std::filesystem::create_symlink(pty.SlavePath(), Folder() + "/rvk");
    EXPECT_TRUE(VirtualPorts::List().empty());
}

struct FolderCase {
    const char* Name;
    void (*Spoil)(const std::string& folder, const std::string& runtime);
};

// Each case spoils a folder that listed one port, so List must fall back to offering nothing.
const FolderCase kUnsafeFolders[] = {
    {"Missing", [](const std::string& folder, const std::string&) { std::filesystem::remove_all(folder); }},
    {"OpenToOthers", [](const std::string& folder, const std::string&) { ::chmod(folder.c_str(), 0755); }},
    {"GroupReadable", [](const std::string& folder, const std::string&) { ::chmod(folder.c_str(), 0740); }},
    {"SymbolicLinkToAPrivateFolder",
     [](const std::string& folder, const std::string& runtime) {
         std::filesystem::rename(folder, runtime + "/real");
         // The real folder keeps mode 0700 but is now reached through a symbolic link, which alone
         // must make List return nothing.
         std::filesystem::create_symlink(runtime + "/real", folder);
     }},
};

class VirtualPortsUnsafeFolder : public VirtualPortsTest, public testing::WithParamInterface<FolderCase> {};

TEST_P(VirtualPortsUnsafeFolder, ListsNothing) {
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    ASSERT_NO_FATAL_FAILURE(Publish(pty, "rvk"));
    // Confirms the port is listed before the spoiling, so the empty result afterwards comes from
    // the spoiled folder alone.
    ASSERT_EQ(VirtualPorts::List().size(), 1u);
    GetParam().Spoil(Folder(), Runtime.Path.string());
    EXPECT_TRUE(VirtualPorts::List().empty());
}

INSTANTIATE_TEST_SUITE_P(Folders, VirtualPortsUnsafeFolder, testing::ValuesIn(kUnsafeFolders),
                         [](const testing::TestParamInfo<FolderCase>& Case) { return Case.param.Name; });

} // namespace
