// pagewright-fwu run as a program: files it makes read back as asked, info's text, and its exit statuses.
#include "package/Sha256.h"
#include "package/UpdateFile.h"
#include "package/UpdateFileWriter.h"
#include "support/FileWatch.h"
#include "support/SmallDisk.h"
#include "support/Spawn.h"
#include "support/TempDir.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// How long one run of the tool may take (a guard against a hang, not a measure).
constexpr std::chrono::seconds kToolLimit{60};

// Outcome of one run of the tool. Status stays -1 when the tool could not be started, so a failed
// start never passes a check for 0, 1 or 2.
struct ToolRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// Reads the whole file as bytes. A file that cannot be opened yields empty text, because inserting
// a stream buffer that gives no characters writes nothing.
std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Fixture whose Temp folder is made fresh for each test. The tool's stdout and stderr files land
// in that folder next to the test's own files.
class Fwu : public testing::Test {
protected:
    std::string Path(const std::string& name) const { return Temp.File(name); }

    // Runs the tool with args after the program path. Each stream goes to a file that is truncated
    // on every call, so a run never sees an earlier run's text. The files are read back only after
    // Wait returns.
    ToolRun Tool(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{PW_FWU_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out = Path("stdout.txt");
        const std::string err = Path("stderr.txt");
        ToolRun run;
        ChildProcess tool(argv, {OpenAs(1, out, O_WRONLY | O_CREAT | O_TRUNC),
                                 OpenAs(2, err, O_WRONLY | O_CREAT | O_TRUNC)});
        // Returns the run with Status -1 and empty text, so the caller's status checks fail rather
        // than pass by accident.
        if (!tool.Started()) {
            ADD_FAILURE() << "cannot start " << PW_FWU_PATH;
            return run;
        }
        run.Status = tool.Wait(kToolLimit);
        // -1 from Wait is taken here as the tool not ending within kToolLimit.
        EXPECT_NE(run.Status, -1) << "the tool did not end";
        run.Out = Slurp(out);
        run.Err = Slurp(err);
        return run;
    }

    TempDir Temp;
};

TEST_F(Fwu, InfoShowsHeaderAndSortedLists) {
    const std::string file = Path("a.fwu");
    // --hw-minor is given in hex (0x3E8) and printed as 1000. --sw mixes a hex word with dotted
    // versions: 0x1A05 is shown as its four nibbles, 1.10.0.5.
    const ToolRun made =
        Tool({"make", file, "--pages", "9", "--record-size", "41", "--hw-major", "3", "--hw-minor", "0x3E8",
              "--hw", "5,12,3", "--sw", "0x1A05,1.2.0.0,0.0.0.0,15.15.15.15"});
    ASSERT_EQ(made.Status, 0) << made.Err;
    const ToolRun info = Tool({"info", file});
    EXPECT_EQ(info.Status, 0) << info.Err;
    const UpdateFileResult read = ReadUpdateFile(file);
    ASSERT_TRUE(read.Ok);
    const std::string bytes = Slurp(file);
    EXPECT_EQ(info.Out,
              "File: " + file + "\nSize: " + std::to_string(bytes.size()) + "\nSHA-256: " +
                  DigestHex(Sha256::Of(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) +
                  "\n"
                  "PageCount: 9\n"
                  "PageRecordSize: 41\n"
                  "Data words per page: 16\n"
                  "HwMajor: 3\n"
                  "HwMinor: 1000\n"
                  "HwCount: 3\n"
                  "SwCount: 4\n"
                  "Hardware versions:\n"
                  "  3.1000.12\n"
                  "  3.1000.3\n"
                  "  3.1000.5\n"
                  "Software versions:\n"
                  "  0.0.0.0\n"
                  "  1.10.0.5\n"
                  "  1.2.0.0\n"
                  "  15.15.15.15\n");
    EXPECT_TRUE(info.Err.empty());
}

TEST_F(Fwu, MadeFileReadsBackWithTheGivenContents) {
    const std::string file = Path("b.fwu");
    ASSERT_EQ(
        Tool({"make", file, "--pages=20", "--record-size=200", "--hw=", "--sw", "0xFFFF", "--pattern", "7"})
            .Status,
        0);
    const UpdateFileResult r = ReadUpdateFile(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    UpdateFileLayout layout;
    layout.PageCount = 20;
    layout.PageRecordSize = 200;
    layout.HwRevisions = {};
    layout.SwVersions = {0xFFFF};
    layout.PatternSeed = 7;
    const ByteBuffer expected = MakeUpdateData(layout);
    // Both sides go through the same reader, so the check compares parsed packages rather than raw
    // bytes.
    EXPECT_EQ(r.Package, ReadUpdateData(expected.data(), expected.size()).Package);
    EXPECT_TRUE(r.Package.HwRevisions.empty());
}

TEST_F(Fwu, ImageIsCutIntoPagesAndPaddedWithFF) {
    ByteBuffer image(250);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i);
    }
    const std::string imagePath = Path("image.bin");
    std::ofstream(imagePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    const std::string file = Path("c.fwu");
    const ToolRun made = Tool({"make", file, "--image", imagePath, "--record-size", "108"});
    ASSERT_EQ(made.Status, 0) << made.Err;
    const UpdateFileResult r = ReadUpdateFile(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(r.PageCount, 3); // 250 bytes in records of 108
    ByteBuffer pages;
    // Rebuilds the image from the pages in map order: each page's head bytes, then each data word
    // low byte first, high byte second.
    for (const auto& [key, page] : r.Package.PageMap) {
        pages.insert(pages.end(), page.Head.begin(), page.Head.end());
        for (const std::uint16_t word : page.Data) {
            pages.push_back(static_cast<std::uint8_t>(word & 0xFF));
            pages.push_back(static_cast<std::uint8_t>(word >> 8));
        }
    }
    // The image, then 0xFF up to the end of the last record.
    ByteBuffer expected(3 * 108, 0xFF);
    // For example, 250 image bytes fill 3 records of 108 (324 bytes), leaving 74 bytes of 0xFF
    // after them.
    std::copy(image.begin(), image.end(), expected.begin());
    EXPECT_EQ(pages, expected);

    // 2 pages of 108 hold only 216 bytes, fewer than the image's 250, so make must fail with
    // status 1 and name the image size.
    const ToolRun tooSmall =
        Tool({"make", Path("d.fwu"), "--image", imagePath, "--record-size", "108", "--pages", "2"});
    EXPECT_EQ(tooSmall.Status, 1);
    EXPECT_NE(tooSmall.Err.find("250 bytes"), std::string::npos) << tooSmall.Err;
}

// One file that make writes but info must reject. Options are appended to "make FILE".
struct MalformedCase {
    const char* Name;
    std::vector<std::string> Options;
};

// Each entry asks make for a broken file: make still succeeds, while info must refuse it.
// Twenty-one hardware entries and an override of 21 are both meant to exceed what the reader
// takes.
const MalformedCase kMalformed[] = {
    {"BadMagic", {"--bad-magic"}},
    {"TruncatedPages", {"--pages", "10", "--truncate", "1"}},
    {"BelowMinimumLength", {"--pages", "0", "--truncate", "1"}},
    {"TooManyHardwareEntries", {"--hw", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21"}},
    {"HwCountOverride", {"--hw-count-override", "21"}},
    {"SwCountOverride", {"--sw-count-override", "65535"}},
    {"RecordSizeBelowHead", {"--record-size", "7"}},
    {"RecordSizeTooLongForFrame", {"--record-size", "65534", "--pages", "1"}},
};

class FwuMalformed : public Fwu, public testing::WithParamInterface<MalformedCase> {};

// A rejected file must give exit status 1, exactly the reader's one-line message on stderr, and
// nothing on stdout.
TEST_P(FwuMalformed, InfoRefusesWithTheReadersError) {
    const std::string file = Path("bad.fwu");
    std::vector<std::string> args{"make", file};
    args.insert(args.end(), GetParam().Options.begin(), GetParam().Options.end());
    const ToolRun made = Tool(args);
    ASSERT_EQ(made.Status, 0) << made.Err;
    const ToolRun info = Tool({"info", file});
    EXPECT_EQ(info.Status, 1);
    EXPECT_EQ(info.Err, "Bad file format.\n");
    EXPECT_TRUE(info.Out.empty());
}

// The name generator turns each case's Name into the test name. Names must therefore be unique and
// made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FwuMalformed, testing::ValuesIn(kMalformed),
                         [](const testing::TestParamInfo<MalformedCase>& p) {
                             return std::string(p.param.Name);
                         });

TEST_F(Fwu, InfoOnMissingFileGivesTheOpenError) {
    const std::string file = Path("missing.fwu");
    const ToolRun info = Tool({"info", file});
    EXPECT_EQ(info.Status, 1);
    // The first part of the expected text is the tool's own. The part after the full stop is the
    // system's text for a missing file.
    EXPECT_EQ(info.Err, "Cannot open file \"" + file + "\". No such file or directory\n");
}

// ErrorPart only has to occur somewhere in stderr, so usage text around it may change.
struct UsageCase {
    const char* Name;
    std::vector<std::string> Args;
    const char* ErrorPart;
};

// Every case is a command-line mistake, which must end with status 2, unlike the file and format
// failures, which end with 1.
const UsageCase kUsage[] = {
    {"NoCommand", {}, "Usage: pagewright-fwu"},
    {"UnknownCommand", {"show"}, "unknown command \"show\""},
    {"UnknownOption", {"make", "x.fwu", "--colour", "red"}, "unknown option --colour"},
    {"MissingValue", {"make", "x.fwu", "--pages"}, "--pages needs a value"},
    {"NumberOutOfRange", {"make", "x.fwu", "--hw-major", "256"}, "not a number from 0 to 255"},
    {"NotANumber", {"make", "x.fwu", "--pages", "ten"}, "\"ten\" is not a number"},
    {"DottedVersionNeedsFourDigits", {"make", "x.fwu", "--sw", "1.2.3"}, "not a software version"},
    {"DottedDigitTooLarge", {"make", "x.fwu", "--sw", "1.16.0.0"}, "not a number from 0 to 15"},
    {"ImageAndPattern", {"make", "x.fwu", "--image", "i.bin", "--pattern", "3"}, "exclude each other"},
    {"FlagWithValue", {"make", "x.fwu", "--bad-magic=yes"}, "--bad-magic takes no value"},
    {"MakeWithoutOut", {"make", "--pages", "3"}, "needs the OUT file"},
    {"InfoWithoutFile", {"info"}, "needs the FILE"},
    {"InfoWithTwoFiles", {"info", "a.fwu", "b.fwu"}, "exactly one FILE"},
};

class FwuUsage : public Fwu, public testing::WithParamInterface<UsageCase> {};

TEST_P(FwuUsage, ExitsWithStatus2AndSaysWhy) {
    const ToolRun run = Tool(GetParam().Args);
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find(GetParam().ErrorPart), std::string::npos) << run.Err;
    // x.fwu is a relative path, so this checks the test's working directory: no case may create
    // the file there.
    EXPECT_FALSE(std::filesystem::exists("x.fwu"));
}

INSTANTIATE_TEST_SUITE_P(Cases, FwuUsage, testing::ValuesIn(kUsage),
                         [](const testing::TestParamInfo<UsageCase>& p) {
                             return std::string(p.param.Name);
                         });

TEST_F(Fwu, HelpForEachCommand) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"info", "--help"}, {"make", "--help"}}) {
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.Status, 0) << args.front();
        // rfind with start position 0 matches only at the beginning, so this is a starts-with test
        // on stdout.
        EXPECT_EQ(run.Out.rfind("Usage: pagewright-fwu", 0), 0u) << run.Out;
    }
    // Make's help must also list the options that build broken files.
    EXPECT_NE(Tool({"make", "--help"}).Out.find("--hw-count-override"), std::string::npos);
}

