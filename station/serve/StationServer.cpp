// TStationServer: the HTTP interface of the station and its page.
#include "station/serve/StationServer.h"

#include "package/UpdateFile.h"
#include "run/RecordReader.h"
#include "run/RunRecord.h"
#include "station/StationOutput.h"
#include "station/serve/EventBacklog.h"
#include "station/serve/PageFiles.h"
#include "station/serve/ServeToken.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <charconv>
#include <csignal>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <deque>
#include <future>
#include <optional>
#include <thread>

namespace {

using nlohmann::json;

// How long a request to start or stop waits for the loop's answer (stopping lets every port go).
constexpr std::chrono::seconds kAnswerWait{60};
// How often a waiting request looks whether the station ends.
constexpr std::chrono::milliseconds kAnswerPoll{100};
// How long an event stream waits for an event before it looks whether the station ends.
constexpr std::chrono::milliseconds kStreamWait{1000};
// Events written to a stream at once.
constexpr std::size_t kStreamBatch = 256;
// A stream writes at most once in this time: the events of a busy rack go out together, so that each
// stream's thread wakes and writes some forty times a second rather than at every page of every slot, and
// the station's loop does not share the processors and the backlog's lock with a wake-up of every stream
// at every event.
constexpr std::chrono::milliseconds kStreamPace{25};
// Connections accepted beyond the limit, waiting to be refused; beyond these the server takes no more
// until one is refused, and the system holds the rest.
constexpr std::size_t kRefusalQueue = 64;
constexpr std::size_t kRefusers = 2;

// Set on a thread that answers a connection over the client limit.
thread_local bool Refusing = false;

// The connections of the server: kClients workers, and a few threads that refuse what comes beyond
// them. Nothing queues without bound: when the refusers are behind too, the accepting thread waits.
class ClientQueue : public httplib::TaskQueue {
public:
    ClientQueue() {
        for (std::size_t i = 0; i < ServeLimits::kClients; ++i) {
            Threads.emplace_back([this] { Work(Served, false); });
        }
        for (std::size_t i = 0; i < kRefusers; ++i) {
            Threads.emplace_back([this] { Work(Refused, true); });
        }
    }
    ~ClientQueue() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        std::unique_lock<std::mutex> guard(Lock);
        if (Busy + Served.size() < ServeLimits::kClients) {
            Served.push_back(std::move(fn));
        } else {
            Room.wait(guard, [&] { return Ending || Refused.size() < kRefusalQueue; });
            Refused.push_back(std::move(fn));
        }
        Ready.notify_all();
    }

    void shutdown() override {
        {
            const std::lock_guard<std::mutex> guard(Lock);
            if (Ending && Threads.empty()) {
                return;
            }
            Ending = true;
        }
        Ready.notify_all();
        Room.notify_all();
        for (std::thread& thread : Threads) {
            thread.join();
        }
        Threads.clear();
    }

private:
    // Every connection taken is run, even while ending: running it is what closes its socket.
    void Work(std::deque<std::function<void()>>& queue, bool refuse) {
        Refusing = refuse;
        std::unique_lock<std::mutex> guard(Lock);
        while (true) {
            Ready.wait(guard, [&] { return Ending || !queue.empty(); });
            if (queue.empty()) {
                return;
            }
            std::function<void()> fn = std::move(queue.front());
            queue.pop_front();
            Busy += refuse ? 0 : 1;
            Room.notify_all();
            guard.unlock();
            fn();
            guard.lock();
            Busy -= refuse ? 0 : 1;
        }
    }

    std::mutex Lock;
    std::condition_variable Ready;
    std::condition_variable Room;
    std::deque<std::function<void()>> Served;
    std::deque<std::function<void()>> Refused;
    std::size_t Busy = 0;
    bool Ending = false;
    std::vector<std::thread> Threads;
};

const char* TypeOf(std::string_view path) {
    static const std::pair<std::string_view, const char*> kTypes[] = {
        {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},    {".svg", "image/svg+xml"},
        {".png", "image/png"},                  {".ico", "image/x-icon"},
        {".json", "application/json"},         {".webmanifest", "application/manifest+json"},
    };
    for (const auto& [ending, type] : kTypes) {
        if (path.size() >= ending.size() && path.substr(path.size() - ending.size()) == ending) {
            return type;
        }
    }
    return "application/octet-stream";
}

