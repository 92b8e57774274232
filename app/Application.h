// The application object's share that is ours: its title and the wake-up of the main thread.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace Application {
// The caption of the program's message boxes and of the instruction window.
QString Title();
void SetTitle(const QString& Title);
// Lets worker threads wake the Qt event loop so that it serves their Synchronize calls; nested loops
// (modal boxes) serve them too. Call on the main thread after the QApplication exists.
void InstallMainThreadWake();
// Called before the QApplication goes away.
void RemoveMainThreadWake();

// From now on SIGTERM, SIGINT and SIGHUP (a kill, Ctrl+C in the terminal, the end of the session) no
// longer end the program on the spot (on Windows: the end of the session), but close `window` as its
// close button does, so that the same teardown follows (the run's record, its trace, the settings,
// the port let go). Call on the main thread once `window` exists; a signal that came before is served
// when the loop runs. `endRun` is what the window's close does to a run in progress: when a box is
// open at the signal, it is done first, so that the box's closing cannot end the run another way.
void CloseOnSignals(QWidget* window, std::function<void()> endRun = {});
// The signals (the session's end) end the program on the spot again; for the end of main().
void StopClosingOnSignals();
// True once a signal has asked the window to close. No box waits for an answer from then on: an open
// box is closed as its Escape key would close it, and later ones are written to standard error instead.
bool ClosingOnSignal();
} // namespace Application
