// The main window with the plant's record ([Record] Database in its settings) against a PostgreSQL
// server the test starts and the simulated instrument: a run reaches the database with its record line's
// run_id, and a database out of reach is told once, in a box after the run's outcome, never during a run.
#include "../e2e/E2eFixture.h"

#include "recorddb/PgConnection.h"
#include "support/PgServer.h"

#include <fstream>

namespace e2e {
namespace {

class WindowRecordDb : public E2eFixture {
protected:
    // The window's look for the forwarder's news comes round twice, with its event loop served: a box
    // it had to show would be up by then.
    static void ServeNewsTwice() {
        WaitUntil([] { return false; }, 2 * TFormProgFrm::kRecordNewsInterval);
    }

    void SetUp() override {
        if (!PgServer::Shared().Ready()) {
            GTEST_SKIP() << "no PostgreSQL server for the test: " << PgServer::Shared().Why();
        }
        E2eFixture::SetUp();
        std::string error;
        ASSERT_TRUE(PgServer::Shared().MakeDatabase("plant", error)) << error;
        ::setenv("PGPASSFILE", Dir.File("no-pgpass").c_str(), 1);
        ::setenv("PGPASSWORD", PgServer::kPassword, 1);
    }

    std::string DatabaseRunIds() const {
        RecordDb::PgConnection connection;
        std::string error;
        if (!connection.Connect(PgServer::Shared().Address("plant"), error)) {
            return "(" + error + ")";
        }
        const RecordDb::Result result =
            connection.Exec("SELECT string_agg(run_id::text, ' ' ORDER BY start) FROM runs", {}, error);
        return result ? RecordDb::Cell(result, 0, 0) : "(" + error + ")";
    }
};

TEST_F(WindowRecordDb, RunReachesTheDatabaseWithItsRunId) {
    ExtraSettings = "[Record]\nDatabase=" + PgServer::Shared().Address("plant", PgServer::kTechnician) + "\n";
    ASSERT_NO_FATAL_FAILURE(StartSim({}, false));
    OpenWindow();
    ASSERT_NO_FATAL_FAILURE(RunToEnd({}, 2));
    ASSERT_NO_FATAL_FAILURE(RunToEnd({}, 2));
    const auto records = RecordLines();
    ASSERT_EQ(records.size(), 2u);
    const std::string expected = records[0].at("run_id") + " " + records[1].at("run_id");
    EXPECT_TRUE(WaitUntil([&] { return DatabaseRunIds() == expected; }, kLimit)) << DatabaseRunIds();
    // Nothing more to say while the database takes the runs.
    ServeNewsTwice();
    ExpectBoxes({Question(kConfirmStart), Notice(kComplete)});
}

TEST_F(WindowRecordDb, DatabaseAwayIsToldOnceAfterTheOutcome) {
    ExtraSettings = "[Record]\nDatabase=" + PgServer::Shared().Address("no_such_record", PgServer::kTechnician) +
                    "\n";
    ASSERT_NO_FATAL_FAILURE(StartSim({}, false));
    OpenWindow();
    // The confirmation, the outcome, then what the forwarder found once the run's line was there.
    ASSERT_NO_FATAL_FAILURE(RunToEnd({}, 3));
    ASSERT_EQ(Answerer.Boxes.size(), 3u) << BoxesSeen();
    EXPECT_EQ(Answerer.Boxes[1], Notice(kComplete));
    EXPECT_EQ(Answerer.Boxes[2].Kind, BoxKind::Notice);
    EXPECT_TRUE(Answerer.Boxes[2].Text.contains("cannot be reached")) << BoxesSeen();
    EXPECT_TRUE(Answerer.Boxes[2].Text.contains("database \"no_such_record\" does not exist")) << BoxesSeen();
    // Said once: the next run, still without the database, shows only its own boxes.
    ASSERT_NO_FATAL_FAILURE(RunToEnd({}, 2));
    ServeNewsTwice();
    ExpectBoxes({Question(kConfirmStart), Notice(kComplete)});
    EXPECT_EQ(RecordLines().size(), 2u);
}

// A setting the window cannot use is told once when the window is idle, and the runs go on locally.
TEST_F(WindowRecordDb, UnusableSettingIsToldAndRunsStayLocal) {
    ExtraSettings = "[Record]\nDatabase=postgresql://technician:secret@localhost/plant\n";
    ASSERT_NO_FATAL_FAILURE(StartSim({}, false));
    OpenWindow();
    Answerer.Boxes.clear();
    ASSERT_TRUE(WaitUntil([&] { return !Answerer.Boxes.empty(); }, kLimit));
    EXPECT_TRUE(Answerer.Boxes[0].Text.contains("[Record] Database")) << BoxesSeen();
    EXPECT_TRUE(Answerer.Boxes[0].Text.contains("holds a password")) << BoxesSeen();
    EXPECT_FALSE(Answerer.Boxes[0].Text.contains("secret")) << BoxesSeen();
    ASSERT_NO_FATAL_FAILURE(RunToEnd({}, 2));
    ExpectBoxes({Question(kConfirmStart), Notice(kComplete)});
    EXPECT_EQ(RecordLines().size(), 1u);
}

// The window's full-size run at the instrument's rate (256 pages of 256 data bytes, 115200 baud) with and
// without the plant's record, the forwarder sending a backlog of 100,000 lines while the run goes on:
// the run's time against the time the line alone needs, and the program's CPU time. Prints; asserts no
// time. Run with --gtest_also_run_disabled_tests --gtest_filter='WindowRecordDbPerf.*' (release build).
class WindowRecordDbPerf : public WindowRecordDb {
protected:
    void FullSizeRun(const char* label) {
        Layout.PageCount = 256;
        Layout.PageRecordSize = 264;
        ASSERT_NO_FATAL_FAILURE(StartSim({"--baud", "115200", "--power-on-delay", "300"}));
        OpenWindow();
        const auto cpuBefore = ProcessCpuTime();
        ASSERT_NO_FATAL_FAILURE(RunToEnd({}, 2));
        const double cpuMs = static_cast<double>((ProcessCpuTime() - cpuBefore).count()) / 1000.0;
        ExpectBoxes({Question(kConfirmStart), Notice(kComplete)});
        ASSERT_TRUE(WaitUntil([&] { return !Sim->Running(); }, kLimit));
        const std::string report = ReadText(ReportFile());
        EXPECT_EQ(Sim->ExitStatus(), 0) << report;
        std::printf("perf: %s: run %.1f ms, line-limited %.1f ms, ratio %.4f; program CPU %.1f ms\n", label,
                    JsonNumber(report, "run_time_ms"), JsonNumber(report, "line_limited_ms"),
                    JsonNumber(report, "ratio"), cpuMs);
    }
};

TEST_F(WindowRecordDbPerf, DISABLED_FullSizeRunWithoutThePlantsRecord) {
    FullSizeRun("without the plant's record");
}

TEST_F(WindowRecordDbPerf, DISABLED_FullSizeRunWhileForwardingABacklog) {
    std::filesystem::create_directories(RecordFolder());
    {
        std::ofstream out(RecordFile(), std::ios::binary);
        out << RunRecord::Header() << '\n';
        RunRecord::Row row;
        row.ProgramVersion = "0.1.0";
        row.Port = "/dev/ttyUSB0";
        row.Outcome = UpdateRules::Outcome::Complete;
        for (int n = 0; n < 100'000; ++n) {
            row.RunId = RunRecord::NewRunId();
            row.Start = std::chrono::system_clock::now();
            out << RunRecord::Line(row) << '\n';
        }
    }
    ExtraSettings = "[Record]\nDatabase=" + PgServer::Shared().Address("plant", PgServer::kTechnician) + "\n";
    FullSizeRun("forwarding 100,000 lines meanwhile");
    // Every line reaches the database, the run's too.
    RecordDb::PgConnection connection;
    std::string error;
    ASSERT_TRUE(connection.Connect(PgServer::Shared().Address("plant"), error)) << error;
    EXPECT_TRUE(WaitUntil(
        [&] {
            const RecordDb::Result rows = connection.Exec("SELECT count(*) FROM runs", {}, error);
            return rows && RecordDb::Cell(rows, 0, 0) == "100001";
        },
        std::chrono::minutes(5)));
}

} // namespace
} // namespace e2e
