// The program's own files: which links a write follows, what it refuses without opening, and the mode
// of a new file.
#include "platform/OwnFiles.h"
#include "platform/SystemCalls.h"

#include "support/FileWatch.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr uid_t kOtherUser = 65534; // nobody

// What a case puts at dir/file, and the node behind it that nobody may open (empty: none).
struct Refused {
    const char* Name;
    std::string (*Make)(const TempDir& dir, const PtyPair& terminal);
    const char* Reason;    // part of the reason given
    const char* NeedsRoot; // why the case needs root to be set up; null when it does not
};

void PrintTo(const Refused& c, std::ostream* out) {
    *out << c.Name;
}

std::string MakeFolder(const TempDir& dir, const PtyPair&) {
    std::filesystem::create_directory(dir.File("file"));
    return {};
}
std::string MakeFifo(const TempDir& dir, const PtyPair&) {
    ::mkfifo(dir.File("file").c_str(), 0666);
    return dir.File("file");
}
std::string MakeOwnLinkToFifo(const TempDir& dir, const PtyPair&) {
    ::mkfifo(dir.File("fifo").c_str(), 0666);
    std::filesystem::create_symlink("fifo", dir.File("file"));
    return dir.File("fifo");
}
// A terminal: opening it for writing could make it the program's controlling terminal or wake a device.
std::string MakeOwnLinkToTerminal(const TempDir& dir, const PtyPair& terminal) {
    std::filesystem::create_symlink(terminal.SlavePath(), dir.File("file"));
    return terminal.SlavePath();
}
// A null device of its own (the system's numbers), which no other program opens while the test watches.
std::string MakeOwnLinkToNullDevice(const TempDir& dir, const PtyPair&) {
    ::mknod(dir.File("null").c_str(), S_IFCHR | 0666, makedev(1, 3));
    std::filesystem::create_symlink(dir.File("null"), dir.File("file"));
    return dir.File("null");
}
std::string MakeReadOnlyFile(const TempDir& dir, const PtyPair&) {
    WriteText(dir.File("file"), "kept\n");
    ::chmod(dir.File("file").c_str(), 0444);
    return {};
}
// The user's own file (a shell start-up file, say) behind a link someone else planted.
std::string MakeOtherUsersLink(const TempDir& dir, const PtyPair&) {
    WriteText(dir.File("bashrc"), "export A=1\n");
    std::filesystem::create_symlink(dir.File("bashrc"), dir.File("file"));
    ::lchown(dir.File("file").c_str(), kOtherUser, kOtherUser);
    return {};
}
// Another user's link to a name that is free: nothing may be made there.
std::string MakeOtherUsersDanglingLink(const TempDir& dir, const PtyPair&) {
    std::filesystem::create_symlink(dir.File("made-for-them"), dir.File("file"));
    ::lchown(dir.File("file").c_str(), kOtherUser, kOtherUser);
    return {};
}
std::string MakeOwnLinkThroughOtherUsersLink(const TempDir& dir, const PtyPair&) {
    WriteText(dir.File("bashrc"), "export A=1\n");
    std::filesystem::create_symlink(dir.File("bashrc"), dir.File("planted"));
    ::lchown(dir.File("planted").c_str(), kOtherUser, kOtherUser);
    std::filesystem::create_symlink("planted", dir.File("file"));
    return {};
}
// The user's own link into a folder reached through another user's link: the folder part of every name
// a write follows is held to the same rule as the name itself.
std::string MakeOwnLinkIntoAnotherUsersFolderLink(const TempDir& dir, const PtyPair&) {
    std::filesystem::create_directory(dir.File("theirs"));
    std::filesystem::create_symlink(dir.File("theirs"), dir.File("planted"));
    ::lchown(dir.File("planted").c_str(), kOtherUser, kOtherUser);
    std::filesystem::create_symlink("planted/file", dir.File("file"));
    return {};
}

std::string MakeLinkLoop(const TempDir& dir, const PtyPair&) {
    std::filesystem::create_symlink("loop", dir.File("file"));
    std::filesystem::create_symlink("file", dir.File("loop"));
    return {};
}

