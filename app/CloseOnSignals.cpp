// The close on POSIX signals: SIGTERM, SIGINT and SIGHUP are taken into the event loop through a pipe.
#include "app/Application.h"
#include "app/CloseRequest.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kCloseSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The signal handler's way into the event loop: it writes one byte, the loop reads it.
int SignalPipe[2] = {-1, -1};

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

void DrainSignalPipe() {
    char bytes[64];
    while (SignalPipe[0] >= 0 && ::read(SignalPipe[0], bytes, sizeof bytes) > 0) {
    }
}

} // namespace

namespace Application {

void CloseOnSignals(QWidget* window, std::function<void()> endRun) {
    if (SignalPipe[0] < 0 && ::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return; // the signals keep ending the program on the spot
    }
    ForgetCloseRequest();
    auto* notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window,
                     [target = QPointer<QWidget>(window), endRun = std::move(endRun)] {
                         DrainSignalPipe();
                         CloseOnRequest(target, endRun);
                     });
    SetDisposition(OnCloseSignal);
}

void StopClosingOnSignals() {
    SetDisposition(SIG_DFL);
    // Nothing of this close is left for a later window.
    DrainSignalPipe();
    ForgetCloseRequest();
}

} // namespace Application
