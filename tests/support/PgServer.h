// A PostgreSQL server of the test's own: a cluster made by initdb in a temporary folder, reached through
// a Unix socket there, started once per test program and stopped at its end. The server refuses to run
// as root; as root it runs as the unprivileged user `nobody`, the folder given to it.
#pragma once

#include "support/Spawn.h"

#include <memory>
#include <string>

class PgServer {
public:
    // The superuser the tests make databases with (no password, over the socket), and a role that must
    // give its password (kPassword) as a technician's would.
    static constexpr const char* kSuperuser = "pagewright";
    static constexpr const char* kTechnician = "technician";
    static constexpr const char* kPassword = "right horse battery";

    // Makes the cluster and starts it; Ready() tells whether it could, Why() why not.
    PgServer();
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    bool Ready() const { return Running; }
    const std::string& Why() const { return Problem; }
    // Stops the server at once, as a server going away does (its connections cut), and starts it again.
    void Stop();
    bool Start();

    // The address of `database` as `user`, in libpq's URI syntax.
    std::string Address(const std::string& database, const std::string& user = kSuperuser) const;
    // Runs `sql` as the superuser in `database`; false with `error`.
    bool Sql(const std::string& sql, std::string& error, const std::string& database = "postgres") const;
    // A new empty database owned by the technician, named `name` (dropped first when it exists).
    bool MakeDatabase(const std::string& name, std::string& error) const;

    // The test program's one server, made at the first call.
    static PgServer& Shared();

private:
    std::string Folder;
    std::string Problem;
    bool AsNobody = false;
    bool Running = false;
    std::unique_ptr<ChildProcess> Server;
};
