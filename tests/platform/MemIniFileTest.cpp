// TMemIniFile: reading, key order, kept lines, integers, saves that never leave a half-written file, and
// several users of one file keeping each other's keys.
#include "platform/MemIniFile.h"
#include "platform/OwnFiles.h"

#include "support/FileWatch.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <thread>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// A missing file reads as empty, so every read returns its default. The save creates the file with
// the keys in the order they were written, and the section ends with a blank line.
TEST(MemIniFile, MissingFileReadsAsEmptyAndSaveCreatesItInWriteOrder) {
    TempDir dir;
    TMemIniFile ini(dir.File("p.ini"));
    EXPECT_FALSE(ini.SectionExists("Common"));
    EXPECT_EQ(ini.ReadInteger("Common", "PortIndex", 0), 0);
    EXPECT_EQ(ini.ReadString("Common", "FileName", "none"), "none");
    ini.WriteInteger("Common", "PortIndex", 2);
    ini.WriteString("Common", "FileName", "/home/u/a.fwu");
    ini.UpdateFile();
    EXPECT_EQ(ReadText(dir.File("p.ini")), "[Common]\nPortIndex=2\nFileName=/home/u/a.fwu\n\n");
}

// Traced: CRLF becomes LF, and "A = 1" is trimmed to "A=1". Comments stay where they were.
// "[common]" keeps its own spelling, PortIndex changes in place and FileName is appended at the
// end of that section. Each section is followed by exactly one blank line, so one is added after
// "# note" and the existing one before [Last] is not doubled.
TEST(MemIniFile, UnknownSectionsKeysAndLinesAreWrittenBackInPlace) {
    TempDir dir;
    WriteText(dir.File("p.ini"),
              "; head\r\n[Other]\nA = 1\n# note\n[common]\nX=y\nPortIndex=1\n\n[Last]\nZ=\n");
    TMemIniFile ini(dir.File("p.ini"));
    EXPECT_EQ(ini.ReadInteger("COMMON", "portindex", 0), 1); // names compare without case
    EXPECT_EQ(ini.ReadString("Other", "A", ""), "1");
    ini.WriteInteger("Common", "PortIndex", -1);
    ini.WriteString("Common", "FileName", "f");
    ini.UpdateFile();
    EXPECT_EQ(ReadText(dir.File("p.ini")),
              "; head\n[Other]\nA=1\n# note\n\n[common]\nX=y\nPortIndex=-1\nFileName=f\n\n[Last]\nZ=\n\n");
}

// The second [S] block is folded into the first. Reads take the first K (1), but still find L,
// which only the repeat holds. A write changes only that first K, and the duplicate K=2 and K=3
// lines stay as they were.
TEST(MemIniFile, RepeatedSectionsAndKeysUseTheFirst) {
    TempDir dir;
    WriteText(dir.File("p.ini"), "[S]\nK=1\nK=2\n[T]\n[S]\nK=3\nL=4\n");
    TMemIniFile ini(dir.File("p.ini"));
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 1);
    EXPECT_EQ(ini.ReadInteger("S", "L", 0), 4);
    ini.WriteInteger("S", "K", 9);
    EXPECT_EQ(ini.Text(), "[S]\nK=9\nK=2\nK=3\nL=4\n\n[T]\n\n");
}

struct IntegerCase {
    const char* Name;
    const char* Value;
    int Expected;
};

class MemIniFileInteger : public testing::TestWithParam<IntegerCase> {};

// The value sits under [Common] PortIndex, and 77 is the default that any refused value reads as.
TEST_P(MemIniFileInteger, ReadsTheValueOrTheDefault) {
    TempDir dir;
    WriteText(dir.File("p.ini"), std::string("[Common]\nPortIndex=") + GetParam().Value + "\n");
    EXPECT_EQ(TMemIniFile(dir.File("p.ini")).ReadInteger("Common", "PortIndex", 77), GetParam().Expected);
}

