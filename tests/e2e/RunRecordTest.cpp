// The run record and the frame trace of whole runs: lines over several runs, a state folder that cannot
// be written, and the trace switched on in the settings file.
#include "E2eFixture.h"

#include "app/SystemNames.h"
#include "support/FileWatch.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>

namespace e2e {
namespace {

// Standard error of this process goes to a file while the object lives.
class CapturedStderr {
public:
    explicit CapturedStderr(const std::string& path) {
        std::fflush(stderr);
        Saved = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CapturedStderr() {
        std::fflush(stderr);
        ::dup2(Saved, 2);
        ::close(Saved);
    }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

private:
    int Saved = -1;
};

class RunRecordE2e : public E2eFixture {};

TEST_F(RunRecordE2e, EveryRunAddsOneLineUnderOneHeader) {
    ASSERT_NO_FATAL_FAILURE(StartSim({"--sw-version", "0x1A07"}, false));
    OpenWindow();
    ASSERT_NO_FATAL_FAILURE(RunToEnd({true}, 3)); // the software check is switched off; the run ends
    ASSERT_NO_FATAL_FAILURE(RunToEnd({}, 2));     // the next run goes through without it
    ExpectBoxes({Question(kConfirmStart), Notice(kCompleteSoftwareOff)});

    const std::string text = ReadText(RecordFile());
    EXPECT_EQ(text.find("start,"), 0u);
    EXPECT_EQ(text.find("start,", 1), std::string::npos) << "one header";
    auto records = RecordLines();
    ASSERT_EQ(records.size(), 2u) << text;
    EXPECT_EQ(records[0]["software_check"], "on");
    EXPECT_EQ(records[0]["outcome"], "incomplete");
    EXPECT_EQ(records[0]["cause"], "software check switched off");
    EXPECT_EQ(records[0]["software_version"], "1.10.0.7");
    EXPECT_EQ(records[0]["pages_served"], "0");
    EXPECT_EQ(records[1]["software_check"], "off");
    EXPECT_EQ(records[1]["outcome"], "complete, software check off");
    EXPECT_EQ(records[1]["cause"], "");
    EXPECT_EQ(records[1]["pages_served"], "16");
    EXPECT_LE(records[0]["start"], records[1]["start"]);
}

// A place the record cannot be written to: the case sets XDG_STATE_HOME, and gives the record's path and
// the reason the program's line must name.
struct UnwritablePlace {
    const char* Name;
    std::string (*Make)(const TempDir& dir, const PtyPair& terminal);
    const char* Reason;
};

void PrintTo(const UnwritablePlace& c, std::ostream* out) {
    *out << c.Name;
}

// A file where the state folder should be: neither the record nor its folder can be made.
std::string MakeFileForTheFolder(const TempDir& dir, const PtyPair&) {
    WriteText(dir.File("blocked"), "");
    ::setenv("XDG_STATE_HOME", dir.File("blocked").c_str(), 1);
    return dir.File("blocked") + "/pagewright/runs.csv";
}
// The record's name leads to a terminal (a serial port, say), which is never opened.
std::string MakeLinkToATerminal(const TempDir& dir, const PtyPair& terminal) {
    std::filesystem::create_directories(dir.File("linked/pagewright"));
    std::filesystem::create_symlink(terminal.SlavePath(), dir.File("linked/pagewright/runs.csv"));
    ::setenv("XDG_STATE_HOME", dir.File("linked").c_str(), 1);
    return dir.File("linked") + "/pagewright/runs.csv";
}

// XDG_STATE_HOME in a sticky folder that every user may write to, where another user has put a link
// named pagewright first: nothing is written through it.
std::string MakeAnotherUsersLinkForTheFolder(const TempDir& dir, const PtyPair&) {
    std::filesystem::create_directory(dir.File("shared"));
    ::chmod(dir.File("shared").c_str(), 01777);
    std::filesystem::create_directory(dir.File("theirs"));
    std::filesystem::create_symlink(dir.File("theirs"), dir.File("shared/pagewright"));
    ::lchown(dir.File("shared/pagewright").c_str(), 65534, 65534); // nobody
    ::setenv("XDG_STATE_HOME", dir.File("shared").c_str(), 1);
    return dir.File("shared") + "/pagewright/runs.csv";
}

const UnwritablePlace kUnwritable[] = {
    {"FileWhereTheStateFolderShouldBe", MakeFileForTheFolder, "Not a directory"},
    {"RecordLinkedToATerminal", MakeLinkToATerminal, "Is a device, not a regular file"},
    {"StateFolderIsAnotherUsersLink", MakeAnotherUsersLinkForTheFolder, "belongs to another user"},
};

class UnwritableRecord : public E2eFixture, public testing::WithParamInterface<UnwritablePlace> {};

TEST_P(UnwritableRecord, LeavesTheRunAsItWasAndSaysSoInOneLine) {
    if (std::string(GetParam().Reason).find("another user") != std::string::npos && ::geteuid() != 0) {
        GTEST_SKIP() << "giving a link to another user needs root";
    }
    const PtyPair terminal;
    if (!terminal.Ok()) {
        GTEST_SKIP() << terminal.Error();
    }
    const std::string record = GetParam().Make(Dir, terminal);
    const OpenWatch watch(terminal.SlavePath());
    ASSERT_TRUE(watch.Watching());
    ASSERT_NO_FATAL_FAILURE(StartSim({}));
    OpenWindow();
    {
        const CapturedStderr capture(Dir.File("stderr.txt"));
        ASSERT_NO_FATAL_FAILURE(RunToEnd({}, 2));
    }
    ExpectBoxes({Question(kConfirmStart), Notice(kComplete)});
    ASSERT_TRUE(WaitUntil([&] { return !Sim->Running(); }, kLimit));
    EXPECT_EQ(Sim->ExitStatus(), 0) << ReadText(SimLog());
    EXPECT_EQ(JsonNumber(ReadText(ReportFile()), "pages_correct"), 16);

    // One line of the program's own among whatever the offscreen platform prints.
    std::vector<std::string> ours;
    std::istringstream errors(ReadText(Dir.File("stderr.txt")));
    for (std::string line; std::getline(errors, line);) {
        if (line.rfind("pagewright", 0) == 0) {
            ours.push_back(line);
        }
    }
    ASSERT_EQ(ours.size(), 1u) << ReadText(Dir.File("stderr.txt"));
    const std::string said = "pagewright: Cannot write the run record \"" + record + "\": ";
    EXPECT_EQ(ours[0].substr(0, said.size()), said) << ours[0];
    EXPECT_TRUE(ours[0].size() >= said.size() + std::strlen(GetParam().Reason) &&
                ours[0].compare(ours[0].size() - std::strlen(GetParam().Reason), std::string::npos,
                                GetParam().Reason) == 0)
        << ours[0];
    EXPECT_FALSE(std::filesystem::is_regular_file(record)) << "no record made in its place";
    EXPECT_FALSE(watch.Opened()) << terminal.SlavePath() << " was opened";
}

INSTANTIATE_TEST_SUITE_P(Places, UnwritableRecord, testing::ValuesIn(kUnwritable),
                         [](const testing::TestParamInfo<UnwritablePlace>& c) {
                             return std::string(c.param.Name);
                         });

// The lines of this program's own among whatever the offscreen platform printed to `file`.
std::vector<std::string> OwnLines(const std::string& file) {
    std::vector<std::string> ours;
    std::istringstream errors(ReadText(file));
    for (std::string line; std::getline(errors, line);) {
        if (line.rfind("pagewright", 0) == 0) {
            ours.push_back(line);
        }
    }
    return ours;
}

// With neither XDG_STATE_HOME nor HOME there is no folder for the record or the trace: the run goes as
// ever, nothing is written anywhere (not in the root folder), and one line says so.
TEST_F(RunRecordE2e, WithoutAStateFolderNeitherRecordNorTraceIsWrittenAndOneLineSaysSo) {
    ExtraSettings = "[Trace]\nFrames=1\n";
    ASSERT_NO_FATAL_FAILURE(StartSim({}));
    OpenWindow();
    // HOME comes back when the test ends, however it ends; the fixture puts XDG_STATE_HOME back.
    struct HomeBack {
        std::optional<std::string> Old;
        ~HomeBack() {
            if (Old) {
                ::setenv("HOME", Old->c_str(), 1);
            }
        }
    } home;
    if (const char* old = std::getenv("HOME")) {
        home.Old = old;
    }
    ::unsetenv("HOME");
    ::unsetenv("XDG_STATE_HOME");
    {
        const CapturedStderr capture(Dir.File("stderr.txt"));
        ASSERT_NO_FATAL_FAILURE(RunToEnd({}, 2));
    }
    ExpectBoxes({Question(kConfirmStart), Notice(kComplete)});
    const std::string noFolder = "no state folder (neither XDG_STATE_HOME nor HOME is set)";
    EXPECT_EQ(OwnLines(Dir.File("stderr.txt")),
              std::vector<std::string>{"pagewright: Cannot write the frame trace: " + noFolder +
                                       "; Cannot write the run record: " + noFolder})
        << ReadText(Dir.File("stderr.txt"));
    const std::string ours = "-" + std::to_string(::getpid()) + ".txt";
    for (const auto& entry : std::filesystem::directory_iterator("/")) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.rfind("trace-", 0) == 0 && name.size() > ours.size() &&
                     name.compare(name.size() - ours.size(), ours.size(), ours) == 0)
            << "a trace was written to " << entry.path();
    }
}

// A name is bytes and need not be UTF-8: an update file named in another encoding in the settings and a
// virtual port whose name is such a byte are found, listed, opened and served, and the record keeps their
// bytes (as \xNN); the settings keep the file's name as it was.
TEST_F(RunRecordE2e, NamesThatAreNotUtf8AreKeptFromTheSettingsAndTheListToTheRecord) {
    ASSERT_NO_FATAL_FAILURE(StartSim({}));
    const std::string file = Dir.File("\xFF\xFE.fwu");
    std::filesystem::copy_file(UpdateFile(), file);
    const std::string port = (Dir.Path / "serialcomm" / "\xFF").string();
    std::filesystem::create_symlink(std::filesystem::read_symlink(PortLink()), port);
    // The port as the machine's own list gives it to the window.
    std::optional<TPortEntry> listed;
    for (const TPortEntry& entry : TSystemPortSource().Ports()) {
        if (EncodeName(entry.Data) == port) {
            listed = entry;
        }
    }
    ASSERT_TRUE(listed) << "the port named with the byte \\xFF is not listed as itself";

    WriteText(SettingsFile(), "[Common]\nPortIndex=0\nFileName=" + file + "\n");
    Ports->Entries = {*listed};
    Form = std::make_unique<TFormProgFrm>();
    ShowMsgFrm = new TShowMsgFrm(nullptr);
    Form->show();
    QCoreApplication::processEvents();
    ASSERT_NO_FATAL_FAILURE(RunToEnd({}, 2));
    ExpectBoxes({Question(kConfirmStart), Notice(kComplete)});
    EXPECT_EQ(Answerer.FileDialogs, 0) << "the file in the settings was taken for a missing one";
    ASSERT_TRUE(WaitUntil([&] { return !Sim->Running(); }, kLimit));
    EXPECT_EQ(JsonNumber(ReadText(ReportFile()), "pages_correct"), 16);

    const auto records = RecordLines();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("file"), Dir.File("\\xFF\\xFE.fwu"));
    EXPECT_EQ(records[0].at("port"), (Dir.Path / "serialcomm" / "\\xFF").string());
    EXPECT_EQ(records[0].at("outcome"), "complete");
    Form.reset();
    EXPECT_NE(ReadText(SettingsFile()).find("FileName=" + file + "\n"), std::string::npos)
        << ReadText(SettingsFile());
}