void Fail(httplib::Response& res, int status, const std::string& reason) {
    res.status = status;
    res.set_content(json{{"status", status}, {"reason", reason}}.dump(-1, ' ', false, json::error_handler_t::replace),
                    "application/json");
}

void Answer(httplib::Response& res, const json& body) {
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

json SlotJson(const SlotView& view, std::chrono::steady_clock::time_point taken) {
    const auto elapsed = view.Running ? taken - view.RunStart : view.RunTime;
    json slot{
        {"slot", view.Slot},
        {"state", view.State},
        {"phase", SlotPhaseName(view.Phase)},
        {"running", view.Running},
        {"page", view.Done},
        {"page_count", view.PageCount},
        {"elapsed", std::chrono::duration<double>(elapsed).count()},
        {"complete", view.Complete},
        {"incomplete", view.Incomplete},
    };
    const std::pair<const char*, const std::string*> texts[] = {
        {"hardware", &view.Hardware},
        {"software", &view.Software},
        {"last_outcome", &view.LastOutcome},
        {"text", &view.OpenFailure},
    };
    for (const auto& [name, value] : texts) {
        if (!value->empty()) {
            slot[name] = *value;
        }
    }
    if (!view.LastOutcome.empty()) {
        slot["last_complete"] = view.LastComplete;
    }
    return slot;
}

bool ReadNumber(const std::string& text, std::uint64_t& value) {
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && status == std::errc() && end == text.data() + text.size();
}

// A string of the batch's body: UTF-8 (the parser checks it) without control characters, which no file
// or port name of the station holds.
bool PlainText(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

} // namespace

// A client's connection as the server reads and writes it, with a budget of bytes for each request: the
// library reads a request's head without a bound on the number of its lines, and a client must not grow
// the station's memory by sending head lines without end. Over the budget, the connection ends.
class BoundedStream : public httplib::Stream {
public:
    explicit BoundedStream(socket_t sock) : Sock(sock) {}

    // A request begins: its head and body may take kRequestBytes.
    void NewRequest() { Left = kRequestBytes; }

    bool is_readable() const override { return Ready(POLLIN, ServeLimits::kIdle); }
    bool is_writable() const override { return Ready(POLLOUT, ServeLimits::kWrite); }

    ssize_t read(char* ptr, std::size_t size) override {
        // The library reads a head byte by byte: it is read here a buffer at a time.
        if (Start == End) {
            const std::size_t wanted = std::min(sizeof Buffer, Left);
            if (wanted == 0 || !is_readable()) {
                return -1;
            }
            ssize_t n = 0;
            do {
                n = ::recv(Sock, Buffer, wanted, 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                return n;
            }
            Left -= static_cast<std::size_t>(n);
            Start = 0;
            End = static_cast<std::size_t>(n);
        }
        const std::size_t taken = std::min(size, End - Start);
        std::memcpy(ptr, Buffer + Start, taken);
        Start += taken;
        return static_cast<ssize_t>(taken);
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        if (!is_writable()) {
            return -1;
        }
        ssize_t n = 0;
        do {
            n = ::send(Sock, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(::getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Address(::getsockname, ip, port); }
    socket_t socket() const override { return Sock; }

    // A request's head (the library's own limit is on each line) and its body.
    static constexpr std::size_t kRequestBytes = 32 * 1024 + ServeLimits::kBody;

private:
    bool Ready(short events, std::chrono::seconds limit) const {
        pollfd p{Sock, events, 0};
        int n = 0;
        do {
            n = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(limit).count()));
        } while (n < 0 && errno == EINTR);
        return n > 0 && (p.revents & (events | POLLHUP)) != 0;
    }

    void Address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        ip.clear();
        port = 0;
        if (get(Sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        char text[INET6_ADDRSTRLEN] = "";
        if (address.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    socket_t Sock;
    std::size_t Left = kRequestBytes;
    char Buffer[4096];
    std::size_t Start = 0;
    std::size_t End = 0;
};

// The library's server, with the backlog of its listening socket widened (the library's own is 5, and a
// room of browsers that reconnect at once would be turned away by the system), and every connection read
// through a BoundedStream.
class THttpServer : public httplib::Server {
public:
    void WidenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

private:
    bool process_and_close_socket(socket_t sock) override {
        BoundedStream stream(sock);
        for (std::size_t left = ServeLimits::kRequestsPerConnection; left > 0 && NextRequest(sock); --left) {
            stream.NewRequest();
            bool closed = false;
            if (!process_request(stream, left == 1, closed, nullptr) || closed) {
                break;
            }
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return true;
    }

    // Waits for the connection's next request for the idle time, ending early when the server stops.
    bool NextRequest(socket_t sock) const {
        const auto end = std::chrono::steady_clock::now() + ServeLimits::kIdle;
        while (svr_sock_ != INVALID_SOCKET && std::chrono::steady_clock::now() < end) {
            pollfd p{sock, POLLIN, 0};
            const int n = ::poll(&p, 1, 50);
            if (n > 0) {
                return true;
            }
            if (n < 0 && errno != EINTR) {
                return false;
            }
        }
        return false;
    }
};

struct TStationServer::Impl {
    ServeSettings Settings;
    std::string Token;
    std::string TokenPath;
    int BoundPort = 0;
    THttpServer Http;
    std::thread Listener;
    std::atomic<bool> Closing{false};
    std::atomic<bool> Listened{false};
    std::atomic<std::size_t> Streams{0};
    TEventBacklog Backlog{ServeLimits::kBacklog};

    std::mutex Lock; // guards what follows
    std::vector<Pending> Requests;
    StationState State;
    std::uint64_t StateEvent = 0;
    std::deque<std::string> Runs;
    std::uint64_t RunsDropped = 0;

    void Routes();
    // Refuses a request to start or stop that comes from another origin or carries no valid token.
    bool Allowed(const httplib::Request& req, httplib::Response& res) const;
    // Hands `request` to the loop and answers with what the loop said.
    void Ask(StationRequest request, httplib::Response& res);
    json StationJson();
    void Events(const httplib::Request& req, httplib::Response& res);
    void RunLines(const httplib::Request& req, httplib::Response& res);
    void Batch(const httplib::Request& req, httplib::Response& res);
};

bool TStationServer::Impl::Allowed(const httplib::Request& req, httplib::Response& res) const {
    // A page of another site may make a browser send a request here (with its cookies, were there any):
    // a browser tells where it comes from, and only the station's own page may start or stop.
    if (const std::string site = req.get_header_value("Sec-Fetch-Site");
        !site.empty() && site != "same-origin" && site != "none") {
        Fail(res, 403, "a request from another site (Sec-Fetch-Site: " + site + ") may not start or stop a batch");
        return false;
    }
    if (const std::string origin = req.get_header_value("Origin");
        !origin.empty() && origin != "http://" + req.get_header_value("Host")) {
        Fail(res, 403, "a request from another origin (" + origin + ") may not start or stop a batch");
        return false;
    }
    const std::string where = TokenPath.empty() ? Settings.TokenFile : TokenPath;
    const std::string authorization = req.get_header_value("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    if (authorization.empty()) {
        res.set_header("WWW-Authenticate", "Bearer");
        Fail(res, 401, "starting and stopping need the station's token (Authorization: Bearer TOKEN; the token is in " +
                           where + ")");
        return false;
    }
    if (authorization.size() <= kBearer.size() || authorization.compare(0, kBearer.size(), kBearer) != 0 ||
        !ServeToken::Same(std::string_view(authorization).substr(kBearer.size()), Token)) {
        res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
        Fail(res, 401, "the token is not the station's (it is in " + where + ")");
        return false;
    }
    return true;
}

void TStationServer::Impl::Ask(StationRequest request, httplib::Response& res) {
    auto promise = std::make_shared<std::promise<StationReply>>();
    std::future<StationReply> reply = promise->get_future();
    {
        const std::lock_guard<std::mutex> guard(Lock);
        if (Closing) {
            Fail(res, 503, "the station is ending");
            return;
        }
        Requests.push_back({std::move(request), [promise](const StationReply& r) { promise->set_value(r); }});
    }
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    while (reply.wait_for(kAnswerPoll) != std::future_status::ready) {
        if (Closing || std::chrono::steady_clock::now() >= deadline) {
            Fail(res, 503, Closing ? "the station is ending" : "the station did not answer in time");
            return;
        }
    }
    const StationReply answer = reply.get();
    switch (answer.What) {
    case StationReply::Result::Done:
        Answer(res, json{{"station_run", answer.Text}});
        return;
    case StationReply::Result::Busy:
    case StationReply::Result::NoBatch:
        Fail(res, 409, answer.Text);
        return;
    case StationReply::Result::Invalid:
        Fail(res, 400, answer.Text);
        return;
    case StationReply::Result::FileRefused:
        Fail(res, 422, answer.Text);
        return;
    case StationReply::Result::Ending:
        Fail(res, 503, answer.Text);
        return;
    }
}

json TStationServer::Impl::StationJson() {
    StationState state;
    std::uint64_t lastEvent = 0;
    {
        const std::lock_guard<std::mutex> guard(Lock);
        state = State;
        lastEvent = StateEvent;
    }
    json body{
        {"program_version", Settings.ProgramVersion},
        {"batch", state.Batch ? (state.Running ? "running" : "ended") : "none"},
        {"last_event_id", lastEvent},
    };
    if (state.Batch) {
        body["station_run"] = state.RunId;
        body["file"] = json{{"name", state.File},
                            {"sha256", state.Sha256},
                            {"page_count", state.PageCount},
                            {"hardware", state.Hardware},
                            {"software", state.Software}};
        body["hardware_check"] = state.HardwareCheck;
        body["software_check"] = state.SoftwareCheck;
    }
    json slots = json::array();
    for (const SlotView& view : state.Slots) {
        slots.push_back(SlotJson(view, state.Taken));
    }
    const BatchCounts counts = CountRuns(state.Slots);
    body["slots"] = std::move(slots);
    body["complete"] = counts.Complete;
    body["incomplete"] = counts.Incomplete;
    return body;
}

void TStationServer::Impl::Events(const httplib::Request& req, httplib::Response& res) {
    if (Streams.fetch_add(1) >= ServeLimits::kStreams) {
        Streams.fetch_sub(1);
        Fail(res, 503, "too many event streams (" + std::to_string(ServeLimits::kStreams) + ")");
        return;
    }
    // Where the client resumes: the id of the last event it has (EventSource sends it when it
    // reconnects; a page may give it in the query). None: from the next event on.
    std::string resume = req.get_header_value("Last-Event-ID");
    if (resume.empty() && req.has_param("last_event_id")) {
        resume = req.get_param_value("last_event_id");
    }
    const std::uint64_t last = Backlog.LastId();
    std::uint64_t after = last;
    if (!resume.empty() && !ReadNumber(resume, after)) {
        Streams.fetch_sub(1);
        Fail(res, 400, "Last-Event-ID '" + resume + "' is not an event id");
        return;
    }
    struct Stream {
        std::uint64_t After = 0;
        // Told first: the events after the id the client gave are gone (older than the backlog, or of
        // another run of the station); it goes on from the events that come now.
        std::optional<std::uint64_t> MissedAtStart;
        bool Started = false;
        std::chrono::steady_clock::time_point LastWrite = std::chrono::steady_clock::now();
    };
    auto stream = std::make_shared<Stream>();
    stream->After = after;
    if (!Backlog.Keeps(after)) {
        stream->MissedAtStart = after;
        stream->After = last;
    }
    const auto missed = [](std::uint64_t from) {
        return "event: missed\ndata: " +
               json{{"reason", "missed too much: the events after id " + std::to_string(from) +
                                   " are no longer kept; read /api/v1/station again"},
                    {"last_event_id", from}}
                   .dump() +
               "\n\n";
    };
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream, missed](std::size_t, httplib::DataSink& sink) {
            std::string out;
            if (!stream->Started) {
                stream->Started = true;
                out = "retry: 2000\n\n";
                if (stream->MissedAtStart) {
                    out += missed(*stream->MissedAtStart);
                }
            }
            if (const auto since = std::chrono::steady_clock::now() - stream->LastWrite; since < kStreamPace) {
                std::this_thread::sleep_for(kStreamPace - since);
            }
            std::vector<TEventBacklog::Entry> got;
            switch (Backlog.ReadAfter(stream->After, kStreamBatch, out.empty() ? kStreamWait : std::chrono::milliseconds(0), got)) {
            case TEventBacklog::Read::Closed:
                sink.done();
                return true;
            case TEventBacklog::Read::Missed:
                // Behind by more than the backlog: told, and dropped; it reconnects and reads the state.
                out += missed(stream->After);
                sink.write(out.data(), out.size());
                return false;
            case TEventBacklog::Read::Events:
                break;
            }
            for (const TEventBacklog::Entry& entry : got) {
                out += "id: " + std::to_string(entry.Id) + "\ndata: " + entry.Data + "\n\n";
                stream->After = entry.Id;
            }
            const auto now = std::chrono::steady_clock::now();
            if (out.empty() && now - stream->LastWrite >= ServeLimits::kKeepAlive) {
                out = ": keep-alive\n\n";
            }
            if (out.empty()) {
                return true;
            }
            stream->LastWrite = now;
            return sink.write(out.data(), out.size());
        },
        [this](bool) { Streams.fetch_sub(1); });
}

void TStationServer::Impl::RunLines(const httplib::Request& req, httplib::Response& res) {
    std::uint64_t since = 0;
    if (req.has_param("since") && !ReadNumber(req.get_param_value("since"), since)) {
        Fail(res, 400, "since '" + req.get_param_value("since") + "' is not a count of lines");
        return;
    }
    std::vector<std::string> lines;
    std::uint64_t first = 0;
    std::uint64_t next = 0;
    {
        const std::lock_guard<std::mutex> guard(Lock);
        first = std::max(since, RunsDropped);
        next = RunsDropped + Runs.size();
        for (std::uint64_t i = first; i < next; ++i) {
            lines.push_back(Runs[static_cast<std::size_t>(i - RunsDropped)]);
        }
    }
    std::vector<std::string> columns;
    std::string reason;
    RunRecord::SplitFields(RunRecord::Header(), columns, reason);
    json runs = json::array();
    for (const std::string& line : lines) {
        std::vector<std::string> fields;
        RunRecord::SplitFields(line, fields, reason);
        json run = json::object();
        for (std::size_t i = 0; i < columns.size() && i < fields.size(); ++i) {
            run[columns[i]] = fields[i];
        }
        runs.push_back(std::move(run));
    }
    json body{{"runs", std::move(runs)}, {"next", next}};
    if (since < first) {
        body["missed"] = first - since;
    }
    Answer(res, body);
}

void TStationServer::Impl::Batch(const httplib::Request& req, httplib::Response& res) {
    if (!Allowed(req, res)) {
        return;
    }
    const std::string type = req.get_header_value("Content-Type");
    if (type.substr(0, type.find(';')) != "application/json") {
        Fail(res, 415, "the body must be JSON (Content-Type: application/json)");
        return;
    }
    json body;
    try {
        body = json::parse(req.body);
    } catch (const json::parse_error& e) {
        Fail(res, 400, std::string("the body is not JSON: ") + e.what());
        return;
    }
    if (!body.is_object()) {
        Fail(res, 400, "the body must be a JSON object with \"file\" and \"ports\"");
        return;
    }
    StationRequest request;
    for (const auto& [name, value] : body.items()) {
        if (name == "file") {
            if (!value.is_string() || !PlainText(value.get<std::string>())) {
                Fail(res, 400, "\"file\" must be the update file's name as a string");
                return;
            }
            request.File = value.get<std::string>();
        } else if (name == "ports") {
            if (!value.is_array()) {
                Fail(res, 400, "\"ports\" must be a list of port names or patterns");
                return;
            }
            for (const json& port : value) {
                if (!port.is_string() || port.get<std::string>().empty() || !PlainText(port.get<std::string>())) {
                    Fail(res, 400, "\"ports\" must hold port names or patterns as strings");
                    return;
                }
                request.Ports.push_back(port.get<std::string>());
            }
        } else if (name == "hardware_check" || name == "software_check") {
            if (!value.is_boolean()) {
                Fail(res, 400, "\"" + name + "\" must be true or false");
                return;
            }
            (name == "hardware_check" ? request.HardwareCheck : request.SoftwareCheck) = value.get<bool>();
        } else {
            // A misspelt switch must not leave a check on unnoticed.
            Fail(res, 400, "unknown field \"" + name + "\" (known: file, ports, hardware_check, software_check)");
            return;
        }
    }
    if (request.File.empty()) {
        Fail(res, 400, "\"file\" is missing: the update file on the station's machine");
        return;
    }
    if (request.Ports.empty()) {
        Fail(res, 400, "\"ports\" is missing or empty: the ports or patterns of the batch");
        return;
    }
    request.What = StationRequest::Kind::StartBatch;
    Ask(std::move(request), res);
}

void TStationServer::Impl::Routes() {
    Http.new_task_queue = [] { return new ClientQueue(); };
    // The address may be taken again at once after a station ends, but never shared with another
    // program listening on it (the library's default would share the port, and split the clients).
    Http.set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    Http.set_read_timeout(ServeLimits::kIdle);
    Http.set_write_timeout(ServeLimits::kWrite);
    Http.set_payload_max_length(ServeLimits::kBody);
    // The page holds no outside asset, and no other site may frame it, read it or post to it.
    Http.set_default_headers({
        {"Content-Security-Policy", "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                                    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
    });
    Http.set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (!Refusing) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        res.set_header("Connection", "close");
        res.set_header("Retry-After", "5");
        Fail(res, 503, "too many clients (" + std::to_string(ServeLimits::kClients) + " at once)");
        return httplib::Server::HandlerResponse::Handled;
    });
    Http.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) {
            return;
        }
        switch (res.status) {
        case 400:
            // A POST without a length, which curl -X POST sends, is one the library does not read.
            Fail(res, 400, req.method == "POST" && !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")
                               ? "the request cannot be read: a POST needs a Content-Length (0 without a body)"
                               : "the request cannot be read");
            break;
        case 404:
            Fail(res, 404, "nothing here: " + req.path);
            break;
        case 413:
            Fail(res, 413, "the body is larger than " + std::to_string(ServeLimits::kBody) + " bytes");
            break;
        case 414:
            Fail(res, 414, "the request's address is too long");
            break;
        default:
            Fail(res, res.status, "the request is refused");
            break;
        }
    });
    Http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        Fail(res, 500, "the station failed to answer: " + what);
    });

    Http.Get("/api/v1/station", [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        Answer(res, StationJson());
    });
    Http.Get("/api/v1/slots/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        json state = StationJson();
        for (json& slot : state["slots"]) {
            if (slot["slot"] == name) {
                Answer(res, slot);
                return;
            }
        }
        Fail(res, 404, "no slot '" + name + "' in the station");
    });
    Http.Get("/api/v1/events", [this](const httplib::Request& req, httplib::Response& res) { Events(req, res); });
    Http.Get("/api/v1/runs", [this](const httplib::Request& req, httplib::Response& res) { RunLines(req, res); });
    Http.Post("/api/v1/batch", [this](const httplib::Request& req, httplib::Response& res) { Batch(req, res); });
    Http.Post("/api/v1/stop", [this](const httplib::Request& req, httplib::Response& res) {
        if (Allowed(req, res)) {
            StationRequest request;
            request.What = StationRequest::Kind::Stop;
            Ask(std::move(request), res);
        }
    });
    for (const char* path : {"/api/v1/batch", "/api/v1/stop"}) {
        Http.Get(path, [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("Allow", "POST");
            Fail(res, 405, req.path + " takes POST");
        });
    }
    for (const char* path : {"/api/v1/station", "/api/v1/events", "/api/v1/runs", "/api/v1/slots/(.+)"}) {
        Http.Post(path, [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("Allow", "GET");
            Fail(res, 405, req.path + " takes GET");
        });
    }
    for (const PageFile& file : PageFiles()) {
        const auto serve = [file](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(file.Body), TypeOf(file.Path));
        };
        Http.Get(std::string(file.Path), serve);
        if (file.Path == "/index.html") {
            Http.Get("/", serve);
        }
    }
}

