// The program's files the Windows way: the settings file replaced in one step, a folder's write access
// as the system's rights give it, the run record appended under its lock.
#include "platform/FileAccess.h"
#include "platform/MemIniFile.h"
#include "platform/OwnFiles.h"
#include "platform/Win32Api.h"
#include "run/RunRecord.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

std::size_t FilesIn(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

TEST(WindowsSettingsFile, SavedBytesAreTheWrittenOnesAndReadBackTheSame) {
    const TempDir dir;
    const std::string path = dir.File("pagewright.ini");
    {
        TMemIniFile settings(path);
        settings.WriteInteger("Common", "PortIndex", 2);
        settings.WriteString("Common", "FileName", "C:\\Updates\\rvk318 2.fwu");
        settings.UpdateFile();
    }
    // No line break is turned into "\r\n" on the way to the disk, and nothing is left beside the file.
    EXPECT_EQ(ReadText(path), "[Common]\nPortIndex=2\nFileName=C:\\Updates\\rvk318 2.fwu\n\n");
    EXPECT_EQ(FilesIn(dir.Path), 1u);
    const TMemIniFile again(path);
    EXPECT_EQ(again.ReadInteger("Common", "PortIndex", 0), 2);
    EXPECT_EQ(again.ReadString("Common", "FileName", ""), "C:\\Updates\\rvk318 2.fwu");
}

TEST(WindowsOwnFiles, ReplaceOverwritesAnExistingFileWhole) {
    const TempDir dir;
    const std::string path = dir.File("f.txt");
    WriteText(path, std::string(10000, 'o'));
    std::string reason;
    ASSERT_TRUE(OwnFiles::ReplaceFile(path, "new\n", reason)) << reason;
    EXPECT_EQ(ReadText(path), "new\n");
    EXPECT_EQ(FilesIn(dir.Path), 1u);
}

TEST(WindowsOwnFiles, ReadOnlyFileAndFolderAreRefusedAndLeftAsTheyWere) {
    const TempDir dir;
    const std::string readOnly = dir.File("locked.ini");
    WriteText(readOnly, "old");
    ASSERT_TRUE(::SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    std::filesystem::create_directory(dir.File("folder.ini"));
    struct Case {
        std::string Path;
        const char* Reason;
    };
    for (const Case& c : {Case{readOnly, "Permission denied"}, Case{dir.File("folder.ini"), "Is a directory"}}) {
        std::string reason;
        EXPECT_FALSE(OwnFiles::ReplaceFile(c.Path, "new", reason)) << c.Path;
        EXPECT_EQ(reason, c.Reason) << c.Path;
    }
    EXPECT_EQ(ReadText(readOnly), "old");
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder.ini")));
    EXPECT_EQ(FilesIn(dir.Path), 2u);
    ::SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsOwnFiles, ContentsThatFailHalfWayLeaveTheOldFileAndNoTemporaryOne) {
    const TempDir dir;
    const std::string path = dir.File("f.txt");
    WriteText(path, "old");
    std::string reason;
    const bool replaced = OwnFiles::ReplaceFile(
        path, [](const OwnFiles::ByteSink& put) { return put("half", 4) && false; }, 8, reason);
    EXPECT_FALSE(replaced);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(ReadText(path), "old");
    EXPECT_EQ(FilesIn(dir.Path), 1u);
}

TEST(WindowsOwnFiles, FolderOfKnowsBothSeparatorsAndTheDriveRoot) {
    EXPECT_EQ(OwnFiles::FolderOf("C:\\Users\\u\\pagewright.ini"), "C:\\Users\\u");
    EXPECT_EQ(OwnFiles::FolderOf("C:/Users/u/pagewright.ini"), "C:/Users/u");
    EXPECT_EQ(OwnFiles::FolderOf("C:\\pagewright.ini"), "C:\\");
    EXPECT_EQ(OwnFiles::FolderOf("pagewright.ini"), ".");
}

TEST(WindowsFolderAccess, WritableFolderOnlyWhenAFileCanBeMadeThere) {
    const TempDir dir;
    WriteText(dir.File("file"), "x");
    EXPECT_TRUE(FolderWritable(dir.Path.string()));
    EXPECT_FALSE(FolderWritable(dir.File("missing")));
    EXPECT_FALSE(FolderWritable(dir.File("file")));
    // The probe leaves nothing behind.
    EXPECT_EQ(FilesIn(dir.Path), 1u);
}

TEST(WindowsRunRecord, FolderIsInTheUsersLocalApplicationData) {
    const std::string folder = RunRecord::Folder();
    const char* local = std::getenv("LOCALAPPDATA");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(folder, std::string(local) + "\\pagewright");
}

TEST(WindowsRunRecord, HeaderOnceThenOneLinePerRunInAFolderMadeForIt) {
    const TempDir dir;
    const std::string path = (dir.Path / "state" / "runs.csv").string();
    std::string error;
    ASSERT_TRUE(RunRecord::Append(path, "first", error)) << error;
    ASSERT_TRUE(RunRecord::Append(path, "second", error)) << error;
    EXPECT_EQ(ReadText(path), RunRecord::Header() + "\nfirst\nsecond\n");
}

} // namespace