TEST_F(Fwu, UnwritableOutputFails) {
    const ToolRun run = Tool({"make", Path("no-such-folder/x.fwu")});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, "pagewright-fwu: Cannot write the file \"" + Path("no-such-folder/x.fwu") +
                           "\": No such file or directory\n");
}

TEST_F(Fwu, MakeReplacesAnOldFileWholeAndKeepsItsMode) {
    const std::string file = Path("old.fwu");
    WriteText(file, std::string(100000, 'x'));
    ::chmod(file.c_str(), 0640);
    const ToolRun made = Tool({"make", file, "--pages", "2"});
    ASSERT_EQ(made.Status, 0) << made.Err;
    // Only PageCount is set; the rest of the layout keeps its defaults, which must match the
    // tool's own defaults.
    const ByteBuffer expected = MakeUpdateData([] {
        UpdateFileLayout layout;
        layout.PageCount = 2;
        return layout;
    }());
    EXPECT_EQ(ReadText(file), std::string(expected.begin(), expected.end()));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Masking with 07777 drops the file-type bits, keeping permission, setuid, setgid and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The three entries are old.fwu, stdout.txt and stderr.txt; any fourth entry is a leftover
    // temporary file.
    EXPECT_EQ(Snapshot(Temp.Path).size(), 3u) << "a temporary file stayed behind"; // and stdout, stderr
}

