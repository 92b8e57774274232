// The connection to the plant's record: libpq's non-blocking connect and statements, waited for with
// poll on the server's socket and the stop's wake-up descriptor.
#include "recorddb/PgConnection.h"

#include <libpq-fe.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace RecordDb {

namespace {

// libpq's messages run over several lines ("connection to server ... failed: FATAL:  ...", then a hint):
// one line of them, the lines joined by "; ", with no trailing break.
std::string OneLine(const char* text) {
    // Builds the line one character at a time. A run of spaces and tabs becomes one space, and a
    // run of line breaks becomes one "; ". Each is written only when another character follows, so
    // leading and trailing blanks vanish. For example, "failed: FATAL:  no\n  hint\n" gives
    // "failed: FATAL: no; hint".
    std::string line;
    bool space = false;
    bool lineBreak = false;
    for (const char* at = text; at != nullptr && *at != '\0'; ++at) {
        const char c = *at;
        if (c == '\n' || c == '\r') {
            lineBreak = !line.empty();
            continue;
        }
        if (c == '\t' || c == ' ') {
            space = !line.empty();
            continue;
        }
        // A break wins over the spaces around it, so "a \n b" gives "a; b".
        if (lineBreak) {
            line += "; ";
        } else if (space) {
            line += ' ';
        }
        space = lineBreak = false;
        line += c;
    }
    return line;
}

} // namespace

// When eventfd fails, WakeFd stays negative. The stop then works by the flag alone, which Wait
// checks at least once a second.
StopSignal::StopSignal() : WakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
    if (WakeFd >= 0) {
        ::close(WakeFd);
    }
}

void StopSignal::Raise() {
    // The flag is set before the descriptor is written, so a wait woken by the descriptor finds
    // the stop raised. The counter is never read back, so once raised the descriptor stays
    // readable.
    Flag.store(true);
    if (WakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(WakeFd, &one, sizeof one);
    }
}

AddressCheck CheckAddress(const std::string& address) {
    AddressCheck check;
    check.Shown = address;
    if (address.empty()) {
        check.Error = "no database address given";
        return check;
    }
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(address.c_str(), &error);
    // PQconninfoParse reads both the key=value and the URI forms. A null result with no message
    // means libpq could not allocate.
    if (options == nullptr) {
        check.Error = "the database address \"" + address + "\" cannot be read: " +
                      (error != nullptr ? OneLine(error) : std::string("out of memory"));
        PQfreemem(error);
        return check;
    }
    bool password = false;
    // Every known option is listed whether it is set or not, so only a non-empty val counts as a
    // password given.
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (std::strcmp(option->keyword, "password") == 0 && option->val != nullptr && option->val[0] != '\0') {
            password = true;
        }
    }
    PQconninfoFree(options);
    if (password) {
        // Shown is cleared so that an address holding a password is not repeated in what the
        // caller prints.
        check.Shown.clear();
        check.Error = "the database address holds a password; Pagewright keeps none: give the address "
                      "without it and the password in the password file (~/.pgpass) or PGPASSWORD";
        return check;
    }
    check.Valid = true;
    return check;
}

void ResultDeleter::operator()(pg_result* result) const {
    PQclear(result);
}

PgConnection::PgConnection(const StopSignal* stop) : Stop(stop) {}

PgConnection::~PgConnection() {
    Close();
}

void PgConnection::Close() {
    if (Conn != nullptr) {
        PQfinish(Conn);
        Conn = nullptr;
    }
}

std::string PgConnection::ConnectionError() const {
    return Conn != nullptr ? OneLine(PQerrorMessage(Conn)) : std::string("not connected");
}

bool PgConnection::Wait(WaitFor what, std::chrono::steady_clock::time_point deadline, std::string& error) {
    for (;;) {
        // The stop is checked on each turn, so a stop raised during poll is seen as soon as the
        // wake-up descriptor, or the one-second cap, ends that poll.
        if (Stop != nullptr && Stop->Raised()) {
            error = "stopped";
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error = "the server did not answer in time";
            return false;
        }
        // poll passes over an entry whose descriptor is negative, so with no stop, or no eventfd,
        // only the socket is watched.
        pollfd fds[2] = {};
        fds[0].fd = PQsocket(Conn);
        fds[0].events = what == WaitFor::Read ? POLLIN : POLLOUT;
        fds[1].fd = Stop != nullptr ? Stop->Fd() : -1;
        fds[1].events = POLLIN;
        if (fds[0].fd < 0) {
            error = "the connection has no socket";
            return false;
        }
        // Each poll waits at most one second. With 2500 ms left it waits 1000 ms, then 1000, then
        // 500, and then the deadline check ends the wait. EINTR only loops again.
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            error = std::generic_category().message(errno);
            return false;
        }
        // Any event on the socket counts as ready, POLLERR and POLLHUP too, so libpq's next call
        // reports a broken socket itself. A wake-up on the stop alone loops back to the check
        // above.
        if (ready > 0 && fds[0].revents != 0) {
            return true;
        }
    }
}

