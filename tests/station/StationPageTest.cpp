// The station's web page in a real browser: the tiles follow a batch of simulated instruments live, a
// reload shows the same rack, and nothing the page does is reported as an error.
#include "StationSupport.h"

#include "support/Browser.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using namespace station;
using nlohmann::json;

// One browser for the whole program: starting one costs a second or two.
class StationPage : public testing::Test {
protected:
    static void SetUpTestSuite() { TheBrowser = new HeadlessBrowser; }
    static void TearDownTestSuite() {
        delete TheBrowser;
        TheBrowser = nullptr;
    }
    void SetUp() override {
        if (!TheBrowser->Started()) {
            GTEST_SKIP() << "no headless browser: " << TheBrowser->Reason();
        }
    }
    HeadlessBrowser& Browser() { return *TheBrowser; }

    static HeadlessBrowser* TheBrowser;
};

HeadlessBrowser* StationPage::TheBrowser = nullptr;

// The width and height of a PNG picture, from its header.
std::pair<int, int> PngSize(const std::string& png) {
    if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) {
        return {0, 0};
    }
    auto word = [&](std::size_t at) {
        int value = 0;
        for (std::size_t i = at; i < at + 4; ++i) {
            value = value * 256 + static_cast<unsigned char>(png[i]);
        }
        return value;
    };
    return {word(16), word(20)};
}

// The check that the page reported no error is worth only what the browser reports: a script refused by
// the content policy, a console error and an uncaught exception each come back with their words.
TEST_F(StationPage, BrowserReportsWhatAPageTellsAsAnError) {
    const auto before = Browser().Errors().size();
    Browser().Open("data:text/html,<meta http-equiv='Content-Security-Policy' content=\"script-src 'none'\">"
                   "<p id='p'>text</p><script>document.title='ran'</script>");
    EXPECT_EQ(Browser().Evaluate("document.getElementById('p').textContent"), "text");
    EXPECT_NE(Browser().Evaluate("document.title"), "ran");
    Browser().Evaluate("setTimeout(() => { console.error('told', 42); }, 0);"
                       "setTimeout(() => { throw new Error('thrown on purpose'); }, 10);"
                       "setTimeout(() => { document.title = 'later'; }, 50); 0");
    ASSERT_TRUE(Browser().WaitFor("document.title === 'later'", 5s));
    EXPECT_FALSE(Browser().WaitFor("document.title === 'never'", 100ms));
    EXPECT_THROW(Browser().WaitFor("noSuchName.field", 1s), BrowserError);
    EXPECT_THROW(Browser().Evaluate("(() => { throw new Error('x'); })()"), BrowserError);

    const auto errors = Browser().Errors();
    const std::vector<std::string> told(errors.begin() + static_cast<long>(before), errors.end());
    std::string all;
    for (const std::string& error : told) {
        all += error + "\n";
    }
    EXPECT_NE(all.find("Content Security Policy"), std::string::npos) << all;
    EXPECT_NE(all.find("told 42"), std::string::npos) << all;
    EXPECT_NE(all.find("thrown on purpose"), std::string::npos) << all;
    EXPECT_EQ(told.size(), 3u) << all;
}

// A picture is of the view asked for, a screen or a phone.
TEST_F(StationPage, PictureHasTheViewsSize) {
    Browser().Open("data:text/html,<body style='background:%23cfc'>rack</body>");
    for (const auto& [width, height, phone] : {std::tuple{1024, 768, false}, std::tuple{390, 844, true}}) {
        Browser().SetViewport(width, height, phone);
        const auto [w, h] = PngSize(Browser().Screenshot());
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
    }
}

// The station serving on loopback in station mode, its page's address read from what it tells on
// standard error.
struct ServedStation {
    std::unique_ptr<Child> Process;
    std::string Url;
};

