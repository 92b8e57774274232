// pagewright-sim against a host that plays the program's side over the published pseudo-terminal.
#include "tests/sim/SimHarness.h"

#include "package/UpdateFile.h"
#include "package/UpdateFileWriter.h"
#include "protocol/Crc16.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Pages are numbered 0 to 4. Serve treats a request for page 5 or above as a bad page, and it
// treats the progress report of page 4 as the end of a run.
constexpr std::uint16_t Pages = 5;
constexpr std::uint16_t RecordSize = 20;          // 8 head bytes and 6 data words
// Comes to 26 bytes, of which 12 are the six data words. Each answered page adds this to
// bytes_received, and the 9600-baud test times exactly this many bytes on the line.
constexpr std::size_t PageFrameSize = 14 + 2 * 6; // as the boot loader expects it
// Each frame the simulator sends is 12 bytes long. A clean run sends one request and one progress
// report per page, so 2 × 5 × 12 = 120 bytes.
constexpr std::size_t DeviceFrameBytes = 12;

// One frame as a short word: R3 request for page 3, P3 progress of page 3, D defect, T7 type 7.
std::string Describe(const std::vector<DeviceFrame>& frames) {
    std::string text;
    for (const DeviceFrame& f : frames) {
        // Words are joined by single spaces with none leading or trailing, so an empty list gives
        // an empty string. For example, two requests for page 2 and a defect give "R2 R2 D".
        if (!text.empty()) {
            text += ' ';
        }
        switch (f.FrameType()) {
        case FramePageRequest:
            text += 'R';
            text += std::to_string(f.PageNumber());
            break;
        case FrameProgress:
            text += 'P';
            text += std::to_string(f.PageNumber());
            break;
        case FrameDefective:
            text += "D";
            break;
        // Any other type is spelled out by number, so the simulator's unknown frame type shows up
        // as "T7".
        default:
            text += 'T';
            text += std::to_string(f.FrameType());
        }
    }
    return text;
}

// GoogleTest appends this string to the test name, so every Name in a case table must be unique
// and made only of letters, digits or underscores.
template <class Case> std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.Name;
}

bool LinkExists(const std::string& path) {
    struct stat info {};
    // lstat does not follow the link, so a link whose target no longer exists still counts. The
    // tests can therefore tell that the simulator removed the link itself, not just that the pty
    // behind it vanished.
    return ::lstat(path.c_str(), &info) == 0;
}

// The first three ends are chosen by Serve on a frame it has just read. Gone and TimedOut cover
// the case where no further frame arrived, and Host::Gone decides between them.
enum class HostEnd { Completed, ClosedOnBadPage, ClosedOnDefect, Gone, TimedOut };

// What the host sends for a request; nullopt sends nothing. `attempt` counts the requests of that page.
using AnswerPolicy = std::function<std::optional<ByteBuffer>(const DeviceFrame& request, int attempt)>;

class SimTest : public ::testing::Test {
protected:
    // Runs before each test. An ASSERT failing here aborts the test before any simulator is
    // started.
    void SetUp() override {
        RuntimeDir = Temp.Path.string() + "/run";
        // mkdir fails if the directory exists, so each test starts from a runtime directory of its
        // own under the temporary directory.
        ASSERT_EQ(::mkdir(RuntimeDir.c_str(), 0700), 0);
        ::setenv("XDG_RUNTIME_DIR", RuntimeDir.c_str(), 1);
        // Where a simulator started with --port sim0 is expected to publish its link under this
        // runtime directory. The tests check that it appears while serving and that it is removed
        // after the process ends.
        LinkPath = RuntimeDir + "/serialcomm/sim0";
        FilePath = Temp.Path.string() + "/update.fwu";
        ReportPath = Temp.Path.string() + "/report.json";
        UpdateFileLayout layout;
        layout.PageCount = Pages;
        layout.PageRecordSize = RecordSize;
        // A five-page file is written and then read back. Package then holds the parsed pages and
        // versions that RightAnswer and the version checks compare against.
        WriteUpdateFile(FilePath, layout);
        UpdateFileResult read = ReadUpdateFile(FilePath);
        ASSERT_TRUE(read.Ok) << read.Error;
        Package = read.Package;
    }

    // Starts the simulator at a quick line rate and waits until it has published the port. The request
    // time-out is long enough that a busy machine delaying the host never looks like a missing answer.
    std::unique_ptr<SimProcess> Start(std::vector<std::string> extra) {
        // Every run shares the update file, the port name, a 1,000,000 baud line, no power-on
        // delay, a 1000 ms request time-out and a report path.
        std::vector<std::string> args{"--file",    FilePath,  "--port",           "sim0",
                                      "--baud",    "1000000", "--power-on-delay", "0",
                                      "--timeout", "1000",    "--report",         ReportPath};
        // The extra options follow the defaults. The 9600-baud test depends on the later --baud
        // winning, which its report check confirms.
        args.insert(args.end(), extra.begin(), extra.end());
        auto sim = std::make_unique<SimProcess>(args);
        // EXPECT rather than ASSERT, because an ASSERT cannot appear in a function returning a
        // value. The process is returned even if the line never came, and the test's own checks
        // then fail.
        EXPECT_TRUE(sim->WaitForLine("published at")) << sim->Out() << sim->Err();
        return sim;
    }

