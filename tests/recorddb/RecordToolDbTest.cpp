// pagewright-record on the plant's record: sync says what it sent and sends nothing twice, and every
// question asked with --db gives the answer the same runs give from the local record (the server doing
// the filtering, the record's own reader and summary doing the rest); a database that cannot be used is
// told with the reason and its exit status.
#include "recorddb/PgConnection.h"
#include "recorddb/RecordDbSource.h"
#include "platform/RecordFiles.h"
#include "record/RecordTool.h"
#include "run/RunRecord.h"

#include "support/PgServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace std::chrono_literals;
using UpdateRules::Outcome;

// 2026-12-12 00:00:00 UTC
const auto kDay = std::chrono::system_clock::time_point(1'797'033'600s);
const std::string kShaA = "1a2b3c4d" + std::string(56, 'a');
const std::string kShaB = "9f8e7d6c" + std::string(56, 'b');

struct Answer {
    int Status = -1;
    std::string Out;
    std::string Err;
};

class RecordToolDb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PgServer::Shared().Ready()) {
            GTEST_SKIP() << "no PostgreSQL server for the test: " << PgServer::Shared().Why();
        }
        std::string error;
        ASSERT_TRUE(PgServer::Shared().MakeDatabase("plant", error)) << error;
        ::setenv("PGPASSFILE", Dir.File("no-pgpass").c_str(), 1);
        ::setenv("PGPASSWORD", PgServer::kPassword, 1);
        ::setenv("XDG_CONFIG_HOME", Dir.File("config").c_str(), 1);
        Context.ProgramVersion = "0.1.0";
        Context.RecordFile = Record;
        Context.Machine = RecordFiles::MachineName();
        RecordDb::AddToTool(Context);
        // A rack of two slots over two days, a window's run on a port, two files, every outcome, an
        // instrument tried again, one that never spoke.
        const auto add = [&](std::chrono::seconds at, const std::string& slot, const std::string& port,
                             bool fileA, Outcome outcome, bool spoke = true) {
            RunRecord::Row row;
            row.RunId = RunRecord::NewRunId();
            row.Start = kDay + at;
            row.Duration = 2'500ms;
            row.ProgramVersion = "0.1.0";
            row.FilePath = fileA ? "/srv/fw/rvk318-a.fwu" : "/srv/fw/rvk318 b, \"é\".fwu";
            row.FileSize = 4096;
            row.FileSha256 = fileA ? kShaA : kShaB;
            row.PageCount = 16;
            row.PageRecordSize = 264;
            row.Port = port;
            row.Slot = slot;
            row.StationRun = slot.empty() ? "" : (at < 24h ? "20261212T080000-aaaa" : "20261213T080000-bbbb");
            if (spoke) {
                row.Instrument = RunRecord::InstrumentVersions{2, 1000, 5, 0x1105};
                row.PagesServed = outcome == Outcome::Incomplete ? 7 : 16;
                row.LastPageDone = static_cast<std::uint16_t>(row.PagesServed - 1);
            }
            row.Outcome = outcome;
            if (outcome == Outcome::Incomplete) {
                row.Causes = {spoke ? RunRecord::Cause::PortLost : RunRecord::Cause::Silent};
            }
            row.SoftwareCheckOff = outcome == Outcome::CompleteSoftwareOff;
            std::string why;
            ASSERT_TRUE(RecordFiles::AppendLine(Record, RunRecord::Header(), RunRecord::Line(row), why)) << why;
        };
        add(8h, "/dev/serial/by-path/slot-1", "/dev/ttyUSB0", true, Outcome::Complete);
        add(8h + 1min, "/dev/serial/by-path/slot-2", "/dev/ttyUSB1", true, Outcome::Incomplete);
        add(8h + 2min, "/dev/serial/by-path/slot-2", "/dev/ttyUSB1", true, Outcome::Complete);
        add(9h, "", "/dev/ttyUSB3", false, Outcome::CompleteSoftwareOff);
        add(9h + 1min, "", "/dev/ttyUSB3", false, Outcome::Incomplete, false);
        add(32h, "/dev/serial/by-path/slot-1", "/dev/ttyUSB0", false, Outcome::Complete);
        add(32h + 1min, "/dev/serial/by-path/slot-2", "/dev/ttyUSB1", true, Outcome::Incomplete);
    }

    Answer Ask(std::vector<std::string> args) {
        std::ostringstream out;
        std::ostringstream err;
        Answer answer;
        answer.Status = RecordQuery::RunTool(args, Context, out, err);
        answer.Out = out.str();
        answer.Err = err.str();
        return answer;
    }

    std::string Address(const std::string& database = "plant") const {
        return PgServer::Shared().Address(database, PgServer::kTechnician);
    }

    TempDir Dir;
    std::string Record = Dir.File("runs.csv");
    RecordQuery::ToolContext Context;
};

