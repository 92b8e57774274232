// Reading update files: header checks, list and page layout, file access errors, version lines.
#include "package/UpdateFile.h"
#include "package/Sha256.h"
#include "package/UpdateFileWriter.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses each case's Name as its test name; gtest needs these unique and made only of letters,
// digits and underscores, which every Name here is.
template <class Case> std::string CaseName(const testing::TestParamInfo<Case>& param) {
    return param.param.Name;
}

UpdateFileResult Read(const ByteBuffer& bytes) {
    return ReadUpdateData(bytes.data(), bytes.size());
}

// No pages and `hwCount` hardware entries of 7, so the length is set by the header, the lists and
// padding alone: 282 + hwCount, as BoundaryFilesHaveTheirLengths checks.
UpdateFileLayout NoPages(std::size_t hwCount) {
    UpdateFileLayout layout;
    layout.PageCount = 0;
    layout.PageRecordSize = 8;
    layout.HwRevisions.assign(hwCount, 7);
    return layout;
}

// A file laid out by hand, independent of the writer: HwMajor 2, HwMinor 1000, one hardware entry 5,
// software 0x1A05 and 0x0000, one page of PageRecordSize 11 (8 head bytes and one word, the odd byte
// belongs to the next record), then padding to the minimum length.
ByteBuffer HandMadeFile() {
    // Offsets: the 10-byte signature with its zero at 9, PageCount at 12, PageRecordSize at 14,
    // HwMinor at 18, HwMajor at 21, the counts at 22 and 24, lists from 26; fields are
    // little-endian, e.g. 0xE8, 0x03 gives 1000.
    ByteBuffer b = {'B',  'O',  'O',  'T',  '_', 'F', 'I', 'L', 'E',  0,    0xAA, 0xBB, // not read
                    0x02, 0x00,                                                         // PageCount 2
                    0x0B, 0x00,                                                         // PageRecordSize 11
                    0xCC, 0xDD,                                                         // not read
                    0xE8, 0x03,                                                         // HwMinor 1000
                    0xEE,                                                               // not interpreted
                    0x02,                                                               // HwMajor
                    0x01, 0x00,                                                         // HwCount
                    0x02, 0x00,                                                         // SwCount
                    0x05, 0x00,                                                         // hardware list
                    0x05, 0x1A, 0x00, 0x00,                                             // software list
                    0x99, 0x99,                                                         // skipped
                    0,    1,    2,    3,    4,   5,   6,   7,   0x34, 0x12,             // page 0
                    8,    9,    10,   11,   12,  13,  14,  15,  0xCD, 0xAB};            // page 1
    // The minimum length is HwCount + 282, here 1 + 282 = 283; the 0x77 bytes after page 1 are
    // padding only.
    b.resize(1 + 282, 0x77);
    return b;
}