const Refused kRefused[] = {
    {"Folder", MakeFolder, "Is a directory", nullptr},
    {"Fifo", MakeFifo, "FIFO", nullptr},
    {"OwnLinkToFifo", MakeOwnLinkToFifo, "FIFO", nullptr},
    {"OwnLinkToTerminal", MakeOwnLinkToTerminal, "device", nullptr},
    {"OwnLinkToNullDevice", MakeOwnLinkToNullDevice, "device", "making a device node"},
    {"ReadOnlyFile", MakeReadOnlyFile, "Permission denied", nullptr}, // even for the administrator
    {"OtherUsersLink", MakeOtherUsersLink, "belongs to another user", "giving a link to another user"},
    {"OtherUsersDanglingLink", MakeOtherUsersDanglingLink, "belongs to another user",
     "giving a link to another user"},
    {"OwnLinkThroughOtherUsersLink", MakeOwnLinkThroughOtherUsersLink, "belongs to another user",
     "giving a link to another user"},
    {"OwnLinkIntoAnotherUsersFolderLink", MakeOwnLinkIntoAnotherUsersFolderLink, "belongs to another user",
     "giving a link to another user"},
    {"LinkLoop", MakeLinkLoop, "Too many levels of symbolic links", nullptr},
};

class OwnFilesRefused : public testing::TestWithParam<Refused> {};

TEST_P(OwnFilesRefused, NothingIsOpenedMadeOrChanged) {
    const Refused& c = GetParam();
    if (c.NeedsRoot && ::geteuid() != 0) {
        GTEST_SKIP() << c.NeedsRoot << " needs root";
    }
    const TempDir dir;
    const PtyPair terminal;
    if (!terminal.Ok()) {
        GTEST_SKIP() << terminal.Error();
    }
    const std::string node = c.Make(dir, terminal);
    const auto before = Snapshot(dir.Path);
    ASSERT_EQ(before.count("file"), 1u) << "set-up failed";
    std::optional<OpenWatch> watch;
    if (!node.empty()) {
        watch.emplace(node);
        ASSERT_TRUE(watch->Watching()) << node;
    }

    std::string reason;
    const FileDescriptor fd = OwnFiles::OpenForAppend(dir.File("file"), reason);
    EXPECT_FALSE(fd);
    EXPECT_NE(reason.find(c.Reason), std::string::npos) << reason;
    EXPECT_EQ(Snapshot(dir.Path), before);
    if (watch) {
        EXPECT_FALSE(watch->Opened()) << node << " was opened";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnFilesRefused, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<Refused>& c) { return std::string(c.param.Name); });

struct Written {
    const char* Name;
    void (*Make)(const TempDir& dir); // what is at dir/file before
    mode_t Umask;
    const char* Lands; // the file in dir the text is appended to
    const char* Text;  // what that file then holds
    mode_t Mode;       // and its mode
};

void PrintTo(const Written& c, std::ostream* out) {
    *out << c.Name;
}

void MakeNothing(const TempDir&) {}
void MakeFile(const TempDir& dir) {
    WriteText(dir.File("file"), "first\n");
    ::chmod(dir.File("file").c_str(), 0640);
}
// Kept in a folder of the user's choosing, linked from where the program writes.
void MakeOwnLink(const TempDir& dir) {
    std::filesystem::create_directory(dir.File("kept"));
    WriteText(dir.File("kept/file"), "first\n");
    ::chmod(dir.File("kept/file").c_str(), 0600);
    std::filesystem::create_symlink("kept/file", dir.File("file"));
}
void MakeOwnLinkToAFreeName(const TempDir& dir) {
    std::filesystem::create_directory(dir.File("kept"));
    std::filesystem::create_symlink("kept/new", dir.File("file"));
}

const Written kWritten[] = {
    {"NewFileUnderUmask077", MakeNothing, 077, "file", "line\n", 0600},
    {"NewFileUnderUmask022", MakeNothing, 022, "file", "line\n", 0644},
    {"ExistingFileKeepsItsLinesAndMode", MakeFile, 077, "file", "first\nline\n", 0640},
    {"OwnLinkIsFollowed", MakeOwnLink, 022, "kept/file", "first\nline\n", 0600},
    {"OwnLinkToAFreeNameMakesTheFileThere", MakeOwnLinkToAFreeName, 077, "kept/new", "line\n", 0600},
};