ServedStation Serve(World& world, std::vector<std::string> args, const std::string& address = "127.0.0.1:0",
                    const std::string& out = "station.out") {
    args.insert(args.begin(), {"--serve", address});
    ServedStation served{world.Station(args, out), {}};
    static const std::regex serving(R"(serving (http://[^ ]+/))");
    for (int i = 0; i < 500 && served.Url.empty() && !served.Process->Ended(); ++i) {
        std::smatch found;
        const std::string told = ReadText(world.Dir.File(out + ".err"));
        if (std::regex_search(told, found, serving)) {
            served.Url = found[1];
        } else {
            std::this_thread::sleep_for(20ms);
        }
    }
    return served;
}

// A port of loopback that nothing listens on now, for a station that must come back at the same address.
int FreePort() {
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// The tiles as the page shows them, and what a screen reader is given of each.
const char* const kTiles = R"js(
[...document.querySelectorAll('#rack .tile')].map((tile) => ({
  slot: tile.querySelector('.slot').textContent,
  versions: tile.querySelector('.versions').textContent,
  pages: tile.querySelector('.pages').textContent,
  state: tile.querySelector('.state').textContent,
  phase: tile.dataset.phase,
  label: tile.getAttribute('aria-label') || '',
  tab: tile.tabIndex,
  live: tile.querySelector('.state').getAttribute('role'),
  elements: tile.querySelector('.slot').querySelectorAll('*').length,
  left: Math.round(tile.getBoundingClientRect().left),
}))
)js";

// How the page differs from the station's own state document, read at the same moment: each slot's
// state in words, its phase, versions and (for a slot not running) its pages; the counters. Empty when
// they agree.
const char* const kDifferences = R"js(
(async () => {
  const station = await (await fetch('api/v1/station', {cache: 'no-store'})).json();
  const tiles = new Map([...document.querySelectorAll('#rack .tile')].map(
      (tile) => [tile.querySelector('.slot').textContent, tile]));
  const told = [];
  if (tiles.size !== station.slots.length) told.push(`${tiles.size} tiles for ${station.slots.length} slots`);
  for (const slot of station.slots) {
    const tile = tiles.get(slot.slot);
    if (!tile) { told.push(`no tile for ${slot.slot}`); continue; }
    const shown = (name) => tile.querySelector(name).textContent;
    if (shown('.state') !== slot.state) told.push(`${slot.slot}: '${shown('.state')}' for '${slot.state}'`);
    if (tile.dataset.phase !== slot.phase) told.push(`${slot.slot}: phase`);
    const versions = slot.hardware ? `hardware ${slot.hardware}, software ${slot.software}` : '';
    if (shown('.versions') !== versions) told.push(`${slot.slot}: '${shown('.versions')}' for '${versions}'`);
    const pages = `page ${slot.page} of ${slot.page_count}`;
    if (!slot.running && shown('.pages') !== pages) told.push(`${slot.slot}: '${shown('.pages')}' for '${pages}'`);
  }
  const counters = `complete ${station.complete}   incomplete ${station.incomplete}`;
  const shownCounters = document.getElementById('counters').textContent;
  if (shownCounters !== counters) told.push(`counters '${shownCounters}' for '${counters}'`);
  return told;
})()
)js";

// The page agrees with the station's document, within `limit` (the page reads the document a moment
// after a change, and the two are read one after the other): the differences left at the end.
std::vector<std::string> Differences(HeadlessBrowser& browser, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const json told = browser.Evaluate(kDifferences);
        if (told.empty() || std::chrono::steady_clock::now() > deadline) {
            return told.get<std::vector<std::string>>();
        }
        browser.WaitFor("false", 200ms); // the page goes on meanwhile
    }
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    return all;
}

json TileOf(const json& tiles, const std::string& slot) {
    for (const json& tile : tiles) {
        if (tile["slot"] == slot) {
            return tile;
        }
    }
    return json::object();
}

