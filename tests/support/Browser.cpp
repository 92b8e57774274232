// The headless browser of the page tests: its process, its pipes and the messages of its debugging
// protocol (one JSON object each, ended by a NUL byte).
#include "support/Browser.h"

#include "support/Deadline.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// How long the browser may take to start and answer its first command: a cold start on a loaded
// machine takes a few seconds.
constexpr std::chrono::milliseconds kStartLimit{30000};
// How long a closing browser is given before its process is ended.
constexpr std::chrono::milliseconds kCloseLimit{3000};

// The browser's ends of the pipes become its descriptors 3 (what it reads) and 4 (what it writes): ours
// are moved above them first, so that setting up one cannot overwrite the other.
FileDescriptor Above(int fd) {
    FileDescriptor owned(fd);
    // F_DUPFD_CLOEXEC gives the lowest free descriptor numbered 10 or more, with close-on-exec
    // set, so no pipe end can sit at 3 or 4 when the child's copies to 3 and 4 are made.
    return FileDescriptor(::fcntl(owned.Get(), F_DUPFD_CLOEXEC, 10));
}

// A table maps each byte to its six-bit value, and any byte outside the alphabet maps to -1 and is
// skipped. Example "TWE=": T=19 and W=22 give 12 bits, and the top 8 are 77 ('M'); E=4 brings the
// count to 10 bits, and the top 8 are 97 ('a'); '=' is skipped, so the result is "Ma".
std::string Base64Decode(const std::string& text) {
    std::array<int, 256> value{};
    value.fill(-1);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        value[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    }
    std::string out;
    // Bits keeps shifting left and may wrap, but unsigned wrap drops only high bits, and at most
    // the low 14 are ever read.
    unsigned bits = 0;
    int held = 0;
    for (const char c : text) {
        const int v = value[static_cast<unsigned char>(c)];
        if (v < 0) {
            continue; // padding and line breaks
        }
        bits = (bits << 6) | static_cast<unsigned>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    return out;
}

// The last lines the browser wrote, for the reason it could not start.
std::string Tail(const std::string& path) {
    std::string text = ReadText(path);
    if (text.size() > 600) {
        text = "..." + text.substr(text.size() - 600);
    }
    return text;
}

// Arguments are joined with single spaces. A string value goes in as is, any other value as JSON
// text, and without a value the description, else the type, else "?".
std::string ConsoleText(const json& args) {
    std::string text;
    for (const json& arg : args) {
        if (!text.empty()) {
            text += ' ';
        }
        if (arg.contains("value")) {
            text += arg["value"].is_string() ? arg["value"].get<std::string>() : arg["value"].dump();
        } else {
            text += arg.value("description", arg.value("type", std::string("?")));
        }
    }
    return text;
}

// The exception's description is used first, then the details' text, then the word "exception".
std::string ExceptionText(const json& details) {
    if (details.contains("exception") && details["exception"].contains("description")) {
        return details["exception"]["description"].get<std::string>();
    }
    return details.value("text", std::string("exception"));
}

} // namespace

HeadlessBrowser::HeadlessBrowser() {
    // A browser that ended leaves a pipe whose write would end the test with SIGPIPE; the write's error
    // says the same and is reported as the browser's end.
    std::signal(SIGPIPE, SIG_IGN);
    // Pipe in carries commands to the browser and pipe out carries its answers. On failure Process
    // stays null, so the destructor does nothing and every page call throws with FReason.
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        FReason = "the browser's pipes cannot be made";
        return;
    }
    FileDescriptor browserReads = Above(in[0]);
    ToBrowser = Above(in[1]);
    FromBrowser = Above(out[0]);
    FileDescriptor browserWrites = Above(out[1]);
    // PW_CHROMIUM is used only when it is set and not empty; otherwise the program is looked up as
    // "chromium".
    const char* named = std::getenv("PW_CHROMIUM");
    const std::string program = named && *named ? named : "chromium";
    std::vector<std::string> argv{program,
                                  "--headless",
                                  "--remote-debugging-pipe",
                                  "--user-data-dir=" + Profile.File("profile"),
                                  "--no-first-run",
                                  "--no-default-browser-check",
                                  "--disable-gpu",
                                  "--disable-extensions",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--disable-dev-shm-usage",
                                  "--disable-crash-reporter",
                                  "--password-store=basic",
                                  "--use-mock-keychain",
                                  "--mute-audio",
                                  "--hide-scrollbars",
                                  "--noerrdialogs",
                                  "about:blank"};
    if (::geteuid() == 0) {
        // The browser refuses to run as root inside its sandbox.
        argv.insert(argv.begin() + 1, "--no-sandbox");
    }
    const std::string log = Profile.File("browser.log");
    // Standard input is /dev/null, output and error both go to the log, and 3 and 4 are the
    // browser's pipe ends, which is what --remote-debugging-pipe reads and writes.
    Process = std::make_unique<ChildProcess>(
        argv, std::vector<ChildStream>{OpenAs(0, "/dev/null", O_RDONLY),
                                       OpenAs(1, log, O_WRONLY | O_CREAT | O_TRUNC), CopyAs(2, 1),
                                       CopyAs(3, browserReads.Get()), CopyAs(4, browserWrites.Get())});
    // After the start the browser is meant to hold its pipe ends alone, so that its end shows here
    // as a failed read or write rather than a wait until the deadline.
    browserReads.Reset();
    browserWrites.Reset();
    if (!Process->Started()) {
        FReason =
            "'" + program + "' cannot be started (Debian's package chromium, or PW_CHROMIUM naming one)";
        return;
    }
    // The target is created and attached without a session, so these calls get kStartLimit.
    // Attaching with flatten gives the session id that every later page call carries. The three
    // enables make the page send the load, console and log events that TakeEvent collects. On any
    // failure Session is cleared, so later page calls throw with the reason.
    try {
        const json target = Call("Target.createTarget", {{"url", "about:blank"}}, false);
        const json attached =
            Call("Target.attachToTarget", {{"targetId", target.at("targetId")}, {"flatten", true}}, false);
        Session = attached.at("sessionId").get<std::string>();
        Call("Page.enable");
        Call("Runtime.enable");
        Call("Log.enable");
    } catch (const std::exception& error) {
        Session.clear();
        FReason = std::string("the browser does not answer: ") + error.what() + "; it wrote: " + Tail(log);
    }
}