class OwnFilesWritten : public testing::TestWithParam<Written> {};

TEST_P(OwnFilesWritten, TextIsAppendedWhereTheUsersOwnLinksLead) {
    const Written& c = GetParam();
    const TempDir dir;
    c.Make(dir);
    const bool link = std::filesystem::is_symlink(dir.File("file"));
    {
        const ScopedUmask mask(c.Umask);
        std::string reason;
        const FileDescriptor fd = OwnFiles::OpenForAppend(dir.File("file"), reason);
        ASSERT_TRUE(fd) << reason;
        EXPECT_NE(::fcntl(fd.Get(), F_GETFD) & FD_CLOEXEC, 0) << "another program would inherit it";
        ASSERT_EQ(::write(fd.Get(), "line\n", 5), 5);
    }
    EXPECT_EQ(ReadText(dir.File(c.Lands)), c.Text);
    struct stat st {};
    ASSERT_EQ(::lstat(dir.File(c.Lands).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.Mode);
    EXPECT_EQ(std::filesystem::is_symlink(dir.File("file")), link) << "a link stays a link";
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnFilesWritten, testing::ValuesIn(kWritten),
                         [](const testing::TestParamInfo<Written>& c) { return std::string(c.param.Name); });

// An open the system refuses (no descriptor left, say): the old file stays as it was, nothing is made, and
// the reason is the system's own.
int OutOfDescriptors(const char*, int, mode_t) {
    errno = EMFILE;
    return -1;
}

TEST(OwnFilesOpenRefused, LeavesEverythingAsItWasAndSaysWhy) {
    TempDir dir;
    const std::string settings = dir.File("settings.ini");
    WriteText(settings, "old");
    const auto before = Snapshot(dir.Path);
    SystemCalls calls = RealSystemCalls();
    calls.Open = OutOfDescriptors;
    SetSystemCalls(&calls);
    std::string replaceReason;
    std::string appendReason;
    const bool replaced = OwnFiles::ReplaceFile(settings, "new", replaceReason);
    const bool appended = static_cast<bool>(OwnFiles::OpenForAppend(dir.File("runs.csv"), appendReason));
    SetSystemCalls(nullptr);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(replaceReason, "Too many open files");
    EXPECT_FALSE(appended);
    EXPECT_EQ(appendReason, "Too many open files");
    EXPECT_EQ(Snapshot(dir.Path), before);
}

// The right to read a file and replace it: one holder at a time; a file made only to hold it goes again
// with it, one a replace put there stays; a name it cannot write is no right, and nothing is made.
TEST(OwnFilesReplaceLock, OneHolderAtATimeAndNothingLeftBehind) {
    TempDir dir;
    const std::string settings = dir.File("settings.ini");
    {
        const OwnFiles::ReplaceLock first = OwnFiles::LockForReplace(settings, std::chrono::seconds(0));
        ASSERT_TRUE(first.Held());
        EXPECT_FALSE(OwnFiles::LockForReplace(settings, std::chrono::seconds(0)).Held());
    }
    EXPECT_FALSE(std::filesystem::exists(settings)) << "the file made to hold the right stays";
    {
        const OwnFiles::ReplaceLock held = OwnFiles::LockForReplace(settings, std::chrono::seconds(0));
        ASSERT_TRUE(held.Held());
        std::string reason;
        ASSERT_TRUE(OwnFiles::ReplaceFile(settings, "[Common]\n", reason)) << reason;
    }
    EXPECT_EQ(ReadText(settings), "[Common]\n");
    EXPECT_TRUE(OwnFiles::LockForReplace(settings, std::chrono::seconds(0)).Held())
        << "let go with its holder";

    ::chmod(settings.c_str(), 0444);
    EXPECT_FALSE(OwnFiles::LockForReplace(settings, std::chrono::seconds(0)).Held());
    std::filesystem::create_directory(dir.File("folder"));
    const auto before = Snapshot(dir.Path);
    EXPECT_FALSE(OwnFiles::LockForReplace(dir.File("folder"), std::chrono::seconds(0)).Held());
    EXPECT_EQ(Snapshot(dir.Path), before);
}

} // namespace