// Accepted forms are blanks around the number, a 0x or $ hex prefix ("$10" is 16) and the full int
// range. Anything out of range, partial or fractional reads as 77. Smallest is written as
// -2147483647 - 1 because the literal 2147483648 does not fit an int.
const IntegerCase kIntegerCases[] = {
    {"Decimal", "3", 3},
    {"Negative", "-1", -1},
    {"Blanks", "  5\t", 5},
    {"HexPrefix", "0x1F", 31},
    {"DollarHex", "$10", 16},
    {"Largest", "2147483647", 2147483647},
    {"Smallest", "-2147483648", -2147483647 - 1},
    {"TooLarge", "2147483648", 77},
    {"HugeNumber", "99999999999999999999999999", 77},
    {"Text", "abc", 77},
    {"TrailingText", "3x", 77},
    {"Empty", "", 77},
    {"SignOnly", "-", 77},
    {"HexWithoutDigits", "0x", 77},
    {"Fraction", "1.5", 77},
};

INSTANTIATE_TEST_SUITE_P(Values, MemIniFileInteger, testing::ValuesIn(kIntegerCases),
                         [](const testing::TestParamInfo<IntegerCase>& Case) { return Case.param.Name; });

// The multiplier 7919 is odd, so each run of 256 steps yields every byte value. After those bytes
// come a 2,000,000-character line and 200000 sound sections; the last one must still be found
// after the read and after the save.
TEST(MemIniFile, GarbageIsReadWithoutHarm) {
    TempDir dir;
    std::string garbage;
    for (unsigned i = 0; i < 300000; ++i) {
        garbage += static_cast<char>((i * 7919u) % 256u);
    }
    garbage += std::string(2'000'000, 'x'); // one very long line
    for (int i = 0; i < 200000; ++i) {
        garbage += "\n[S" + std::to_string(i) + "]\nK=" + std::to_string(i);
    }
    WriteText(dir.File("p.ini"), garbage);
    TMemIniFile ini(dir.File("p.ini"));
    EXPECT_EQ(ini.ReadInteger("Common", "PortIndex", 0), 0);
    EXPECT_EQ(ini.ReadInteger("S199999", "K", 0), 199999);
    ini.WriteInteger("Common", "PortIndex", 1);
    ini.UpdateFile();
    EXPECT_EQ(TMemIniFile(dir.File("p.ini")).ReadInteger("Common", "PortIndex", 0), 1);
    // Rewritten as text: the damaged lines are gone, the sections that were sound are kept.
    const std::string saved = ReadText(dir.File("p.ini"));
    // This counts control characters other than newline and tab in the saved text. Zero shows that
    // the damaged lines were dropped on reading, not copied back.
    EXPECT_EQ(
        std::count_if(saved.begin(), saved.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t'; }),
        0);
    EXPECT_EQ(TMemIniFile(dir.File("p.ini")).ReadInteger("S199999", "K", 0), 199999);
}

// Something other than a settings file under the settings file's name.
struct HostileCase {
    const char* Name;
    // The helper must put its object exactly at dir/p.ini, because the tests open that name.
    void (*Make)(const TempDir& dir); // puts it at dir/p.ini
    const char* Reason;               // part of the error's text
};

// PrintTo makes gtest print the case by its name instead of dumping the struct's bytes, function
// pointer included.
void PrintTo(const HostileCase& c, std::ostream* out) {
    *out << c.Name;
}

void MakeFolder(const TempDir& dir) {
    std::filesystem::create_directory(dir.File("p.ini"));
}
void MakeFifo(const TempDir& dir) {
    ::mkfifo(dir.File("p.ini").c_str(), 0644);
}
void MakeLinkToFifo(const TempDir& dir) {
    ::mkfifo(dir.File("fifo").c_str(), 0644);
    std::filesystem::create_symlink(dir.File("fifo"), dir.File("p.ini"));
}
void MakeLinkToZeroDevice(const TempDir& dir) {
    std::filesystem::create_symlink("/dev/zero", dir.File("p.ini"));
}
void MakeLinkToFolder(const TempDir& dir) {
    std::filesystem::create_directory(dir.File("sub"));
    // The relative target "sub" is resolved from the link's own folder, so the link leads to
    // dir/sub.
    std::filesystem::create_symlink("sub", dir.File("p.ini"));
}

// Reason is a substring the error must contain. A FIFO must be refused without waiting for a
// writer, and /dev/zero without reading forever.
const HostileCase kUnreadable[] = {
    {"Folder", MakeFolder, "Is a directory"},
    {"Fifo", MakeFifo, "FIFO"}, // never waits for a writer
    {"LinkToFifo", MakeLinkToFifo, "FIFO"},
    {"LinkToZeroDevice", MakeLinkToZeroDevice, "device"}, // never read without end
    {"LinkToFolder", MakeLinkToFolder, "Is a directory"},
};

class MemIniFileUnreadable : public testing::TestWithParam<HostileCase> {};

// The file is opened in the constructor, so the refusal has to come from there. The message must
// hold the path in quotes followed by ": " and the reason.
TEST_P(MemIniFileUnreadable, ThrowsAtOnceNamingTheFileAndTheReason) {
    TempDir dir;
    GetParam().Make(dir);
    try {
        TMemIniFile ini(dir.File("p.ini"));
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(" \"" + dir.File("p.ini") + "\": "), std::string::npos)
            << error.what();
        EXPECT_NE(std::string(error.what()).find(GetParam().Reason), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MemIniFileUnreadable, testing::ValuesIn(kUnreadable),
                         [](const testing::TestParamInfo<HostileCase>& Case) { return Case.param.Name; });

TEST(MemIniFile, FileFarTooLargeForSettingsIsRefusedUnread) {
    TempDir dir;
    WriteText(dir.File("p.ini"), "[Common]\nPortIndex=1\n");
    // The size is 1 << 30 bytes, 1 GiB. Extending with resize_file leaves a sparse file, so the
    // size alone must be what the reader refuses.
    std::filesystem::resize_file(dir.File("p.ini"), std::uintmax_t{1} << 30); // sparse: costs no disk
    try {
        TMemIniFile ini(dir.File("p.ini"));
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(" \"" + dir.File("p.ini") + "\": "), std::string::npos)
            << error.what();
        EXPECT_NE(std::string(error.what()).find("too large"), std::string::npos) << error.what();
    }
}

// The refused writes are: a newline that would smuggle in a second key, "=" in a key, "]" in a
// section name, and a control character. An empty Text shows that none of them got in even partly.
TEST(MemIniFile, ValuesThatWouldBreakTheFileAreRefused) {
    TempDir dir;
    TMemIniFile ini(dir.File("p.ini"));
    EXPECT_THROW(ini.WriteString("Common", "FileName", "a\nPortIndex=3"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("Common", "Bad=Key", "v"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("Bad]", "Key", "v"), std::invalid_argument);
    // A line with a control character is dropped when the file is read: the value would be lost.
    EXPECT_THROW(ini.WriteString("Common", "FileName", std::string("a\x01.fwu")), std::invalid_argument);
    EXPECT_EQ(ini.Text(), "");
}

// CanHold tells a caller beforehand whether a value comes back from the file as it was written.
struct HoldCase {
    const char* Name;
    std::string Value;
    bool Holds;
};

// Characters that mean something in the file, tabs and bytes that are not UTF-8 all read back
// intact. Line breaks, other control characters, DEL and blanks at either end do not; reading
// trims blanks, as "A = 1" showed.
const HoldCase kHoldCases[] = {
    {"PlainPath", "/home/tech/rvk318.fwu", true},
    {"Empty", "", true},
    {"SignsOfTheFileItself", "a=b;[c] #d", true},
    {"TabInside", "a\tb.fwu", true},
    {"BytesThatAreNoUtf8", "/data/\xff\xfe.fwu", true},
    {"LineBreak", "/data/a\nb.fwu", false},
    {"CarriageReturn", "/data/a\rb.fwu", false},
    {"ControlCharacter", std::string("/data/a\x1b[2J.fwu"), false},
    {"Delete", "/data/a\x7f.fwu", false},
    {"BlankAtTheEnd", "/data/a.fwu ", false},
    {"BlankAtTheStart", " /data/a.fwu", false},
};

class MemIniFileHold : public testing::TestWithParam<HoldCase> {};

// CanHold is checked against a real round trip. A refused write must be a value CanHold rejects,
// and an accepted value that CanHold rejects must read back different.
TEST_P(MemIniFileHold, TellsWhetherAValueReadsBackAsWritten) {
    const HoldCase& c = GetParam();
    EXPECT_EQ(TMemIniFile::CanHold(c.Value), c.Holds);
    TempDir dir;
    TMemIniFile ini(dir.File("p.ini"));
    try {
        ini.WriteString("Common", "FileName", c.Value);
    } catch (const std::invalid_argument&) {
        EXPECT_FALSE(c.Holds) << "a value it can hold was refused";
        return;
    }
    // PortIndex is saved too, to show that no value, held or not, spoils the key beside it.
    ini.WriteInteger("Common", "PortIndex", 2);
    ini.UpdateFile();
    const TMemIniFile read(dir.File("p.ini"));
    EXPECT_EQ(read.ReadString("Common", "FileName", "absent") == c.Value, c.Holds);
    EXPECT_EQ(read.ReadInteger("Common", "PortIndex", -1), 2);
}

INSTANTIATE_TEST_SUITE_P(Values, MemIniFileHold, testing::ValuesIn(kHoldCases),
                         [](const testing::TestParamInfo<HoldCase>& c) { return std::string(c.param.Name); });

// This counts every entry in the folder; a count of one later shows that no temporary file was
// left beside the settings file.
std::size_t EntriesIn(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

TEST(MemIniFile, FailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string old = "[Common]\nPortIndex=1\nFileName=old\n\n";
    WriteText(dir.File("p.ini"), old);
    TMemIniFile ini(dir.File("p.ini"));
    // At 100000 characters the save needs far more than the 64-byte limit set below.
    ini.WriteString("Common", "FileName", std::string(100000, 'n'));

    // The write fails part-way: the file size limit stops it after the first bytes.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, writing past the limit fails with EFBIG ("File too large") instead of
    // killing the test process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    std::string message;
    try {
        ini.UpdateFile();
    } catch (const std::runtime_error& error) {
        threw = true;
        message = error.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(threw);
    EXPECT_EQ(message, "Cannot write the file \"" + dir.File("p.ini") + "\": File too large");
    EXPECT_EQ(ReadText(dir.File("p.ini")), old);
    // One entry means p.ini alone, still holding the old text; the part-written temporary file is
    // gone.
    EXPECT_EQ(EntriesIn(dir.Path), 1u);
}

// Two programs with the settings file open at once (the main window and the station window), each changing
// keys of its own, saved in either order and then once more: every change is kept, and so is what
// neither knows.
struct SharedFileCase {
    const char* Name;
    bool SecondSavesFirst;
};

void PrintTo(const SharedFileCase& c, std::ostream* out) {
    *out << c.Name;
}

const SharedFileCase kSharedFileCases[] = {{"FirstOpenedSavesFirst", false},
                                           {"SecondOpenedSavesFirst", true}};

class MemIniFileShared : public testing::TestWithParam<SharedFileCase> {};

// The window changes PortIndex, while the station changes Station/FileName and adds pattern. In
// both orders the expected text holds all three changes plus [Unknown], so each save must merge
// its own changes into the file as it is now on disk.
TEST_P(MemIniFileShared, EachSaveKeepsWhatTheOtherSaved) {
    TempDir dir;
    WriteText(dir.File("p.ini"),
              "[Common]\nPortIndex=1\nFileName=/old.fwu\n\n[Station]\nFileName=/old-station.fwu\n"
              "\n[Unknown]\nKept=yes\n");
    TMemIniFile window(dir.File("p.ini"));
    TMemIniFile station(dir.File("p.ini"));
    window.WriteInteger("Common", "PortIndex", 2);
    station.WriteString("Station", "FileName", "/new-station.fwu");
    // The lowercase "station" must land in the existing [Station] section rather than start a new
    // one.
    station.WriteString("station", "pattern", "/dev/ttyUSB*"); // the section by another case, a new key
    TMemIniFile& first = GetParam().SecondSavesFirst ? station : window;
    TMemIniFile& second = GetParam().SecondSavesFirst ? window : station;
    first.UpdateFile();
    second.UpdateFile();
    // If this save wrote back the whole copy it loaded earlier, the second program's changes would
    // be lost.
    first.UpdateFile(); // saved again, it does not bring back the other's old values

    const std::string expected =
        "[Common]\nPortIndex=2\nFileName=/old.fwu\n\n[Station]\nFileName=/new-station.fwu\n"
        "pattern=/dev/ttyUSB*\n\n[Unknown]\nKept=yes\n\n";
    EXPECT_EQ(ReadText(dir.File("p.ini")), expected);
    // Each holds the file as it saved it, the other's keys included.
    EXPECT_EQ(first.Text(), expected);
    // The second program's memory must also hold its own change after the three saves.
    EXPECT_EQ(second.ReadString("Station", "FileName", ""), "/new-station.fwu");
}

INSTANTIATE_TEST_SUITE_P(Orders, MemIniFileShared, testing::ValuesIn(kSharedFileCases),
                         [](const testing::TestParamInfo<SharedFileCase>& Case) { return Case.param.Name; });

// Another program saving at the same moment: a save waits until the other has replaced the file, and then
// reads the file the other left, so neither's keys are lost.
TEST(MemIniFile, SaveWaitsForAnotherProgramsSaveAndReadsWhatItLeft) {
    TempDir dir;
    WriteText(dir.File("p.ini"), "[Common]\nPortIndex=1\n");
    TMemIniFile ini(dir.File("p.ini"));
    ini.WriteString("Station", "FileName", "/station.fwu");
    // Waiting zero seconds, the lock is taken at once; while it is held the save thread cannot
    // finish.
    std::optional<OwnFiles::ReplaceLock> other(
        OwnFiles::LockForReplace(dir.File("p.ini"), std::chrono::seconds(0)));
    ASSERT_TRUE(other->Held());
    std::thread save([&] { ini.UpdateFile(); });
    std::string reason;
    ASSERT_TRUE(OwnFiles::ReplaceFile(dir.File("p.ini"), "[Common]\nPortIndex=5\n", reason)) << reason;
    // Releasing the lock only now lets the save proceed. The expected PortIndex=5 proves that it
    // read the file the other program replaced, not the PortIndex=1 it had loaded.
    other.reset();
    save.join();
    EXPECT_EQ(ReadText(dir.File("p.ini")), "[Common]\nPortIndex=5\n\n[Station]\nFileName=/station.fwu\n\n");
    EXPECT_EQ(EntriesIn(dir.Path), 1u);
}

// The folder is replaced by a plain file of the same name, so the save must throw and leave that
// file's text unchanged.
TEST(MemIniFile, SaveIntoAFolderThatIsGoneThrows) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("sub"));
    TMemIniFile ini(dir.File("sub/p.ini"));
    std::filesystem::remove(dir.File("sub"));
    WriteText(dir.File("sub"), "a file where the folder was");
    ini.WriteInteger("Common", "PortIndex", 0);
    EXPECT_THROW(ini.UpdateFile(), std::runtime_error);
    EXPECT_EQ(ReadText(dir.File("sub")), "a file where the folder was");
}

// The link must stay a link, and the target gets the new value while keeping its 0600 mode.
TEST(MemIniFile, SaveKeepsTheModeAndWritesThroughASymbolicLink) {
    TempDir dir;
    WriteText(dir.File("real.ini"), "[Common]\nPortIndex=0\n");
    ::chmod(dir.File("real.ini").c_str(), 0600);
    std::filesystem::create_symlink(dir.File("real.ini"), dir.File("p.ini"));
    TMemIniFile ini(dir.File("p.ini"));
    ini.WriteInteger("Common", "PortIndex", 3);
    ini.UpdateFile();
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("p.ini")));
    EXPECT_EQ(TMemIniFile(dir.File("real.ini")).ReadInteger("Common", "PortIndex", 0), 3);
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("real.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// This user id is the owner given to the planted links with lchown.
constexpr uid_t kOtherUser = 65534; // nobody

void MakeReadOnlyFile(const TempDir& dir) {
    WriteText(dir.File("p.ini"), "[Common]\nPortIndex=1\n");
    ::chmod(dir.File("p.ini").c_str(), 0444);
}
// The user's own file (a shell start-up file, say) behind a link someone else planted.
void MakeOtherUsersLink(const TempDir& dir) {
    WriteText(dir.File("bashrc"), "export A=1\nalias l='ls -l'\n");
    std::filesystem::create_symlink(dir.File("bashrc"), dir.File("p.ini"));
    ::lchown(dir.File("p.ini").c_str(), kOtherUser, kOtherUser);
}
// The user's own link, leading on through another user's link.
void MakeOwnLinkThroughOtherUsersLink(const TempDir& dir) {
    WriteText(dir.File("bashrc"), "export A=1\n");
    std::filesystem::create_symlink(dir.File("bashrc"), dir.File("planted"));
    ::lchown(dir.File("planted").c_str(), kOtherUser, kOtherUser);
    std::filesystem::create_symlink("planted", dir.File("p.ini"));
}
// A device node of its own (the null device's numbers), so the system's is never at stake.
void MakeLinkToDevice(const TempDir& dir) {
    ::mknod(dir.File("null").c_str(), S_IFCHR | 0666, makedev(1, 3));
    std::filesystem::create_symlink(dir.File("null"), dir.File("p.ini"));
}

struct RefusedSaveCase {
    HostileCase Hostile;
    // NeedsRoot is set when the setup needs mknod or lchown to another owner; without root the
    // case is skipped.
    const char* NeedsRoot; // why the case needs root to be set up; null when it does not
};

void PrintTo(const RefusedSaveCase& c, std::ostream* out) {
    *out << c.Hostile.Name;
}

const RefusedSaveCase kRefusedSaves[] = {
    {{"ReadOnlyFile", MakeReadOnlyFile, "Permission denied"}, nullptr},
    {{"Folder", MakeFolder, "Is a directory"}, nullptr},
    {{"Fifo", MakeFifo, "FIFO"}, nullptr}, // never opened for writing, never waited on
    {{"LinkToFifo", MakeLinkToFifo, "FIFO"}, nullptr},
    {{"LinkToDevice", MakeLinkToDevice, "device"}, "making a device node"},
    {{"OtherUsersLink", MakeOtherUsersLink, "belongs to another user"}, "giving a link to another user"},
    {{"OwnLinkThroughOtherUsersLink", MakeOwnLinkThroughOtherUsersLink, "belongs to another user"},
     "giving a link to another user"},
};

class MemIniFileRefusedSave : public testing::TestWithParam<RefusedSaveCase> {};

TEST_P(MemIniFileRefusedSave, ThrowsNamingTheFileAndChangesNothing) {
    const RefusedSaveCase& c = GetParam();
    if (c.NeedsRoot && ::geteuid() != 0) {
        GTEST_SKIP() << c.NeedsRoot << " needs root";
    }
    TempDir dir;
    // Reading while nothing is at p.ini succeeds, so the hostile object placed afterwards is met
    // only by the save.
    TMemIniFile ini(dir.File("p.ini")); // read while the name was free; replaced before the save
    ini.WriteInteger("Common", "PortIndex", 3);
    c.Hostile.Make(dir);
    // The snapshot is compared after the refused save, so any changed entry or leftover temporary
    // file fails the test.
    const auto before = Snapshot(dir.Path);
    ASSERT_EQ(before.count("p.ini"), 1u) << "set-up failed";
    try {
        ini.UpdateFile();
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(" \"" + dir.File("p.ini") + "\": "), std::string::npos)
            << error.what();
        EXPECT_NE(std::string(error.what()).find(c.Hostile.Reason), std::string::npos) << error.what();
    }
    EXPECT_EQ(Snapshot(dir.Path), before) << "nothing in the folder may change, no temporary file stays";
}

INSTANTIATE_TEST_SUITE_P(Cases, MemIniFileRefusedSave, testing::ValuesIn(kRefusedSaves),
                         [](const testing::TestParamInfo<RefusedSaveCase>& Case) {
                             return Case.param.Hostile.Name;
                         });

// This returns only the permission bits. If stat fails, the zero-initialized st yields 0, which
// matches no expected mode.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

struct ModeCase {
    const char* Name;
    mode_t Umask;
    int Existing; // mode of the file before the save; -1: no file yet
    mode_t Expected;
};

void PrintTo(const ModeCase& c, std::ostream* out) {
    *out << c.Name;
}

// A new file gets 0666 masked by the umask: 077 gives 0600, 022 gives 0644 and 002 gives 0664. An
// existing file keeps its own mode whatever the umask.
const ModeCase kModes[] = {
    {"NewUnderUmask077", 077, -1, 0600},
    {"NewUnderUmask022", 022, -1, 0644},
    {"NewUnderUmask002", 002, -1, 0664},
    {"ExistingKeepsItsModeUnderUmask077", 077, 0664, 0664},
    {"ExistingKeepsItsModeUnderUmask022", 022, 0600, 0600},
};

class MemIniFileMode : public testing::TestWithParam<ModeCase> {};

TEST_P(MemIniFileMode, NewFileFollowsTheUmaskAndAnExistingOneKeepsItsMode) {
    const ModeCase& c = GetParam();
    TempDir dir;
    if (c.Existing >= 0) {
        WriteText(dir.File("p.ini"), "[Common]\n");
        ::chmod(dir.File("p.ini").c_str(), static_cast<mode_t>(c.Existing));
    }
    ScopedUmask mask(c.Umask);
    TMemIniFile ini(dir.File("p.ini"));
    ini.WriteInteger("Common", "PortIndex", 2);
    ini.UpdateFile();
    EXPECT_EQ(ModeOf(dir.File("p.ini")), c.Expected);
    EXPECT_EQ(TMemIniFile(dir.File("p.ini")).ReadInteger("Common", "PortIndex", 0), 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, MemIniFileMode, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<ModeCase>& Case) { return Case.param.Name; });

// The relative target "../dotfiles/p.ini" is resolved from app/. The save must leave the link's
// text as it is, replace the target inside dotfiles, and leave exactly one entry in each folder.
TEST(MemIniFile, OwnRelativeLinkIsFollowedAndTheTargetReplacedInItsFolder) {
    // Settings kept in a dotfiles folder, linked from where the program looks for them.
    TempDir dir;
    std::filesystem::create_directories(dir.File("dotfiles"));
    std::filesystem::create_directories(dir.File("app"));
    WriteText(dir.File("dotfiles/p.ini"), "[Common]\nPortIndex=0\n");
    std::filesystem::create_symlink("../dotfiles/p.ini", dir.File("app/p.ini"));
    TMemIniFile ini(dir.File("app/p.ini"));
    ini.WriteInteger("Common", "PortIndex", 1);
    ini.UpdateFile();
    EXPECT_EQ(std::filesystem::read_symlink(dir.File("app/p.ini")), "../dotfiles/p.ini");
    EXPECT_EQ(ReadText(dir.File("dotfiles/p.ini")), "[Common]\nPortIndex=1\n\n");
    EXPECT_EQ(EntriesIn(dir.File("app")), 1u);
    EXPECT_EQ(EntriesIn(dir.File("dotfiles")), 1u);

    // A link of the user's own that leads nowhere yet: the file is made where it points.
    std::filesystem::remove(dir.File("dotfiles/p.ini"));
    // The target is gone, so the link dangles; this save must create the file where the link
    // points.
    ini.UpdateFile();
    EXPECT_EQ(ReadText(dir.File("dotfiles/p.ini")), "[Common]\nPortIndex=1\n\n");
}

} // namespace
