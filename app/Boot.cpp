// The program's entry point: the two windows and the message loop.
#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/ProgForm.h"
#include "app/ShowMsg.h"
#include "platform/ProgramStart.h"

#include <QApplication>

#include <exception>

int main(int argc, char* argv[]) {
    // The arguments go to Qt alone (platform options); the program reads none.
    QApplication application(argc, argv);
    ProgramStart::MarkRunning(); // the installer does not replace the files of a running program
    Application::InstallMainThreadWake();
    RunShowingException([] {
        // A window without a parent is a top-level window with its own taskbar button; the main window,
        // created first, ends the message loop when it closes.
        FormProgFrm = new TFormProgFrm(nullptr);
        ShowMsgFrm = new TShowMsgFrm(nullptr);
        FormProgFrm->show();
        // A kill, Ctrl+C or the session's end closes the window like its close button.
        Application::CloseOnSignals(FormProgFrm, [] { FormProgFrm->EndRunOnClose(); });
        QApplication::exec();
    });
    delete FormProgFrm; // hidden, then the link is taken down and the settings are saved
    delete ShowMsgFrm;
    Application::StopClosingOnSignals();
    Application::RemoveMainThreadWake();
    return 0;
}