// Process is null only when the pipes could not be made. A running browser is asked to close and
// given kCloseLimit, and End follows in every case.
HeadlessBrowser::~HeadlessBrowser() {
    if (!Process) {
        return;
    }
    if (Process->Started() && !Process->Ended()) {
        try {
            Call("Browser.close", json::object(), false);
        } catch (const std::exception&) {
            // it is ended below either way
        }
        Process->Wait(kCloseLimit);
    }
    Process->End();
}

void HeadlessBrowser::Open(const std::string& url) {
    // Loaded is cleared before navigating because the load event may arrive while Call still waits
    // for the navigate answer, and TakeEvent sets it then.
    Loaded = false;
    const json result = Call("Page.navigate", {{"url", url}});
    if (result.contains("errorText")) {
        throw BrowserError("cannot open " + url + ": " + result["errorText"].get<std::string>());
    }
    AwaitLoad();
}

void HeadlessBrowser::Reload() {
    Loaded = false;
    Call("Page.reload", {{"ignoreCache", true}});
    AwaitLoad();
}

json HeadlessBrowser::Evaluate(const std::string& expression) {
    const json result = Call("Runtime.evaluate",
                             {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    // Only the first 200 characters of the expression go into the message; a result with no value
    // (such as undefined) comes back as JSON null.
    if (result.contains("exceptionDetails")) {
        throw BrowserError("script '" + expression.substr(0, 200) +
                           "' threw: " + ExceptionText(result["exceptionDetails"]));
    }
    return result.at("result").value("value", json());
}

bool HeadlessBrowser::WaitFor(const std::string& condition, std::chrono::milliseconds limit) {
    // The condition is checked in the page, so that no test sleeps between its checks; a condition that
    // throws is a fault of the test and is reported, not taken for false.
    const std::string script = "new Promise((resolve, reject) => {"
                               "  const end = performance.now() + " +
                               std::to_string(limit.count()) +
                               ";"
                               "  const check = () => {"
                               "    let ok = false;"
                               "    try { ok = !!(" +
                               condition +
                               "); } catch (e) { reject(e); return; }"
                               "    if (ok) resolve(true);"
                               "    else if (performance.now() > end) resolve(false);"
                               "    else setTimeout(check, 20);"
                               "  };"
                               "  check();"
                               "})";
    // The command's limit is the condition's limit plus kCommandLimit, so the page's own deadline
    // runs out first and resolves false rather than the pipe timing out.
    const json result =
        Call("Runtime.evaluate", {{"expression", script}, {"returnByValue", true}, {"awaitPromise", true}},
             true, limit + kCommandLimit);
    if (result.contains("exceptionDetails")) {
        throw BrowserError("condition '" + condition +
                           "' threw: " + ExceptionText(result["exceptionDetails"]));
    }
    // A missing value counts as false.
    return result.at("result").value("value", false);
}

void HeadlessBrowser::SetViewport(int width, int height, bool mobile) {
    Call("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", mobile}});
}

std::string HeadlessBrowser::Screenshot() {
    const json result = Call("Page.captureScreenshot", {{"format", "png"}});
    // The browser sends the PNG as base64 text; the decoded bytes are returned as they are.
    return Base64Decode(result.at("data").get<std::string>());
}