TEST(UpdateFileLayout, HandMadeFileGivesItsFields) {
    const UpdateFileResult r = Read(HandMadeFile());
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.PageCount, 2);
    EXPECT_EQ(r.Package.HwMajor, 2);
    EXPECT_EQ(r.Package.HwMinor, 1000);
    EXPECT_EQ(r.Package.PageRecordSize, 11u);
    EXPECT_EQ(r.Package.HwRevisions, (std::vector<std::uint16_t>{5}));
    EXPECT_EQ(r.Package.SwVersions, (std::vector<std::uint16_t>{0x1A05, 0x0000}));
    // Pages start at 26 + 2 + 4 + 2 = 34, two 10-byte records, keyed by index from 0.
    ASSERT_EQ(r.Package.PageMap.size(), 2u);
    const TVarLoadPage& p0 = r.Package.PageMap.at(0);
    const TVarLoadPage& p1 = r.Package.PageMap.at(1);
    EXPECT_EQ(p0.Head, (std::array<std::uint8_t, 8>{0, 1, 2, 3, 4, 5, 6, 7}));
    // The word bytes 0x34, 0x12 read little-endian give 0x1234.
    EXPECT_EQ(p0.Data, (std::vector<std::uint16_t>{0x1234}));
    EXPECT_EQ(p1.Head, (std::array<std::uint8_t, 8>{8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(p1.Data, (std::vector<std::uint16_t>{0xABCD}));
    EXPECT_TRUE(r.Error.empty());
}

TEST(UpdateFileLayout, PagesHoldTheWrittenRecordsInOrder) {
    UpdateFileLayout layout;
    layout.PageCount = 300;
    layout.PageRecordSize = 41; // odd: 8 head bytes and 16 words
    layout.PatternSeed = 99;
    layout.SwVersions = {0x0001, 0xFFFF, 0x1A05};
    const UpdateFileResult r = Read(MakeUpdateData(layout));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.PageCount, 300);
    EXPECT_EQ(r.Package.SwVersions, layout.SwVersions);
    ASSERT_EQ(r.Package.PageMap.size(), 300u);
    std::int32_t expectedKey = 0;
    // The keys must run 0, 1, 2 and so on without a gap, since expectedKey advances once per
    // entry.
    for (const auto& [key, page] : r.Package.PageMap) {
        ASSERT_EQ(key, expectedKey);
        // PageRecord rebuilds the writer's bytes for one page; at size 41 it holds 40: 8 head
        // bytes and (41 - 8) / 2 = 16 words.
        const ByteBuffer record = PageRecord(layout, static_cast<std::uint16_t>(key));
        ASSERT_EQ(record.size(), 40u);
        EXPECT_TRUE(std::equal(page.Head.begin(), page.Head.end(), record.begin())) << "page " << key;
        ASSERT_EQ(page.Data.size(), 16u);
        for (std::size_t i = 0; i < page.Data.size(); ++i) {
            // Word i is the little-endian pair at record offsets 8 + 2i and 9 + 2i.
            EXPECT_EQ(page.Data[i], record[8 + 2 * i] | (record[9 + 2 * i] << 8)) << "page " << key;
        }
        ++expectedKey;
    }
}

// One file each, built from the writer's layout and optionally edited byte-wise afterwards.
struct FormatCase {
    const char* Name;
    // Built lazily, so each case makes its bytes only when its own test runs.
    std::function<ByteBuffer()> Make;
    bool Accepted;
};

ByteBuffer Layout(const UpdateFileLayout& layout) {
    return MakeUpdateData(layout);
}

// Takes the buffer by value and writes through at(), so an offset past the end throws instead of
// writing.
ByteBuffer WithByte(ByteBuffer b, std::size_t at, std::uint8_t value) {
    b.at(at) = value;
    return b;
}

// The accepted and refused pairs pin the limits: length at least HwCount + 282, HwCount at most
// 20, the exact signature, PageRecordSize from 8 to 65533, and every list and record inside the
// file.
const FormatCase kFormatCases[] = {
    {"TwentyFiveBytes",
     [] {
         auto b = Layout(UpdateFileLayout{});
         // 25 bytes, one short of the 26-byte header.
         b.resize(25);
         return b;
     },
     false},
    {"GoodHeaderAloneWithoutHardware",
     [] {
         auto s = NoPages(0);
         s.SwVersions = {};
         s.PadToMinimum = false;
         auto b = Layout(s);
         // 26 bytes hold a whole header yet fall short of the 282-byte minimum.
         b.resize(26);
         return b;
     },
     false},
    {"NoHardwareEntriesAt282Bytes", [] { return Layout(NoPages(0)); }, true},
    {"NoHardwareEntriesAt281Bytes",
     [] {
         auto s = NoPages(0);
         // Truncate cuts bytes from the end of the writer's output, here 282 down to 281.
         s.Truncate = 1;
         return Layout(s);
     },
     false},
    {"ExactlyHwCountPlus282",
     [] {
         auto s = NoPages(3);
         auto b = Layout(s);
         return b;
     },
     true},
    {"OneByteBelowHwCountPlus282",
     [] {
         auto s = NoPages(3);
         s.Truncate = 1;
         return Layout(s);
     },
     false},
    {"HwCount20At302Bytes", [] { return Layout(NoPages(20)); }, true},
    {"HwCount21",
     [] {
         auto s = NoPages(21);
         // 1000 extra bytes keep the length well above HwCount + 282, so only the count of 21 can
         // cause the refusal; 20 passes above.
         s.TrailingBytes = 1000;
         return Layout(s);
     },
     false},
    {"HwCountHugeInSmallFile",
     [] {
         auto s = NoPages(1);
         // The header claims 65535 hardware entries in a file holding one.
         s.HwCountOverride = 0xFFFF;
         return Layout(s);
     },
     false},
    {"SignatureLowerCase",
     [] {
         auto s = UpdateFileLayout{};
         // The next two cases change one byte each: offset 8 holds the signature's last letter
         // 'E', offset 9 its terminating zero; both are refused, so the match is exact and
         // case-sensitive.
         s.BadMagic = true;
         return Layout(s);
     },
     false},
    {"SignatureOneLetterLowerCase", [] { return WithByte(Layout(UpdateFileLayout{}), 8, 'e'); }, false},
    {"SignatureNotZeroTerminated", [] { return WithByte(Layout(UpdateFileLayout{}), 9, ' '); }, false},
    {"PageCountZero",
     [] {
         auto s = UpdateFileLayout{};
         s.PageCount = 0;
         return Layout(s);
     },
     true},
    {"PageRecordSize8",
     [] {
         auto s = UpdateFileLayout{};
         // Size 8 gives records of head bytes only, with no words.
         s.PageRecordSize = 8;
         return Layout(s);
     },
     true},
    {"PageRecordSize11",
     [] {
         auto s = UpdateFileLayout{};
         s.PageRecordSize = 11;
         return Layout(s);
     },
     true},
    {"PageRecordSize7",
     [] {
         auto s = UpdateFileLayout{};
         s.PageRecordSize = 7;
         // 100 extra bytes rule out a length failure, so size 7 itself is refused.
         s.TrailingBytes = 100;
         return Layout(s);
     },
     false},
    {"PageRecordSize0",
     [] {
         auto s = UpdateFileLayout{};
         s.PageRecordSize = 0;
         return Layout(s);
     },
     false},
    {"PageRecordSize65533",
     [] {
         auto s = UpdateFileLayout{};
         s.PageCount = 2;
         // Two records of 65533 pass while one of 65534 is refused, so 65533 is the largest size
         // taken.
         s.PageRecordSize = 65533;
         return Layout(s);
     },
     true},
    {"PageRecordSize65534",
     [] {
         auto s = UpdateFileLayout{};
         s.PageCount = 1;
         s.PageRecordSize = 65534;
         return Layout(s);
     },
     false},
    {"PageRecordSize65535",
     [] {
         auto s = UpdateFileLayout{};
         s.PageCount = 1;
         s.PageRecordSize = 65535;
         s.TrailingBytes = 10;
         return Layout(s);
     },
     false},
    {"LastPageOneByteShort",
     [] {
         auto s = UpdateFileLayout{};
         s.PageCount = 10;
         s.PageRecordSize = 200;
         // One byte cut from the last of 10 records of size 200.
         s.Truncate = 1;
         return Layout(s);
     },
     false},
    {"LastPageComplete",
     [] {
         auto s = UpdateFileLayout{};
         s.PageCount = 10;
         s.PageRecordSize = 200;
         return Layout(s);
     },
     true},
    {"PageCountHugeInSmallFile",
     [] {
         auto s = UpdateFileLayout{};
         s.PageCount = 1;
         auto b = Layout(s);
         // Bytes 12 to 15 become PageCount 0xFFFF and PageRecordSize 0xFFFD: 65535 records of
         // 65533 bytes, far more than the file holds.
         b[12] = 0xFF;
         b[13] = 0xFF;
         b[14] = 0xFD;
         b[15] = 0xFF;
         return b;
     },
     false},
    {"SwCountHugeInSmallFile",
     [] {
         auto s = UpdateFileLayout{};
         // The header claims 65535 software entries.
         s.SwCountOverride = 0xFFFF;
         return Layout(s);
     },
     false},
    {"FileEndsInsideSoftwareList",
     [] {
         auto s = NoPages(1);
         s.SwVersions.assign(150, 1);
         // 150 entries take 300 bytes; cutting 100 ends the file inside that list.
         s.Truncate = 100;
         return Layout(s);
     },
     false},
    {"FileEndsInsideSkippedBytes",
     [] {
         auto s = NoPages(1);
         // 26 header + 2 hardware + 254 software bytes + 2 skipped bytes make 284; cutting one
         // leaves 283 = 1 + 282, which meets the minimum, so the refusal must come from the cut
         // skipped pair.
         s.SwVersions.assign(127, 1);
         s.Truncate = 1;
         s.PadToMinimum = false;
         return Layout(s);
     },
     false},
    {"SwCountSeveralHundred",
     [] {
         auto s = UpdateFileLayout{};
         // 700 entries pass, so the software list is not held to the hardware list's limit of 20.
         s.SwVersions.assign(700, 0x1234);
         return Layout(s);
     },
     true},
};

class UpdateFileFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(UpdateFileFormat, AcceptsOrRefuses) {
    const ByteBuffer bytes = GetParam().Make();
    const UpdateFileResult r = Read(bytes);
    if (GetParam().Accepted) {
        ASSERT_TRUE(r.Ok) << r.Error;
        EXPECT_TRUE(r.Error.empty());
        // An accepted file has one map entry per counted page, each with (PageRecordSize - 8) / 2
        // words, e.g. 41 gives 16.
        EXPECT_EQ(r.Package.PageMap.size(), r.PageCount);
        EXPECT_NE(r.Package.PageRecordSize, 0u);
        const std::size_t words = (r.Package.PageRecordSize - 8) / 2;
        for (const auto& [key, page] : r.Package.PageMap) {
            EXPECT_EQ(page.Data.size(), words) << "page " << key;
        }
    } else {
        EXPECT_FALSE(r.Ok);
        // Every refusal, whatever its cause, gives the same text.
        EXPECT_EQ(r.Error, "Bad file format.");
        // A refused read hands back nothing a caller could mistake for a package.
        EXPECT_EQ(r.Package, UpdatePackage{});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateFileFormat, testing::ValuesIn(kFormatCases), CaseName<FormatCase>);

// The boundary cases above rest on these lengths.
TEST(UpdateFileFormat, BoundaryFilesHaveTheirLengths) {
    // 282 + 0, 282 + 3 and 282 + 20 bytes: the boundary cases cut one byte from these.
    EXPECT_EQ(MakeUpdateData(NoPages(0)).size(), 282u);
    EXPECT_EQ(MakeUpdateData(NoPages(3)).size(), 285u);
    EXPECT_EQ(MakeUpdateData(NoPages(20)).size(), 302u);
}

TEST(UpdateFileFormat, RecordSizeGivesWordCount) {
    // Words are (size - 8) / 2 rounded down: 9 gives 0, 11 gives 1, 65533 gives 32762.
    for (const auto& [size, words] : {std::pair{8, 0}, {9, 0}, {10, 1}, {11, 1}, {72, 32}, {65533, 32762}}) {
        UpdateFileLayout s;
        s.PageCount = 2;
        s.PageRecordSize = static_cast<std::uint16_t>(size);
        const UpdateFileResult r = Read(MakeUpdateData(s));
        ASSERT_TRUE(r.Ok) << size;
        EXPECT_EQ(r.Package.PageMap.at(1).Data.size(), static_cast<std::size_t>(words)) << size;
        // Reading the same layout a second time must give the same words.
        EXPECT_EQ(r.Package.PageMap.at(1).Data, Read(MakeUpdateData(s)).Package.PageMap.at(1).Data);
    }
}

// Bytes that are never interpreted: the header's unused fields, the 2 bytes after the software list and
// anything after the last page.
struct IgnoredByteCase {
    const char* Name;
    std::size_t Offset;
    bool FromEnd; // Offset counts back from the last byte of the file
};

// Offsets 10, 11, 16, 17 and 20 are the header's unread bytes; with one entry in each list the
// lists end at 26 + 2 + 2 = 30, so 30 and 31 are the skipped pair.
const IgnoredByteCase kIgnoredBytes[] = {
    {"Header10", 10, false},      {"Header11", 11, false},    {"Header16", 16, false},
    {"Header17", 17, false},      {"Header20", 20, false},    {"SkippedFirst", 30, false},
    {"SkippedSecond", 31, false}, // header 26, one hardware and one software entry
    {"LastTrailing", 0, true},    {"FirstTrailing", 3, true},
};

class UpdateFileIgnoredBytes : public testing::TestWithParam<IgnoredByteCase> {};

TEST_P(UpdateFileIgnoredBytes, HaveNoEffect) {
    UpdateFileLayout layout;
    layout.TrailingBytes = 4;
    const ByteBuffer good = MakeUpdateData(layout);
    ASSERT_GT(good.size(), 200u);
    // For FromEnd, at = size - 1 - Offset; with 4 trailing bytes, Offset 0 is the last byte and 3
    // the first trailing one.
    const std::size_t at = GetParam().FromEnd ? good.size() - 1 - GetParam().Offset : GetParam().Offset;
    ByteBuffer changed = good;
    // XOR with 0x5A changes any byte value, so `changed` always differs from `good` at that
    // offset.
    changed.at(at) ^= 0x5A;
    const UpdateFileResult a = Read(good);
    const UpdateFileResult b = Read(changed);
    ASSERT_TRUE(a.Ok);
    ASSERT_TRUE(b.Ok) << b.Error;
    EXPECT_EQ(a.Package, b.Package);
    EXPECT_EQ(a.PageCount, b.PageCount);
}

INSTANTIATE_TEST_SUITE_P(Offsets, UpdateFileIgnoredBytes, testing::ValuesIn(kIgnoredBytes),
                         CaseName<IgnoredByteCase>);

TEST(UpdateFileFormat, LoadingTheSameBytesTwiceGivesTheSamePackage) {
    const ByteBuffer bytes = MakeUpdateData(UpdateFileLayout{});
    EXPECT_EQ(Read(bytes).Package, Read(bytes).Package);
}

TEST(UpdateFileFormat, NullDataIsRefused) {
    // A null pointer with a nonzero length is refused with the usual text rather than read.
    const UpdateFileResult r = ReadUpdateData(nullptr, 1000);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, "Bad file format.");
}

class UpdateFileOnDisk : public testing::Test {
protected:
    std::string Path(const char* name) const { return Temp.File(name); }

    std::string Write(const char* name, const ByteBuffer& bytes) const {
        const std::string path = Path(name);
        // The temporary stream writes in binary mode and is flushed and closed at the end of this
        // statement, before the path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // gtest builds a new fixture for each test, so each test gets its own TempDir.
    TempDir Temp;
};

TEST_F(UpdateFileOnDisk, ReadsTheSameAsFromMemory) {
    UpdateFileLayout layout;
    layout.PageCount = 100;
    const ByteBuffer bytes = MakeUpdateData(layout);
    const UpdateFileResult r = ReadUpdateFile(Write("a.fwu", bytes));
    ASSERT_TRUE(r.Ok) << r.Error;
    // The file read must give the same package as the in-memory read of the same bytes.
    EXPECT_EQ(r.Package, Read(bytes).Package);
    EXPECT_EQ(r.PageCount, 100);
}

// Large files are read in pieces; records that straddle the pieces' borders must come out whole.
TEST_F(UpdateFileOnDisk, LargeFileWithRecordsAcrossReadBorders) {
    UpdateFileLayout layout;
    layout.PageCount = 9000;
    layout.PageRecordSize = 1001; // 1000-byte records: no border of a power-of-two piece falls between two
    layout.SwVersions.assign(333, 0x0102);
    const ByteBuffer bytes = MakeUpdateData(layout);
    const UpdateFileResult r = ReadUpdateFile(Write("big.fwu", bytes));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Package, Read(bytes).Package);
}

// The digest names the whole file as it was read, the bytes after the last page record included, also
// when the file is read in several pieces.
TEST_F(UpdateFileOnDisk, SizeAndDigestCoverEveryByteOfTheFile) {
    UpdateFileLayout small;
    small.TrailingBytes = 3;
    UpdateFileLayout large;
    large.PageCount = 9000;
    large.PageRecordSize = 1001;
    large.TrailingBytes = 5'000'003; // more than one read piece after the pages
    for (const UpdateFileLayout& layout : {small, large}) {
        SCOPED_TRACE(layout.PageCount);
        const ByteBuffer bytes = MakeUpdateData(layout);
        const UpdateFileResult r = ReadUpdateFile(Write("d.fwu", bytes));
        ASSERT_TRUE(r.Ok) << r.Error;
        // FileSize and Sha256 must cover the trailing bytes too, so reading must go on past the
        // last record to the end of the file.
        EXPECT_EQ(r.FileSize, bytes.size());
        EXPECT_EQ(r.Sha256, DigestHex(Sha256::Of(bytes.data(), bytes.size())));
    }
}

TEST_F(UpdateFileOnDisk, WriterFileReadsBack) {
    UpdateFileLayout layout;
    layout.PageCount = 7;
    const std::string path = Path("w.fwu");
    WriteUpdateFile(path, layout);
    const UpdateFileResult r = ReadUpdateFile(path);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Package, Read(MakeUpdateData(layout)).Package);
    // A path inside a folder that does not exist makes the writer throw std::runtime_error.
    EXPECT_THROW(WriteUpdateFile(Path("missing/w.fwu"), layout), std::runtime_error);
}

