// The plant's record's schema and the statement that sends runs to it.
#include "recorddb/RecordDb.h"

#include <cstdio>

namespace RecordDb {

namespace {

// Every program that makes or checks the schema takes this lock first (a number of our own).
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(318026)";

// Version 1: one row per run, its run_id the key; the columns of the local record, typed, the machine
// that sent it, and the record's line itself, which the record's tool reads back by the record's own rule. The indexes serve the questions of the record's tool: a time range, a file, a machine, a
// slot, a station's run, each read newest first.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE pagewright_schema (
    version integer NOT NULL,
    made timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE runs (
    run_id uuid PRIMARY KEY,
    start timestamptz NOT NULL,
    duration_s numeric(12,3) NOT NULL,
    program_version text NOT NULL,
    file text NOT NULL,
    file_size bigint,
    file_sha256 text,
    page_count integer,
    record_size integer,
    port text NOT NULL,
    port_description text NOT NULL,
    port_serial_number text NOT NULL,
    hardware_version text,
    software_version text,
    hardware_check boolean NOT NULL,
    software_check boolean NOT NULL,
    pages_served integer NOT NULL,
    repeated_requests integer NOT NULL,
    last_page_done integer,
    outcome text NOT NULL
        CHECK (outcome IN ('complete', 'complete, software check off', 'incomplete')),
    cause text NOT NULL,
    trace_file text NOT NULL,
    slot text NOT NULL,
    station_run text NOT NULL,
    machine text NOT NULL,
    received timestamptz NOT NULL DEFAULT now(),
    line text NOT NULL
);
CREATE INDEX runs_start ON runs (start);
CREATE INDEX runs_file_sha256 ON runs (file_sha256, start);
CREATE INDEX runs_machine ON runs (machine, start);
CREATE INDEX runs_slot ON runs (slot, start);
CREATE INDEX runs_station_run ON runs (station_run, start);
INSERT INTO pagewright_schema (version) VALUES (1);
)sql";

// The names follow, one by one, the order in which AddRow pushes parameters. received is left out,
// so the table's DEFAULT now() fills it on the server.
constexpr const char* kColumns =
    "run_id, start, duration_s, program_version, file, file_size, file_sha256, page_count, record_size, port, "
    "port_description, port_serial_number, hardware_version, software_version, hardware_check, software_check, "
    "pages_served, repeated_requests, last_page_done, outcome, cause, trace_file, slot, station_run, machine, line";
// The number of names in kColumns and of the parameters AddRow pushes for each row; each row's
// placeholders are counted with it.
constexpr int kColumnCount = 26;

void AddRow(std::vector<Param>& params, const RunRecord::Row& row, const std::string& machine,
            const std::string& line) {
    // The file's size, digest, page count and record size are sent as NULL when the run has no
    // file path, whatever the row holds.
    const bool file = !row.FilePath.empty();
    const auto number = [](auto value) { return Param(std::to_string(value)); };
    const Param none;
    char duration[32];
    // Duration's count is divided by 1000 and written with three decimals, the scale of
    // duration_s: a count of 12345 is sent as "12.345".
    std::snprintf(duration, sizeof duration, "%.3f", static_cast<double>(row.Duration.count()) / 1000.0);
    params.push_back(row.RunId);
    params.push_back(RunRecord::LocalTimeText(row.Start));
    params.push_back(std::string(duration));
    params.push_back(row.ProgramVersion);
    params.push_back(row.FilePath);
    params.push_back(file ? number(row.FileSize) : none);
    // An empty digest is sent as NULL, not as empty text.
    params.push_back(file && !row.FileSha256.empty() ? Param(row.FileSha256) : none);
    params.push_back(file ? number(row.PageCount) : none);
    params.push_back(file ? number(row.PageRecordSize) : none);
    params.push_back(row.Port);
    params.push_back(row.PortDescription);
    params.push_back(row.PortSerialNumber);
    // Both version columns are NULL when the row has no Instrument.
    params.push_back(row.Instrument ? Param(RunRecord::HardwareText(*row.Instrument)) : none);
    params.push_back(row.Instrument ? Param(RunRecord::SoftwareText(*row.Instrument)) : none);
    // The columns say whether a check was made, while the row says whether it was turned off, so
    // the value is inverted: HardwareCheckOff true gives "false".
    params.push_back(std::string(row.HardwareCheckOff ? "false" : "true"));
    params.push_back(std::string(row.SoftwareCheckOff ? "false" : "true"));
    params.push_back(number(row.PagesServed));
    params.push_back(number(row.RepeatedRequests));
    params.push_back(row.LastPageDone ? number(*row.LastPageDone) : none);
    params.push_back(std::string(RunRecord::OutcomeName(row.Outcome)));
    params.push_back(RunRecord::CauseText(row));
    params.push_back(row.TraceFile);
    params.push_back(row.Slot);
    params.push_back(row.StationRun);
    params.push_back(machine);
    params.push_back(line);
}

} // namespace

