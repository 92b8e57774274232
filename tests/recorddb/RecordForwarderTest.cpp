// The plant's record against a real PostgreSQL server the test starts: every run arrives once with each
// column right, a server that goes away and comes back loses and doubles nothing, two programs forwarding
// one record leave one row per run, and a refusal is told clearly with the local record left whole.
#include "recorddb/PgConnection.h"
#include "recorddb/RecordDb.h"
#include "recorddb/RecordForwarder.h"
#include "platform/RecordFiles.h"
#include "run/RunRecord.h"

#include "support/Deadline.h"
#include "support/PgServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using RecordDb::ForwardNewsKind;
using RecordDb::RecordForwarder;
using UpdateRules::Outcome;

// A generous bound on what the forwarder's thread needs, against a hang (not a measure).
constexpr auto kForwardLimit = 60s;

// A run of a station's slot, `n` making its fields its own.
RunRecord::Row SlotRun(int n) {
    RunRecord::Row row;
    row.RunId = RunRecord::NewRunId();
    row.Start = std::chrono::system_clock::time_point(std::chrono::seconds(1'797'084'309 + n));
    row.Duration = std::chrono::milliseconds(41'250 + n);
    row.ProgramVersion = "0.1.0";
    row.FilePath = "/srv/firmware/rvk318 v2, \"é\".fwu";
    row.FileSize = 65'554;
    row.FileSha256 = std::string(63, 'a') + static_cast<char>('0' + n % 10);
    row.PageCount = 64;
    row.PageRecordSize = 1024;
    row.Port = "/dev/ttyUSB" + std::to_string(n);
    row.PortDescription = "FT232R USB UART";
    row.PortSerialNumber = "A10K" + std::to_string(n);
    row.Instrument = RunRecord::InstrumentVersions{2, 1000, 5, 0x1105};
    row.PagesServed = 64;
    row.LastPageDone = 63;
    row.Outcome = Outcome::Complete;
    row.Slot = "/dev/serial/by-path/slot-" + std::to_string(n);
    row.StationRun = "20261212T140509-1234";
    return row;
}

class ForwarderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Server().Ready()) {
            GTEST_SKIP() << "no PostgreSQL server for the test: " << Server().Why();
        }
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        Database = "t_" + name.substr(0, 40);
        for (char& c : Database) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
        }
        std::string error;
        ASSERT_TRUE(Server().MakeDatabase(Database, error)) << error;
        // The technician's password comes from the environment, as libpq reads it; no password file.
        ::setenv("PGPASSFILE", Dir.File("no-pgpass").c_str(), 1);
        ::setenv("PGPASSWORD", PgServer::kPassword, 1);
        Record = Dir.File("runs.csv");
    }

    static PgServer& Server() { return PgServer::Shared(); }
    std::string Address() const { return Server().Address(Database, PgServer::kTechnician); }

    void Append(const RunRecord::Row& row) {
        std::string error;
        ASSERT_TRUE(RecordFiles::AppendLine(Record, RunRecord::Header(), RunRecord::Line(row), error)) << error;
    }

    // One value (or a row of values joined by |) the superuser reads from the test's database.
    std::string Query(const std::string& sql) const {
        RecordDb::PgConnection connection;
        std::string error;
        if (!connection.Connect(Server().Address(Database), error)) {
            return "(" + error + ")";
        }
        const RecordDb::Result result = connection.Exec(sql, {}, error);
        if (!result) {
            return "(" + error + ")";
        }
        std::string text;
        for (int row = 0; row < RecordDb::Rows(result); ++row) {
            text += (row == 0 ? "" : "\n");
            for (int column = 0; column < RecordDb::Columns(result); ++column) {
                if (column > 0) {
                    text += '|';
                }
                text += RecordDb::IsNull(result, row, column) ? "NULL" : RecordDb::Cell(result, row, column);
            }
        }
        return text;
    }

    // Waits until `forwarder` has ended a pass with `rows` in the database.
    bool WaitForRows(const RecordForwarder& forwarder, int rows) {
        const auto deadline = std::chrono::steady_clock::now() + kForwardLimit;
        while (RemainingMs(deadline) > 0) {
            if (!forwarder.Snapshot().Away && Query("SELECT count(*) FROM runs") == std::to_string(rows)) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    TempDir Dir;
    std::string Database;
    std::string Record;
};

// A batch of eight slots, as a station writes it: every run once, every column as the record has it.
TEST_F(ForwarderTest, EightSlotBatchArrivesOnceWithEveryColumn) {
    std::vector<RunRecord::Row> rows;
    for (int n = 0; n < 8; ++n) {
        rows.push_back(SlotRun(n));
    }
    // Among them an incomplete run with its causes, one whose instrument asked nothing, one with the
    // software check off.
    rows[3].Outcome = Outcome::Incomplete;
    rows[3].Causes = {RunRecord::Cause::PortLost, RunRecord::Cause::IncorrectPage};
    rows[3].IncorrectPageNumber = 17;
    rows[3].LastPageDone = 16;
    rows[5].Instrument.reset();
    rows[5].LastPageDone.reset();
    rows[5].PagesServed = 0;
    rows[5].Outcome = Outcome::Incomplete;
    rows[5].Causes = {RunRecord::Cause::Silent};
    rows[6].SoftwareCheckOff = true;
    rows[6].Outcome = Outcome::CompleteSoftwareOff;
    for (const auto& row : rows) {
        Append(row);
    }
    RecordDb::PgConnection connection;
    const auto result = RecordDb::ForwardOnce(connection, Address(), Record, "bench-7");
    ASSERT_TRUE(result.Reached) << result.Error;
    EXPECT_EQ(result.Added, 8u);
    EXPECT_EQ(result.Skipped, 0u);

    for (const auto& row : rows) {
        SCOPED_TRACE(row.Slot);
        const std::string line = Query(
            "SELECT to_char(start AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS'), duration_s, program_version, file, "
            "file_size, file_sha256, page_count, record_size, port, port_description, port_serial_number, "
            "hardware_version, software_version, hardware_check, software_check, pages_served, "
            "repeated_requests, last_page_done, outcome, cause, trace_file, slot, station_run, machine "
            "FROM runs WHERE run_id = '" + row.RunId + "'");
        const bool asked = row.Instrument.has_value();
        const std::time_t seconds = std::chrono::system_clock::to_time_t(row.Start);
        std::tm utc{};
        ::gmtime_r(&seconds, &utc);
        char when[32];
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &utc);
        char duration[32];
        std::snprintf(duration, sizeof duration, "%.3f", static_cast<double>(row.Duration.count()) / 1000.0);
        EXPECT_EQ(line, std::string(when) + "|" + duration + "|0.1.0|" + row.FilePath + "|65554|" +
                            row.FileSha256 + "|64|1024|" + row.Port + "|FT232R USB UART|" + row.PortSerialNumber +
                            "|" + (asked ? "2.1000.5|1.1.0.5" : "NULL|NULL") + "|t|" +
                            (row.SoftwareCheckOff ? "f" : "t") + "|" + std::to_string(row.PagesServed) + "|0|" +
                            (row.LastPageDone ? std::to_string(*row.LastPageDone) : "NULL") + "|" +
                            RunRecord::OutcomeName(row.Outcome) + "|" + RunRecord::CauseText(row) + "||" +
                            row.Slot + "|" + row.StationRun + "|bench-7");
    }
    EXPECT_EQ(Query("SELECT count(*), count(DISTINCT run_id) FROM runs"), "8|8");
    EXPECT_EQ(Query("SELECT cause FROM runs WHERE run_id = '" + rows[3].RunId + "'"),
              "port lost; incorrect page number 17");

    // A second pass finds nothing new past its mark, and a lost mark only sends again what is there.
    EXPECT_EQ(RecordDb::ForwardOnce(connection, Address(), Record, "bench-7").Read, 0u);
    std::filesystem::remove(RecordDb::MarkPath(Record));
    const auto again = RecordDb::ForwardOnce(connection, Address(), Record, "bench-7");
    EXPECT_TRUE(again.Reached) << again.Error;
    EXPECT_EQ(again.Read, 8u);
    EXPECT_EQ(again.Added, 0u);
    EXPECT_EQ(Query("SELECT count(*) FROM runs"), "8");
}