TEST_F(UpdateFileOnDisk, TruncatedFileIsRefused) {
    UpdateFileLayout layout;
    layout.PageCount = 100;
    // Three bytes cut from the last of 100 records.
    layout.Truncate = 3;
    const UpdateFileResult r = ReadUpdateFile(Write("t.fwu", MakeUpdateData(layout)));
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, "Bad file format.");
}

TEST_F(UpdateFileOnDisk, MissingFileGivesTheOpenError) {
    const std::string path = Path("gone.fwu");
    const UpdateFileResult r = ReadUpdateFile(path);
    EXPECT_FALSE(r.Ok);
    // Open errors read "Cannot open file \"<path>\". " followed by the system's message, here for
    // a missing file.
    EXPECT_EQ(r.Error, "Cannot open file \"" + path + "\". No such file or directory");
}

TEST_F(UpdateFileOnDisk, DirectoryIsRefused) {
    const std::string path = Path("folder.fwu");
    std::filesystem::create_directory(path);
    const UpdateFileResult r = ReadUpdateFile(path);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, "Cannot open file \"" + path + "\". Is a directory");
}

// Opening a FIFO for reading would wait for a writer; it must be refused at once.
TEST_F(UpdateFileOnDisk, FifoIsRefusedWithoutWaiting) {
    const std::string path = Path("pipe.fwu");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const UpdateFileResult r = ReadUpdateFile(path);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, "Cannot open file \"" + path + "\". Not a regular file");
}