    // Builds the correct page frame by taking the requested page's head and data from Package. The
    // request's page word is echoed back, so whatever that word carries returns unchanged.
    ByteBuffer RightAnswer(const DeviceFrame& request) const {
        const TVarLoadPage& page = LookupPage(Package, request.PageNumber());
        return BuildPageFrame(request.PageWord(), page.Head, page.Data);
    }

    // Plays the program: answers requests, closes the port on a bad page number or a defect report as
    // the program does, and stops at the progress report of the last page.
    HostEnd Serve(Host& host, std::vector<DeviceFrame>& frames, const AnswerPolicy& policy = {}) {
        // Counts the requests seen for each page number. The map is never cleared within one Serve
        // call, so after a restart from page 0 the repeated pages continue their earlier counts.
        std::map<std::uint16_t, int> attempts;
        // Ends when NextFrame yields nothing, either because the port went away or because no
        // frame came in time.
        while (auto frame = host.NextFrame()) {
            // Recorded before handling, so the frame that ends the run, such as R5 or D, still
            // appears in Describe's output.
            frames.push_back(*frame);
            switch (frame->FrameType()) {
            case FramePageRequest: {
                // A request for page 5 with Pages = 5 is out of range. The host closes the port
                // and stops, just as the program would.
                if (frame->PageNumber() >= Pages) {
                    host.Close();
                    return HostEnd::ClosedOnBadPage;
                }
                // Post-increment: the first request for a page gets attempt 0 and its repeat gets
                // 1.
                const int attempt = attempts[frame->PageNumber()]++;
                const std::optional<ByteBuffer> answer =
                    policy ? policy(*frame, attempt) : RightAnswer(*frame);
                // A policy returning nullopt leaves the request unanswered, so the simulator has
                // to time out and repeat it.
                if (answer) {
                    host.Send(*answer);
                }
                break;
            }
            case FrameProgress:
                // Serve returns at the progress report of page 4 without reading anything further.
                // The caller then closes the port.
                if (frame->PageNumber() == Pages - 1) {
                    return HostEnd::Completed;
                }
                break;
            case FrameDefective:
                host.Close();
                return HostEnd::ClosedOnDefect;
            // Unknown frame types are only recorded. The loop keeps reading, so a stray frame does
            // not end the run.
            default:
                break;
            }
        }
        return host.Gone() ? HostEnd::Gone : HostEnd::TimedOut;
    }

    std::string Report() const { return ReadText(ReportPath); }

    // Owns the temporary directory that holds the runtime directory, the update file and the
    // report. Every path below is built under it.
    TempDir Temp;
    std::string RuntimeDir;
    std::string LinkPath;
    std::string FilePath;
    std::string ReportPath;
    UpdatePackage Package;
};

TEST_F(SimTest, GoodHostIsAskedForEveryPageInOrderAndTheRunCompletes) {
    auto sim = Start({"--once"});
    Host host(LinkPath);
    ASSERT_TRUE(host.IsOpen());
    std::vector<DeviceFrame> frames;
    // A good host gets exactly one request and one progress report per page, in page order.
    EXPECT_EQ(Serve(host, frames), HostEnd::Completed);
    EXPECT_EQ(Describe(frames), "R0 P0 R1 P1 R2 P2 R3 P3 R4 P4");
    // Progress frames are checked too, so both kinds of frame carry the same versions and zero
    // flags.
    for (const DeviceFrame& f : frames) {
        // The file's own versions, so that the program's checks pass.
        EXPECT_EQ(f.HwMajor(), Package.HwMajor);
        EXPECT_EQ(f.HwMinor(), Package.HwMinor);
        EXPECT_EQ(f.HwRevision(), Package.HwRevisions.front());
        EXPECT_EQ(f.SwVersion(), Package.SwVersions.front());
        EXPECT_EQ(f.PageFlags(), 0);
    }
    // Closing the port after the last progress report lets the --once simulator finish. A complete
    // run without a wrong answer exits with 0.
    host.Close();
    EXPECT_EQ(sim->WaitForExit(), 0) << sim->Out() << sim->Err();
    EXPECT_FALSE(LinkExists(LinkPath));

    const std::string json = Report();
    EXPECT_EQ(JsonText(json, "outcome"), "complete");
    EXPECT_EQ(JsonNumber(json, "page_count"), Pages);
    EXPECT_EQ(JsonNumber(json, "pages_correct"), Pages);
    EXPECT_EQ(JsonNumber(json, "pages_wrong"), 0);
    EXPECT_EQ(JsonNumber(json, "retries"), 0);
    // One request per page means nothing was repeated.
    EXPECT_EQ(JsonNumber(json, "requests"), Pages);
    EXPECT_EQ(JsonNumber(json, "turnaround_count"), Pages);
    // 2 × 5 × 12 = 120 bytes sent; the next line expects 5 × 26 = 130 bytes received.
    EXPECT_EQ(JsonNumber(json, "bytes_sent"), 2 * Pages * DeviceFrameBytes);
    EXPECT_EQ(JsonNumber(json, "bytes_received"), Pages * PageFrameSize);
    // Every byte's 11 bit times at 1,000,000 baud plus one 20 ms read interval per request.
    const double lineLimited =
        (2 * Pages * DeviceFrameBytes + Pages * PageFrameSize) * 11 / 1000.0 + 20.0 * Pages;
    EXPECT_NEAR(JsonNumber(json, "line_limited_ms"), lineLimited, 0.01);
    // The ratio must be the measured run time divided by that 102.75 ms, to within 0.01.
    EXPECT_NEAR(JsonNumber(json, "ratio"), JsonNumber(json, "run_time_ms") / lineLimited, 0.01);
    EXPECT_LE(JsonNumber(json, "turnaround_median_ms"), JsonNumber(json, "turnaround_p99_ms"));
    EXPECT_LE(JsonNumber(json, "turnaround_p99_ms"), JsonNumber(json, "turnaround_max_ms"));
    EXPECT_GE(JsonNumber(json, "turnaround_median_ms"), 0);
}

