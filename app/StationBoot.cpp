// The station window's entry point, started by `pagewright-station --window` and by its menu entry.
#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/StationWindow.h"
#include "station/Station.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv); // takes Qt's own options out of the arguments
    std::vector<std::string> args;
    const QStringList given = QCoreApplication::arguments();
    for (qsizetype i = 1; i < given.size(); ++i) {
        args.push_back(QFile::encodeName(given[i]).toStdString());
    }
    StationOptionsResult parsed = ParseStationOptions(args);
    // Started on its own (the menu entry) it is the window all the same.
    parsed.Options.Window = true;
    if (!parsed.Error.empty()) {
        std::fprintf(stderr, "pagewright-station: %s\n", parsed.Error.c_str());
        return StationExit::Usage;
    }
    if (parsed.Options.Help) {
        std::fputs(StationUsage().c_str(), stdout);
        return 0;
    }
    Application::InstallMainThreadWake();
    TStationWindow* window = nullptr;
    RunShowingException([&] {
        window = new TStationWindow(parsed.Options);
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