// The mark is checked against the record: a record begun again after the mark was made (moved aside,
// say) is read from its start, and a line still being written is left for the next pass.
TEST_F(ForwarderTest, MarkOfAnotherRecordAndHalfLineSendNothingWrong) {
    for (int n = 0; n < 3; ++n) {
        Append(SlotRun(n));
    }
    RecordDb::PgConnection connection;
    ASSERT_TRUE(RecordDb::ForwardOnce(connection, Address(), Record, "m").Reached);
    // A new record as long as the old one, but other lines: the mark's line no longer matches.
    std::filesystem::remove(Record);
    std::vector<RunRecord::Row> fresh;
    for (int n = 0; n < 3; ++n) {
        fresh.push_back(SlotRun(n));
        Append(fresh.back());
    }
    const RunRecord::Row half = SlotRun(9);
    {
        std::ofstream out(Record, std::ios::app | std::ios::binary);
        const std::string line = RunRecord::Line(half);
        out << line.substr(0, line.size() / 2);
    }
    const auto result = RecordDb::ForwardOnce(connection, Address(), Record, "m");
    ASSERT_TRUE(result.Reached) << result.Error;
    EXPECT_EQ(result.Added, 3u);
    EXPECT_EQ(Query("SELECT count(*) FROM runs"), "6");
    EXPECT_EQ(Query("SELECT count(*) FROM runs WHERE run_id = '" + half.RunId + "'"), "0");
    {
        std::ofstream out(Record, std::ios::app | std::ios::binary);
        const std::string line = RunRecord::Line(half);
        out << line.substr(line.size() / 2) << '\n';
    }
    EXPECT_EQ(RecordDb::ForwardOnce(connection, Address(), Record, "m").Added, 1u);
    EXPECT_EQ(Query("SELECT count(*) FROM runs WHERE run_id = '" + half.RunId + "'"), "1");
}