// What `make` finds at OUT that it must not write: the node behind it (empty: none) is never opened, and
// nothing in the folder changes.
struct RefusedOut {
    const char* Name;
    std::string (*Make)(const TempDir& dir); // returns the node to watch
    const char* Reason;
    bool NeedsRoot; // making a device node, giving a link to another user
};

// Without this overload, gtest would print the struct as raw bytes, function pointer included;
// this prints only the case name.
void PrintTo(const RefusedOut& c, std::ostream* out) {
    *out << c.Name;
}

// A read-only file with content; returns empty because this case watches no node.
std::string MakeReadOnlyOut(const TempDir& dir) {
    WriteText(dir.File("out/x.fwu"), "kept\n");
    ::chmod(dir.File("out/x.fwu").c_str(), 0444);
    return {};
}
std::string MakeFifoOut(const TempDir& dir) {
    ::mkfifo(dir.File("out/x.fwu").c_str(), 0666);
    // The FIFO is returned so the test can check the tool never opens it.
    return dir.File("out/x.fwu");
}
std::string MakeFolderOut(const TempDir& dir) {
    std::filesystem::create_directory(dir.File("out/x.fwu"));
    return {};
}
// A null device of the test's own, so no other program opens it while the test watches.
std::string MakeDeviceOut(const TempDir& dir) {
    ::mknod(dir.File("out/x.fwu").c_str(), S_IFCHR | 0666, makedev(1, 3));
    return dir.File("out/x.fwu");
}
// Another user's link in a shared sticky folder, pointing at a file of the one who runs the tool.
std::string MakeOtherUsersLinkOut(const TempDir& dir) {
    ::chmod(dir.File("out").c_str(), 01777);
    // The target belongs to whoever runs the test, while the link in the sticky folder is handed
    // to another user below.
    WriteText(dir.File("target"), "the administrator's\n");
    std::filesystem::create_symlink(dir.File("target"), dir.File("out/x.fwu"));
    ::lchown(dir.File("out/x.fwu").c_str(), 65534, 65534);
    return {};
}

