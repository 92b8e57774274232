// The program's files the Windows way: the settings file replaced in one step, a folder's write access
// as the system's rights give it, the run record appended under its lock.
#include "common/FilePath.h"
#include "package/UpdateFile.h"
#include "package/UpdateFileWriter.h"
#include "platform/FileAccess.h"
#include "platform/MemIniFile.h"
#include "platform/OwnFiles.h"
#include "platform/RecordFiles.h"
#include "platform/Win32Api.h"
#include "run/RunRecord.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// A run's line appended to the record with the record's header.
bool AppendRun(const std::string& path, const std::string& line, std::string& error) {
    return RecordFiles::AppendLine(path, RunRecord::Header(), line, error);
}

TEST(WindowsRunRecord, FolderIsInTheUsersLocalApplicationData) {
    const std::string folder = RecordFiles::Folder();
    const char* local = std::getenv("LOCALAPPDATA");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(folder, std::string(local) + "\\pagewright");
}

TEST(WindowsRunRecord, HeaderOnceThenOneLinePerRunInAFolderMadeForIt) {
    const TempDir dir;
    const std::string path = (dir.Path / "state" / "runs.csv").string();
    std::string error;
    ASSERT_TRUE(AppendRun(path, "first", error)) << error;
    ASSERT_TRUE(AppendRun(path, "second", error)) << error;
    EXPECT_EQ(ReadText(path), RunRecord::Header() + "\nfirst\nsecond\n");
}

// Every file the program keeps, in a folder whose name holds letters outside the system's code page (a
// user's profile named "Jürgen" or "Łódź", say): the path is UTF-8 inside the program and reaches the
// system whole.
TEST(WindowsWideNames, FilesInAFolderNamedOutsideTheCodePageAreWrittenAndReadThere) {
    const TempDir dir;
    const std::filesystem::path folder =
        dir.Path / std::filesystem::path(u8"Jürgen Łódź 測試") / u8"Прошивка";
    const std::string name = Utf8Of(folder);
    std::string reason;
    ASSERT_TRUE(OwnFiles::MakeFolder(name, reason)) << reason;
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(FolderWritable(name));

    // The settings: replaced in one step, read back.
    {
        TMemIniFile settings(name + "\\pagewright.ini");
        settings.WriteString("Common", "FileName", name + "\\Прошивка.fwu");
        settings.UpdateFile();
    }
    EXPECT_EQ(TMemIniFile(name + "\\pagewright.ini").ReadString("Common", "FileName", ""),
              name + "\\Прошивка.fwu");

    // The run record: made, appended to under its lock.
    std::string error;
    ASSERT_TRUE(AppendRun(name + "\\runs.csv", "a run", error)) << error;
    std::ifstream record(folder / "runs.csv", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, RunRecord::Header() + "\na run\n");

    // An update file: written and read back by its name.
    const std::string update = name + "\\Прошивка.fwu";
    UpdateFileLayout layout;
    layout.PageCount = 2;
    ASSERT_NO_THROW(WriteUpdateFile(update, layout));
    const UpdateFileResult read = ReadUpdateFile(update);
    EXPECT_TRUE(read.Ok) << read.Error;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / u8"Прошивка.fwu"));

    // Nothing went to a name the code page made of it.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(Utf8Of(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"pagewright.ini", "runs.csv", "Прошивка.fwu"}));
}

// A record begun by an earlier version is moved aside whole, its header read through the handle that
// holds the record's lock (Windows refuses a read of the locked byte through any other handle), and the
// line starts a new record under the full header.
TEST(WindowsRunRecord, EarlierVersionsRecordIsMovedAsideWholeUnderItsLock) {
    const TempDir dir;
    const std::string path = dir.File("runs.csv");
    const std::string header = RunRecord::Header();
    const std::string older = header.substr(0, header.find(",slot")) + "\r\nold line\r\n";
    WriteText(path, older);
    std::string error;
    ASSERT_TRUE(AppendRun(path, "new line", error)) << error;
    EXPECT_EQ(ReadText(path), header + "\nnew line\n");
    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path)) {
        if (entry.path().filename() != "runs.csv") {
            aside.push_back(entry.path());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].filename().string().rfind("runs-older-", 0), 0u) << aside[0];
    EXPECT_EQ(ReadText(aside[0].string()), older);

    // A second earlier record in the same second gets a name of its own; the record of today is kept.
    WriteText(path, older);
    ASSERT_TRUE(AppendRun(path, "another", error)) << error;
    EXPECT_EQ(FilesIn(dir.Path), 3u);
    ASSERT_TRUE(AppendRun(path, "third", error)) << error;
    EXPECT_EQ(ReadText(path), header + "\nanother\nthird\n");
}

// When Windows names no folder for the record, the reason speaks of what Windows was asked for, not of
// the variables a POSIX system reads.
TEST(WindowsRunRecord, NoStateFolderNamesWhatWindowsLooksAt) {
    const std::string why = RecordFiles::NoStateFolder();
    EXPECT_NE(why.find("local application-data folder"), std::string::npos) << why;
    EXPECT_EQ(why.find("XDG_STATE_HOME"), std::string::npos) << why;
    EXPECT_EQ(why.find("HOME"), std::string::npos) << why;
}

// The tests' own temporary folder where the user's temporary folder is named in letters outside the code
// page, as a profile folder often is: it is made there, and the names it gives are UTF-8.
TEST(WindowsTempDir, IsMadeInATemporaryFolderNamedOutsideTheCodePage) {
    const TempDir outer;
    // "測試 Łódź"
    const std::string named = outer.File("\u6e2c\u8a66 \u0141\u00f3d\u017a");
    ASSERT_TRUE(std::filesystem::create_directory(PathOf(named)));
    const auto previous = [](const wchar_t* name) {
        const wchar_t* value = ::_wgetenv(name);
        return std::wstring(value != nullptr ? value : L"");
    };
    const std::wstring tmp = previous(L"TMP");
    const std::wstring temp = previous(L"TEMP");
    ::_wputenv_s(L"TMP", PathOf(named).c_str());
    ::_wputenv_s(L"TEMP", PathOf(named).c_str());
    std::string made;
    bool written = false;
    try {
        const TempDir inner;
        made = inner.File("x.txt");
        std::ofstream(PathOf(made)) << "x";
        written = std::filesystem::exists(PathOf(named) / inner.Path.filename() / "x.txt");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    ::_wputenv_s(L"TMP", tmp.c_str());
    ::_wputenv_s(L"TEMP", temp.c_str());
    EXPECT_EQ(made.rfind(named, 0), 0u) << made;
    EXPECT_TRUE(written) << made;
}

} // namespace