TEST_F(UpdateFileOnDisk, UnreadableFileGivesTheOpenError) {
    // Root passes permission checks, so mode 0 would not stop the read.
    if (geteuid() == 0) {
        GTEST_SKIP() << "file permissions do not stop root";
    }
    const std::string path = Write("locked.fwu", MakeUpdateData(UpdateFileLayout{}));
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    const UpdateFileResult r = ReadUpdateFile(path);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, "Cannot open file \"" + path + "\". Permission denied");
}

struct HardwareLineCase {
    const char* Name;
    std::uint8_t Major;
    std::uint16_t Minor;
    std::uint16_t Revision;
    const char* Line;
};

// Major.Minor.Revision in plain decimal, e.g. 2, 1000, 5 gives "2.1000.5"; NoGrouping shows 12345
// without separators.
const HardwareLineCase kHardwareLines[] = {
    {"Example", 2, 1000, 5, "2.1000.5"},
    {"Zeros", 0, 0, 0, "0.0.0"},
    {"Largest", 255, 65535, 65535, "255.65535.65535"},
    {"NoGrouping", 100, 12345, 1000, "100.12345.1000"},
};

class HardwareLineText : public testing::TestWithParam<HardwareLineCase> {};

TEST_P(HardwareLineText, IsPlainDecimal) {
    EXPECT_EQ(HardwareLine(GetParam().Major, GetParam().Minor, GetParam().Revision), GetParam().Line);
}

