// The station with the plant's record (--record-db) against a PostgreSQL server the test starts and
// simulated instruments: a batch's runs reach the database once each, with the run_id of their record
// line; a database that refuses is told once, on standard error and in the JSON lines, and the runs
// stay in the local record.
#include "../station/StationSupport.h"

#include "recorddb/PgConnection.h"
#include "support/PgServer.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace station;

class StationRecordDb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PgServer::Shared().Ready()) {
            GTEST_SKIP() << "no PostgreSQL server for the test: " << PgServer::Shared().Why();
        }
        ASSERT_TRUE(World.Made);
        std::string error;
        ASSERT_TRUE(PgServer::Shared().MakeDatabase("plant", error)) << error;
        ::setenv("PGPASSFILE", World.Dir.File("no-pgpass").c_str(), 1);
        ::setenv("PGPASSWORD", PgServer::kPassword, 1);
    }

    std::string Address() const { return PgServer::Shared().Address("plant", PgServer::kTechnician); }

    // The database's runs as "slot|outcome|run_id", sorted.
    std::set<std::string> DatabaseRuns() const {
        RecordDb::PgConnection connection;
        std::string error;
        std::set<std::string> runs;
        if (!connection.Connect(PgServer::Shared().Address("plant"), error)) {
            runs.insert("(" + error + ")");
            return runs;
        }
        const RecordDb::Result result =
            connection.Exec("SELECT slot || '|' || outcome || '|' || run_id FROM runs", {}, error);
        for (int row = 0; row < RecordDb::Rows(result); ++row) {
            runs.insert(RecordDb::Cell(result, row, 0));
        }
        return runs;
    }

    std::set<std::string> RecordRuns() const {
        std::set<std::string> runs;
        for (const auto& line : World.RecordLines()) {
            runs.insert(line.at("slot") + "|" + line.at("outcome") + "|" + line.at("run_id"));
        }
        return runs;
    }

    station::World World{8};
};

// A rack of eight: every run in the database once, the same runs as the local record.
TEST_F(StationRecordDb, EightSlotBatchReachesTheDatabaseOnce) {
    std::vector<std::unique_ptr<Child>> sims;
    for (int n = 0; n < 8; ++n) {
        sims.push_back(World.Sim("slot" + std::to_string(n), {"--once"}));
    }
    auto st = World.Station({"--file", World.File, "--json", "--record-db", Address(), World.Port("slot*")});
    EXPECT_EQ(st->Wait(120s), 0);

    const std::set<std::string> local = RecordRuns();
    ASSERT_EQ(local.size(), 8u);
    EXPECT_EQ(DatabaseRuns(), local);
    const std::string json = ReadText(World.Dir.File("station.out"));
    EXPECT_EQ(json.find("record_db"), std::string::npos) << json;
    EXPECT_EQ(ReadText(World.Dir.File("station.out.err")), "");
}

// A wrong password: said once on standard error and once in the JSON lines with the server's reason;
// the runs complete and their lines are in the local record, untouched.
TEST_F(StationRecordDb, RefusingDatabaseIsToldOnceAndRunsStayLocal) {
    ::setenv("PGPASSWORD", "wrong horse", 1);
    std::vector<std::unique_ptr<Child>> sims;
    for (int n = 0; n < 2; ++n) {
        sims.push_back(World.Sim("slot" + std::to_string(n), {"--once"}));
    }
    auto st = World.Station({"--file", World.File, "--json", "--record-db", Address(), World.Port("slot*")});
    EXPECT_EQ(st->Wait(120s), 0);

    EXPECT_EQ(RecordRuns().size(), 2u);
    const std::string err = ReadText(World.Dir.File("station.out.err"));
    const auto errLines = Lines(err);
    ASSERT_EQ(errLines.size(), 1u) << err;
    EXPECT_NE(errLines[0].find("cannot be reached"), std::string::npos) << err;
    EXPECT_NE(errLines[0].find("password authentication failed for user \"technician\""), std::string::npos)
        << err;
    int told = 0;
    for (const std::string& line : Lines(ReadText(World.Dir.File("station.out")))) {
        auto fields = JsonFields(line);
        if (fields["event"] == "record_db_away") {
            ++told;
            EXPECT_NE(fields["text"].find("password authentication failed"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(told, 1);
}

// An address that cannot be used is a usage error before any port is opened: one holding a password
// (which would be seen in the process list) and one that cannot be read.
TEST_F(StationRecordDb, UnusableAddressIsAUsageError) {
    const struct {
        const char* Address;
        const char* Said;
    } cases[] = {
        {"postgresql://technician:secret@localhost/plant", "holds a password"},
        {"postgresql://localhost/plant?colour=blue", "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Address);
        auto st = World.Station({"--file", World.File, "--record-db", c.Address, World.Port("slot0")});
        EXPECT_EQ(st->Wait(30s), 2);
        const std::string err = ReadText(World.Dir.File("station.out.err"));
        EXPECT_NE(err.find(std::string("--record-db: ") + "the database address"), std::string::npos) << err;
        EXPECT_NE(err.find(c.Said), std::string::npos) << err;
        EXPECT_EQ(err.find("secret"), std::string::npos) << err;
    }
}

} // namespace
