// The run record's files: the state folder, the one-write append of a line under the record's lock,
// the move-aside of an earlier version's record, and what happens when the system refuses.
#include "platform/RecordFiles.h"

#include "platform/SystemCalls.h"

#include "support/FileWatch.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A record's header, as its format gives it: the file kit knows no columns of its own.
const std::string kHeader = "start,port,outcome,slot,run_id";

bool Append(const std::string& path, const std::string& line, std::string& error) {
    return RecordFiles::AppendLine(path, kHeader, line, error);
}

TEST(RecordFolder, FollowsTheStateHomeOrTheHomeFolder) {
    EXPECT_EQ(RecordFiles::Folder("/x/state", "/home/u"), "/x/state/pagewright");
    EXPECT_EQ(RecordFiles::Folder("relative/state", "/home/u"), "/home/u/.local/state/pagewright");
    EXPECT_EQ(RecordFiles::Folder("", "/home/u"), "/home/u/.local/state/pagewright");
    EXPECT_EQ(RecordFiles::Folder(nullptr, "/home/u"), "/home/u/.local/state/pagewright");
    EXPECT_EQ(RecordFiles::Folder(nullptr, nullptr), "");
    EXPECT_EQ(RecordFiles::FilePath("/x/state/pagewright"), "/x/state/pagewright/runs.csv");
    EXPECT_EQ(RecordFiles::FilePath(""), "");
}

TEST(RecordFile, HeaderOnceThenOneLinePerRunInAFolderMadeForIt) {
    const TempDir dir;
    const std::string path = RecordFiles::FilePath((dir.Path / "state" / "pagewright").string());
    std::string error;
    ASSERT_TRUE(Append(path, "first", error)) << error;
    ASSERT_TRUE(Append(path, "second", error)) << error;
    EXPECT_EQ(ReadText(path), kHeader + "\nfirst\nsecond\n");
    struct stat info {};
    ASSERT_EQ(::stat((dir.Path / "state" / "pagewright").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // An empty file (a user emptied it) gets the header again; a file with lines keeps them.
    WriteText(path, "");
    ASSERT_TRUE(Append(path, "third", error)) << error;
    EXPECT_EQ(ReadText(path), kHeader + "\nthird\n");
}

// A record begun by an earlier version (fewer columns) never gets longer lines: it is moved aside whole,
// and the line starts a new record with the full header. A newer version's longer header is kept.
TEST(RecordFile, EarlierVersionsRecordIsMovedAsideWholeNewerOneIsKept) {
    const TempDir dir;
    const std::string path = dir.File("runs.csv");
    const std::string header = kHeader;
    const std::string older = header.substr(0, header.find(",run_id")) + "\r\nold line 1\r\nold line 2\r\n";
    WriteText(path, older);
    std::string error;
    ASSERT_TRUE(Append(path, "new line", error)) << error;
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

    // A second earlier record moved aside in the same second does not replace the first one.
    WriteText(path, older);
    ASSERT_TRUE(Append(path, "another", error)) << error;
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(dir.Path), std::filesystem::directory_iterator()),
        3);

    const std::string newer = header + ",column_of_later_version\nlater line\n";
    WriteText(path, newer);
    ASSERT_TRUE(Append(path, "mine", error)) << error;
    EXPECT_EQ(ReadText(path), newer + "mine\n");
}

// Another program that keeps the record locked delays the line only briefly; the line is still written.
TEST(RecordFile, LockKeptByAnotherIsNotWaitedForLong) {
    const TempDir dir;
    const std::string path = dir.File("runs.csv");
    WriteText(path, kHeader + "\n");
    const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    std::string error;
    EXPECT_TRUE(Append(path, "line", error)) << error;
    ::close(holder);
    EXPECT_EQ(ReadText(path), kHeader + "\nline\n");
}

// A lock or an open the system refuses, through the replaceable system calls. A refused lock costs the
// line nothing: it is written whole, without the lock. A refused open writes nothing, says why, and
// leaves the record as it was (or makes none).
struct RefusalCase {
    const char* Name;
    int LockError; // errno of every lock attempt; 0: the lock is taken
    int OpenError; // errno of every open; 0: the file opens
    bool Written;
    bool LockWaited; // the lock was tried more than once
    const char* Reason;
};