// Reason is matched as a substring after the common "Cannot write the file" prefix.
const RefusedOut kRefusedOut[] = {
    {"ReadOnlyFile", MakeReadOnlyOut, "Permission denied", false},
    {"Fifo", MakeFifoOut, "Is a FIFO, not a regular file", false},
    {"Folder", MakeFolderOut, "Is a directory", false},
    {"Device", MakeDeviceOut, "Is a device, not a regular file", true},
    {"OtherUsersLinkInStickyFolder", MakeOtherUsersLinkOut, "belongs to another user", true},
};

class FwuRefusedOut : public Fwu, public testing::WithParamInterface<RefusedOut> {};

TEST_P(FwuRefusedOut, MakeSaysWhyAndLeavesEverythingAsItWas) {
    // Making the device node and changing a link's owner both need root, so without it those cases
    // are skipped, not failed.
    if (GetParam().NeedsRoot && ::geteuid() != 0) {
        GTEST_SKIP() << "setting this case up needs root";
    }
    // A separate folder from Temp, so the snapshots taken here do not include the stdout and
    // stderr files that Tool writes into Temp.
    const TempDir dir;
    std::filesystem::create_directory(dir.File("out"));
    const std::string node = GetParam().Make(dir);
    const auto before = Snapshot(dir.Path);
    const auto beforeOut = Snapshot(dir.File("out"));
    // Only cases whose setup returns a node get a watch, and the watch must be active before the
    // tool runs.
    std::optional<OpenWatch> watch;
    if (!node.empty()) {
        watch.emplace(node);
        ASSERT_TRUE(watch->Watching()) << node;
    }
    const ToolRun run = Tool({"make", dir.File("out/x.fwu")});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err.rfind("pagewright-fwu: Cannot write the file \"" + dir.File("out/x.fwu") + "\": ", 0),
              0u)
        << run.Err;
    EXPECT_NE(run.Err.find(GetParam().Reason), std::string::npos) << run.Err;
    EXPECT_TRUE(run.Out.empty()) << run.Out;
    // Comparing both folders before and after shows that no temporary file was left behind and
    // that nothing was replaced.
    EXPECT_EQ(Snapshot(dir.Path), before);
    EXPECT_EQ(Snapshot(dir.File("out")), beforeOut);
    if (watch) {
        EXPECT_FALSE(watch->Opened()) << node << " was opened";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FwuRefusedOut, testing::ValuesIn(kRefusedOut),
                         [](const testing::TestParamInfo<RefusedOut>& c) {
                             return std::string(c.param.Name);
                         });