bool EnsureSchema(PgConnection& connection, std::string& error, bool* newer) {
    // Set to false first, so every path except a newer schema leaves it false.
    if (newer != nullptr) {
        *newer = false;
    }
    // The lock, the check and the making of the tables run in one transaction, so the lock is held
    // until COMMIT or ROLLBACK.
    if (!connection.Run("BEGIN", error)) {
        return false;
    }
    // The rollback's own error is dropped, so the caller sees the first reason. When a broken
    // statement has closed the connection, the rollback only fails with "not connected".
    const auto fail = [&](std::string reason) {
        std::string ignored;
        connection.Run("ROLLBACK", ignored);
        error = std::move(reason);
        return false;
    };
    // pg_advisory_xact_lock waits while another session holds the same number, so two programs
    // starting at once do not both make the tables. The lock is let go at the transaction's end.
    if (!connection.Run(kSchemaLock, error)) {
        return fail(error);
    }
    // to_regclass gives NULL for a table that does not exist, so the cell reads "t" only when
    // pagewright_schema is there.
    Result found = connection.Exec("SELECT to_regclass('pagewright_schema') IS NOT NULL", {}, error);
    if (!found) {
        return fail(error);
    }
    if (Cell(found, 0, 0) != "t") {
        // Sent with no parameters, the whole kSchemaV1 text runs as several statements in one go.
        if (!connection.Run(kSchemaV1, error)) {
            return fail("the record's tables cannot be made: " + error);
        }
        return connection.Run("COMMIT", error);
    }
    Result version = connection.Exec("SELECT max(version) FROM pagewright_schema", {}, error);
    if (!version) {
        return fail(error);
    }
    // max is NULL on an empty table. Cell gives that as empty text, which the message shows as
    // "(none)".
    const std::string text = Cell(version, 0, 0);
    if (text.empty() || std::stoll(text) != kSchemaVersion) {
        // newer is set only for a version above kSchemaVersion. An older or missing version fails
        // just the same but leaves it false.
        if (!text.empty() && std::stoll(text) > kSchemaVersion && newer != nullptr) {
            *newer = true;
        }
        return fail("the database's record is of schema version " + (text.empty() ? "(none)" : text) +
                    ", which this program (schema version " + std::to_string(kSchemaVersion) +
                    ") does not know; runs wait in the local record until Pagewright is updated");
    }
    return connection.Run("COMMIT", error);
}

bool InsertRuns(PgConnection& connection, const std::vector<RunRecord::Row>& rows, const std::string& machine,
                std::size_t& added, std::string& error) {
    // Each row's line is made with RunRecord::Line, so the other overload gets one line per row,
    // in the same order.
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (const RunRecord::Row& row : rows) {
        lines.push_back(RunRecord::Line(row));
    }
    return InsertRuns(connection, rows, lines, machine, added, error);
}

bool InsertRuns(PgConnection& connection, const std::vector<RunRecord::Row>& rows,
                const std::vector<std::string>& lines, const std::string& machine, std::size_t& added,
                std::string& error) {
    added = 0;
    // Rows go in batches of kBatchRows, one statement per batch. When a batch fails, `added` keeps
    // what the earlier batches added.
    for (std::size_t first = 0; first < rows.size(); first += kBatchRows) {
        const std::size_t count = std::min(kBatchRows, rows.size() - first);
        std::string sql = std::string("INSERT INTO runs (") + kColumns + ") VALUES ";
        std::vector<Param> params;
        params.reserve(count * kColumnCount);
        for (std::size_t i = 0; i < count; ++i) {
            sql += i == 0 ? "(" : ",(";
            for (int c = 0; c < kColumnCount; ++c) {
                // Placeholders are numbered across the whole statement. params.size() is i times
                // 26 before AddRow, so the first row takes $1 to $26 and the second starts at $27.
                sql += (c == 0 ? "$" : ",$") + std::to_string(params.size() + static_cast<std::size_t>(c) + 1);
            }
            sql += ')';
            // `lines` must hold at least as many entries as `rows`; each row's line is taken by
            // the same index.
            AddRow(params, rows[first + i], machine, lines[first + i]);
        }
        // A run_id already in the table is passed over without error. RowsTouched counts only the
        // rows inserted, so `added` is the number of runs new to the shared record.
        sql += " ON CONFLICT (run_id) DO NOTHING";
        Result result = connection.Exec(sql, params, error);
        if (!result) {
            return false;
        }
        added += RowsTouched(result);
    }
    return true;
}

} // namespace RecordDb