// A batch of five instruments, each ending its own way, followed by the page from first to last: a slow
// instrument and a quick one complete while the others end on a defect report, on a hardware version the
// file does not suit, and on a port another program holds. Mid-batch the page says what the station says,
// live (a tile's pages move between two readings of the state), and a reload shows the same rack; at the end
// it still agrees, on a screen and on a phone, and no script error, refused resource or failed load was
// reported. A name with markup, accents and another script is shown as itself.
TEST_F(StationPage, TilesFollowABatchLiveAndAReloadShowsTheSameRack) {
    World world(24);
    ASSERT_TRUE(world.Made);
    const std::size_t errorsBefore = Browser().Errors().size();
    const std::string slow = world.Port("slow");
    const std::string defect = world.Port("défaut ключ <b>7");
    const std::string refused = world.Port("hardware");
    const std::string held = world.Port("held");
    const std::string plain = world.Port("plain");
    auto heldSim = world.Sim("held");
    Child holder({"cat", held}, std::vector<ChildStream>{OpenAs(1, "/dev/null", O_WRONLY)});
    std::this_thread::sleep_for(200ms); // the holder has the port open before the station tries it
    ServedStation station = Serve(world, {"--file", world.File, slow, plain, defect, refused, held});
    ASSERT_FALSE(station.Url.empty()) << ReadText(world.Dir.File("station.out.err"));
    Browser().SetViewport(1024, 768);
    Browser().Open(station.Url);
    ASSERT_TRUE(Browser().WaitFor("document.querySelectorAll('#rack .tile').length === 5", 10s));
    // Every page count the slow slot's tile shows, in the page.
    Browser().Evaluate(R"js(
      window.slowPages = new Set();
      const slow = [...document.querySelectorAll('#rack .tile')].find(
          (tile) => tile.querySelector('.slot').textContent.endsWith('/slow'));
      new MutationObserver(() => window.slowPages.add(slow.querySelector('.pages').textContent))
          .observe(slow, {subtree: true, childList: true, characterData: true});
      0)js");

    // About 12 s at 4800 baud: long enough for a picture and a reload mid-run.
    auto slowSim = world.Sim("slow", {"--once", "--baud", "4800"});
    auto defectSim = world.Sim("défaut ключ <b>7", {"--once", "--defective-after", "5"});
    auto refusedSim = world.Sim("hardware", {"--once", "--hw-minor", "7"});
    auto plainSim = world.Sim("plain", {"--once"});

    const std::string tileOf = "[...document.querySelectorAll('#rack .tile')].find((t) => "
                               "t.querySelector('.slot').textContent === ";
    const auto stateOf = [&](const std::string& slot) {
        return tileOf + json(slot).dump() + ").querySelector('.state').textContent";
    };
    ASSERT_TRUE(Browser().WaitFor(stateOf(defect) + ".includes('defect report') && " + stateOf(refused) +
                                      ".includes('hardware check refused') && " + stateOf(held) +
                                      ".includes('cat') && " + stateOf(plain) +
                                      ".startsWith('complete') && " + stateOf(slow) + " === 'running'",
                                  30s))
        << Browser().Evaluate(kTiles).dump(1);
    ASSERT_TRUE(Browser().WaitFor("window.slowPages.size >= 6", 20s));
    EXPECT_EQ(Joined(Differences(Browser())), "");

    const json tiles = Browser().Evaluate(kTiles);
    ASSERT_EQ(tiles.size(), 5u);
    for (const json& tile : tiles) {
        SCOPED_TRACE(tile.dump());
        const std::string slot = tile["slot"];
        // Reachable with Tab and read as the window's tile is: the name, the state in words, the pages.
        EXPECT_EQ(tile["tab"], 0);
        EXPECT_EQ(tile["live"], "status");
        EXPECT_EQ(tile["label"].get<std::string>().rfind(slot + ": " + tile["state"].get<std::string>() +
                                                             ", " + tile["pages"].get<std::string>(),
                                                         0),
                  0u);
        EXPECT_FALSE(tile["state"].get<std::string>().empty());
        EXPECT_EQ(tile["elements"], 1); // the name's own isolating element, nothing made of its text
    }
    EXPECT_EQ(TileOf(tiles, defect)["slot"], defect);
    if (const char* picture = std::getenv("PW_PAGE_PICTURE")) {
        WriteText(picture, Browser().Screenshot());
    }

    // A reload mid-run: the same rack from the station's document and the stream that follows.
    const json before = TileOf(Browser().Evaluate(kTiles), slow);
    Browser().Reload();
    ASSERT_TRUE(Browser().WaitFor("document.querySelectorAll('#rack .tile').length === 5 && "
                                  "document.getElementById('link').textContent === 'Live'",
                                  10s));
    EXPECT_EQ(Joined(Differences(Browser())), "");
    const json after = TileOf(Browser().Evaluate(kTiles), slow);
    ASSERT_EQ(after["phase"], "running") << "the slow run ended before the reload: " << after.dump();
    EXPECT_EQ(after["versions"], before["versions"]);
    // Its pages go on from where they were (the document may be a moment older than the last event).
    const int pagesBefore = std::stoi(before["pages"].get<std::string>().substr(5));
    EXPECT_TRUE(Browser().WaitFor(
        "parseInt(" + tileOf + json(slow).dump() +
            ").querySelector('.pages').textContent.substr(5)) >= " + std::to_string(pagesBefore),
        2s))
        << pagesBefore << " before, " << after.dump();
    Browser().Evaluate(R"js(
      window.slowPages = new Set();
      const slow = [...document.querySelectorAll('#rack .tile')].find(
          (tile) => tile.querySelector('.slot').textContent.endsWith('/slow'));
      new MutationObserver(() => window.slowPages.add(slow.querySelector('.pages').textContent))
          .observe(slow, {subtree: true, childList: true, characterData: true});
      0)js");

    ASSERT_TRUE(Browser().WaitFor(stateOf(slow) + ".startsWith('complete')", 60s))
        << Browser().Evaluate(kTiles).dump(1);
    EXPECT_EQ(slowSim->Wait(10s), 0);
    // The pages moved one by one with the events, not only at the state's readings.
    EXPECT_GE(Browser().Evaluate("window.slowPages.size").get<int>(), 5);
    EXPECT_EQ(Joined(Differences(Browser())), "");
    EXPECT_EQ(Browser().Evaluate("document.getElementById('counters').textContent"),
              "complete 2   incomplete 2");

    // On a screen the tiles stand in columns; on a phone in one, and nothing is wider than the phone.
    const auto columns = [&] {
        std::set<int> lefts;
        for (const json& tile : Browser().Evaluate(kTiles)) {
            lefts.insert(tile["left"].get<int>());
        }
        return lefts.size();
    };
    EXPECT_GE(columns(), 3u);
    Browser().SetViewport(390, 844, true);
    EXPECT_EQ(columns(), 1u);
    EXPECT_EQ(Browser().Evaluate("document.documentElement.scrollWidth <= window.innerWidth"), true);
    if (const char* picture = std::getenv("PW_PAGE_PHONE_PICTURE")) {
        WriteText(picture, Browser().Screenshot());
    }
    Browser().SetViewport(1024, 768);

    const auto errors = Browser().Errors();
    EXPECT_EQ(Joined({errors.begin() + static_cast<long>(errorsBefore), errors.end()}), "");
}

