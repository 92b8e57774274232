// The close on Windows: the end of the session (log-off, shut-down) is what the signals are on POSIX.
// Windows asks the program with its end-session messages and ends the process as soon as the program has
// answered the last one, whose answer Qt gives after its aboutToQuit signal; so the window's close is
// done within that signal, not left to a loop that will not run again. A close asked for by another
// program (taskkill without /F) comes to the window as its close button's and needs nothing here.
#include "app/Application.h"
#include "app/CloseRequest.h"

#include <QCoreApplication>
#include <QEvent>

namespace {
QMetaObject::Connection SessionEnd;
} // namespace

namespace Application {

void CloseOnSignals(QWidget* window, std::function<void()> endRun) {
    ForgetCloseRequest();
    QObject::disconnect(SessionEnd);
    SessionEnd = QObject::connect(
        QCoreApplication::instance(), &QCoreApplication::aboutToQuit, window,
        [target = QPointer<QWidget>(window), endRun = std::move(endRun)] {
            if (!target || !target->isVisible()) {
                return; // the window was closed: the program ends as it always does
            }
            CloseOnRequest(target, endRun);
            QCoreApplication::sendPostedEvents(target.data(), QEvent::MetaCall);
        });
}

void StopClosingOnSignals() {
    QObject::disconnect(SessionEnd);
    ForgetCloseRequest();
}

} // namespace Application
