// ServeStation: the served station started as its command line asks, for the command line and the window.
#include "platform/RecordFiles.h"
#include "run/RunRecord.h"
#include "station/serve/StationServer.h"

// Returns null with failed left false when no serving is asked for (a negative port). Returns null
// with failed true when the server cannot start. Otherwise it returns the running server. In both
// start cases exactly one line goes to err.
std::unique_ptr<TStationServer> ServeStation(const StationOptions& options, const std::string& programVersion,
                                             std::FILE* err, bool& failed) {
    failed = false;
    if (options.ServePort < 0) {
        return nullptr;
    }
    ServeSettings settings;
    settings.Address = options.ServeAddress;
    settings.Port = options.ServePort;
    settings.TokenFile = options.ServeToken;
    settings.StateFolder = RecordFiles::Folder();
    settings.ProgramVersion = programVersion;
    std::string error;
    // Start fills error only for the caller to report; nothing here retries or falls back to
    // another port.
    std::unique_ptr<TStationServer> server = TStationServer::Start(settings, error);
    std::string line;
    if (!server) {
        failed = true;
        RunRecord::AppendOneLine(line, error);
    } else {
        // A server that reports no token path of its own uses the file named by the token option,
        // so the line names that option's file instead.
        const std::string token = server->TokenPath().empty() ? "the token is the one in " + options.ServeToken
                                                              : "the token is in " + server->TokenPath();
        RunRecord::AppendOneLine(line, "serving " + server->Url() + " (" + token + ")");
    }
    // Flushed at once so the line reaches err before the caller goes on to open the window.
    std::fprintf(err, "pagewright-station: %s\n", line.c_str());
    std::fflush(err);
    return server;
}