std::unique_ptr<TStationServer> TStationServer::Start(const ServeSettings& settings, std::string& error) {
    auto impl = std::make_unique<Impl>();
    impl->Settings = settings;
    if (!settings.TokenFile.empty()) {
        if (!ServeToken::Read(settings.TokenFile, impl->Token, error)) {
            return nullptr;
        }
    } else {
        impl->Token = ServeToken::Make(error);
        if (impl->Token.empty()) {
            return nullptr;
        }
        impl->TokenPath = ServeToken::Write(settings.StateFolder, impl->Token, error);
        if (impl->TokenPath.empty()) {
            return nullptr;
        }
    }
    // A client that goes away mid-answer must end that answer, not the station.
    std::signal(SIGPIPE, SIG_IGN);
    impl->Routes();
    const std::string where = (settings.Address.find(':') != std::string::npos ? "[" + settings.Address + "]"
                                                                               : settings.Address) +
                              ":" + std::to_string(settings.Port);
    if (settings.Port == 0) {
        impl->BoundPort = impl->Http.bind_to_any_port(settings.Address);
    } else if (impl->Http.bind_to_port(settings.Address, settings.Port)) {
        impl->BoundPort = settings.Port;
    }
    if (impl->BoundPort <= 0) {
        error = "cannot serve on " + where + ": " + std::strerror(errno) +
                " (is the address this machine's, and the port free?)";
        return nullptr;
    }
    impl->Http.WidenBacklog();
    Impl* own = impl.get();
    impl->Listener = std::thread([own] {
        own->Http.listen_after_bind();
        own->Listened = true;
    });
    // Serving before the station goes on: a stop that came before the listening began would be lost,
    // and the listening would never end.
    while (!impl->Http.is_running() && !impl->Listened) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::unique_ptr<TStationServer>(new TStationServer(std::move(impl)));
}

