// The station of a build without the HTTP library: --serve is refused with the reason.
#include "station/serve/StationServer.h"

struct TStationServer::Impl {};

// Start never builds a server: it sets the reason and returns null. The members below return empty
// values or do nothing, and TakeRequests always gives an empty list.
std::unique_ptr<TStationServer> TStationServer::Start(const ServeSettings&, std::string& error) {
    error = "this build of the station does not serve: the HTTP library it is built with is not there for "
            "this system";
    return nullptr;
}

TStationServer::TStationServer(std::unique_ptr<Impl> impl) : Own(std::move(impl)) {}
TStationServer::~TStationServer() = default;
std::string TStationServer::Url() const { return {}; }
std::string TStationServer::TokenPath() const { return {}; }
std::vector<TStationService::Pending> TStationServer::TakeRequests() { return {}; }
void TStationServer::Publish(StationState) {}
void TStationServer::Event(const StationEvent&) {}
void TStationServer::Recorded(const std::string&) {}
