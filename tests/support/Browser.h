// A headless web browser for the tests of the station's page: one browser process, driven through its
// debugging protocol over a pair of pipes, that opens a page, runs script in it, waits for what the page
// shows, keeps what the page reported as an error, and takes pictures of it.
#pragma once

#include "platform/FileDescriptor.h"
#include "support/Spawn.h"
#include "support/TempDir.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// What the browser could not do (it ended, it did not answer in time, a command was refused, the page's
// script threw): the command and the browser's own words.
class BrowserError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HeadlessBrowser {
public:
    // How long one command may take before the browser is taken for stuck.
    static constexpr std::chrono::milliseconds kCommandLimit{20000};

    // Starts the browser (PW_CHROMIUM names its program, `chromium` on the PATH otherwise) with a profile
    // of its own in a temporary folder. Started() tells whether it answers; Reason() why not.
    HeadlessBrowser();
    // Closes the browser and ends its process.
    ~HeadlessBrowser();
    HeadlessBrowser(const HeadlessBrowser&) = delete;
    HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

    bool Started() const { return !Session.empty(); }
    const std::string& Reason() const { return FReason; }

    // Opens `url` in the browser's one tab and waits for the page's load event.
    void Open(const std::string& url);
    // Loads the page open again, as its user's reload does, and waits for its load event.
    void Reload();
    // The value of the script `expression` (a promise is waited for), as JSON; BrowserError when the
    // script throws, with its message.
    nlohmann::json Evaluate(const std::string& expression);
    // Waits up to `limit` for the script `condition` to be true in the page, checked in the page at each
    // frame it draws: true once it is, false when the limit passed first.
    bool WaitFor(const std::string& condition, std::chrono::milliseconds limit);
    // The page's view as a phone or a screen of `width` x `height` CSS pixels (a phone: `mobile`).
    void SetViewport(int width, int height, bool mobile = false);
    // A picture of the view as it is now: PNG bytes.
    std::string Screenshot();
    // Presses and lets go of `key` ("Tab", "Enter") as the user's keyboard would.
    void Press(const std::string& key, int keyCode);
    // Any other command of the debugging protocol to the page (`method` with `params`): its result.
    nlohmann::json Command(const std::string& method,
                           const nlohmann::json& params = nlohmann::json::object());
    // What the pages reported as errors since the browser started: console errors, uncaught exceptions,
    // the browser's own log errors (a resource refused by the content policy, a load that failed); each
    // with its source and text.
    std::vector<std::string> Errors();

private:
    // Sends `method` with `params` to the page's session (or to the browser itself) and waits for its
    // answer; events that come first are taken in on the way.
    nlohmann::json Call(const std::string& method, const nlohmann::json& params = nlohmann::json::object(),
                        bool toPage = true, std::chrono::milliseconds limit = kCommandLimit);
    void Send(const nlohmann::json& message);
    // Reads one message, waiting until `deadline`; BrowserError when the browser ended or time ran out.
    nlohmann::json Receive(std::chrono::steady_clock::time_point deadline);
    void TakeEvent(const nlohmann::json& message);
    // Waits until the page's load event came, taking events in.
    void AwaitLoad();

    TempDir Profile;
    FileDescriptor ToBrowser;
    FileDescriptor FromBrowser;
    std::unique_ptr<ChildProcess> Process;
    std::string Pending; // bytes read after the last whole message
    int NextId = 1;
    std::string Session;
    std::string FReason;
    bool Loaded = false;
    std::vector<std::string> FErrors;
};
