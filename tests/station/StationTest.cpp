// The station end to end: pagewright-station against simulated instruments on virtual ports, many at
// once, read back through its record, its plain and JSON lines, its exit status and its terminal view.
#include "StationSupport.h"

#include "support/PtyPair.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>

#include <sys/ioctl.h>
#include <termios.h>

namespace {

using namespace station;

std::map<std::string, std::map<std::string, std::string>> OutcomesBySlot(const std::string& jsonLines) {
    std::map<std::string, std::map<std::string, std::string>> last;
    for (const std::string& line : Lines(jsonLines)) {
        auto fields = JsonFields(line);
        if (fields["event"] == "outcome" || fields["event"] == "slot_ended") {
            last[fields["slot"]] = fields;
        }
    }
    return last;
}

// Seven instruments at once, each misbehaving in its own way: those that behave complete byte-exact at
// their simulators, every other one ends with its own cause, and the held port names its holder.
TEST(StationBatch, MixedInstrumentsEachGetTheirOwnOutcome) {
    World world;
    ASSERT_TRUE(world.Made);
    struct Case {
        const char* Name;
        std::vector<std::string> Sim;
        const char* Outcome; // empty: no run, the slot ends
        const char* Cause;
    };
    const Case cases[] = {
        {"plain", {}, "complete", ""},
        {"noisy", {"--noise", "20"}, "complete", ""},
        {"hardware", {"--hw-minor", "7"}, "incomplete", "hardware check refused"},
        {"defect", {"--defective-after", "5"}, "incomplete", "defect report"},
        {"hangup", {"--hangup-after", "4"}, "incomplete", "port lost"},
        {"silent", {"--silent-after", "4"}, "incomplete", "instrument silent"},
        {"held", {}, "", "port not opened"},
    };
    std::map<std::string, std::unique_ptr<Child>> sims;
    for (const Case& c : cases) {
        auto options = c.Sim;
        options.push_back("--once");
        sims[c.Name] = world.Sim(c.Name, options);
    }
    Child holder({"cat", world.Port("held")}, std::vector<ChildStream>{OpenAs(1, "/dev/null", O_WRONLY)});
    std::this_thread::sleep_for(200ms); // the holder has the port open before the station tries it

    auto st = world.Station({"--file", world.File, "--json", "--trace", "--port-wait", "2", "--silence", "2",
                             world.Port("*")});
    EXPECT_EQ(st->Wait(120s), 1);

    const std::string json = ReadText(world.Dir.File("station.out"));
    const auto outcomes = OutcomesBySlot(json);
    const auto rows = world.RecordLines();
    std::set<std::string> traces;
    std::set<std::string> runIds;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string slot = world.Port(c.Name);
        ASSERT_EQ(outcomes.count(slot), 1u);
        const auto& outcome = outcomes.at(slot);
        std::vector<std::map<std::string, std::string>> lines;
        for (const auto& row : rows) {
            if (row.at("slot") == slot) {
                lines.push_back(row);
            }
        }
        if (std::string(c.Outcome).empty()) {
            EXPECT_EQ(outcome.at("event"), "slot_ended");
            EXPECT_EQ(outcome.at("cause"), c.Cause);
            EXPECT_NE(outcome.at("text").find("cat"), std::string::npos) << outcome.at("text");
            EXPECT_NE(outcome.at("text").find(std::to_string(holder.Id())), std::string::npos);
            EXPECT_TRUE(lines.empty());
            continue;
        }
        if (lines.size() == 1) {
            traces.insert(lines[0].at("trace_file"));
        }
        EXPECT_EQ(outcome.at("outcome"), c.Outcome);
        EXPECT_EQ(outcome.count("cause") ? outcome.at("cause") : "", c.Cause);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].at("outcome"), c.Outcome);
        EXPECT_EQ(lines[0].at("cause"), c.Cause);
        EXPECT_EQ(lines[0].at("port"), slot);
        EXPECT_FALSE(lines[0].at("station_run").empty());
        // One frame trace per run, its own file.
        EXPECT_TRUE(std::filesystem::is_regular_file(lines[0].at("trace_file"))) << lines[0].at("trace_file");
        EXPECT_EQ(lines[0].at("station_run"), rows[0].at("station_run"));
        runIds.insert(lines[0].at("run_id"));
        if (std::string(c.Outcome) == "complete") {
            // The simulator ends with 0 only when every page it got was the file's, byte for byte.
            EXPECT_EQ(sims[c.Name]->Wait(10s), 0);
        }
    }
    EXPECT_EQ(traces.size(), rows.size());
    // Every run of the batch has an identifier of its own.
    EXPECT_EQ(runIds.size(), rows.size());
    EXPECT_EQ(runIds.count(""), 0u);
}

