// One connection to the plant's record on a PostgreSQL server, through libpq: connected and used without
// blocking, so that a stop raised from another thread ends a connect or a statement at once and a server
// that stops answering is given up after a time limit instead of holding its thread.
#pragma once

#include "recorddb/RecordSink.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace RecordDb {

// How long a connect, and a statement with no word from the server, may take.
inline constexpr std::chrono::seconds kConnectLimit{10};
inline constexpr std::chrono::seconds kStatementLimit{60};

// Raised from any thread to end what a connection waits for; a wake-up descriptor its waits watch.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    void Raise();
    bool Raised() const { return Flag.load(); }
    int Fd() const { return WakeFd; }

private:
    std::atomic<bool> Flag{false};
    int WakeFd = -1;
};


// A statement's result; null when the statement failed.
struct ResultDeleter {
    void operator()(pg_result* result) const;
};
using Result = std::unique_ptr<pg_result, ResultDeleter>;

// A parameter of a statement: its text, or SQL's NULL.
using Param = std::optional<std::string>;

class PgConnection {
public:
    // `stop` outlives the connection; none: only the time limits end a wait.
    explicit PgConnection(const StopSignal* stop = nullptr);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Connects to `address` (checked with CheckAddress first). False with `error` on one line: what the
    // server or the system said (a wrong password, a database that does not exist, no server there).
    bool Connect(const std::string& address, std::string& error);
    bool Connected() const { return Conn != nullptr; }
    void Close();

    // Runs `sql` with `params` sent apart from it ($1, $2...), never written into its text. The last
    // result of the statement(s), or null with `error` (the connection is closed when it broke).
    Result Exec(const std::string& sql, const std::vector<Param>& params, std::string& error);
    // Runs `sql` with no parameters; false with `error`.
    bool Run(const std::string& sql, std::string& error);

private:
    enum class WaitFor { Read, Write };
    // Waits until the server's socket is ready, the stop is raised or `deadline` passes.
    bool Wait(WaitFor what, std::chrono::steady_clock::time_point deadline, std::string& error);
    std::string ConnectionError() const;

    const StopSignal* Stop;
    pg_conn* Conn = nullptr;
};

// Text of a result's cell; empty for NULL.
std::string Cell(const Result& result, int row, int column);
bool IsNull(const Result& result, int row, int column);
int Rows(const Result& result);
int Columns(const Result& result);
// The number of rows an INSERT, UPDATE or DELETE touched.
std::size_t RowsTouched(const Result& result);

} // namespace RecordDb
