// The plant's record as a source of the record's questions: the runs that pass a filter read back from
// the lines the database keeps, by the record's own reader, in the order they started; and the sync.
#include "recorddb/RecordDbSource.h"

#include "platform/MemIniFile.h"
#include "platform/RecordFiles.h"
#include "recorddb/PgConnection.h"
#include "recorddb/RecordDb.h"
#include "recorddb/RecordForwarder.h"
#include "run/RecordReader.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace RecordDb {

namespace {

// Runs fetched from the server at a time, so that a million runs never sit in memory at once.
constexpr int kFetchRows = 5000;

// The time as seconds since the clock's epoch with six decimals, the text that to_timestamp takes:
// half a second past the epoch gives "0.500000".
std::string Seconds(std::chrono::system_clock::time_point when) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f",
                  std::chrono::duration<double>(when.time_since_epoch()).count());
    return text;
}

// The filter as the statement's condition, its values as parameters: the same tests as
// RecordQuery::Filter::Matches, on the typed columns.
std::string Where(const RecordQuery::Filter& filter, std::vector<Param>& params) {
    // Starting from TRUE lets every test be appended as " AND ...", and an empty filter selects
    // every run.
    std::string where = "TRUE";
    // Each call pushes its value once and numbers it by the new size of params, so a condition
    // naming $? twice refers to one parameter.
    const auto add = [&](const std::string& condition, const std::string& value) {
        params.push_back(value);
        // Every $? of the condition is this value's parameter; the text is put together piece by piece.
        const std::string number = std::to_string(params.size());
        where += " AND ";
        // The text between markers is copied as it stands. With one parameter already held,
        // "lower($?) = lower($?)" becomes "lower($2) = lower($2)".
        for (std::size_t from = 0;;) {
            const std::size_t at = condition.find("$?", from);
            where.append(condition, from, at == std::string::npos ? std::string::npos : at - from);
            if (at == std::string::npos) {
                break;
            }
            where += '$';
            where += number;
            from = at + 2;
        }
    };
    if (filter.Since) {
        add("start >= to_timestamp($?)", Seconds(*filter.Since));
    }
    if (filter.Until) {
        add("start < to_timestamp($?)", Seconds(*filter.Until));
    }
    if (!filter.Sha256.empty()) {
        // A prefix test, ignoring case: "AB12" matches a stored hash beginning "ab12". A null hash
        // counts as '', so it never equals a non-empty prefix.
        add("lower(left(coalesce(file_sha256, ''), length($?))) = lower($?)", filter.Sha256);
    }
    if (!filter.FileName.empty()) {
        add("(file = $? OR (file <> '' AND regexp_replace(file, '^.*[/\\\\]', '') = $?))", filter.FileName);
    }
    // The outcome tests are fixed text and add no parameters.
    switch (filter.Outcome) {
    case RecordQuery::Filter::Outcomes::Any:
        break;
    case RecordQuery::Filter::Outcomes::Complete:
        where += " AND outcome <> 'incomplete'";
        break;
    case RecordQuery::Filter::Outcomes::Incomplete:
        where += " AND outcome = 'incomplete'";
        break;
    case RecordQuery::Filter::Outcomes::SoftwareCheckOff:
        where += " AND outcome = 'complete, software check off'";
        break;
    }
    if (!filter.Machine.empty()) {
        add("lower(machine) = lower($?)", filter.Machine);
    }
    if (!filter.Slot.empty()) {
        // A run with an empty slot is compared by its port instead.
        add("(CASE WHEN slot = '' THEN port ELSE slot END) = $?", filter.Slot);
    }
    if (!filter.StationRun.empty()) {
        add("station_run = $?", filter.StationRun);
    }
    return where;
}

// A source over one connection. Open must succeed before List is called.
class DatabaseSource : public RecordQuery::RecordSource {
public:
    bool Open(const std::string& address, std::string& error) {
        // Shown is set before connecting, so that even a failed connect names the address.
        Shown = CheckAddress(address).Shown;
        if (!Connection.Connect(address, error)) {
            error = "the plant's record (" + Shown + ") cannot be reached: " + error;
            return false;
        }
        // Reached is not enough: the database must hold the record's tables at a version this
        // program knows.
        return Schema(error);
    }