// A line that cannot be read as a run is left out and said, and the runs around it are sent.
TEST_F(ForwarderTest, UnreadableLineIsSaidAndTheOthersSent) {
    Append(SlotRun(0));
    {
        std::ofstream out(Record, std::ios::app | std::ios::binary);
        out << "not,a,run\n";
    }
    Append(SlotRun(1));
    RecordDb::PgConnection connection;
    const auto result = RecordDb::ForwardOnce(connection, Address(), Record, "m");
    ASSERT_TRUE(result.Reached) << result.Error;
    EXPECT_EQ(result.Added, 2u);
    ASSERT_EQ(result.SkipReasons.size(), 1u);
    EXPECT_NE(result.SkipReasons[0].find("runs.csv is not sent: "), std::string::npos) << result.SkipReasons[0];
}

// The server goes away in the middle of a batch and comes back: the forwarder says so once each way,
// and every run arrives once.
TEST_F(ForwarderTest, ServerAwayMidBatchThenBackLosesAndDoublesNothing) {
    std::mutex heard;
    std::vector<RecordDb::ForwardNews> news;
    RecordForwarder forwarder(Record, Address(), [&](const RecordDb::ForwardNews& said) {
        std::lock_guard<std::mutex> hold(heard);
        news.push_back(said);
    });
    for (int n = 0; n < 4; ++n) {
        Append(SlotRun(n));
        forwarder.Nudge();
    }
    ASSERT_TRUE(WaitForRows(forwarder, 4));

    Server().Stop();
    for (int n = 4; n < 8; ++n) {
        Append(SlotRun(n));
        forwarder.Nudge();
    }
    const auto deadline = std::chrono::steady_clock::now() + kForwardLimit;
    while (!forwarder.Snapshot().Away && RemainingMs(deadline) > 0) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(forwarder.Snapshot().Away);
    ASSERT_TRUE(Server().Start()) << Server().Why();
    ASSERT_TRUE(WaitForRows(forwarder, 8));
    EXPECT_EQ(Query("SELECT count(DISTINCT run_id) FROM runs"), "8");

    std::lock_guard<std::mutex> hold(heard);
    ASSERT_EQ(news.size(), 2u);
    EXPECT_EQ(news[0].Kind, ForwardNewsKind::Away);
    EXPECT_NE(news[0].Text.find("cannot be reached"), std::string::npos) << news[0].Text;
    EXPECT_EQ(news[1].Kind, ForwardNewsKind::Back);
    EXPECT_NE(news[1].Text.find("4 run(s) sent"), std::string::npos) << news[1].Text;
}

// The window and a station on one machine forward the same record at once: one row per run.
TEST_F(ForwarderTest, TwoProgramsForwardingOneRecordLeaveOneRowPerRun) {
    constexpr int kRuns = 300;
    {
        RecordForwarder window(Record, Address());
        RecordForwarder station(Record, Address());
        for (int n = 0; n < kRuns; ++n) {
            Append(SlotRun(n));
            (n % 2 == 0 ? window : station).Nudge();
        }
        window.Nudge();
        station.Nudge();
        ASSERT_TRUE(WaitForRows(window, kRuns));
        ASSERT_TRUE(WaitForRows(station, kRuns));
    }
    EXPECT_EQ(Query("SELECT count(*), count(DISTINCT run_id) FROM runs"),
              std::to_string(kRuns) + "|" + std::to_string(kRuns));
}

