// The served station over loopback: pagewright-station --serve against simulated instruments, driven and
// read through its HTTP interface as a line's test program would, with its limits and its refusals.
#include "StationSupport.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace station;
using nlohmann::json;

// One event of the stream as a client reads it.
struct SseEvent {
    std::string Id;
    std::string Type; // empty: a station event
    std::string Data;
};

// The events of a stream's text, as far as they are whole.
std::vector<SseEvent> ParseEvents(std::string& buffer) {
    std::vector<SseEvent> events;
    for (std::size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
        SseEvent event;
        bool any = false;
        for (const std::string& line : Lines(buffer.substr(0, end))) {
            const auto field = [&](const char* name) {
                const std::string prefix = std::string(name) + ": ";
                return line.rfind(prefix, 0) == 0 ? std::optional(line.substr(prefix.size())) : std::nullopt;
            };
            if (auto v = field("id")) {
                event.Id = *v, any = true;
            } else if (auto t = field("event")) {
                event.Type = *t, any = true;
            } else if (auto d = field("data")) {
                event.Data = *d, any = true;
            }
        }
        buffer.erase(0, end + 2);
        if (any && !event.Data.empty()) {
            events.push_back(event);
        }
    }
    return events;
}

// `text` with every byte but letters and digits as %XX, as a path's segment.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            out += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        }
    }
    return out;
}

// A station served on a port the system chooses, in the world's folders, with its token at hand.
class Served {
public:
    explicit Served(World& world, std::vector<std::string> args = {}) : Out(world.Dir.File("station.out")) {
        std::vector<std::string> argv{"--serve", "0", "--json"};
        argv.insert(argv.end(), args.begin(), args.end());
        Station = world.Station(argv);
        const std::regex serving(R"(serving http://127\.0\.0\.1:([0-9]+)/)");
        std::smatch found;
        for (int i = 0; i < 1000 && Port == 0 && !Station->Ended(); ++i) {
            const std::string err = ReadText(Out + ".err");
            if (std::regex_search(err, found, serving)) {
                Port = std::stoi(found[1]);
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        const std::string tokenFile = world.Dir.File("state") + "/pagewright/station-token";
        Token = Lines(ReadText(tokenFile)).empty() ? "" : Lines(ReadText(tokenFile))[0];
    }

    std::unique_ptr<httplib::Client> Client() const {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", Port);
        client->set_read_timeout(60s);
        return client;
    }
    httplib::Headers Auth() const { return {{"Authorization", "Bearer " + Token}}; }

    json State() const {
        const auto answer = Client()->Get("/api/v1/station");
        return answer && answer->status == 200 ? json::parse(answer->body) : json();
    }
    httplib::Result Post(const std::string& path, const json& body) const {
        return Client()->Post(path, Auth(), body.dump(), "application/json");
    }
    // Reads the state until `done` holds it (the limit guards against a hang; it measures nothing).
    json WaitFor(const std::function<bool(const json&)>& done, std::chrono::seconds limit = 60s) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        json state = State();
        while (!done(state) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(50ms);
            state = State();
        }
        return state;
    }

    std::string Out;
    std::unique_ptr<Child> Station;
    int Port = 0;
    std::string Token;
};

bool SlotsEnded(const json& state, int runs) {
    return state.is_object() && state.value("complete", 0) + state.value("incomplete", 0) >= runs;
}

// An event stream read on a thread of its own until the reader is dropped.
class EventReader {
public:
    EventReader(const Served& served, httplib::Headers headers = {}, const std::string& path = "/api/v1/events")
        : Client(served.Client()) {
        Thread = std::thread([this, headers, path] {
            std::string buffer;
            const auto answer = Client->Get(path, headers, [&](const char* data, std::size_t length) {
                buffer.append(data, length);
                const std::vector<SseEvent> got = ParseEvents(buffer);
                const std::lock_guard<std::mutex> guard(Lock);
                Events.insert(Events.end(), got.begin(), got.end());
                return true;
            });
            Status = answer ? answer->status : -1;
        });
    }
    ~EventReader() {
        Client->stop();
        Thread.join();
    }
    std::vector<SseEvent> Taken() {
        const std::lock_guard<std::mutex> guard(Lock);
        return Events;
    }
    // Waits until `count` events came (a guard against a hang).
    std::vector<SseEvent> WaitFor(std::size_t count, std::chrono::seconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Taken().size() < count && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
        }
        return Taken();
    }