INSTANTIATE_TEST_SUITE_P(Cases, HardwareLineText, testing::ValuesIn(kHardwareLines),
                         CaseName<HardwareLineCase>);

struct SoftwareLineCase {
    const char* Name;
    std::uint16_t Version;
    const char* Line;
};

// The 16-bit version splits into four 4-bit digits, most significant first, each printed in
// decimal: 0x1A05 gives 1, 10, 0, 5, and 0x000B ends in 11.
const SoftwareLineCase kSoftwareLines[] = {
    {"Example", 0x1A05, "1.10.0.5"},      {"Zero", 0x0000, "0.0.0.0"},
    {"AllBits", 0xFFFF, "15.15.15.15"},   {"DigitOrder", 0x1234, "1.2.3.4"},
    {"LowDigitOnly", 0x000B, "0.0.0.11"},
};

class SoftwareLineText : public testing::TestWithParam<SoftwareLineCase> {};

TEST_P(SoftwareLineText, GivesFourDigitsMostSignificantFirst) {
    EXPECT_EQ(SoftwareLine(GetParam().Version), GetParam().Line);
}

INSTANTIATE_TEST_SUITE_P(Cases, SoftwareLineText, testing::ValuesIn(kSoftwareLines),
                         CaseName<SoftwareLineCase>);

} // namespace