TStationServer::TStationServer(std::unique_ptr<Impl> impl) : Own(std::move(impl)) {}

TStationServer::~TStationServer() {
    std::vector<Pending> left;
    {
        const std::lock_guard<std::mutex> guard(Own->Lock);
        Own->Closing = true;
        left.swap(Own->Requests);
    }
    for (Pending& pending : left) {
        pending.Answer({StationReply::Result::Ending, "the station is ending"});
    }
    Own->Backlog.Close();
    Own->Http.stop();
    if (Own->Listener.joinable()) {
        Own->Listener.join();
    }
}

std::string TStationServer::Url() const {
    const std::string& address = Own->Settings.Address;
    return "http://" + (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
           std::to_string(Own->BoundPort) + "/";
}

std::string TStationServer::TokenPath() const {
    return Own->TokenPath;
}

std::vector<TStationService::Pending> TStationServer::TakeRequests() {
    std::vector<Pending> taken;
    const std::lock_guard<std::mutex> guard(Own->Lock);
    taken.swap(Own->Requests);
    return taken;
}

void TStationServer::Publish(StationState state) {
    const std::uint64_t last = Own->Backlog.LastId();
    const std::lock_guard<std::mutex> guard(Own->Lock);
    Own->State = std::move(state);
    Own->StateEvent = last;
}

void TStationServer::Event(const StationEvent& event) {
    Own->Backlog.Add(StationText::EventJson(event));
}

void TStationServer::Recorded(const std::string& line) {
    const std::lock_guard<std::mutex> guard(Own->Lock);
    Own->Runs.push_back(line);
    if (Own->Runs.size() > ServeLimits::kRuns) {
        Own->Runs.pop_front();
        ++Own->RunsDropped;
    }
}