struct ExitCase {
    const char* Name;
    std::vector<std::string> Sim; // empty: no simulator; {"-"}: a simulator with no options
    std::vector<std::string> Station;
    int Status;
    const char* Outcome;
};

class StationExit : public testing::TestWithParam<ExitCase> {};

// The exit status of each kind of end, and the outcome the plain lines tell.
TEST_P(StationExit, StatusTellsHowTheBatchEnded) {
    const ExitCase& c = GetParam();
    World world(8);
    ASSERT_TRUE(world.Made);
    WriteText(world.Dir.File("bad.fwu"), "not an update file");
    std::unique_ptr<Child> sim;
    if (!c.Sim.empty()) {
        auto options = c.Sim;
        if (options[0] == "-") {
            options.clear();
        }
        options.push_back("--once");
        sim = world.Sim("a", options);
    }
    std::vector<std::string> args;
    for (const std::string& arg : c.Station) {
        args.push_back(arg == "FILE" ? world.File : arg == "BAD" ? world.Dir.File("bad.fwu") : arg == "PORT" ? world.Port("a") : arg);
    }
    auto st = world.Station(args);
    EXPECT_EQ(st->Wait(60s), c.Status);
    const std::string out = ReadText(world.Dir.File("station.out"));
    for (const std::string& line : Lines(out)) {
        for (const char ch : line) {
            ASSERT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) << "control character in: " << line;
        }
    }
    if (std::string(c.Outcome).empty()) {
        EXPECT_FALSE(ReadText(world.Dir.File("station.out.err")).empty()); // the reason, on standard error
        return;
    }
    EXPECT_NE(out.find(world.Port("a") + ": " + c.Outcome), std::string::npos) << out;
    EXPECT_NE(out.find(world.Port("a") + ": run started, hardware "), std::string::npos) << out;
    if (c.Status == 0) {
        EXPECT_NE(out.find(world.Port("a") + ": page 8 of 8 done"), std::string::npos) << out;
        EXPECT_EQ(sim->Wait(10s), 0); // every page arrived as the file holds it
    }
    const std::string summary = c.Status == 0 ? "1 of 1 slots complete, total time " : "0 of 1 slots complete, total time ";
    EXPECT_EQ(Lines(out).back().rfind(summary, 0), 0u) << out;
}

const ExitCase kExitCases[] = {
    {"Complete", {"-"}, {"--file", "FILE", "PORT"}, 0, "complete\n"},
    {"LoadingModeSkipsTheChecks", {"--loading", "--hw-minor", "7", "--sw-version", "0x9999"},
     {"--file", "FILE", "PORT"}, 0, "complete\n"},
    {"HardwareCheckSwitchedOff", {"--hw-minor", "7"}, {"--no-hardware-check", "--file", "FILE", "PORT"}, 0,
     "complete, hardware check off\n"},
    {"SoftwareCheckSwitchedOff", {"--sw-version", "0x9999"}, {"--file", "FILE", "--no-software-check", "PORT"},
     0, "complete, software check off\n"},
    {"SoftwareCheckOffButMatching", {"-"}, {"--file", "FILE", "--no-software-check", "PORT"}, 0, "complete\n"},
    {"SoftwareRefused", {"--sw-version", "0x9999"}, {"--file", "FILE", "PORT"}, 1,
     "incomplete (software check refused): Device's program version is incompatible with the loading file!\n"},
    {"NoFile", {}, {"PORT"}, 2, ""},
    {"UnknownOption", {}, {"--file", "FILE", "--fast", "PORT"}, 2, ""},
    {"StartWithoutWindow", {}, {"--start", "--file", "FILE", "PORT"}, 2, ""},
    {"BadPortWait", {}, {"--file", "FILE", "--port-wait", "0", "PORT"}, 2, ""},
    {"FileRefused", {}, {"--file", "BAD", "PORT"}, 3, ""},
    {"NoPortOpens", {}, {"--file", "FILE", "--port-wait", "1", "PORT"}, 4, ""},
    {"PatternMatchesNothing", {}, {"--file", "FILE", "/nonexistent/tty*"}, 4, ""},
};