bool PgConnection::Connect(const std::string& address, std::string& error) {
    // A connection already open is ended first, so a second Connect does not leave the first one
    // behind.
    Close();
    const AddressCheck check = CheckAddress(address);
    if (!check.Valid) {
        error = check.Error;
        return false;
    }
    // The address comes last so that what it says wins; the program names itself to the server unless
    // the address names something else.
    const char* keywords[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
    // connect_timeout is in seconds: kConnectLimit of 10 gives "10", the same limit as the
    // deadline below.
    const std::string limit = std::to_string(kConnectLimit.count());
    const char* values[] = {limit.c_str(), "pagewright", address.c_str(), nullptr};
    // The last argument, expand_dbname, makes libpq read the dbname value as a whole connection
    // string or URI.
    Conn = PQconnectStartParams(keywords, values, 1);
    if (Conn == nullptr) {
        error = "out of memory";
        return false;
    }
    if (PQstatus(Conn) == CONNECTION_BAD) {
        error = ConnectionError();
        Close();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
    for (;;) {
        // PQconnectPoll drives the handshake one step at a time. It says which way the socket must
        // be ready before the next step.
        const PostgresPollingStatusType state = PQconnectPoll(Conn);
        if (state == PGRES_POLLING_OK) {
            break;
        }
        if (state == PGRES_POLLING_FAILED) {
            error = ConnectionError();
            if (error.find("password") != std::string::npos) {
                error += " (Pagewright keeps no password: libpq reads it from the password file ~/.pgpass, "
                         "PGPASSFILE or PGPASSWORD)";
            }
            Close();
            return false;
        }
        // The one deadline covers the whole handshake, not each step of it.
        if (!Wait(state == PGRES_POLLING_WRITING ? WaitFor::Write : WaitFor::Read, deadline, error)) {
            Close();
            return false;
        }
    }
    // The server's notices ("relation already exists, skipping") are no news for the user.
    PQsetNoticeProcessor(Conn, [](void*, const char*) {}, nullptr);
    // Non-blocking mode keeps PQsendQuery and PQflush from waiting on a full socket; Exec does all
    // its waiting in Wait.
    if (PQsetnonblocking(Conn, 1) != 0) {
        error = ConnectionError();
        Close();
        return false;
    }
    return true;
}

Result PgConnection::Exec(const std::string& sql, const std::vector<Param>& params, std::string& error) {
    if (Conn == nullptr) {
        error = "not connected";
        return nullptr;
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const Param& param : params) {
        // A parameter with no value goes as a null pointer, which libpq sends as SQL NULL. The
        // pointers stay valid because `params` lives until Exec returns.
        values.push_back(param ? param->c_str() : nullptr);
    }
    const auto fail = [&](std::string reason) {
        error = std::move(reason);
        // A statement left half-way leaves the connection in no known state: it is made again.
        Close();
        return nullptr;
    };
    // Without parameters the text may hold several statements (the schema); with them, one.
    const int sent = values.empty() ? PQsendQuery(Conn, sql.c_str())
                                    : PQsendQueryParams(Conn, sql.c_str(), static_cast<int>(values.size()),
                                                        nullptr, values.data(), nullptr, nullptr, 0);
    if (sent == 0) {
        return fail(ConnectionError());
    }
    auto deadline = std::chrono::steady_clock::now() + kStatementLimit;
    std::string reason;
    // PQflush returns 1 while part of the statement is still queued, so the loop waits until the
    // socket takes more; 0 means all of it is sent.
    for (int flushed; (flushed = PQflush(Conn)) != 0;) {
        if (flushed < 0) {
            return fail(ConnectionError());
        }
        if (!Wait(WaitFor::Write, deadline, reason)) {
            return fail(reason);
        }
    }
    Result last;
    std::string statementError;
    for (;;) {
        // PQisBusy is 0 when a whole result has arrived, so PQgetResult will not block. A null
        // from PQgetResult means every statement of the text has answered.
        while (PQisBusy(Conn) == 0) {
            PGresult* result = PQgetResult(Conn);
            if (result == nullptr) {
                if (!statementError.empty()) {
                    // A failed statement returns without Close: the server has answered in full,
                    // so the connection can take the next statement.
                    error = statementError;
                    return nullptr;
                }
                return last;
            }
            const ExecStatusType status = PQresultStatus(result);
            // Only the first failing result's message is kept. Every result is still drained,
            // because libpq takes a new statement only after the null result.
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && statementError.empty()) {
                statementError = OneLine(PQresultErrorMessage(result));
            }
            // Resetting frees the previous result, so only the last one is handed back.
            last.reset(result);
        }
        if (!Wait(WaitFor::Read, deadline, reason)) {
            return fail(reason);
        }
        // PQconsumeInput moves what the socket holds into libpq's buffer; then PQisBusy is asked
        // again.
        if (PQconsumeInput(Conn) == 0) {
            return fail(ConnectionError());
        }
        // A statement that moves has time again: the limit is for a server that stopped answering.
        deadline = std::chrono::steady_clock::now() + kStatementLimit;
    }
}

bool PgConnection::Run(const std::string& sql, std::string& error) {
    return Exec(sql, {}, error) != nullptr;
}

std::string Cell(const Result& result, int row, int column) {
    // PQgetvalue gives an empty string for a NULL cell, so only IsNull tells NULL from empty text.
    const char* text = PQgetvalue(result.get(), row, column);
    return text != nullptr ? std::string(text) : std::string();
}

bool IsNull(const Result& result, int row, int column) {
    return PQgetisnull(result.get(), row, column) != 0;
}

int Columns(const Result& result) {
    // A null result, as from a failed statement, reads as no columns and no rows.
    return result ? PQnfields(result.get()) : 0;
}

int Rows(const Result& result) {
    return result ? PQntuples(result.get()) : 0;
}

} // namespace RecordDb

namespace RecordDb {

std::size_t RowsTouched(const Result& result) {
    // PQcmdTuples is empty for a command that reports no count, such as BEGIN, which gives 0; for
    // "INSERT 0 3" it gives "3".
    const char* text = result ? PQcmdTuples(result.get()) : nullptr;
    return text != nullptr && text[0] != '\0' ? std::stoul(text) : 0;
}

} // namespace RecordDb
