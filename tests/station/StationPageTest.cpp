// The station's web page in a real browser: the tiles follow a batch of simulated instruments live, a
// reload shows the same rack, and nothing the page does is reported as an error.
#include "StationSupport.h"

#include "support/Browser.h"

#include <gtest/gtest.h>

namespace {

using namespace station;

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

} // namespace
