// pw-test-pg: the tests' PostgreSQL server for the scripts (the station bench): made and started, its
// database DATABASE made, its address printed on one line; it runs until its standard input closes.
#include "support/PgServer.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const std::string database = argc > 1 ? argv[1] : "plant";
    PgServer server;
    std::string error;
    if (!server.Ready() || !server.MakeDatabase(database, error)) {
        std::fprintf(stderr, "pw-test-pg: %s\n", server.Ready() ? error.c_str() : server.Why().c_str());
        return 1;
    }
    std::printf("%s\n", server.Address(database).c_str());
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