// Sizes up to the options' limits are made piece by piece, never held in memory: a file the disk cannot
// hold is refused with the disk's reason before anything is written, and the old file stays.
TEST_F(Fwu, FileLargerThanTheDiskIsRefusedAndTheOldFileKept) {
    // If the small disk cannot be set up, the test is skipped, since the refusal cannot be shown
    // without it.
    const SmallDisk disk(256);
    if (!disk.Ok()) {
        GTEST_SKIP() << disk.Error();
    }
    const std::string file = disk.File("x.fwu");
    WriteText(file, "old\n");
    // 4294967296 bytes and 300000 bytes are both too large for this disk. Each refusal must keep
    // "old\n" and leave x.fwu as the only entry.
    for (const char* trailing : {"4294967296", "300000"}) {
        SCOPED_TRACE(trailing);
        const ToolRun run = Tool({"make", file, "--trailing", trailing});
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Err,
                  "pagewright-fwu: Cannot write the file \"" + file + "\": No space left on device\n");
        EXPECT_EQ(ReadText(file), "old\n");
        EXPECT_EQ(Snapshot(disk.Path()).size(), 1u) << "a temporary file stayed behind";
    }
    const ToolRun fits = Tool({"make", file, "--trailing", "200000"});
    EXPECT_EQ(fits.Status, 0) << fits.Err;
    // The final size is the default file plus exactly the trailing bytes asked for, 200000 here.
    EXPECT_EQ(std::filesystem::file_size(file), MakeUpdateData(UpdateFileLayout{}).size() + 200000);
}

TEST_F(Fwu, ImageTooLargeForTheFileIsRefusedBeforeItIsRead) {
    const std::string image = Path("image.bin");
    // A sparse file of 5 GB: reading it whole would exhaust the memory of a small machine.
    { std::ofstream(image, std::ios::binary).put('\0'); }
    // Writing one byte and then resizing leaves the rest as a hole, so the disk holds almost
    // nothing.
    std::filesystem::resize_file(image, 5'000'000'000);
    const ToolRun run = Tool({"make", Path("x.fwu"), "--image", image, "--record-size", "72"});
    EXPECT_EQ(run.Status, 1);
    // 65535 pages of 72 bytes hold 4718520 bytes, far below 5000000000, so make can refuse from
    // the image's size alone.
    EXPECT_NE(run.Err.find("holds 5000000000 bytes, more than 65535 pages of 72 bytes"), std::string::npos)
        << run.Err;
    // Refusing the image must not leave an output file behind.
    EXPECT_FALSE(std::filesystem::exists(Path("x.fwu")));
}

} // namespace
