// Actions and the button bound to one (Start/Stop): the update handler runs before an action executes,
// the button follows the action's caption and state, and a failure is shown in the exception box.
#include "AppTestSupport.h"

#include "app/Application.h"
#include "app/controls/Action.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(Action, ExecuteRunsTheUpdateHandlerFirstAndExecutesOnlyWhenEnabled) {
    TAction action(nullptr, QStringLiteral("Go"));
    bool allow = false;
    int executed = 0;
    action.OnUpdate = [&](TAction* Sender) { Sender->SetEnabled(allow); };
    action.OnExecute = [&](TAction*) { ++executed; };
    EXPECT_FALSE(action.Execute());
    EXPECT_EQ(executed, 0);
    allow = true;
    EXPECT_TRUE(action.Execute());
    EXPECT_EQ(executed, 1);
}

TEST(Action, BoundButtonFollowsTheActionAndAFailureIsShownInTheExceptionBox) {
    Application::SetTitle(QStringLiteral("RVK-318 Pagewright"));
    ModalAnswerer answerer;
    TAction action(nullptr, QStringLiteral("Go"));
    action.OnExecute = [](TAction*) { throw std::runtime_error("went wrong"); };
    TBitBtn button(nullptr);
    button.setToolTip(QStringLiteral("own hint"));
    button.SetAction(&action, false);
    EXPECT_EQ(button.text(), "Go");
    EXPECT_EQ(button.toolTip(), "own hint");
    action.SetCaption(QStringLiteral("Went"));
    action.SetEnabled(false);
    EXPECT_EQ(button.text(), "Went");
    EXPECT_FALSE(button.isEnabled());

    action.SetEnabled(true);
    button.click();
    ASSERT_EQ(answerer.Boxes.size(), 1u);
    EXPECT_EQ(answerer.Boxes[0].Text, "went wrong");
    EXPECT_EQ(answerer.Boxes[0].Title, "RVK-318 Pagewright");
}

} // namespace