void HeadlessBrowser::Press(const std::string& key, int keyCode) {
    // Each press is a rawKeyDown followed by a keyUp, with key also given as code.
    for (const char* type : {"rawKeyDown", "keyUp"}) {
        Call("Input.dispatchKeyEvent",
             {{"type", type}, {"key", key}, {"code", key}, {"windowsVirtualKeyCode", keyCode}});
    }
}

json HeadlessBrowser::Command(const std::string& method, const json& params) {
    return Call(method, params);
}

std::vector<std::string> HeadlessBrowser::Errors() {
    // Take in what came since the last command, without waiting for more.
    Call("Runtime.evaluate", {{"expression", "0"}});
    // FErrors is never cleared here, so each call returns every error gathered since the browser
    // started.
    return FErrors;
}

// Ids only grow, so an answer is matched by its id alone. Events and any other message read while
// waiting go to TakeEvent, which ignores what it does not know. While Session is empty the
// deadline is kStartLimit, whatever limit is passed.
json HeadlessBrowser::Call(const std::string& method, const json& params, bool toPage,
                           std::chrono::milliseconds limit) {
    const int id = NextId++;
    json message{{"id", id}, {"method", method}, {"params", params}};
    if (toPage) {
        if (Session.empty()) {
            throw BrowserError(method + ": the browser has no page open (" + FReason + ")");
        }
        message["sessionId"] = Session;
    }
    Send(message);
    // The deadline is fixed once for the whole wait, so events that keep arriving cannot stretch
    // it.
    const auto deadline = std::chrono::steady_clock::now() + (Session.empty() ? kStartLimit : limit);
    for (;;) {
        json answer = Receive(deadline);
        if (answer.contains("id") && answer["id"] == id) {
            if (answer.contains("error")) {
                throw BrowserError(method +
                                   " refused: " + answer["error"].value("message", answer["error"].dump()));
            }
            return answer.value("result", json::object());
        }
        TakeEvent(answer);
    }
}

// Each message is its JSON text ended by one NUL byte. Partial writes are continued and EINTR is
// retried. Because SIGPIPE is ignored, a closed pipe returns an error here, and that error or a
// zero write becomes a BrowserError.
void HeadlessBrowser::Send(const json& message) {
    std::string bytes = message.dump();
    bytes += '\0';
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(ToBrowser.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw BrowserError("the browser has ended (its pipe cannot be written)");
        }
        done += static_cast<std::size_t>(n);
    }
}

// Pending keeps the bytes read past the last NUL. A whole message already in it is returned before
// anything more is read, so one read that brings several messages serves several calls. A poll
// that times out, or a read that gets end of file or an error, throws.
json HeadlessBrowser::Receive(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const std::size_t end = Pending.find('\0');
        if (end != std::string::npos) {
            const std::string text = Pending.substr(0, end);
            Pending.erase(0, end + 1);
            return json::parse(text);
        }
        pollfd watch{FromBrowser.Get(), POLLIN, 0};
        const int ready = ::poll(&watch, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            throw BrowserError("the browser did not answer in time");
        }
        char buffer[65536];
        const ssize_t n = ::read(FromBrowser.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw BrowserError("the browser has ended");
        }
        Pending.append(buffer, static_cast<std::size_t>(n));
    }
}

// Only the load event, thrown exceptions, console error and assert calls, and log entries of level
// error are kept; every other method is dropped.
void HeadlessBrowser::TakeEvent(const json& message) {
    const std::string method = message.value("method", std::string());
    const json params = message.value("params", json::object());
    if (method == "Page.loadEventFired") {
        Loaded = true;
    } else if (method == "Runtime.exceptionThrown") {
        FErrors.push_back("exception: " + ExceptionText(params.value("exceptionDetails", json::object())));
    } else if (method == "Runtime.consoleAPICalled") {
        const std::string type = params.value("type", std::string());
        if (type == "error" || type == "assert") {
            FErrors.push_back("console." + type + ": " + ConsoleText(params.value("args", json::array())));
        }
    } else if (method == "Log.entryAdded") {
        const json entry = params.value("entry", json::object());
        if (entry.value("level", std::string()) == "error") {
            FErrors.push_back("log (" + entry.value("source", std::string()) + "): " +
                              entry.value("text", std::string()) + " " + entry.value("url", std::string()));
        }
    }
}

void HeadlessBrowser::AwaitLoad() {
    // One deadline covers the whole wait; Receive throws once it passes, even while other events
    // keep coming.
    const auto deadline = std::chrono::steady_clock::now() + kCommandLimit;
    while (!Loaded) {
        TakeEvent(Receive(deadline));
    }
}