INSTANTIATE_TEST_SUITE_P(, StationExit, testing::ValuesIn(kExitCases),
                         [](const testing::TestParamInfo<ExitCase>& param) { return param.param.Name; });

// Station mode: the instrument comes after the station, a second follows on the same slot, and Ctrl+C in
// the third run ends it as stopped, with its record line, at once.
// A pattern that matches nothing is told wherever it stands among the names, after a name that matches as
// well as before it, on standard error with its control bytes shown as text, and in the JSON lines too.
TEST(StationNames, PatternThatMatchesNothingIsToldWhereverItStands) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "plain");
        World world(4);
        ASSERT_TRUE(world.Made);
        auto sim = world.Sim("a", {"--once"});
        // An escape and a bell; no "[", which would open a set of the pattern.
        const std::string pattern = "/nonexistent/tty*\x1b\x07";
        std::vector<std::string> args{"--file", world.File, world.Port("a"), pattern};
        if (json) {
            args.insert(args.begin(), "--json");
        }
        auto st = world.Station(args);
        EXPECT_EQ(st->Wait(60s), 0);
        const std::string err = ReadText(world.Dir.File("station.out.err"));
        EXPECT_NE(err.find("pagewright-station: no port matches '/nonexistent/tty*\\x1B\\x07'"), std::string::npos)
            << err;
        EXPECT_EQ(err.find('\x1b'), std::string::npos) << "a control byte reached the terminal";
        if (json) {
            bool told = false;
            for (const std::string& line : Lines(ReadText(world.Dir.File("station.out")))) {
                auto fields = JsonFields(line);
                told = told || (fields["event"] == "no_port_matches" && fields["slot"] == "/nonexistent/tty*\\u001b\\u0007");
            }
            EXPECT_TRUE(told) << ReadText(world.Dir.File("station.out"));
        }
    }
}