// What a screen reader is given of the page: the tiles reached with Tab one after the other, in the
// rack's order, each read whole (its name, state and pages), and each state told as a live status.
TEST_F(StationPage, TilesAreReachedWithTabAndReadWhole) {
    World world;
    ASSERT_TRUE(world.Made);
    const std::vector<std::string> slots{world.Port("rack-1"), world.Port("rack-2")};
    ServedStation station = Serve(world, {"--file", world.File, slots[0], slots[1]});
    ASSERT_FALSE(station.Url.empty()) << ReadText(world.Dir.File("station.out.err"));
    Browser().Open(station.Url);
    // No simulator: each slot says why its port cannot be opened, and stays so.
    ASSERT_TRUE(Browser().WaitFor("document.querySelectorAll('#rack .tile .state').length === 2 && "
                                  "[...document.querySelectorAll('#rack .tile .state')].every("
                                  "(state) => state.textContent.startsWith('cannot open: '))",
                                  10s));
    const json tiles = Browser().Evaluate(kTiles);
    ASSERT_EQ(tiles.size(), 2u);

    std::vector<std::string> reached;
    for (int i = 0; i < 3; ++i) {
        Browser().Press("Tab", 9);
        reached.push_back(Browser().Evaluate("document.activeElement.getAttribute('aria-label') || "
                                             "document.activeElement.textContent"));
    }
    EXPECT_EQ(reached[0], "complete 0   incomplete 0");
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const std::string name = slots[i] + ": " + tiles[i]["state"].get<std::string>() + ", page 0 of 24";
        EXPECT_EQ(reached[i + 1], name);
    }

    // The accessibility tree, as a screen reader gets it (held whole while it is walked).
    std::map<std::string, std::string> roles;
    std::size_t statuses = 0;
    const json tree = Browser().Command("Accessibility.getFullAXTree");
    for (const json& node : tree["nodes"]) {
        const std::string role = node.contains("role") ? node["role"].value("value", "") : "";
        if (node.contains("name") && node["name"].contains("value")) {
            roles[node["name"]["value"].get<std::string>()] = role;
        }
        statuses += role == "status" ? 1u : 0u;
    }
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const std::string name = slots[i] + ": " + tiles[i]["state"].get<std::string>() + ", page 0 of 24";
        EXPECT_EQ(roles[name], "listitem") << name;
        EXPECT_EQ(roles[slots[i] + " progress: page 0 of 24"], "progressbar");
    }
    EXPECT_EQ(statuses, slots.size() + 2); // each tile's state, the counters and the line of the link
}

