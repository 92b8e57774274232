// The plant's record in PostgreSQL: its schema (made in an empty database, a newer one refused) and the
// runs sent to it, idempotent by their run_id.
#pragma once

#include "recorddb/PgConnection.h"
#include "run/RunRecord.h"

#include <cstddef>
#include <string>
#include <vector>

namespace RecordDb {

// The version of the schema this program makes and knows.
inline constexpr int kSchemaVersion = 1;
// Runs sent in one statement: well under the server's limit of 65,535 parameters.
inline constexpr std::size_t kBatchRows = 100;

// Makes the schema when the database has none (under a lock, so that two programs starting at once make
// it once) and checks the version of one found. False with `error` when it cannot be made or is newer
// than this program knows; `newer` is then set.
bool EnsureSchema(PgConnection& connection, std::string& error, bool* newer = nullptr);

// Sends `rows` from `machine`, each with its record line `lines[i]` as the record holds it: a run already
// there (the same run_id) is left as it is. The number of runs added; false with `error` when a statement
// failed (the batches before it were added).
bool InsertRuns(PgConnection& connection, const std::vector<RunRecord::Row>& rows,
                const std::vector<std::string>& lines, const std::string& machine, std::size_t& added,
                std::string& error);
// The same, each row's line made by RunRecord::Line.
bool InsertRuns(PgConnection& connection, const std::vector<RunRecord::Row>& rows, const std::string& machine,
                std::size_t& added, std::string& error);

} // namespace RecordDb
