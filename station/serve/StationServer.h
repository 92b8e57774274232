// TStationServer: the station served over HTTP: its state, its events as a stream, its record lines, a
// batch started and stopped with the station's token, and the rack's page. The HTTP library's threads
// hand requests to the station's loop and read what the loop handed out; none of them ever holds the loop.
#pragma once

#include "station/StationOptions.h"
#include "station/StationService.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

struct ServeSettings {
    std::string Address = "127.0.0.1";
    int Port = 0;
    // --serve-token's file; empty: a token is made and written to the state folder.
    std::string TokenFile;
    std::string StateFolder;
    std::string ProgramVersion;
};

// What one client may ask for and hold. A client over a limit is refused with its HTTP status.
namespace ServeLimits {
// Connections served at once (an event stream holds one); more wait for a refusal (503).
inline constexpr std::size_t kClients = 96;
// Event streams at once (503 beyond).
inline constexpr std::size_t kStreams = 64;
// A request's body (413 beyond); its head may take 32 KiB more, beyond which the connection ends.
inline constexpr std::size_t kBody = 64 * 1024;
// The events kept for a client that reconnects.
inline constexpr std::size_t kBacklog = 8192;
// The record lines of this station run kept for /api/v1/runs.
inline constexpr std::size_t kRuns = 10000;
// How long a client may take to send a request, or keep an idle connection open.
inline constexpr std::chrono::seconds kIdle{5};
// Requests one connection may make before it is closed (a client then connects again).
inline constexpr std::size_t kRequestsPerConnection = 100;
// How long a write to a client may block before the client is dropped.
inline constexpr std::chrono::seconds kWrite{5};
// An event stream with nothing to tell sends a comment this often: a client knows the station is there,
// and a client gone is noticed by the next write failing, so that its stream does not count for long.
inline constexpr std::chrono::seconds kKeepAlive{2};
} // namespace ServeLimits

class TStationServer : public TStationService {
public:
    // Binds the address and starts serving; null with `error` when the address cannot be served or the
    // token cannot be made, read or kept.
    static std::unique_ptr<TStationServer> Start(const ServeSettings& settings, std::string& error);
    // Stops serving: the event streams end, a request waiting for the loop is told the station ends.
    ~TStationServer() override;
    TStationServer(const TStationServer&) = delete;
    TStationServer& operator=(const TStationServer&) = delete;

    // "http://127.0.0.1:8080/", with the port bound.
    std::string Url() const;
    // Where the token made at start was written; empty when the user gave one.
    std::string TokenPath() const;

    std::vector<Pending> TakeRequests() override;
    void Publish(StationState state) override;
    void Event(const StationEvent& event) override;
    void Recorded(const std::string& line) override;

    struct Impl;

private:
    explicit TStationServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> Own;
};

// Serves the station as its command line asks (--serve, --serve-token; the token made kept in the state
// folder) for either front end, and says where on `err` (standard error, so that JSON lines on standard
// output stay JSON alone). Null when the station is not to be served, or, with the reason on `err`, when
// it cannot be (`failed` set).
std::unique_ptr<TStationServer> ServeStation(const StationOptions& options, const std::string& programVersion,
                                             std::FILE* err, bool& failed);
