// Test main for the Windows build's window tests: GoogleTest inside a QApplication that serves
// Synchronize calls, drawn off screen unless QT_QPA_PLATFORM names a platform.
#include "app/Application.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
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
