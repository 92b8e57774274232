// The program's message boxes (modal, captioned with the application title) and its file dialog.
#pragma once

#include <QString>

#include <exception>
#include <functional>

class QFileDialog;
class QWidget;

// Yes and No, no icon; true only for Yes.
bool AskQuestion(const QString& Text);
// The text with an OK button.
void ShowNotice(const QString& Text);
// The standard exception box: the exception's text (empty for an exception without one).
void ShowException(const QString& Message);
// The standard exception box for `error` (nothing for a null pointer).
void ShowException(const std::exception_ptr& error);
// Runs `call`; an exception leaving it is shown in the standard exception box and goes no further.
// False when there was one.
bool RunShowingException(const std::function<void()>& call);

// The dialog that chooses an update file: an existing *.fwu file, opened read only, in the program's own
// dialog on every system (the same one the tests answer).
QFileDialog* CreateUpdateFileDialog(QWidget* Parent);
// Shows `Dialog` until it is answered: the file chosen, or an empty text when none was.
QString ChooseFileIn(QFileDialog* Dialog);