// A front end that waits for the forwarder (a batch's end) and then takes its news finds what the pass
// it waited for found, however slowly the news is handed over.
TEST_F(ForwarderTest, WaitIdleReturnsWithTheNewsOfThePassItWaitedFor) {
    std::mutex heard;
    std::vector<RecordDb::ForwardNews> news;
    RecordForwarder forwarder(Record, Server().Address("no_such_record", PgServer::kTechnician),
                              [&](const RecordDb::ForwardNews& said) {
                                  // A listener that takes its time, as one handing news to a busy thread.
                                  std::this_thread::sleep_for(200ms);
                                  std::lock_guard<std::mutex> hold(heard);
                                  news.push_back(said);
                              });
    ASSERT_TRUE(forwarder.WaitIdle(kForwardLimit)); // the record is empty: nothing to send
    Append(SlotRun(0));
    forwarder.Nudge();
    EXPECT_FALSE(forwarder.WaitIdle(kForwardLimit));
    std::lock_guard<std::mutex> hold(heard);
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].Kind, ForwardNewsKind::Away);
}

struct Refusal {
    const char* Name;
    // What the address is made of: the database, the user, a password given in it; the password the
    // environment gives.
    const char* Database;
    const char* User;
    const char* EnvPassword;
    bool NewerSchema;
    const char* Said;
};

const Refusal kRefusals[] = {
    {"WrongPassword", nullptr, PgServer::kTechnician, "wrong horse", false,
     "password authentication failed for user \"technician\""},
    {"UnknownDatabase", "no_such_record", PgServer::kTechnician, PgServer::kPassword, false,
     "database \"no_such_record\" does not exist"},
    {"NewerSchema", nullptr, PgServer::kTechnician, PgServer::kPassword, true,
     "schema version 2, which this program (schema version 1) does not know; runs wait in the local record"},
};

class RefusalTest : public ForwarderTest, public ::testing::WithParamInterface<Refusal> {};

// A refusal is told with the server's reason, the local record stays as it was and nothing is marked sent.
TEST_P(RefusalTest, SaysWhyAndKeepsTheRecordWhole) {
    const Refusal& c = GetParam();
    for (int n = 0; n < 3; ++n) {
        Append(SlotRun(n));
    }
    const std::string before = ReadText(Record);
    if (c.NewerSchema) {
        RecordDb::PgConnection made;
        std::string error;
        ASSERT_TRUE(made.Connect(Address(), error)) << error;
        ASSERT_TRUE(RecordDb::EnsureSchema(made, error)) << error;
        ASSERT_TRUE(made.Run("INSERT INTO pagewright_schema (version) VALUES (2)", error)) << error;
    }
    ::setenv("PGPASSWORD", c.EnvPassword, 1);
    const std::string address = Server().Address(c.Database != nullptr ? c.Database : Database, c.User);
    std::vector<RecordDb::ForwardNews> news;
    {
        RecordForwarder forwarder(Record, address, [&](const RecordDb::ForwardNews& said) { news.push_back(said); });
        const auto deadline = std::chrono::steady_clock::now() + kForwardLimit;
        while (forwarder.Snapshot().Passes == 0 && RemainingMs(deadline) > 0) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].Kind, ForwardNewsKind::Away);
    EXPECT_NE(news[0].Text.find(c.Said), std::string::npos) << news[0].Text;
    EXPECT_EQ(ReadText(Record), before);
    EXPECT_FALSE(std::filesystem::exists(RecordDb::MarkPath(Record)));
    // Nothing was sent: no table was made where the connection was refused, none added to a newer one.
    EXPECT_EQ(Query("SELECT to_regclass('runs') IS NOT NULL"), c.NewerSchema ? "t" : "f");
    if (c.NewerSchema) {
        EXPECT_EQ(Query("SELECT count(*) FROM runs"), "0");
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& c) { return std::string(c.param.Name); });

// An address is checked before it is used: one holding a password, or one that cannot be read, is
// refused with the reason and never sent anywhere.
TEST(DatabaseAddress, PasswordOrUnreadableAddressIsRefused) {
    const struct {
        const char* Address;
        bool Valid;
        const char* Said;
    } cases[] = {
        {"postgresql://plant.example/record", true, ""},
        {"host=plant.example dbname=record user=bench", true, ""},
        {"postgresql://bench:secret@plant.example/record", false, "holds a password"},
        {"host=plant.example password=secret", false, "holds a password"},
        {"postgresql://plant.example/record?nonsense=1", false, "cannot be read"},
        {"", false, "no database address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Address);
        const RecordDb::AddressCheck check = RecordDb::CheckAddress(c.Address);
        EXPECT_EQ(check.Valid, c.Valid);
        EXPECT_NE(check.Error.find(c.Said), std::string::npos) << check.Error;
        EXPECT_EQ(check.Error.find("secret"), std::string::npos) << check.Error;
    }
}

} // namespace