// One row of the wrong-answer table. Name becomes the test name through CaseName.
struct WrongAnswerCase {
    const char* Name;
    // Turns the right page frame into the wrong answer the host gives once for page 2.
    std::function<ByteBuffer(ByteBuffer right, const UpdatePackage& package)> Spoil;
    bool Framed; // a page frame with a good check, so its turnaround counts
};

// Recomputes the CRC over every byte except the first and the two trailing check bytes, and stores
// it low byte first. For a 26-byte frame the CRC covers bytes 1 to 23 and is written to bytes 24
// and 25.
ByteBuffer WithCheck(ByteBuffer frame) {
    const std::uint16_t check = Crc16(0, frame.data() + 1, static_cast<std::uint16_t>(frame.size() - 3));
    frame[frame.size() - 2] = static_cast<std::uint8_t>(check & 0xFF);
    frame[frame.size() - 1] = static_cast<std::uint8_t>(check >> 8);
    return frame;
}

const WrongAnswerCase kWrongAnswers[] = {
    {"DataDiffer",
     [](ByteBuffer f, const UpdatePackage&) {
         // Flips the lowest bit of byte 12 and recomputes the check, so the frame stays well
         // formed and only its content differs.
         f[12] ^= 0x01;
         return WithCheck(f);
     },
     true},
    {"HeadDiffers",
     [](ByteBuffer f, const UpdatePackage&) {
         // Flips the top bit of byte 4 and recomputes the check.
         f[4] ^= 0x80;
         return WithCheck(f);
     },
     true},
    {"OtherPage",
     [](ByteBuffer, const UpdatePackage& p) {
         // Answers the page 2 request with page 1's complete, correctly checked frame.
         return BuildPageFrame(1, LookupPage(p, 1).Head, LookupPage(p, 1).Data);
     },
     true},
    {"FlagsChanged",
     [](ByteBuffer f, const UpdatePackage&) {
         // Sets bit 0x10 in byte 3 and recomputes the check.
         f[3] |= 0x10;
         return WithCheck(f);
     },
     true},
    {"BrokenCheck",
     [](ByteBuffer f, const UpdatePackage&) {
         // Flips a bit of the high check byte, so the frame fails its check. That is why Framed is
         // false and no turnaround is counted.
         f.back() ^= 0x01;
         return f;
     },
     false},
    {"OneWordShort",
     [](ByteBuffer f, const UpdatePackage&) {
         // Removes the two bytes just before the check, making 26 bytes into 24. WithCheck then
         // covers bytes 1 to 21 and writes the check to bytes 22 and 23.
         f.erase(f.end() - 4, f.end() - 2);
         return WithCheck(f);
     },
     false},
};

class WrongAnswerTest : public SimTest, public ::testing::WithParamInterface<WrongAnswerCase> {};

