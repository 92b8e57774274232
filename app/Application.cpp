// The application title and the main thread's wake-up for Synchronize calls.
#include "app/Application.h"
#include "app/CloseRequest.h"

#include "platform/TThread.h"

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <atomic>

namespace {
QString TitleText;
std::atomic<bool> Closing{false};
} // namespace

namespace Application {

QString Title() {
    return TitleText;
}

void SetTitle(const QString& Title) {
    TitleText = Title;
}

void InstallMainThreadWake() {
    ThreadSync::SetMainThread();
    ThreadSync::SetWakeMainThread([] {
        // Called from any thread: a queued call is the thread-safe way into the main thread's loop.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app, [] { ThreadSync::CheckSynchronize(); }, Qt::QueuedConnection);
        }
    });
}

void RemoveMainThreadWake() {
    ThreadSync::SetWakeMainThread({});
}

void CloseOnRequest(const QPointer<QWidget>& window, const std::function<void()>& endRun) {
    if (!window) {
        return; // the window is already going: its teardown runs
    }
    Closing = true;
    if (QApplication::activeModalWidget() != nullptr && endRun) {
        endRun();
    }
    while (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        if (QApplication::activeModalWidget() == modal) {
            break; // it refuses: the quit that follows the main window's close ends its loop
        }
    }
    QMetaObject::invokeMethod(
        window.data(),
        [window] {
            if (window) {
                window->close();
            }
        },
        Qt::QueuedConnection);
}

void ForgetCloseRequest() {
    Closing = false;
}

bool ClosingOnSignal() {
    return Closing;
}

} // namespace Application
