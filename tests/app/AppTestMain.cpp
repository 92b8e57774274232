// Test main for the window tests: GoogleTest inside a QApplication that serves Synchronize calls.
#include "app/Application.h"

#include "support/TempDir.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Runs confirmed by the tests write their run record into a folder of this process, never into the
    // user's own state folder; a test may point XDG_STATE_HOME elsewhere for itself.
    const TempDir stateHome;
    ::setenv("XDG_STATE_HOME", stateHome.Path.c_str(), 1);
    // Test discovery runs the executable outside CTest's environment: never look for a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Application::InstallMainThreadWake();
    const int result = RUN_ALL_TESTS();
    Application::RemoveMainThreadWake();
    return result;
}
