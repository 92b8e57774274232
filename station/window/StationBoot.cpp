// The station window's entry point, started by `pagewright-station --window` and by its menu entry.
#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/SystemNames.h"
#include "platform/ProgramStart.h"
#include "station/Station.h"
#include "station/serve/StationServer.h"
#include "station/window/StationWindow.h"

#include <QApplication>

#include <cstdio>
#include <optional>

#ifndef PW_VERSION
#define PW_VERSION "unknown"
#endif

int main(int argc, char* argv[]) {
    QApplication application(argc, argv); // takes Qt's own options out of argc and argv
    ProgramStart::MarkRunning();          // the installer does not replace the files of a running program
    // Started on its own (the menu entry) it is the window all the same, which asks for the file and the
    // ports itself.
    std::vector<std::string> args{"--window"};
    // The arguments as the system gave them: byte for byte on POSIX, so that a file or port named in bytes
    // that are not UTF-8 reaches the file system as it was given; every letter on Windows.
    const std::vector<std::string> given = ProgramArguments(argc, argv);
    args.insert(args.end(), given.begin(), given.end());
    const StationOptionsResult parsed = ParseStationOptions(args);
    if (const std::optional<int> status = AnswerAtOnce(parsed, PW_VERSION, stdout, stderr)) {
        return *status;
    }
    bool failed = false;
    const std::unique_ptr<TStationServer> server = ServeStation(parsed.Options, PW_VERSION, stderr, failed);
    if (failed) {
        return 2;
    }
    Application::InstallMainThreadWake();
    TStationWindow* window = nullptr;
    RunShowingException([&] {
        window = new TStationWindow(parsed.Options);
        window->Serve(server.get());
        window->show();
        Application::CloseOnSignals(window);
        if (parsed.Options.Start) {
            window->StartBatch();
        }
        QApplication::exec();
    });
    delete window; // a batch still going ends as Stop ends it, and the choice is saved
    Application::StopClosingOnSignals();
    Application::RemoveMainThreadWake();
    return 0;
}