    std::atomic<int> Status{0};

private:
    std::unique_ptr<httplib::Client> Client;
    std::thread Thread;
    std::mutex Lock;
    std::vector<SseEvent> Events;
};

// A connection of its own, for what an HTTP client library would not do: hold a connection without a
// request, never read.
class RawConnection {
public:
    explicit RawConnection(int port, int receiveBuffer = 0) : Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (receiveBuffer > 0) {
            ::setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Connected = ::connect(Fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(Fd); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Send(const std::string& text) const {
        return ::send(Fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // What came within `limit` up to the end of the answer's head (or all of it when the peer closed).
    std::string ReadHead(std::chrono::milliseconds limit = 10000ms) const {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (text.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{Fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::recv(Fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    bool Connected = false;

private:
    int Fd;
};

// A batch of two instruments started through the interface: its events come in order with ids and are
// the --json lines word for word, its state and record lines are read back, a second batch is refused
// while it runs, Stop ends it, and a new batch may start after.
TEST(StationServed, BatchStartedFollowedReadAndStopped) {
    World world;
    ASSERT_TRUE(world.Made);
    auto plain = world.Sim("plain", {"--once"});
    auto defect = world.Sim("defect", {"--once", "--defective-after", "5"});
    Served served(world);
    ASSERT_NE(served.Port, 0) << ReadText(served.Out + ".err");
    ASSERT_EQ(served.State()["batch"], "none");

    EventReader events(served, {{"Last-Event-ID", "0"}});
    const auto started = served.Post("/api/v1/batch", {{"file", world.File}, {"ports", {world.Port("*")}}});
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 200) << started->body;
    const std::string run = json::parse(started->body)["station_run"];
    EXPECT_FALSE(run.empty());

    const json state = served.WaitFor([](const json& s) { return SlotsEnded(s, 2); });
    ASSERT_TRUE(SlotsEnded(state, 2)) << state.dump();
    EXPECT_EQ(state["batch"], "running");
    EXPECT_EQ(state["station_run"], run);
    EXPECT_EQ(state["file"]["page_count"], 24);
    EXPECT_EQ(state["file"]["sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(state["hardware_check"], true);
    ASSERT_EQ(state["slots"].size(), 2u);
    std::map<std::string, json> slots;
    for (const json& slot : state["slots"]) {
        slots[slot["slot"]] = slot;
    }
    EXPECT_EQ(slots[world.Port("plain")]["last_outcome"], "complete");
    EXPECT_EQ(slots[world.Port("plain")]["page"], 24);
    EXPECT_EQ(slots[world.Port("plain")]["phase"], "complete");
    EXPECT_EQ(slots[world.Port("defect")]["phase"], "incomplete");
    EXPECT_NE(slots[world.Port("defect")]["last_outcome"].get<std::string>().find("defect report"), std::string::npos);

    // Every event the --json lines told, in order, with ids 1, 2, 3... and the same text.
    const std::vector<std::string> lines = Lines(ReadText(served.Out));
    const std::vector<SseEvent> got = events.WaitFor(lines.size());
    ASSERT_EQ(got.size(), lines.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Id, std::to_string(i + 1));
        EXPECT_EQ(got[i].Data, lines[i]);
    }
    EXPECT_LE(state["last_event_id"].get<std::size_t>(), lines.size());

    // One slot by its name; a name no slot has.
    const auto client = served.Client();
    const auto one = client->Get("/api/v1/slots/" + Escaped(world.Port("plain")));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->status, 200) << one->body;
    EXPECT_EQ(json::parse(one->body)["slot"], world.Port("plain"));

    // The record lines of this station run, and only those after the ones read.
    const auto runs = client->Get("/api/v1/runs");
    ASSERT_TRUE(runs);
    const json record = json::parse(runs->body);
    ASSERT_EQ(record["runs"].size(), 2u) << runs->body;
    EXPECT_EQ(record["next"], 2);
    std::set<std::string> outcomes;
    for (const json& line : record["runs"]) {
        EXPECT_EQ(line["station_run"], run);
        outcomes.insert(line["outcome"].get<std::string>());
    }
    EXPECT_EQ(outcomes, (std::set<std::string>{"complete", "incomplete"}));
    EXPECT_EQ(json::parse(client->Get("/api/v1/runs?since=2")->body)["runs"].size(), 0u);

    // One batch at a time.
    const auto busy = served.Post("/api/v1/batch", {{"file", world.File}, {"ports", {"other"}}});
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 409);
    EXPECT_NE(json::parse(busy->body)["reason"].get<std::string>().find("a batch is running"), std::string::npos);

    const auto stopped = served.Post("/api/v1/stop", json::object());
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, 200) << stopped->body;
    EXPECT_EQ(served.State()["batch"], "ended");
    const auto again = served.Post("/api/v1/stop", json::object());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409);

    const auto next = served.Post("/api/v1/batch", {{"file", world.File}, {"ports", {world.Port("next")}},
                                                     {"hardware_check", false}});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200) << next->body;
    const json after = served.State();
    EXPECT_EQ(after["batch"], "running");
    EXPECT_EQ(after["hardware_check"], false);
    EXPECT_EQ(after["software_check"], true);
    EXPECT_NE(after["station_run"], run);

    served.Station->Signal(SIGTERM);
    EXPECT_GE(served.Station->Wait(30s), 0);
}

// Stop through the interface ends a run going on as the window's Stop does: incomplete, recorded. A slot
// whose instrument never asked ends too and counts as incomplete, as on the station window's counters.
TEST(StationServed, StopEndsARunGoingOn) {
    World world;
    ASSERT_TRUE(world.Made);
    auto sim = world.Sim("hold", {"--once", "--silent-after", "3"});
    auto quiet = world.Sim("quiet", {"--once", "--power-on-delay", "600000"});
    Served served(world, {"--file", world.File, world.Port("hold"), world.Port("quiet")}); // started at once
    ASSERT_NE(served.Port, 0);
    const json running = served.WaitFor([](const json& s) {
        return s.contains("slots") && !s["slots"].empty() && s["slots"][0]["phase"] == "running" &&
               s["slots"][0]["page"] >= 4;
    });
    ASSERT_EQ(running["slots"][0]["phase"], "running") << running.dump();
    EXPECT_GT(running["slots"][0]["elapsed"].get<double>(), 0.0);

    const auto stopped = served.Post("/api/v1/stop", json::object());
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, 200) << stopped->body;
    const json state = served.State();
    EXPECT_EQ(state["batch"], "ended");
    EXPECT_EQ(state["complete"], 0);
    EXPECT_EQ(state["incomplete"], 2) << state.dump();
    const json record = json::parse(served.Client()->Get("/api/v1/runs")->body);
    ASSERT_EQ(record["runs"].size(), 1u);
    EXPECT_EQ(record["runs"][0]["outcome"], "incomplete");
    EXPECT_EQ(record["runs"][0]["cause"], "stopped");
    ASSERT_EQ(world.RecordLines().size(), 1u);
    served.Station->Signal(SIGTERM);
    EXPECT_EQ(served.Station->Wait(30s), 1); // the batch's run was incomplete
}

// What the station says of the plant's record reaches the event stream as it reaches --json: a database
// it cannot reach is told there once, by its event.
TEST(StationServed, PlantsRecordAwayIsAnEventOfTheStream) {
    World world;
    ASSERT_TRUE(world.Made);
    auto sim = world.Sim("one", {"--once"});
    Served served(world, {"--record-db", "postgresql:///plant?host=" + world.Dir.File("no-server"), "--file",
                          world.File, world.Port("one")});
    ASSERT_NE(served.Port, 0) << ReadText(served.Out + ".err");
    EventReader reader(served, {}, "/api/v1/events?last_event_id=0");
    const auto end = std::chrono::steady_clock::now() + 60s;
    std::vector<std::string> told;
    while (told.empty() && std::chrono::steady_clock::now() < end) {
        for (const SseEvent& event : reader.Taken()) {
            if (event.Data.find("\"event\":\"record_db_away\"") != std::string::npos) {
                told.push_back(event.Data);
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(told.size(), 1u) << ReadText(served.Out + ".err");
    int inJson = 0;
    for (const std::string& line : Lines(ReadText(served.Out))) {
        inJson += line.find("\"event\":\"record_db_away\"") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(inJson, 1);
    served.Station->Signal(SIGTERM);
    EXPECT_GE(served.Station->Wait(30s), 0);
}

// A client that comes back with the id of the last event it has gets what came after; one whose id the
// station does not keep is told that it missed too much, then follows what comes.
TEST(StationServed, ReconnectResumesAfterLastEventId) {
    World world;
    ASSERT_TRUE(world.Made);
    auto sim = world.Sim("one", {"--once"});
    Served served(world, {"--file", world.File, world.Port("one")});
    ASSERT_NE(served.Port, 0);
    ASSERT_TRUE(SlotsEnded(served.WaitFor([](const json& s) { return SlotsEnded(s, 1); }), 1));
    const std::size_t last = served.State()["last_event_id"];
    ASSERT_GT(last, 5u);

    struct Case {
        const char* Name;
        httplib::Headers Headers;
        std::string Path;
        std::string FirstId; // empty: told "missed" first
    };
    const Case cases[] = {
        {"header", {{"Last-Event-ID", "2"}}, "/api/v1/events", "3"},
        {"query", {}, "/api/v1/events?last_event_id=4", "5"},
        {"other run", {{"Last-Event-ID", "999999"}}, "/api/v1/events", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EventReader reader(served, c.Headers, c.Path);
        const std::vector<SseEvent> got = reader.WaitFor(1);
        ASSERT_FALSE(got.empty());
        if (c.FirstId.empty()) {
            EXPECT_EQ(got[0].Type, "missed");
            EXPECT_NE(json::parse(got[0].Data)["reason"].get<std::string>().find("missed too much"), std::string::npos);
        } else {
            EXPECT_EQ(got[0].Id, c.FirstId);
            EXPECT_EQ(got.back().Id, std::to_string(last));
        }
    }
}

// Every refusal: its status and a JSON body with the reason; the page and the answers carry the
// security headers and no permission for other origins.
TEST(StationServed, RefusesWhatItCannotDoWithTheReason) {
    World world;
    ASSERT_TRUE(world.Made);
    Served served(world);
    ASSERT_NE(served.Port, 0);
    const std::string file = world.File;
    const std::string good = json{{"file", file}, {"ports", {"x"}}}.dump();
    const httplib::Headers auth = served.Auth();
    const auto with = [&](httplib::Headers headers) {
        headers.insert(auth.begin(), auth.end());
        return headers;
    };
    struct Case {
        const char* Name;
        const char* Method;
        std::string Path;
        httplib::Headers Headers;
        std::string Body;
        std::string Type;
        int Status;
        std::string Reason;
    };
    const Case cases[] = {
        {"no token", "POST", "/api/v1/batch", {}, good, "application/json", 401, "need the station's token"},
        {"wrong token", "POST", "/api/v1/batch", {{"Authorization", "Bearer " + std::string(64, 'a')}}, good,
         "application/json", 401, "not the station's"},
        {"token's start only", "POST", "/api/v1/stop", {{"Authorization", "Bearer " + served.Token.substr(0, 10)}},
         "{}", "application/json", 401, "not the station's"},
        {"not bearer", "POST", "/api/v1/stop", {{"Authorization", "Basic " + served.Token}}, "{}",
         "application/json", 401, "not the station's"},
        {"other origin", "POST", "/api/v1/batch", with({{"Origin", "http://example.com"}}), good,
         "application/json", 403, "another origin"},
        {"other site", "POST", "/api/v1/stop", with({{"Sec-Fetch-Site", "cross-site"}}), "{}", "application/json",
         403, "another site"},
        {"form post", "POST", "/api/v1/batch", auth, "file=x", "application/x-www-form-urlencoded", 415,
         "must be JSON"},
        {"bad JSON", "POST", "/api/v1/batch", auth, "{\"file\": ", "application/json", 400, "not JSON"},
        {"not an object", "POST", "/api/v1/batch", auth, "[1, 2]", "application/json", 400, "JSON object"},
        {"nested deep", "POST", "/api/v1/batch", auth, std::string(30000, '[') + std::string(30000, ']'),
         "application/json", 400, "JSON object"},
        {"misspelt switch", "POST", "/api/v1/batch", auth,
         json{{"file", file}, {"ports", {"x"}}, {"hardware_checks", false}}.dump(), "application/json", 400,
         "unknown field \"hardware_checks\""},
        {"switch not a boolean", "POST", "/api/v1/batch", auth,
         json{{"file", file}, {"ports", {"x"}}, {"software_check", "off"}}.dump(), "application/json", 400,
         "true or false"},
        {"ports not a list", "POST", "/api/v1/batch", auth, json{{"file", file}, {"ports", "x"}}.dump(),
         "application/json", 400, "a list"},
        {"no ports", "POST", "/api/v1/batch", auth, json{{"file", file}, {"ports", json::array()}}.dump(),
         "application/json", 400, "\"ports\" is missing"},
        {"no file", "POST", "/api/v1/batch", auth, json{{"ports", {"x"}}}.dump(), "application/json", 400,
         "\"file\" is missing"},
        {"control byte in a port", "POST", "/api/v1/batch", auth, json{{"file", file}, {"ports", {"a\nb"}}}.dump(),
         "application/json", 400, "port names"},
        {"unreadable pattern", "POST", "/api/v1/batch", auth, json{{"file", file}, {"ports", {"COM[5-1]"}}}.dump(),
         "application/json", 400, "cannot be read"},
        {"file refused", "POST", "/api/v1/batch", auth,
         json{{"file", world.Dir.File("missing.fwu")}, {"ports", {"x"}}}.dump(), "application/json", 422,
         "is refused: Cannot open file"},
        {"body too large", "POST", "/api/v1/batch", auth, std::string(70 * 1024, ' '), "application/json", 413,
         "larger than"},
        {"nothing to stop", "POST", "/api/v1/stop", auth, "{}", "application/json", 409, "no batch"},
        {"unknown slot", "GET", "/api/v1/slots/nope", {}, "", "", 404, "no slot 'nope'"},
        {"unknown path", "GET", "/api/v1/nothing", {}, "", "", 404, "nothing here"},
        {"start by GET", "GET", "/api/v1/batch", {}, "", "", 405, "takes POST"},
        {"state by POST", "POST", "/api/v1/station", auth, "{}", "application/json", 405, "takes GET"},
        {"since not a count", "GET", "/api/v1/runs?since=x", {}, "", "", 400, "not a count"},
        {"event id not a number", "GET", "/api/v1/events", {{"Last-Event-ID", "abc"}}, "", "", 400,
         "not an event id"},
    };
    const auto client = served.Client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const httplib::Result answer = std::string(c.Method) == "GET" ? client->Get(c.Path, c.Headers)
                                                                      : client->Post(c.Path, c.Headers, c.Body, c.Type);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.Status) << answer->body;
        EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
        const json body = json::parse(answer->body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << answer->body;
        EXPECT_EQ(body["status"], c.Status);
        EXPECT_NE(body["reason"].get<std::string>().find(c.Reason), std::string::npos) << body["reason"];
        EXPECT_FALSE(answer->has_header("Access-Control-Allow-Origin"));
    }
    // Nothing was started by any of them.
    EXPECT_EQ(served.State()["batch"], "none");

    // The page: built in, under a policy that allows nothing from elsewhere.
    const auto page = client->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<html"), std::string::npos);
    const std::string policy = page->get_header_value("Content-Security-Policy");
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
    EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(page->has_header("Access-Control-Allow-Origin"));

    // A request whose head is over the limit is refused, and the station answers the next one.
    RawConnection big(served.Port);
    ASSERT_TRUE(big.Connected);
    big.Send("GET /api/v1/station HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n");
    const std::string head = big.ReadHead();
    EXPECT_TRUE(head.empty() || head.rfind("HTTP/1.1 4", 0) == 0) << head.substr(0, 80);
    EXPECT_EQ(served.State()["batch"], "none");

    // A head of lines without end is cut off, not kept: the connection ends long before 64 MB.
    RawConnection flood(served.Port);
    ASSERT_TRUE(flood.Connected);
    flood.Send("GET /api/v1/station HTTP/1.1\r\nHost: x\r\n");
    const std::string lines = [] {
        std::string text;
        for (int i = 0; i < 64; ++i) {
            text += "X-Line: " + std::string(1000, 'a') + "\r\n";
        }
        return text;
    }();
    std::size_t sent = 0;
    while (sent < (64u << 20) && flood.Send(lines)) {
        sent += lines.size();
    }
    EXPECT_LT(sent, 64u << 20);
    EXPECT_EQ(served.State()["batch"], "none");
}

// Over the number of clients or of event streams, a client is refused with 503 and its reason; the
// station serves again once they go.
TEST(StationServed, TooManyClientsAndStreamsAreRefused) {
    World world;
    ASSERT_TRUE(world.Made);
    Served served(world);
    ASSERT_NE(served.Port, 0);
    constexpr std::size_t kClients = 96;
    constexpr std::size_t kStreams = 64;
    {
        std::vector<std::unique_ptr<RawConnection>> streams;
        for (std::size_t i = 0; i < kStreams; ++i) {
            streams.push_back(std::make_unique<RawConnection>(served.Port));
            ASSERT_TRUE(streams.back()->Send("GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n"));
            ASSERT_EQ(streams.back()->ReadHead().rfind("HTTP/1.1 200", 0), 0u) << i;
        }
        const auto refused = served.Client()->Get("/api/v1/events");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 503);
        EXPECT_NE(refused->body.find("too many event streams"), std::string::npos) << refused->body;

        // The streams hold 64 connections; as many more, idle, fill the rest.
        std::vector<std::unique_ptr<RawConnection>> idle;
        for (std::size_t i = kStreams; i < kClients; ++i) {
            idle.push_back(std::make_unique<RawConnection>(served.Port));
        }
        std::this_thread::sleep_for(200ms); // every one of them is taken before the one over the limit
        RawConnection over(served.Port);
        ASSERT_TRUE(over.Send("GET /api/v1/station HTTP/1.1\r\nHost: x\r\n\r\n"));
        const std::string head = over.ReadHead();
        EXPECT_EQ(head.rfind("HTTP/1.1 503", 0), 0u) << head;
    }
    // They are gone: served again, streams too, once the station has noticed (its next write to them).
    const json state = served.WaitFor([](const json& s) { return s.is_object(); }, 30s);
    EXPECT_EQ(state["batch"], "none");
    std::string head;
    for (int i = 0; i < 100 && head.rfind("HTTP/1.1 200", 0) != 0; ++i) {
        RawConnection again(served.Port);
        again.Send("GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n");
        head = again.ReadHead();
        if (head.rfind("HTTP/1.1 200", 0) != 0) {
            std::this_thread::sleep_for(100ms);
        }
    }
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
}

// Clients that never read their event stream do not hold up a run: the batch completes, and another
// client's stream gets every event.
TEST(StationServed, SlowReadersNeverHoldARun) {
    World world(120);
    ASSERT_TRUE(world.Made);
    auto a = world.Sim("a", {"--once"});
    auto b = world.Sim("b", {"--once"});
    Served served(world);
    ASSERT_NE(served.Port, 0);
    std::vector<std::unique_ptr<RawConnection>> stuck;
    for (int i = 0; i < 8; ++i) {
        stuck.push_back(std::make_unique<RawConnection>(served.Port, 1024));
        ASSERT_TRUE(stuck.back()->Send("GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    EventReader reader(served, {{"Last-Event-ID", "0"}});
    const auto started = served.Post("/api/v1/batch", {{"file", world.File}, {"ports", {world.Port("*")}}});
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 200) << started->body;
    const json state = served.WaitFor([](const json& s) { return SlotsEnded(s, 2); }, 120s);
    EXPECT_EQ(state["complete"], 2) << state.dump();
    EXPECT_EQ(a->Wait(10s), 0);
    EXPECT_EQ(b->Wait(10s), 0);
    const std::size_t last = served.State()["last_event_id"];
    const std::vector<SseEvent> got = reader.WaitFor(last);
    ASSERT_GE(got.size(), last);
    EXPECT_EQ(got[last - 1].Id, std::to_string(last));
}

// What the station refuses at its start, before it serves: its status and the reason on standard error.
TEST(StationServed, StartRefusals) {
    World world;
    ASSERT_TRUE(world.Made);
    Served first(world);
    ASSERT_NE(first.Port, 0);
    const std::string loose = world.Dir.File("loose-token");
    WriteText(loose, "a-token-of-the-users\n");
    ::chmod(loose.c_str(), 0644);
    const std::string own = world.Dir.File("own-token");
    WriteText(own, "a-token-of-the-users\n");
    ::chmod(own.c_str(), 0600);
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::string Err;
    };
    const Case cases[] = {
        {"port taken", {"--serve", std::to_string(first.Port)}, "cannot serve on 127.0.0.1:" + std::to_string(first.Port)},
        {"token file others may read", {"--serve", "0", "--serve-token", loose}, "only its user may read"},
        {"no token elsewhere", {"--serve", "0.0.0.0:0"}, "needs --serve-token"},
        {"file refused", {"--serve", "0", "--file", world.Dir.File("none.fwu"), "x"}, "is refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto st = world.Station(c.Args, "refused.out");
        const int status = st->Wait(30s);
        EXPECT_EQ(status, std::string(c.Name) == "file refused" ? 3 : 2);
        const std::string err = ReadText(world.Dir.File("refused.out.err"));
        EXPECT_NE(err.find(c.Err), std::string::npos) << err;
    }

    // A token the user chose is the one that starts and stops.
    Served chosen(world, {"--serve-token", own});
    ASSERT_NE(chosen.Port, 0);
    const auto client = chosen.Client();
    const auto with = client->Post("/api/v1/stop", {{"Authorization", "Bearer a-token-of-the-users"}}, "{}",
                                   "application/json");
    ASSERT_TRUE(with);
    EXPECT_EQ(with->status, 409); // accepted; there is nothing to stop
    const auto made = client->Post("/api/v1/stop", chosen.Auth(), "{}", "application/json");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->status, 401); // the token the first station made is not this one's
}

// The guide's Python client, with the standard library alone, starts a batch, follows its events and
// reads each slot's result.
TEST(StationServed, GuideClientRunsABatch) {
    World world;
    ASSERT_TRUE(world.Made);
    auto plain = world.Sim("plain", {"--once"});
    auto defect = world.Sim("defect", {"--once", "--defective-after", "5"});
    Served served(world);
    ASSERT_NE(served.Port, 0);
    Child client({"python3", std::string(PW_SOURCE_DIR) + "/docs/station_client.py", "--url",
                  "http://127.0.0.1:" + std::to_string(served.Port), "--token-file",
                  world.Dir.File("state") + "/pagewright/station-token", world.File, world.Port("plain"),
                  world.Port("defect")},
                 world.Dir.File("client.out"));
    const int status = client.Wait(120s);
    const std::string out = ReadText(world.Dir.File("client.out"));
    EXPECT_EQ(status, 1) << out; // one instrument was not updated
    EXPECT_NE(out.find(world.Port("plain") + ": complete"), std::string::npos) << out;
    EXPECT_NE(out.find(world.Port("defect") + ": incomplete (defect report)"), std::string::npos) << out;
}

} // namespace