TEST_F(RunRecordE2e, FrameTraceShowsBurstsFramesPagesAndTheDroppedNoise) {
    ExtraSettings = "[Trace]\nFrames=1\n";
    Layout.PageCount = 4;
    ASSERT_NO_FATAL_FAILURE(StartSim({"--noise", "24", "--timeout", "200"}));
    OpenWindow();
    ASSERT_NO_FATAL_FAILURE(RunToEnd({}, 2));
    ExpectBoxes({Question(kConfirmStart), Notice(kComplete)});

    auto records = RecordLines();
    ASSERT_EQ(records.size(), 1u);
    const std::vector<std::string> traces = TraceFiles();
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(records[0]["trace_file"], traces[0]);
    const std::string trace = ReadText(traces[0]);
    for (const char* expected :
         {"note   start: port " /* then the port */, "in     ", "noise  ", " bytes dropped: ",
          "frame  page request (type 2), page 0, flags 0, hardware ", "did    page 0 sent\n",
          "out    78 bytes: 55 03 00 00 ", "did    page 3 sent\n", "frame  progress (type 1), page 3",
          "did    last page done: the run ends\n", "note   end: complete\n"}) {
        EXPECT_NE(trace.find(expected), std::string::npos) << expected << "\n" << trace;
    }
    // Time stamps count from Start and never go back.
    double last = -1;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const double stamp = std::stod(line);
        EXPECT_GE(stamp, last) << line;
        last = stamp;
    }

    // The key stays in the settings file, which the window saves when it closes.
    Form.reset();
    EXPECT_NE(ReadText(SettingsFile()).find("[Trace]\nFrames=1\n"), std::string::npos)
        << ReadText(SettingsFile());
}

} // namespace
} // namespace e2e