TEST(StationWatch, ServesInstrumentsOneAfterAnotherAndEndsOnCtrlC) {
    World world(16);
    ASSERT_TRUE(world.Made);
    auto st = world.Station({"--watch", "--json", "--file", world.File, world.Port("w*")});
    const auto outcomes = [&] {
        int count = 0;
        for (const std::string& line : Lines(ReadText(world.Dir.File("station.out")))) {
            count += JsonFields(line)["event"] == "outcome" ? 1 : 0;
        }
        return count;
    };
    for (int instrument = 1; instrument <= 2; ++instrument) {
        auto sim = world.Sim("w1", {"--once"});
        EXPECT_EQ(sim->Wait(60s), 0) << "instrument " << instrument;
        // The limits of these waits only keep a hang from stalling the tests; a loaded machine needs time.
        for (int i = 0; i < 3000 && outcomes() < instrument; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(outcomes(), instrument);
    }
    auto slow = world.Sim("w1", {"--once", "--baud", "2400"});
    const auto started = [&] {
        int count = 0;
        for (const std::string& line : Lines(ReadText(world.Dir.File("station.out")))) {
            count += JsonFields(line)["event"] == "run_started" ? 1 : 0;
        }
        return count;
    };
    for (int i = 0; i < 3000 && started() < 3; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(started(), 3);
    st->Signal(SIGINT);
    // Ends within a second on a quiet machine; the limit here only keeps a hang from stalling the tests.
    EXPECT_EQ(st->Wait(10s), 1);
    const auto rows = world.RecordLines();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at("outcome"), "complete");
    EXPECT_EQ(rows[1].at("outcome"), "complete");
    EXPECT_EQ(rows[2].at("outcome"), "incomplete");
    EXPECT_EQ(rows[2].at("cause"), "stopped");
    EXPECT_EQ(rows[2].at("slot"), world.Port("w1"));
    // The port is let go: the simulator sees its line closed and ends its run.
    EXPECT_NE(slow->Wait(10s), -1);
}

// One instrument named twice, by its virtual port and by the device that port leads to: one slot updates
// it once and the batch ends complete, with one record line and one line on standard error saying which
// names were taken as one.
TEST(StationBatch, DeviceNamedTwiceIsUpdatedOnce) {
    World world(8);
    ASSERT_TRUE(world.Made);
    auto sim = world.Sim("a", {"--once"});
    const std::string device = std::filesystem::canonical(world.Port("a")).string();
    auto st = world.Station({"--file", world.File, world.Port("a"), device});
    EXPECT_EQ(st->Wait(60s), 0);
    EXPECT_EQ(sim->Wait(10s), 0);
    const auto rows = world.RecordLines();
    ASSERT_EQ(rows.size(), 1u) << ReadText(world.Record());
    EXPECT_EQ(rows[0].at("outcome"), "complete");
    EXPECT_EQ(rows[0].at("slot"), world.Port("a"));
    EXPECT_EQ(ReadText(world.Dir.File("station.out.err")), "pagewright-station: " + world.Port("a") + ": " +
                                                               device + " leads to the same device, " +
                                                               device + ": taken as this slot\n");
    const std::string out = ReadText(world.Dir.File("station.out"));
    EXPECT_EQ(Lines(out).back().rfind("1 of 1 slots complete", 0), 0u) << out;
}

// Sets an environment variable (or unsets it, for null) for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : Name(name) {
        if (const char* old = std::getenv(name)) {
            Old = old;
        }
        value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { Old ? ::setenv(Name, Old->c_str(), 1) : ::unsetenv(Name); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* Name;
    std::optional<std::string> Old;
};

// A run whose record and trace have no place to go ends as it would anyway, and the station says on
// standard error, for the slot, why neither was written, as the window does.
TEST(StationRecord, WithoutAPlaceForTheRecordTheRunEndsAndOneLineSaysWhy) {
    World world(4);
    ASSERT_TRUE(world.Made);
    const std::string blocked = world.Dir.File("state-is-a-file");
    WriteText(blocked, "");
    const std::string noFolder = "no state folder (neither XDG_STATE_HOME nor HOME is set)";
    const struct {
        const char* Name;
        const char* StateHome;
        std::string Said;
    } cases[] = {
        {"NoStateFolder", nullptr,
         "Cannot write the frame trace: " + noFolder + "; Cannot write the run record: " + noFolder},
        {"StateFolderIsAFile", blocked.c_str(),
         "Cannot write the frame trace \"" + blocked + "/pagewright/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const ScopedEnv state("XDG_STATE_HOME", c.StateHome);
        const ScopedEnv home("HOME", nullptr);
        auto sim = world.Sim("a", {"--once"});
        auto st = world.Station({"--file", world.File, "--trace", world.Port("a")});
        EXPECT_EQ(st->Wait(60s), 0);
        EXPECT_EQ(sim->Wait(10s), 0);
        const std::string out = ReadText(world.Dir.File("station.out"));
        EXPECT_NE(out.find(world.Port("a") + ": complete"), std::string::npos) << out;
        const std::string err = ReadText(world.Dir.File("station.out.err"));
        EXPECT_EQ(Lines(err).size(), 1u) << err;
        EXPECT_EQ(err.rfind("pagewright-station: " + world.Port("a") + ": " + c.Said, 0), 0u) << err;
        EXPECT_NE(err.find("Cannot write the run record"), std::string::npos) << err;
    }
    EXPECT_FALSE(std::filesystem::exists(world.Dir.File("state"))) << "nothing was written elsewhere";
}

// A Ctrl+C or SIGTERM sent as the station starts ends it as it does mid-batch: never a batch that runs
// to its end and says complete, never a port said not to open. (A signal that comes before the program
// runs at all ends it as the signal does.)
TEST(StationSignals, ASignalAtOnceEndsTheStationAsCtrlCDoes) {
    World world(8);
    ASSERT_TRUE(world.Made);
    auto sim = world.Sim("a"); // serves one run each time the port is opened
    std::map<int, int> statuses;
    for (int i = 0; i < 30; ++i) {
        const int signal = i % 2 == 0 ? SIGTERM : SIGINT;
        auto st = world.Station({"--file", world.File, world.Port("a")});
        st->Signal(signal);
        const int status = st->Wait(30s);
        ++statuses[status];
        EXPECT_TRUE(status == 1 || status == 128 + signal)
            << "try " << i << ", signal " << signal << ": status " << status << "\n"
            << ReadText(world.Dir.File("station.out")) << ReadText(world.Dir.File("station.out.err"));
    }
    for (const auto& row : world.RecordLines()) {
        EXPECT_NE(row.at("outcome"), "complete");
    }
}

// Station mode: an instrument refused on its slot that keeps asking for page 0 gets one run and one
// record line, not a new refusal at every request; the next run needs the port opened again or a quiet
// line.
TEST(StationWatch, RefusedInstrumentThatKeepsAskingIsNotRunAgainAndAgain) {
    World world(8);
    ASSERT_TRUE(world.Made);
    // Asks again every 300 ms, 12 times: about 4 s of requests with no pause long enough for a new run.
    auto sim = world.Sim("r1", {"--hw-minor", "7", "--timeout", "300", "--max-retries", "12", "--once"});
    auto st = world.Station({"--watch", "--file", world.File, world.Port("r1")});
    EXPECT_NE(sim->Wait(60s), -1);
    st->Signal(SIGTERM);
    EXPECT_EQ(st->Wait(10s), 1);
    const auto rows = world.RecordLines();
    ASSERT_EQ(rows.size(), 1u) << ReadText(world.Record());
    EXPECT_EQ(rows[0].at("cause"), "hardware check refused");
}

// On a terminal the station redraws one line per slot in place; on a narrow one no line may be wider than
// the terminal (a wrapped line would throw every later redraw off), and the summary comes at the end.
TEST(StationTerminal, NarrowTerminalGetsLinesCutToItsWidth) {
    World world(8);
    ASSERT_TRUE(world.Made);
    PtyPair terminal;
    if (!terminal.Ok()) {
        GTEST_SKIP() << terminal.Error();
    }
    constexpr int kColumns = 30;
    const int slave = ::open(terminal.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    winsize size{};
    size.ws_col = kColumns;
    size.ws_row = 24;
    ASSERT_EQ(::ioctl(slave, TIOCSWINSZ, &size), 0);
    termios mode{};
    ::tcgetattr(slave, &mode);
    ::cfmakeraw(&mode); // what the station writes arrives as it is
    ::tcsetattr(slave, TCSANOW, &mode);
    auto a = world.Sim("a", {"--once"});
    auto b = world.Sim("a-slot-with-a-long-name-that-does-not-fit", {"--once"});
    Child st({PW_STATION_PATH, "--file", world.File, world.Port("a*")},
             std::vector<ChildStream>{CopyAs(1, slave), OpenAs(2, world.Dir.File("err"), O_WRONLY | O_CREAT)});
    ::close(slave);
    std::string screen;
    while (!st.Ended()) {
        const ByteBuffer got = terminal.Read(4096, 100ms);
        screen.append(got.begin(), got.end());
    }
    const ByteBuffer rest = terminal.Read(65536, 300ms);
    screen.append(rest.begin(), rest.end());
    EXPECT_EQ(st.Wait(1s), 0);

    // Every line between the view's control sequences fits in the terminal's width.
    const std::string plain = std::regex_replace(screen, std::regex("\x1b\\[[0-9]*[A-Za-z]|\r"), "");
    const auto lines = Lines(plain);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_LT(static_cast<int>(line.size()), kColumns) << line;
        for (const char ch : line) {
            EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << line;
        }
    }
    EXPECT_EQ(lines.back().rfind("2 of 2 slots complete", 0), 0u) << lines.back();
}

} // namespace