// A station that goes away and another that comes at the same address: the page says the link is lost,
// finds the new station by itself and shows its rack, without the old one's slots.
TEST_F(StationPage, PageFindsTheStationAgainAfterItWasAway) {
    World world;
    ASSERT_TRUE(world.Made);
    const std::size_t errorsBefore = Browser().Errors().size();
    const std::string address = "127.0.0.1:" + std::to_string(FreePort());
    ServedStation first = Serve(world, {"--file", world.File, world.Port("first")}, address, "first.out");
    ASSERT_FALSE(first.Url.empty()) << ReadText(world.Dir.File("first.out.err"));
    Browser().Open(first.Url);
    ASSERT_TRUE(Browser().WaitFor("document.querySelectorAll('#rack .tile').length === 1 && "
                                  "document.getElementById('link').textContent === 'Live'",
                                  10s));

    first.Process->Signal(SIGINT);
    first.Process->Wait(20s);
    ASSERT_TRUE(first.Process->Ended());
    EXPECT_TRUE(Browser().WaitFor("document.getElementById('link').classList.contains('down')", 10s));

    auto sim = world.Sim("second", {"--once"});
    ServedStation second = Serve(world, {"--file", world.File, world.Port("second")}, address, "second.out");
    ASSERT_FALSE(second.Url.empty()) << ReadText(world.Dir.File("second.out.err"));
    ASSERT_TRUE(Browser().WaitFor("document.getElementById('link').textContent === 'Live' && "
                                  "[...document.querySelectorAll('#rack .tile .state')].some("
                                  "(state) => state.textContent.startsWith('complete'))",
                                  30s))
        << Browser().Evaluate(kTiles).dump(1);
    EXPECT_EQ(Joined(Differences(Browser())), "");
    const auto errors = Browser().Errors();
    // A station away is the browser's own news (a connection refused to the stream or the document),
    // not the page's fault.
    std::vector<std::string> pageErrors;
    for (auto it = errors.begin() + static_cast<long>(errorsBefore); it != errors.end(); ++it) {
        if (it->find("net::ERR_") == std::string::npos) {
            pageErrors.push_back(*it);
        }
    }
    EXPECT_EQ(Joined(pageErrors), "");
}

} // namespace