TEST_F(RecordToolDb, SyncSaysWhatItSentAndSendsNothingTwice) {
    Answer first = Ask({"sync", "--db", Address()});
    EXPECT_EQ(first.Status, 0) << first.Err;
    EXPECT_EQ(first.Out.rfind("7 run(s) sent to " + Address() + " (7 line(s) of " + Record, 0), 0u) << first.Out;
    EXPECT_NE(first.Out.find("0 already there, 0 passed over"), std::string::npos) << first.Out;
    Answer again = Ask({"sync", "--db", Address()});
    EXPECT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(again.Out.rfind("0 run(s) sent", 0), 0u) << again.Out;
    // The settings name the database when --db does not.
    std::filesystem::create_directories(Dir.File("config/pagewright"));
    WriteText(Dir.File("config/pagewright/pagewright.ini"), "[Record]\nDatabase=" + Address() + "\n");
    std::filesystem::remove(Record + ".sent");
    Answer fromSettings = Ask({"sync"});
    EXPECT_EQ(fromSettings.Status, 0) << fromSettings.Err;
    EXPECT_EQ(fromSettings.Out.rfind("0 run(s) sent", 0), 0u) << fromSettings.Out;
    EXPECT_NE(fromSettings.Out.find("7 already there"), std::string::npos) << fromSettings.Out;
}

// Each question, from the local record and from the database the same runs were sent to.
const std::vector<std::vector<std::string>> kQuestions = {
    {"list"},
    {"list", "--json"},
    {"summary"},
    {"summary", "--json", "--by", "slot", "--by", "day"},
    {"export", "--csv"},
    {"export", "--json"},
    {"export", "--junit"},
    {"list", "--since", "2026-12-12T08:01:00Z", "--until", "2026-12-12T09:00:30Z"},
    {"list", "--since", "2026-12-13"},
    {"list", "--sha256", "9F8E7D"},
    {"list", "--file", "rvk318-a.fwu"},
    {"list", "--file", "/srv/fw/rvk318 b, \"é\".fwu"},
    {"list", "--outcome", "incomplete"},
    {"list", "--outcome", "complete"},
    {"list", "--outcome", "software-check-off"},
    {"list", "--slot", "/dev/ttyUSB3"},
    {"list", "--slot", "/dev/serial/by-path/slot-2"},
    {"list", "--station-run", "20261213T080000-bbbb"},
    {"summary", "--outcome", "complete", "--by", "file"},
    {"list", "--sha256", "ffff"},
};

TEST_F(RecordToolDb, EveryQuestionGetsTheLocalRecordsAnswer) {
    ASSERT_EQ(Ask({"sync", "--db", Address()}).Status, 0);
    std::size_t answered = 0;
    for (const auto& question : kQuestions) {
        std::string asked;
        for (const auto& word : question) {
            asked += word + " ";
        }
        SCOPED_TRACE(asked);
        auto local = question;
        local.insert(local.begin(), {"--record", Record});
        auto shared = question;
        shared.insert(shared.begin(), {"--db", Address()});
        const Answer fromFile = Ask(local);
        const Answer fromDb = Ask(shared);
        EXPECT_EQ(fromDb.Status, fromFile.Status) << fromDb.Err;
        EXPECT_EQ(fromDb.Out, fromFile.Out);
        EXPECT_EQ(fromDb.Err, fromFile.Err);
        answered += fromFile.Out.empty() ? 0u : 1u;
    }
    EXPECT_EQ(answered, kQuestions.size() - 1); // only the SHA-256 of no run finds nothing
    // The machine filter, in any case, finds this machine's runs.
    std::string machine = RecordFiles::MachineName();
    for (char& c : machine) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(Ask({"--db", Address(), "list", "--machine", machine}).Out, Ask({"--record", Record, "list"}).Out);
}

TEST_F(RecordToolDb, UnusableDatabaseIsToldWithItsReason) {
    std::string error;
    ASSERT_TRUE(PgServer::Shared().MakeDatabase("empty", error)) << error;
    const struct {
        std::vector<std::string> Args;
        int Status;
        std::string Said;
    } cases[] = {
        {{"--db", Address("no_such_record"), "list"}, 4, "database \"no_such_record\" does not exist"},
        {{"--db", Address("empty"), "summary"}, 4, "holds no plant's record yet"},
        {{"--db", "postgresql://technician:secret@localhost/plant", "list"}, 4, "holds a password"},
        {{"sync", "--db", Address("no_such_record")}, 4, "the runs wait in " + Record},
        {{"sync"}, 2, "no database given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Said);
        const Answer answer = Ask(c.Args);
        EXPECT_EQ(answer.Status, c.Status);
        EXPECT_NE(answer.Err.find(c.Said), std::string::npos) << answer.Err;
        EXPECT_EQ(answer.Err.find("secret"), std::string::npos) << answer.Err;
        EXPECT_EQ(answer.Out, "");
    }
}

} // namespace
