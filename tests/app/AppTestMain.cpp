// Test main for the window tests: GoogleTest inside a QApplication that serves Synchronize calls.
#include "app/Application.h"

#include "support/TempDir.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Nothing a test does may touch the user's own files: the run records of the runs the tests confirm,
    // the file dialog's history that Qt keeps (QtProject.conf) and any cache go to folders of this
    // process, and so do those of the programs it starts. A test may point one elsewhere for itself.
    const TempDir home;
    // (LOCALAPPDATA: where the Windows build keeps its record.)
    for (const char* folder :
         {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "LOCALAPPDATA"}) {
        qputenv(folder, QByteArray::fromStdString(home.File(folder)));
    }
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
