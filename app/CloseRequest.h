// The window's close asked for by the system rather than by the user (a signal on POSIX, the end of the
// session on Windows): what is the same on every system, for the system's own way of receiving the
// request (CloseOnSignals.cpp, CloseOnSignalsWin.cpp).
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace Application {
// Served by the event loop once the request came. Boxes run loops of their own inside the window's code:
// the window can be closed only once they are gone, so an open box is closed first (after `endRun`,
// when a run goes on) and the window's close follows from the main loop. Nothing when the window is
// already gone.
void CloseOnRequest(const QPointer<QWidget>& window, const std::function<void()>& endRun);
// No request is pending any more (the end of the window's life; the tests build many windows).
void ForgetCloseRequest();
} // namespace Application
