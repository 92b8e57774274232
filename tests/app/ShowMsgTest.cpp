// The instruction window: shown fixed and on top, centred, hidden by OK, and gone with its reference.
#include "AppTestSupport.h"

#include "app/Application.h"
#include "app/ShowMsg.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

TEST(ShowMsg, ShowsTheInstructionInAFixedStayOnTopWindow) {
    TShowMsgFrm window;
    EXPECT_EQ(window.Label1->text(),
              "The mode of software updating  is included. Switch on device. If he is already included, "
              "switch off him for 10-20 seconds, then again switch on.");
    EXPECT_TRUE(window.Label1->wordWrap());
    EXPECT_EQ(window.Button1->text(), QString::fromUtf8("\xD0\x9E\xD0\x9A")); // Cyrillic O and K
    // An x of 138 centres the 75-pixel button in the 352-pixel width: (352 - 75) / 2 = 138.5,
    // truncated.
    EXPECT_EQ(window.Button1->geometry(), QRect(138, 4, 75, 25));
    EXPECT_EQ(window.Panel1->height(), 32);
    EXPECT_EQ(window.Label1->size(), QSize(352, 56));
    // The client height of 88 is the label's 56 plus the panel's 32, and 16 is added in each
    // direction, giving 368 by 104.
    EXPECT_EQ(window.size(), QSize(352 + 16, 88 + 16));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(window.isModal());
    // Constructing the window does not show it; a caller has to show it.
    EXPECT_TRUE(window.isHidden());
}

TEST(ShowMsg, IsCentredWhenShown) {
    TShowMsgFrm window;
    window.show();
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // A one-pixel tolerance allows for rounding when a frame of odd size is centred.
    EXPECT_NEAR(window.frameGeometry().center().x(), centre.x(), 1);
    EXPECT_NEAR(window.frameGeometry().center().y(), centre.y(), 1);
}

TEST(ShowMsg, OkOnlyHidesTheWindow) {
    TShowMsgFrm window;
    window.show();
    ASSERT_TRUE(window.isVisible());
    // Clicking goes through the button's signal, so this checks the connection as well as the
    // handler.
    window.Button1->click();
    EXPECT_FALSE(window.isVisible());
    window.Button1Click(); // closing a hidden window has no effect
    EXPECT_FALSE(window.isVisible());
}

TEST(ShowMsg, GlobalReferenceIsClearedWhenTheWindowGoes) {
    // The window's destructor is expected to clear the global pointer, so it does not dangle after
    // delete.
    ShowMsgFrm = new TShowMsgFrm(nullptr);
    delete ShowMsgFrm;
    EXPECT_EQ(ShowMsgFrm, nullptr);
}

} // namespace