    bool List(const RecordQuery::Filter& filter, const EntryHandler& each, std::string& error) override {
        std::vector<Param> params;
        const std::string where = Where(filter, params);
        // A cursor declared without WITH HOLD exists only inside a transaction, so List opens one
        // first.
        if (!Connection.Run("BEGIN READ ONLY", error)) {
            return false;
        }
        // Rolls back to end the transaction, ignoring any error from that, so the reason reported
        // is the first failure.
        const auto fail = [&](const std::string& reason) {
            std::string ignored;
            Connection.Run("ROLLBACK", ignored);
            error = "the plant's record (" + Shown + ") cannot be read: " + reason;
            return false;
        };
        // Ordering by run_id after start makes the order total when two runs share a start time.
        if (!Connection.Exec("DECLARE runs_asked NO SCROLL CURSOR FOR SELECT line, machine FROM runs WHERE " +
                                 where + " ORDER BY start, run_id",
                             params, error)) {
            return fail(error);
        }
        const std::string fetch = "FETCH " + std::to_string(kFetchRows) + " FROM runs_asked";
        for (;;) {
            const Result rows = Connection.Exec(fetch, {}, error);
            if (!rows) {
                return fail(error);
            }
            // Each fetch holds at most kFetchRows rows, which bounds the memory in use.
            for (int i = 0; i < Rows(rows); ++i) {
                RecordQuery::Entry entry;
                std::string reason;
                if (!RunRecord::ParseLine(Cell(rows, i, 0), entry.Row, reason)) {
                    continue; // sent by a forwarder only after the same reader took it
                }
                entry.Machine = Cell(rows, i, 1);
                each(entry);
            }
            // A short batch means the cursor is spent. At an exact multiple, one more fetch
            // returns zero rows: 10,000 runs take fetches of 5000, 5000 and 0.
            if (Rows(rows) < kFetchRows) {
                break;
            }
        }
        // fail runs only when COMMIT fails, and it adds the address to the reason.
        return Connection.Run("COMMIT", error) || fail(error);
    }

private:
    // A database without the record's tables, or with a newer schema, is said as such.
    bool Schema(std::string& error) {
        // to_regclass yields NULL rather than an error for a missing table, so the check does not
        // abort. "t" means the table exists.
        const Result made = Connection.Exec("SELECT to_regclass('pagewright_schema') IS NOT NULL", {}, error);
        // The version is asked for only when the table exists. Otherwise the Result stays null,
        // which tests as false.
        const Result version =
            made && Cell(made, 0, 0) == "t"
                ? Connection.Exec("SELECT coalesce(max(version)::text, '') FROM pagewright_schema", {}, error)
                : nullptr;
        // The first query failed, or the table exists but reading its version failed.
        if (!made || (Cell(made, 0, 0) == "t" && !version)) {
            error = "the plant's record (" + Shown + ") cannot be read: " + error;
            return false;
        }
        const std::string text = version ? Cell(version, 0, 0) : std::string();
        // Empty when the table is missing or has no rows, because max gives NULL and coalesce
        // turns it into ''.
        if (text.empty()) {
            error = "the database " + Shown + " holds no plant's record yet (no runs were sent to it)";
            return false;
        }
        // Only newer versions are refused; older or equal ones are read.
        if (std::stoll(text) > kSchemaVersion) {
            error = "the plant's record (" + Shown + ") is of schema version " + text +
                    ", which this program (schema version " + std::to_string(kSchemaVersion) +
                    ") does not know";
            return false;
        }
        return true;
    }

    PgConnection Connection;
    std::string Shown;
};

int Sync(const std::string& given, const std::string& recordFile, std::ostream& out, std::ostream& err) {
    // An address given on the command line wins over the one in the settings.
    const std::string address = given.empty() ? SettingsAddress() : given;
    if (address.empty()) {
        err << "pagewright-record: sync: no database given: name it with --db URI, or as Database in the "
               "section [Record] of the settings\n";
        return RecordExit::Usage;
    }
    if (const AddressCheck check = CheckAddress(address); !check.Valid) {
        err << "pagewright-record: sync: " << check.Error << "\n";
        return RecordExit::Usage;
    }
    // An empty path means no state folder was found.
    if (recordFile.empty()) {
        err << "pagewright-record: sync: no run record: " << RecordFiles::NoStateFolder() << "\n";
        return RecordExit::RecordUnreadable;
    }
    PgConnection connection;
    // A connection that is not yet connected makes ForwardOnce connect and make or check the
    // schema.
    const ForwardResult result = ForwardOnce(connection, address, recordFile, RecordFiles::MachineName());
    for (const std::string& reason : result.SkipReasons) {
        err << "pagewright-record: " << reason << "\n";
    }
    if (!result.Reached) {
        err << "pagewright-record: sync: the plant's record (" << CheckAddress(address).Shown << ") "
            << (result.NewerSchema ? "refuses the runs" : "cannot be reached") << ": " << result.Error
            << "; the runs wait in " << recordFile << "\n";
        return RecordExit::DatabaseUnusable;
    }
    // Runs already there are derived as read − skipped − added: with 10 read, 1 skipped and 6
    // added, 3 were already there.
    out << result.Added << " run(s) sent to " << CheckAddress(address).Shown << " (" << result.Read
        << " line(s) of " << recordFile << " read since the last sync, " << result.Read - result.Skipped - result.Added
        << " already there, " << result.Skipped << " passed over)\n";
    // Lines passed over give their own exit code even when every other run was sent.
    return result.Skipped > 0 ? RecordExit::LinesPassedOver : RecordExit::Ok;
}

} // namespace

void AddToTool(RecordQuery::ToolContext& context) {
    context.OpenDatabase = [](const std::string& uri, std::string& error) -> std::unique_ptr<RecordQuery::RecordSource> {
        // The address is checked before any connection is tried, and its error is named after
        // --db.
        if (const AddressCheck check = CheckAddress(uri); !check.Valid) {
            error = "--db: " + check.Error;
            return nullptr;
        }
        auto source = std::make_unique<DatabaseSource>();
        if (!source->Open(uri, error)) {
            return nullptr;
        }
        return source;
    };
    context.Sync = Sync;
}

// XDG_CONFIG_HOME is used only when it is an absolute path. Otherwise HOME/.config is used, and
// with neither set the result is empty.
std::string SettingsAddress() {
    std::string folder;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
        folder = config;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        folder = std::string(home) + "/.config";
    }
    const std::string path = folder + "/pagewright/pagewright.ini";
    if (folder.empty() || !std::filesystem::exists(path)) {
        return {};
    }
    // A settings file that cannot be read counts as naming no address.
    try {
        return TMemIniFile(path).ReadString("Record", "Database", "");
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace RecordDb
