// The test's PostgreSQL server: initdb, the server on a socket in its folder, its shutdown.
#include "support/PgServer.h"

#include "support/Deadline.h"

#include <libpq-fe.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Debian's place for the server's programs; PW_PG_BIN names another.
std::string ServerPrograms() {
    // A PW_PG_BIN that is set and not empty is taken as it stands, without checking that it holds
    // a postgres program.
    if (const char* bin = std::getenv("PW_PG_BIN"); bin != nullptr && bin[0] != '\0') {
        return bin;
    }
    // The newest is tried first: with 16 and 14 both installed, the 16 folder wins. An empty
    // result makes the constructor stop before any folder is made.
    for (const char* version : {"17", "16", "15", "14", "13"}) {
        const std::string folder = std::string("/usr/lib/postgresql/") + version + "/bin";
        if (std::filesystem::exists(folder + "/postgres")) {
            return folder;
        }
    }
    return {};
}

constexpr auto kStartLimit = std::chrono::seconds(30);

} // namespace

PgServer::PgServer() {
    const std::string bin = ServerPrograms();
    if (bin.empty()) {
        Problem = "no PostgreSQL server installed (Debian package postgresql)";
        return;
    }
    // mkdtemp replaces the six X's in place, so afterwards `pattern` holds the made folder's path;
    // data() gives it the writable buffer it needs.
    std::string pattern = "/tmp/pw-pg-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        Problem = "no temporary folder for the server";
        return;
    }
    Folder = pattern;
    // PostgreSQL's programs will not run as root. As root, initdb and the server run as nobody
    // through setpriv, so the folder must belong to nobody first for them to write in it.
    AsNobody = ::geteuid() == 0;
    if (AsNobody) {
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr || ::chown(Folder.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
            Problem = "running as root, and the folder cannot be given to the user nobody";
            return;
        }
    }
    // -N skips initdb's syncing to disk, since the cluster is thrown away with its folder.
    std::vector<std::string> initdb = {bin + "/initdb", "-D", Folder + "/data", "-U", kSuperuser, "-A", "trust",
                                       "-E", "UTF8", "--locale=C.UTF-8", "-N"};
    if (AsNobody) {
        initdb.insert(initdb.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    }
    {
        // The block ends `made` before pg_hba.conf is rewritten. initdb's output and its errors
        // both go to initdb.log. A failed start, a non-zero status or no end within 60 seconds
        // leaves Problem set and Running false.
        ChildProcess made(initdb, {OpenAs(1, Folder + "/initdb.log", O_WRONLY | O_CREAT | O_TRUNC),
                                   CopyAs(2, 1)});
        if (!made.Started() || made.Wait(std::chrono::seconds(60)) != 0) {
            Problem = "initdb failed (see " + Folder + "/initdb.log)";
            return;
        }
    }
    // The superuser over the socket without a password; every other role with its password.
    {
        // This overwrites the file initdb wrote. The block closes the stream, so the file is
        // complete before Start's server reads it.
        std::ofstream hba(Folder + "/data/pg_hba.conf", std::ios::trunc);
        hba << "local all " << kSuperuser << " trust\nlocal all all scram-sha-256\n";
    }
    if (!Start()) {
        return;
    }
    std::string error;
    // If this fails, the running server is stopped, so Ready() reports false along with the
    // reason.
    if (!Sql(std::string("CREATE ROLE ") + kTechnician + " LOGIN PASSWORD '" + kPassword + "'", error)) {
        Problem = "the technician's role cannot be made: " + error;
        Stop();
    }
}

// The error_code form of remove_all reports failure there instead of throwing out of the
// destructor.
PgServer::~PgServer() {
    Stop();
    if (!Folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
}

bool PgServer::Start() {
    const std::string bin = ServerPrograms();
    // The socket lives in Folder (-k), and an empty listen_addresses opens no TCP port, so 5432
    // only names the socket file there. fsync=off speeds up the throwaway cluster.
    std::vector<std::string> argv = {bin + "/postgres", "-D", Folder + "/data", "-k", Folder, "-c",
                                     "listen_addresses=", "-c", "fsync=off", "-p", "5432"};
    if (AsNobody) {
        argv.insert(argv.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    }
    // server.log is opened for appending, so a Start after Stop adds to the earlier run's log.
    Server = std::make_unique<ChildProcess>(
        argv, std::vector<ChildStream>{OpenAs(1, Folder + "/server.log", O_WRONLY | O_CREAT | O_APPEND),
                                       CopyAs(2, 1)});
    if (!Server->Started()) {
        Problem = "the server cannot be started";
        return false;
    }
    const std::string address = Address("postgres");
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    // The deadline is fixed once, so the 20 ms retries never stretch the 30-second limit. A server
    // that has already ended stops the wait at once.
    while (PQping(address.c_str()) != PQPING_OK) {
        if (Server->Ended() || RemainingMs(deadline) == 0) {
            Problem = "the server did not start (see " + Folder + "/server.log)";
            Server.reset();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Running = true;
    return true;
}

void PgServer::Stop() {
    if (Server) {
        // The fast shutdown: clients are cut off, as when a server goes away.
        Server->Signal(SIGINT);
        Server->Wait(std::chrono::seconds(30));
        Server.reset();
    }
    // Running is cleared even when there was no server, so calling Stop twice does no harm.
    Running = false;
}

std::string PgServer::Address(const std::string& database, const std::string& user) const {
    return "postgresql:///" + database + "?host=" + Folder + "&port=5432&user=" + user;
}

// Each call opens and closes a connection of its own, so Sql works unchanged after a Stop and
// Start.
bool PgServer::Sql(const std::string& sql, std::string& error, const std::string& database) const {
    PGconn* conn = PQconnectdb(Address(database).c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        error = PQerrorMessage(conn);
        PQfinish(conn);
        return false;
    }
    // Server notices, such as the one DROP DATABASE IF EXISTS gives for a missing database, are
    // dropped instead of printed.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok) {
        error = PQresultErrorMessage(result);
    }
    PQclear(result);
    PQfinish(conn);
    return ok;
}

bool PgServer::MakeDatabase(const std::string& name, std::string& error) const {
    // The quotes keep the name's case. WITH (FORCE) ends sessions still connected to the old
    // database so the drop does not fail on them. A failed drop skips the create and leaves its
    // message in `error`.
    return Sql("DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)", error) &&
           Sql("CREATE DATABASE \"" + name + "\" OWNER " + kTechnician, error);
}

PgServer& PgServer::Shared() {
    // The object is built at the first call and destroyed at program exit, which stops the server
    // and removes its folder.
    static PgServer server;
    return server;
}
