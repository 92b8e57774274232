// The application title and the main thread's wake-up for Synchronize calls.
#include "app/Application.h"

#include "platform/TThread.h"

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
QString TitleText;

constexpr int kCloseSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The signal handler's way into the event loop: it writes one byte, the loop reads it.
int SignalPipe[2] = {-1, -1};
std::atomic<bool> Closing{false};

extern "C" void OnCloseSignal(int) {
    const int saved = errno;
    const char byte = 1;
    (void)!::write(SignalPipe[1], &byte, 1); // a full pipe already holds a request
    errno = saved;
}

void SetDisposition(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kCloseSignals) {
        ::sigaction(number, &action, nullptr);
    }
}

// Served by the event loop after a signal came. Boxes run loops of their own inside the window's code:
// the window can be closed only once they are gone, so the open box is closed first and the close
// follows from the main loop.
void CloseWindow(const QPointer<QWidget>& window, const std::function<void()>& endRun) {
    char bytes[64];
    while (::read(SignalPipe[0], bytes, sizeof bytes) > 0) {
    }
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

void CloseOnSignals(QWidget* window, std::function<void()> endRun) {
    if (SignalPipe[0] < 0 && ::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return; // the signals keep ending the program on the spot
    }
    Closing = false;
    auto* notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window,
                     [target = QPointer<QWidget>(window), endRun = std::move(endRun)] {
                         CloseWindow(target, endRun);
                     });
    SetDisposition(OnCloseSignal);
}

void StopClosingOnSignals() {
    SetDisposition(SIG_DFL);
    // Nothing of this close is left for a later window (the tests build many).
    char bytes[64];
    while (SignalPipe[0] >= 0 && ::read(SignalPipe[0], bytes, sizeof bytes) > 0) {
    }
    Closing = false;
}

bool ClosingOnSignal() {
    return Closing;
}

} // namespace Application