TEST_P(WrongAnswerTest, PageIsRequestedAgainAndCountedWrong) {
    auto sim = Start({"--once"});
    Host host(LinkPath);
    std::vector<DeviceFrame> frames;
    // Spoils only the first request for page 2. Its repeat and every other request get the right
    // frame.
    const auto policy = [this](const DeviceFrame& request, int attempt) -> std::optional<ByteBuffer> {
        ByteBuffer right = RightAnswer(request);
        if (request.PageNumber() == 2 && attempt == 0) {
            return GetParam().Spoil(right, Package);
        }
        return right;
    };
    EXPECT_EQ(Serve(host, frames, policy), HostEnd::Completed);
    // The spoiled answer makes the simulator ask for page 2 a second time before reporting its
    // progress.
    EXPECT_EQ(Describe(frames), "R0 P0 R1 P1 R2 R2 P2 R3 P3 R4 P4");
    host.Close();
    // The run completes with all five pages right, but the one wrong answer along the way still
    // makes the exit status 1.
    EXPECT_EQ(sim->WaitForExit(), 1) << "a wrong answer on the way is no success";
    const std::string json = Report();
    EXPECT_EQ(JsonText(json, "outcome"), "complete");
    EXPECT_EQ(JsonNumber(json, "pages_correct"), Pages);
    EXPECT_EQ(JsonNumber(json, "pages_wrong"), 1);
    // A repeat after a wrong answer is not counted as a retry. The time-out repeat in the
    // late-answer test is counted as one.
    EXPECT_EQ(JsonNumber(json, "retries"), 0);
    EXPECT_EQ(JsonNumber(json, "requests"), Pages + 1);
    // Six requests, but a turnaround for the spoiled answer is counted only when it arrived as a
    // page frame with a good check.
    EXPECT_EQ(JsonNumber(json, "turnaround_count"), Pages + (GetParam().Framed ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Answers, WrongAnswerTest, ::testing::ValuesIn(kWrongAnswers),
                         CaseName<WrongAnswerCase>);

TEST_F(SimTest, SilentHostGetsRepeatedRequestsUntilTheRunFails) {
    // The later options shorten the time-out to 150 ms and allow two retries. Together with the
    // first request, page 0 is asked for 1 + 2 = 3 times before the run fails.
    auto sim = Start({"--once", "--timeout", "150", "--max-retries", "2"});
    Host host(LinkPath);
    std::vector<DeviceFrame> frames;
    const auto silent = [](const DeviceFrame&, int) -> std::optional<ByteBuffer> { return std::nullopt; };
    // After the last retry the simulator gives up and the port goes away, so the host sees Gone
    // rather than a time-out.
    EXPECT_EQ(Serve(host, frames, silent), HostEnd::Gone);
    EXPECT_EQ(Describe(frames), "R0 R0 R0");
    EXPECT_EQ(sim->WaitForExit(), 1);
    // A failed run still removes the published link.
    EXPECT_FALSE(LinkExists(LinkPath));
    const std::string json = Report();
    EXPECT_EQ(JsonText(json, "outcome"), "failed");
    EXPECT_EQ(JsonNumber(json, "retries"), 2);
    EXPECT_EQ(JsonNumber(json, "requests"), 3);
    EXPECT_EQ(JsonNumber(json, "pages_correct"), 0);
    EXPECT_EQ(JsonNumber(json, "turnaround_count"), 0);
}

TEST_F(SimTest, LateAnswerAfterASilentRequestIsTakenAfterTheRepeat) {
    auto sim = Start({"--once"});
    Host host(LinkPath);
    std::vector<DeviceFrame> frames;
    // Leaves the first request for page 1 unanswered. Only the repeat, sent after the 1000 ms
    // time-out, gets the right frame.
    const auto policy = [this](const DeviceFrame& request, int attempt) -> std::optional<ByteBuffer> {
        if (request.PageNumber() == 1 && attempt == 0) {
            return std::nullopt;
        }
        return RightAnswer(request);
    };
    EXPECT_EQ(Serve(host, frames, policy), HostEnd::Completed);
    EXPECT_EQ(Describe(frames), "R0 P0 R1 R1 P1 R2 P2 R3 P3 R4 P4");
    host.Close();
    // The existing message on this line explains why the exit is 0.
    EXPECT_EQ(sim->WaitForExit(), 0) << "a repeat without a wrong answer still serves every page right";
    // The time-out repeat counts as one retry.
    EXPECT_EQ(JsonNumber(Report(), "retries"), 1);
}

struct RequestCase {
    const char* Name;
    std::vector<std::string> Args;
    std::uint8_t HwMajor;
    std::uint16_t HwMinor;
    std::uint8_t HwRevision;
    std::uint16_t SwVersion;
    std::uint8_t PageFlags;
};

// The defaults come from the writer's default file: 2.1000.5, software 0x1A05.
const RequestCase kRequests[] = {
    {"FileDefaults", {}, 2, 1000, 5, 0x1A05, 0},
    {"Loading", {"--loading"}, 255, 1000, 5, 0x1A05, 0},
    {"LoadingWinsOverHwMajor", {"--hw-major", "9", "--loading"}, 255, 1000, 5, 0x1A05, 0},
    {"Explicit",
     {"--hw-major", "7", "--hw-minor", "0x10", "--hw-revision", "3", "--sw-version", "1.2.3.4",
      "--page-flags", "5"},
     7,
     16,
     3,
     0x1234,
     5},
    {"AllFlags", {"--page-flags=15", "--sw-version=0xFFFF"}, 2, 1000, 5, 0xFFFF, 15},
};

class RequestTest : public SimTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestTest, RequestsReportTheVersionsAndFlagsAndTheEchoIsAccepted) {
    const RequestCase& c = GetParam();
    std::vector<std::string> args{"--once"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    auto sim = Start(args);
    Host host(LinkPath);
    std::vector<DeviceFrame> frames;
    EXPECT_EQ(Serve(host, frames), HostEnd::Completed);
    EXPECT_EQ(Describe(frames), "R0 P0 R1 P1 R2 P2 R3 P3 R4 P4");
    // Only requests are checked here, since the options change what the requests carry.
    for (const DeviceFrame& f : frames) {
        if (f.FrameType() != FramePageRequest) {
            continue;
        }
        EXPECT_EQ(f.HwMajor(), c.HwMajor);
        EXPECT_EQ(f.HwMinor(), c.HwMinor);
        EXPECT_EQ(f.HwRevision(), c.HwRevision);
        EXPECT_EQ(f.SwVersion(), c.SwVersion);
        EXPECT_EQ(f.PageFlags(), c.PageFlags);
    }
    host.Close();
    EXPECT_EQ(sim->WaitForExit(), 0) << sim->Out();
}

INSTANTIATE_TEST_SUITE_P(Versions, RequestTest, ::testing::ValuesIn(kRequests), CaseName<RequestCase>);

// Rewrites the update file before the simulator starts, so the simulator reads this layout.
// Package still holds the file from SetUp.
TEST_F(SimTest, DefaultRevisionIsTheFirstHardwareEntryThatFitsEightBits) {
    UpdateFileLayout layout;
    layout.PageCount = Pages;
    layout.PageRecordSize = RecordSize;
    // 300 does not fit in eight bits, so the first entry that does fit is 7.
    layout.HwRevisions = {300, 7, 9};
    WriteUpdateFile(FilePath, layout);
    auto sim = Start({"--once"});
    Host host(LinkPath);
    // Only the first request is read. Closing the port right after it leaves the run incomplete,
    // hence exit 1.
    const auto request = host.NextFrame();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->HwRevision(), 7);
    host.Close();
    EXPECT_EQ(sim->WaitForExit(), 1);
}

// One row of the misbehaviour table, giving the host's expected frames, the way Serve ends, the
// exit status and the reported outcome. In these rows the page-numbered options count page
// numbers, not pages: --hangup-after 2 stops after P2, and --defective-after 1 sends the defect
// after P1.
struct MisbehaviourCase {
    const char* Name;
    std::vector<std::string> Args;
    const char* Frames; // as the host sees them
    HostEnd End;
    int Exit;
    const char* Outcome;
};

const MisbehaviourCase kMisbehaviour[] = {
    {"BadPageAt", {"--bad-page-at", "1"}, "R0 P0 R5", HostEnd::ClosedOnBadPage, 1, "abandoned"},
    {"DefectiveAfter", {"--defective-after", "1"}, "R0 P0 R1 P1 D", HostEnd::ClosedOnDefect, 1, "abandoned"},
    {"UnknownTypeAt",
     {"--unknown-type-at", "2"},
     "R0 P0 R1 P1 T7 R2 P2 R3 P3 R4 P4",
     HostEnd::Completed,
     0,
     "complete"},
    {"UnknownTypeAtFirst",
     {"--unknown-type-at", "0"},
     "T7 R0 P0 R1 P1 R2 P2 R3 P3 R4 P4",
     HostEnd::Completed,
     0,
     "complete"},
    {"PowerCycleAt",
     {"--power-cycle-at", "1", "--power-off-ms", "100"},
     "R0 P0 R1 P1 R0 P0 R1 P1 R2 P2 R3 P3 R4 P4",
     HostEnd::Completed,
     0,
     "complete"},
    {"HangupAfter", {"--hangup-after", "2"}, "R0 P0 R1 P1 R2 P2", HostEnd::Gone, 1, "hung-up"},
    // Frames 2, 4, ... are broken: every progress report; only the last one is said again.
    {"BrokenCheckEverySecond",
     {"--broken-check", "2"},
     "R0 R1 R2 R3 R4 P4",
     HostEnd::Completed,
     0,
     "complete"},
};

// Frames is compared with Describe's output, so it uses the same short words.
class MisbehaviourTest : public SimTest, public ::testing::WithParamInterface<MisbehaviourCase> {};

TEST_P(MisbehaviourTest, SendsTheFramesDescribed) {
    const MisbehaviourCase& c = GetParam();
    std::vector<std::string> args{"--once"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    auto sim = Start(args);
    Host host(LinkPath);
    std::vector<DeviceFrame> frames;
    EXPECT_EQ(Serve(host, frames), c.End);
    EXPECT_EQ(Describe(frames), c.Frames);
    host.Close();
    EXPECT_EQ(sim->WaitForExit(), c.Exit) << sim->Out() << sim->Err();
    // Every row uses --once, so the link is gone after the process ends, whatever the outcome.
    EXPECT_FALSE(LinkExists(LinkPath));
    EXPECT_EQ(JsonText(Report(), "outcome"), c.Outcome);
}

INSTANTIATE_TEST_SUITE_P(Options, MisbehaviourTest, ::testing::ValuesIn(kMisbehaviour),
                         CaseName<MisbehaviourCase>);

TEST_F(SimTest, NoiseAndBrokenChecksStillLetAGoodHostComplete) {
    // Adds 7 noise bytes before each frame and breaks the check of every third frame.
    auto sim = Start({"--once", "--noise", "7", "--seed", "42", "--broken-check", "3"});
    Host host(LinkPath);
    std::vector<DeviceFrame> frames;
    EXPECT_EQ(Serve(host, frames), HostEnd::Completed);
    host.Close();
    EXPECT_EQ(sim->WaitForExit(), 0) << sim->Out();
    const std::string json = Report();
    EXPECT_EQ(JsonText(json, "outcome"), "complete");
    EXPECT_EQ(JsonNumber(json, "pages_correct"), Pages);
    EXPECT_EQ(JsonNumber(json, "pages_wrong"), 0);
    // The existing message on this line explains why the retries must be above zero.
    EXPECT_GT(JsonNumber(json, "retries"), 0) << "broken requests go unanswered and are repeated";
    // Every frame on the line is 7 noise bytes and 12 frame bytes.
    const auto sent = static_cast<long>(JsonNumber(json, "bytes_sent"));
    // With 19 bytes per frame, any whole number of frames gives a byte count divisible by 19.
    EXPECT_EQ(sent % (7 + 12), 0);
    // The host saw every good frame, and the requests of the broken ones again.
    std::size_t requests = 0;
    for (const DeviceFrame& f : frames) {
        requests += f.FrameType() == FramePageRequest ? 1u : 0u;
    }
    EXPECT_EQ(requests, std::size_t{Pages});
}

TEST_F(SimTest, SilentAfterKeepsThePortOpenAndQuiet) {
    // Stays quiet after page 1. The 100 ms time-out makes the 500 ms wait below five time-outs
    // long.
    auto sim = Start({"--once", "--silent-after", "1", "--timeout", "100"});
    Host host(LinkPath);
    std::vector<DeviceFrame> frames;
    // Reads exactly the four frames expected before the silence, answering only the requests.
    for (int i = 0; i < 4; ++i) {
        const auto frame = host.NextFrame();
        ASSERT_TRUE(frame);
        frames.push_back(*frame);
        if (frame->FrameType() == FramePageRequest) {
            host.Send(RightAnswer(*frame));
        }
    }
    EXPECT_EQ(Describe(frames), "R0 P0 R1 P1");
    // Several request time-outs long: nothing more comes, and the port stays.
    EXPECT_FALSE(host.NextFrame(500ms));
    // The port must still be there, which is what separates silence from a hang-up.
    EXPECT_FALSE(host.Gone());
    host.Close();
    // A run the host closes before it completes is abandoned, with exit status 1.
    EXPECT_EQ(sim->WaitForExit(), 1);
    EXPECT_EQ(JsonText(Report(), "outcome"), "abandoned");
}

TEST_F(SimTest, HostClosingMidRunAbandonsTheRun) {
    auto sim = Start({"--once"});
    Host host(LinkPath);
    std::vector<DeviceFrame> frames;
    int served = 0;
    // served counts policy calls across all pages. The third call, for page 2, closes the port
    // from inside Serve and answers nothing.
    const auto policy = [&](const DeviceFrame& request, int) -> std::optional<ByteBuffer> {
        if (served++ == 2) {
            host.Close();
            return std::nullopt;
        }
        return RightAnswer(request);
    };
    // The return value is not checked, since after the host's own close either Gone or TimedOut
    // could be reported.
    Serve(host, frames, policy);
    EXPECT_EQ(Describe(frames), "R0 P0 R1 P1 R2");
    EXPECT_EQ(sim->WaitForExit(), 1);
    EXPECT_FALSE(LinkExists(LinkPath));
    const std::string json = Report();
    EXPECT_EQ(JsonText(json, "outcome"), "abandoned");
    // Only pages 0 and 1 were answered before the close.
    EXPECT_EQ(JsonNumber(json, "pages_correct"), 2);
}

TEST_F(SimTest, ServesOneRunPerOpeningUntilTerminated) {
    // Without --once the simulator keeps serving. Each new opening of the link starts a fresh run
    // from page 0.
    auto sim = Start({});
    for (int run = 0; run < 2; ++run) {
        Host host(LinkPath);
        ASSERT_TRUE(host.IsOpen());
        std::vector<DeviceFrame> frames;
        EXPECT_EQ(Serve(host, frames), HostEnd::Completed) << "run " << run;
        EXPECT_EQ(Describe(frames), "R0 P0 R1 P1 R2 P2 R3 P3 R4 P4");
        host.Close();
        // Waiting for this line keeps the next opening from racing the end of the previous run.
        ASSERT_TRUE(sim->WaitForLine("run complete")) << sim->Out();
    }
    // The link remains between runs and is removed only once a signal stops the process.
    EXPECT_TRUE(LinkExists(LinkPath));
    sim->Signal(SIGTERM);
    EXPECT_EQ(sim->WaitForExit(), 1);
    EXPECT_FALSE(LinkExists(LinkPath));
}

// --hangup-after 0 hangs up after page 0. Without --once the simulator then publishes a port
// again.
TEST_F(SimTest, HangupWithoutOncePublishesANewPort) {
    auto sim = Start({"--hangup-after", "0"});
    {
        // The inner scope destroys this Host before the port is opened again.
        Host host(LinkPath);
        std::vector<DeviceFrame> frames;
        EXPECT_EQ(Serve(host, frames), HostEnd::Gone);
        EXPECT_EQ(Describe(frames), "R0 P0");
    }
    // A second "published at" line marks the new port at the same link path.
    ASSERT_TRUE(sim->WaitForLine("published at")) << sim->Out();
    Host again(LinkPath);
    ASSERT_TRUE(again.IsOpen());
    // The new port starts a fresh run, beginning with a request for page 0.
    const auto first = again.NextFrame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->FrameType(), FramePageRequest);
    EXPECT_EQ(first->PageNumber(), 0);
    again.Close();
    sim->Signal(SIGINT);
    EXPECT_EQ(sim->WaitForExit(), 1);
    EXPECT_FALSE(LinkExists(LinkPath));
}

// On an existing line (a terminal device, or a unix socket such as a virtual machine's serial port)
// the simulator publishes nothing: it asks for the pages at once, and SIGUSR1 switches the instrument
// off and on, so that the run starts again from page 0 and completes.
enum class LineKind { Terminal, Socket };

class LineTest : public SimTest, public ::testing::WithParamInterface<LineKind> {};

// A single test body covers both kinds of line. Only how the host gets its end of the line
// differs.
TEST_P(LineTest, PlaysOnAnExistingLineAndStartsAgainWhenSwitchedOffAndOn) {
    std::string line;
    int hostFd = -1;
    int listener = -1;
    if (GetParam() == LineKind::Terminal) {
        PtyPair pty;
        // Skips instead of failing where no pseudo-terminal can be made.
        if (!pty.Ok()) {
            GTEST_SKIP() << pty.Error();
        }
        line = pty.SlavePath();
        hostFd = pty.ReleaseMaster(); // the host below takes it over
    } else {
        // A listening socket inside the temporary directory. The simulator is given its path as
        // the line.
        line = Temp.Path.string() + "/line.sock";
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path needs room for the terminating NUL, so the path must be strictly shorter than
        // it. The memcpy below copies size + 1 bytes to include the NUL.
        ASSERT_LT(line.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, line.c_str(), line.size() + 1);
        ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // A backlog of 1 is enough, since only the simulator connects.
        ASSERT_EQ(::listen(listener, 1), 0);
    }
    // Started directly rather than through Start, because it needs --line instead of --port and
    // announces itself with a different line.
    auto sim = std::make_unique<SimProcess>(
        std::vector<std::string>{"--file", FilePath, "--line", line, "--baud", "1000000", "--power-on-delay",
                                 "0", "--timeout", "1000", "--report", ReportPath, "--once"});
    ASSERT_TRUE(sim->WaitForLine("playing the instrument on")) << sim->Out() << sim->Err();
    if (listener >= 0) {
        // accept4 waits for the simulator's connection. The listener is closed right after, since
        // no second connection is wanted.
        hostFd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
        ASSERT_GE(hostFd, 0);
    }
    // The host is built on the file descriptor of either the pty master or the accepted socket.
    Host host(hostFd);
    std::vector<DeviceFrame> frames;
    // Makes sure only the first request for page 2 triggers the switch. After the restart, page 2
    // is answered normally.
    bool switched = false;
    const HostEnd end =
        Serve(host, frames, [&](const DeviceFrame& request, int) -> std::optional<ByteBuffer> {
            // Sends SIGUSR1 and leaves page 2 unanswered. The simulator then starts again from
            // page 0, as the expected frames show.
            if (request.PageNumber() == 2 && !switched) {
                switched = true;
                sim->Signal(SIGUSR1);
                return std::nullopt;
            }
            return RightAnswer(request);
        });
    EXPECT_EQ(end, HostEnd::Completed);
    EXPECT_EQ(Describe(frames), "R0 P0 R1 P1 R2 R0 P0 R1 P1 R2 P2 R3 P3 R4 P4");
    EXPECT_EQ(sim->WaitForExit(), 0) << sim->Out() << sim->Err();
    EXPECT_NE(sim->Out().find("switched off and on"), std::string::npos) << sim->Out();
    const std::string json = Report();
    EXPECT_EQ(JsonText(json, "outcome"), "complete");
    // The interrupted run counts no page wrong. All five pages end up correct.
    EXPECT_EQ(JsonNumber(json, "pages_correct"), Pages);
    EXPECT_EQ(JsonNumber(json, "pages_wrong"), 0);
}

// The lambda turns each LineKind into the test name suffix.
INSTANTIATE_TEST_SUITE_P(Lines, LineTest, ::testing::Values(LineKind::Terminal, LineKind::Socket),
                         [](const auto& row) {
                             return std::string(row.param == LineKind::Terminal ? "Terminal" : "Socket");
                         });

class StopSignalTest : public SimTest, public ::testing::WithParamInterface<int> {};

// Run for SIGINT, SIGTERM and SIGHUP. Each one must end a serving simulator with status 1.
TEST_P(StopSignalTest, RemovesTheLinkAndItsLock) {
    auto sim = Start({"--once"});
    EXPECT_TRUE(LinkExists(LinkPath));
    sim->Signal(GetParam());
    EXPECT_EQ(sim->WaitForExit(), 1);
    EXPECT_FALSE(LinkExists(LinkPath));
    // Besides the link, the signal handling must also remove the lock file next to it in the
    // serialcomm directory.
    EXPECT_FALSE(LinkExists(RuntimeDir + "/serialcomm/.sim0.lock"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& signal) {
                             return std::string(signal.param == SIGINT    ? "Int"
                                                : signal.param == SIGTERM ? "Term"
                                                                          : "Hup");
                         });

TEST_F(SimTest, LeftOverLinkIsReplaced) {
    // A simulator that was killed leaves its link; the number of its pty may belong to another by now.
    ASSERT_EQ(::mkdir((RuntimeDir + "/serialcomm").c_str(), 0700), 0);
    // The mkdir above fails if the directory exists, so the stale link is planted before the
    // simulator ever creates it.
    ASSERT_EQ(::symlink("/dev/null", LinkPath.c_str()), 0);
    auto sim = Start({"--once"});
    Host host(LinkPath);
    // The opening succeeds and the run completes, so the simulator has replaced the planted link
    // with its own port.
    ASSERT_TRUE(host.IsOpen());
    std::vector<DeviceFrame> frames;
    EXPECT_EQ(Serve(host, frames), HostEnd::Completed);
    host.Close();
    EXPECT_EQ(sim->WaitForExit(), 0);
    EXPECT_FALSE(LinkExists(LinkPath));
}

TEST_F(SimTest, NameServedByAnotherSimulatorIsRefused) {
    auto first = Start({"--once"});
    // Started with only the file and the same port name, while the first simulator still holds
    // that name.
    SimProcess second({"--file", FilePath, "--port", "sim0"});
    // Status 2 means the simulator refused before serving anything.
    EXPECT_EQ(second.WaitForExit(), 2);
    EXPECT_NE(second.Err().find("served by another simulator"), std::string::npos) << second.Err();
    // The first one's port is untouched and works.
    Host host(LinkPath);
    // The second process's refusal left the first one's link in place.
    ASSERT_TRUE(host.IsOpen());
    std::vector<DeviceFrame> frames;
    EXPECT_EQ(Serve(host, frames), HostEnd::Completed);
    host.Close();
    EXPECT_EQ(first->WaitForExit(), 0);
}

TEST_F(SimTest, NameTakenByAFileIsRefusedAndTheFileKept) {
    ASSERT_EQ(::mkdir((RuntimeDir + "/serialcomm").c_str(), 0700), 0);
    { std::ofstream(LinkPath) << "mine"; }
    // A regular file already sits at the link path, so the simulator must refuse rather than
    // replace it.
    SimProcess sim({"--file", FilePath, "--port", "sim0"});
    EXPECT_EQ(sim.WaitForExit(), 2);
    EXPECT_NE(sim.Err().find("is not a link"), std::string::npos) << sim.Err();
    // The file's content is unchanged.
    EXPECT_EQ(ReadText(LinkPath), "mine");
}

TEST_F(SimTest, ProgressComesNoEarlierThanTheLineCarriesThePage) {
    // At 9600 baud a page frame of 26 bytes takes 29.8 ms on the line: the instrument cannot report the
    // page done before it has had all of it.
    auto sim = Start({"--once", "--baud", "9600"});
    Host host(LinkPath);
    // 26 bytes × 11 bit times × 1,000,000 / 9600 = 29,791 µs after integer division. The product
    // 286,000,000 still fits in an int.
    const auto lineTime = std::chrono::microseconds(26 * 11 * 1000000 / 9600);
    for (std::uint16_t n = 0; n < Pages; ++n) {
        const auto request = host.NextFrame();
        ASSERT_TRUE(request);
        ASSERT_EQ(request->FrameType(), FramePageRequest);
        // Timed from just before the answer is sent until its progress report arrives.
        const auto sentAt = std::chrono::steady_clock::now();
        host.Send(RightAnswer(*request));
        const auto progress = host.NextFrame();
        ASSERT_TRUE(progress);
        ASSERT_EQ(progress->FrameType(), FrameProgress);
        EXPECT_GE(std::chrono::steady_clock::now() - sentAt, lineTime) << "page " << n;
    }
    host.Close();
    EXPECT_EQ(sim->WaitForExit(), 0);
    // The report records the line rate the run used.
    EXPECT_EQ(JsonNumber(Report(), "baud"), 9600);
}

// One row of the refusal table. Message only has to appear somewhere in the simulator's error
// output.
struct RefusalCase {
    const char* Name;
    std::vector<std::string> Args; // FILE stands for the good update file, BAD for a refused one
    const char* Message;
};

const RefusalCase kRefusals[] = {
    {"RefusedFile", {"--file", "BAD", "--port", "sim0"}, "Bad file format."},
    {"MissingFile", {"--file", "/nonexistent/x.fwu", "--port", "sim0"}, "x.fwu"},
    {"NoPort", {"--file", "FILE"}, "--port or --line is required"},
    {"PortWithSlash", {"--file", "FILE", "--port", "a/b"}, "not a name the program lists"},
    {"HiddenPort", {"--file", "FILE", "--port", ".hidden"}, "'.hidden' is not a name the program lists"},
    {"UnknownOption", {"--file", "FILE", "--port", "sim0", "--frobnicate"}, "unknown option '--frobnicate'"},
    {"NotANumber", {"--file", "FILE", "--port", "sim0", "--baud", "fast"}, "--baud: 'fast'"},
    {"FlagsTooWide", {"--file", "FILE", "--port", "sim0", "--page-flags", "16"}, "--page-flags: '16'"},
    {"BadSoftwareVersion", {"--file", "FILE", "--port", "sim0", "--sw-version", "1.2.16.0"}, "--sw-version"},
    {"MissingValue", {"--file", "FILE", "--port", "sim0", "--timeout"}, "--timeout needs a value"},
    {"PageBeyondFile", {"--file", "FILE", "--port", "sim0", "--bad-page-at", "5"}, "--bad-page-at 5"},
    {"NothingAfterLastPage", {"--file", "FILE", "--port", "sim0", "--silent-after", "4"}, "--silent-after 4"},
};

// Each row starts a simulator that must refuse before publishing anything.
class RefusalTest : public SimTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, ExitsWithStatusTwoAndSaysWhy) {
    const std::string bad = Temp.Path.string() + "/bad.fwu";
    UpdateFileLayout layout;
    // A file with a bad magic value, which the simulator refuses as a bad format.
    layout.BadMagic = true;
    WriteUpdateFile(bad, layout);
    std::vector<std::string> args = GetParam().Args;
    for (std::string& a : args) {
        // Replaces the FILE and BAD placeholders with real paths and leaves other arguments as
        // they are.
        a = a == "FILE" ? FilePath : a == "BAD" ? bad : a;
    }
    SimProcess sim(args);
    EXPECT_EQ(sim.WaitForExit(), 2);
    EXPECT_NE(sim.Err().find(GetParam().Message), std::string::npos) << sim.Err();
    // A refused start publishes no link.
    EXPECT_FALSE(LinkExists(LinkPath));
}

INSTANTIATE_TEST_SUITE_P(Start, RefusalTest, ::testing::ValuesIn(kRefusals), CaseName<RefusalCase>);

// --help exits with 0 and lists every option on standard output.
TEST_F(SimTest, HelpNamesEveryOption) {
    SimProcess sim({"--help"});
    EXPECT_EQ(sim.WaitForExit(), 0);
    for (const char* option : {"--file",
                               "--port",
                               "--hw-major",
                               "--hw-minor",
                               "--hw-revision",
                               "--sw-version",
                               "--loading",
                               "--page-flags",
                               "--baud",
                               "--power-on-delay",
                               "--timeout",
                               "--max-retries",
                               "--noise",
                               "--seed",
                               "--broken-check",
                               "--bad-page-at",
                               "--defective-after",
                               "--silent-after",
                               "--hangup-after",
                               "--unknown-type-at",
                               "--power-cycle-at",
                               "--power-off-ms",
                               "--once",
                               "--quiet",
                               "--report"}) {
        // Each option name must appear somewhere in the help text.
        EXPECT_NE(sim.Out().find(option), std::string::npos) << option;
    }
}

} // namespace
