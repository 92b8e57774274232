// The plant's record under load, against a PostgreSQL server of its own: a record of 100,000 lines
// forwarded into an empty database, a pass that finds nothing new, and the whole record sent again after
// its mark was lost (every run already there); then the database's questions (a time range, a file, a
// machine, a slot; counts and first-pass yield grouped by file, machine, slot and day) over a million
// rows. Prints the times; no limit is asserted. Run the release build.
// Usage: pw-forward-bench [LINES [ROWS]]
#include "platform/RecordFiles.h"
#include "recorddb/PgConnection.h"
#include "recorddb/RecordDb.h"
#include "recorddb/RecordDbSource.h"
#include "recorddb/RecordForwarder.h"
#include "run/RunRecord.h"
#include "support/PgServer.h"
#include "support/TempDir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Wall time of `work` in seconds, on the steady clock.
double Seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Everything in the row follows from n except RunId, which is new on each call. Starts are 7 s
// apart, files cycle over five, ports and slots over sixteen, and one run in twenty is incomplete.
RunRecord::Row Run(long n) {
    RunRecord::Row row;
    row.RunId = RunRecord::NewRunId();
    row.Start = std::chrono::system_clock::time_point(std::chrono::seconds(1'797'084'309 + n * 7));
    row.Duration = std::chrono::milliseconds(41'250 + n % 1000);
    row.ProgramVersion = "0.1.0";
    row.FilePath = "/srv/firmware/rvk318-" + std::to_string(n % 5) + ".fwu";
    row.FileSize = 65'554;
    // Sixty-three 'a's followed by the file digit. n = 3 gives the SHA-256 that the file questions
    // below ask for.
    row.FileSha256 = std::string(63, 'a') + static_cast<char>('0' + n % 5);
    row.PageCount = 256;
    row.PageRecordSize = 264;
    row.Port = "/dev/ttyUSB" + std::to_string(n % 16);
    row.PortDescription = "FT232R USB UART";
    row.PortSerialNumber = "A10K" + std::to_string(n % 16);
    row.Instrument = RunRecord::InstrumentVersions{2, 1000, 5, 0x1105};
    row.PagesServed = 256;
    row.LastPageDone = 255;
    row.Outcome = n % 20 == 0 ? UpdateRules::Outcome::Incomplete : UpdateRules::Outcome::Complete;
    if (row.Outcome == UpdateRules::Outcome::Incomplete) {
        row.Causes = {RunRecord::Cause::PortLost};
    }
    row.Slot = "/dev/serial/by-path/slot-" + std::to_string(n % 16);
    row.StationRun = "20261212T140509-" + std::to_string(n / 16);
    return row;
}

// Runs `sql` and says how long it took and how many rows it gave.
void Ask(RecordDb::PgConnection& connection, const char* what, const std::string& sql) {
    std::string error;
    RecordDb::Result result;
    // Only the Exec call is timed; printing is not.
    const double took = Seconds([&] { result = connection.Exec(sql, {}, error); });
    if (!result) {
        std::printf("  %-44s failed: %s\n", what, error.c_str());
        return;
    }
    // Reports the first cell of the first row, for example the total of the count query, or "none"
    // when no rows come back.
    std::printf("  %-44s %8.1f ms, %d rows (first: %s)\n", what, took * 1000, RecordDb::Rows(result),
                RecordDb::Rows(result) > 0 ? RecordDb::Cell(result, 0, 0).c_str() : "none");
}

} // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 100'000;
    const long rows = argc > 2 ? std::atol(argv[2]) : 1'000'000;
    PgServer server;
    if (!server.Ready()) {
        std::fprintf(stderr, "pw-forward-bench: no PostgreSQL server: %s\n", server.Why().c_str());
        return 1;
    }
    std::string error;
    if (!server.MakeDatabase("bench", error)) {
        std::fprintf(stderr, "pw-forward-bench: %s\n", error.c_str());
        return 1;
    }
    const std::string address = server.Address("bench");
    TempDir dir;
    const std::string record = dir.File("runs.csv");
    {
        // The inner scope closes the stream, so the file is complete before file_size reads it and
        // the forwarder opens it.
        std::ofstream out(record, std::ios::binary);
        out << RunRecord::Header() << '\n';
        for (long n = 0; n < lines; ++n) {
            out << RunRecord::Line(Run(n)) << '\n';
        }
    }
    const auto bytes = std::filesystem::file_size(record);
    std::printf("record: %ld lines, %.1f MB\n", lines, static_cast<double>(bytes) / 1e6);

    RecordDb::PgConnection connection;
    RecordDb::ForwardResult result;
    // The fourth argument is the same value the copy statements below select on with machine =
    // 'bench'.
    double took = Seconds([&] { result = RecordDb::ForwardOnce(connection, address, record, "bench"); });
    // When the server was not reached, ", failed: " and the error text follow the counts.
    std::printf("forward into an empty database: %.2f s, %zu runs added (%.0f runs/s)%s%s\n", took, result.Added,
                static_cast<double>(result.Added) / took, result.Reached ? "" : ", failed: ",
                result.Error.c_str());
    // The mark left by the first pass makes this pass find nothing to add.
    took = Seconds([&] { result = RecordDb::ForwardOnce(connection, address, record, "bench"); });
    std::printf("a pass with nothing new: %.2f ms, %zu lines read\n", took * 1000, result.Read);
    // Removing the mark file makes the next pass read the record from its first line.
    std::filesystem::remove(RecordDb::MarkPath(record));
    took = Seconds([&] { result = RecordDb::ForwardOnce(connection, address, record, "bench"); });
    std::printf("the whole record again, its mark lost: %.2f s, %zu lines read, %zu added\n", took, result.Read,
                result.Added);
    // One run appended and forwarded by the forwarder's thread, as after a run of the station.
    {
        RecordDb::RecordForwarder forwarder(record, address);
        // Waits until the forwarder's first pass is done, so the timed part covers only the
        // appended run.
        while (forwarder.Snapshot().Passes == 0) {
            forwarder.WaitIdle(std::chrono::milliseconds(100));
        }
        took = Seconds([&] {
            // The record already has its header, which AppendLine receives alongside the new line.
            // The timed span ends when the forwarder is idle, or after at most 30 s.
            RecordFiles::AppendLine(record, RunRecord::Header(), RunRecord::Line(Run(lines)), error);
            forwarder.Nudge();
            forwarder.WaitIdle(std::chrono::seconds(30));
        });
        std::printf("one run appended and forwarded in the background: %.2f ms\n", took * 1000);
    }

    // The questions over a million rows: the rows are made by the server from the ones forwarded.
    const long copies = (rows + lines - 1) / lines;
    // One statement per copy of the forwarded rows, each well within a statement's time limit.
    took = Seconds([&] {
        for (long k = 1; k < copies; ++k) {
            // Each copy takes only the forwarded rows with machine = 'bench', gives them new ids,
            // shifts their start by k days and labels them 'bench-k'. Copying therefore never
            // copies a copy.
            if (!connection.Run(
                    "INSERT INTO runs SELECT gen_random_uuid(), start + make_interval(days => " + std::to_string(k) +
                        "), duration_s, program_version, file, file_size, file_sha256, page_count, record_size, "
                        "port, port_description, port_serial_number, hardware_version, software_version, "
                        "hardware_check, software_check, pages_served, repeated_requests, last_page_done, outcome, "
                        "cause, trace_file, slot, station_run, 'bench-" +
                        std::to_string(k) + "', received, line FROM runs WHERE machine = 'bench'",
                    error)) {
                std::printf("making the rows failed: %s\n", error.c_str());
                break;
            }
        }
        // Refreshes the planner's statistics after the bulk insert, before the questions are
        // timed.
        connection.Run("ANALYZE runs", error);
    });
    Ask(connection, "rows in the database", "SELECT count(*) FROM runs");
    std::printf("made in %.1f s; the questions:\n", took);
    Ask(connection, "list: one day", "SELECT * FROM runs WHERE start >= '2026-12-20' AND start < '2026-12-21' "
                                     "ORDER BY start");
    Ask(connection, "list: a file's SHA-256, newest 100",
        "SELECT * FROM runs WHERE file_sha256 = '" + std::string(63, 'a') + "3' ORDER BY start DESC LIMIT 100");
    Ask(connection, "list: a machine, a week",
        "SELECT * FROM runs WHERE machine = 'bench-3' AND start >= '2026-12-14' AND start < '2026-12-21' "
        "ORDER BY start");
    Ask(connection, "list: a slot's incomplete runs, newest 100",
        "SELECT * FROM runs WHERE slot = '/dev/serial/by-path/slot-4' AND outcome = 'incomplete' ORDER BY start "
        "DESC LIMIT 100");
    for (const auto& [what, key] : {std::pair<const char*, const char*>{"summary per file", "file_sha256"},
                                    {"summary per machine", "machine"},
                                    {"summary per slot", "slot"},
                                    {"summary per day", "date_trunc('day', start)"}}) {
        // The key is placed as the first select column, either a column or an expression, and
        // GROUP BY 1 groups on it. The second count excludes incomplete runs.
        Ask(connection, what,
            std::string("SELECT ") + key + ", count(*), count(*) FILTER (WHERE outcome <> 'incomplete') FROM runs "
                                           "GROUP BY 1 ORDER BY 1");
    }
    // The same questions asked through pagewright-record --db: the server filters, the tool reads the
    // lines back and counts.
    RecordQuery::ToolContext context;
    context.ProgramVersion = "bench";
    // Gives the tool context its database support before any --db question is run.
    RecordDb::AddToTool(context);
    std::printf("pagewright-record --db over the same rows:\n");
    for (const std::vector<std::string>& question :
         {std::vector<std::string>{"list", "--since", "2026-12-20", "--until", "2026-12-20"},
          {"list", "--sha256", std::string(63, 'a') + "3"},
          {"list", "--machine", "bench-3", "--outcome", "incomplete"},
          {"summary", "--by", "file"},
          {"summary"}}) {
        // Every question is prefixed with --db and the server address. Output and errors are
        // captured in memory, so the time covers the query and the tool's own counting.
        std::vector<std::string> args{"--db", address};
        args.insert(args.end(), question.begin(), question.end());
        std::ostringstream out;
        std::ostringstream err;
        int status = 0;
        took = Seconds([&] { status = RecordQuery::RunTool(args, context, out, err); });
        std::string asked;
        for (const std::string& word : question) {
            // Words longer than 16 characters are cut to 12 plus "...", so the 64-character
            // SHA-256 prints as twelve 'a's and "...".
            asked += (asked.empty() ? "" : " ") + (word.size() > 16 ? word.substr(0, 12) + "..." : word);
        }
        // Whatever the tool wrote to its error stream is appended after the status.
        std::printf("  %-44s %8.1f ms, %zu bytes out, status %d%s\n", asked.c_str(), took * 1000,
                    out.str().size(), status, err.str().empty() ? "" : (" " + err.str()).c_str());
    }
    return 0;
}