const RefusalCase kRefusals[] = {
    {"LockKeptByAnother", EWOULDBLOCK, 0, true, true, ""},
    {"LockNotOnThisFileSystem", ENOLCK, 0, true, false, ""},
    {"OpenRefused", 0, EMFILE, false, false, "Too many open files"},
};

std::atomic<int> RefusedLockError{0};
std::atomic<int> RefusedOpenError{0};
std::atomic<int> LockAttempts{0};

int RefusingOpen(const char* path, int flags, mode_t mode) {
    if (const int error = RefusedOpenError.load(); error != 0) {
        errno = error;
        return -1;
    }
    return RealSystemCalls().Open(path, flags, mode);
}

int RefusingFlock(int fd, int operation) {
    ++LockAttempts;
    if (const int error = RefusedLockError.load(); error != 0) {
        errno = error;
        return -1;
    }
    return RealSystemCalls().Flock(fd, operation);
}

class RecordFileRefused : public testing::TestWithParam<RefusalCase> {};

TEST_P(RecordFileRefused, LineIsWrittenWholeOrNotAtAllAndSaysWhy) {
    const RefusalCase& c = GetParam();
    const TempDir dir;
    const std::string kept = kHeader + "\nearlier run\n";
    const std::string existing = dir.File("runs.csv");
    const std::string fresh = dir.File("new") + "/runs.csv";
    ASSERT_EQ(::mkdir(dir.File("new").c_str(), 0700), 0);
    WriteText(existing, kept);
    const auto before = Snapshot(dir.Path);

    SystemCalls calls = RealSystemCalls();
    calls.Open = RefusingOpen;
    calls.Flock = RefusingFlock;
    RefusedLockError = c.LockError;
    RefusedOpenError = c.OpenError;
    LockAttempts = 0;
    SetSystemCalls(&calls);
    std::string existingError;
    std::string freshError;
    const bool existingWritten = Append(existing, "this run", existingError);
    const int attempts = LockAttempts.exchange(0);
    const bool freshWritten = Append(fresh, "this run", freshError);
    SetSystemCalls(nullptr);

    EXPECT_EQ(existingWritten, c.Written) << existingError;
    EXPECT_EQ(freshWritten, c.Written) << freshError;
    if (c.Written) {
        EXPECT_EQ(existingError, "");
        EXPECT_EQ(ReadText(existing), kept + "this run\n");
        EXPECT_EQ(ReadText(fresh), kHeader + "\nthis run\n");
        EXPECT_EQ(attempts > 1, c.LockWaited) << attempts << " lock attempts";
    } else {
        EXPECT_EQ(existingError, "Cannot write the run record \"" + existing + "\": " + c.Reason);
        EXPECT_EQ(freshError, "Cannot write the run record \"" + fresh + "\": " + c.Reason);
        EXPECT_EQ(Snapshot(dir.Path), before);
        EXPECT_FALSE(std::filesystem::exists(fresh));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordFileRefused, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& c) {
                             return std::string(c.param.Name);
                         });

TEST(RecordFile, PlaceThatCannotBeWrittenGivesAnErrorAndWaitsForNothing) {
    const TempDir dir;
    WriteText(dir.File("state"), "a file where the folder should be");
    const std::string fifo = dir.File("runs.csv");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.File("folder.csv").c_str(), 0700), 0);
    for (const std::string& path :
         {RecordFiles::FilePath(dir.File("state") + "/pagewright"), fifo, dir.File("folder.csv")}) {
        std::string error;
        EXPECT_FALSE(Append(path, "line", error)) << path;
        EXPECT_NE(error.find("Cannot write the run record \"" + path + "\": "), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(Append(RecordFiles::FilePath(RecordFiles::Folder(nullptr, nullptr)), "line", error));
    EXPECT_EQ(error, "Cannot write the run record: no state folder (neither XDG_STATE_HOME nor HOME is set)");
    EXPECT_EQ(ReadText(dir.File("state")), "a file where the folder should be");
}

} // namespace
