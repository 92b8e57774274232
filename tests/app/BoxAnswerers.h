// Helpers of the window tests that need nothing but Qt (the Windows build's window tests use them too):
// answering the real modal boxes as a user would, waiting on the event loop, a list of made-up ports.
#pragma once

#include "app/PortList.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// Runs the event loop until `done` holds or `limit` has passed; the limit only keeps a failing test
// from hanging. True when `done` held.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count()) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Answers the file dialog with the next queued file, as a user would; an empty name (or none queued)
// cancels it.
inline void AnswerFileDialog(QFileDialog& dialog, std::deque<QString>& answers) {
    const QString file = answers.empty() ? QString() : answers.front();
    if (!answers.empty()) {
        answers.pop_front();
    }
    if (file.isEmpty()) {
        dialog.reject();
        return;
    }
    // Typed into the name box, as a user would; selectFile leaves a focused box alone. A file still
    // selected in the views from the last time would win over the typed name.
    for (auto* view : dialog.findChildren<QAbstractItemView*>()) {
        view->clearSelection();
    }
    if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        name->setText(file);
    }
    QMetaObject::invokeMethod(&dialog, "accept"); // what the Open button does
}

// Answers every modal box the program shows, the way a user would: message boxes with a chosen button,
// the file dialog with the next queued file (an empty name cancels it). Records what it saw.
class ModalAnswerer : public QObject {
public:
    struct SeenBox {
        QString Title;
        QString Text;
        QMessageBox::Icon Icon;
    };

    ModalAnswerer() {
        Timer.setInterval(5);
        connect(&Timer, &QTimer::timeout, this, &ModalAnswerer::Answer);
        Timer.start();
    }

    QMessageBox::StandardButton BoxAnswer = QMessageBox::Ok;
    std::deque<QString> FileAnswers;
    // When set, answers the file dialog in place of FileAnswers (a user's own keystrokes, say).
    std::function<void(QFileDialog&)> FileDialogAnswer;
    std::vector<SeenBox> Boxes;
    int FileDialogs = 0;

private:
    void Answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->isVisible()) {
            Boxes.push_back({box->windowTitle(), box->text(), box->icon()});
            QAbstractButton* button = box->button(BoxAnswer);
            (button ? button : box->buttons().front())->click();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog && dialog->isVisible()) {
            ++FileDialogs;
            if (FileDialogAnswer) {
                FileDialogAnswer(*dialog);
            } else {
                AnswerFileDialog(*dialog, FileAnswers);
            }
        }
    }

    QTimer Timer;
};

enum class BoxKind { Question, Notice };

struct SeenBox {
    BoxKind Kind;
    QString Title;
    QString Text;
};

// Answers the program's modal boxes as a user would, in a scripted order: questions take the next answer
// (No when the script has run out, so a question nobody expected cannot start anything), notices are
// confirmed with OK, and the file dialog takes the next queued file (none: cancelled).
class ScriptedAnswerer : public QObject {
public:
    ScriptedAnswerer() {
        Timer.setInterval(5);
        connect(&Timer, &QTimer::timeout, this, &ScriptedAnswerer::Answer);
        Timer.start();
    }

    std::deque<bool> Answers; // true: Yes
    std::deque<QString> FileAnswers;
    std::vector<SeenBox> Boxes;
    int FileDialogs = 0;
    // How long a message box stays up before it is answered: a user reads it first, and the program
    // keeps serving its other work meanwhile.
    std::chrono::milliseconds ThinkTime{0};

private:
    // True once `box` has been up for the think time.
    bool Thought(const QWidget* box) {
        if (box != Pondered) {
            Pondered = box;
            Pondering.start();
        }
        return Pondering.elapsed() >= ThinkTime.count();
    }

    void Answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->isVisible()) {
            if (!Thought(box)) {
                return;
            }
            Pondered = nullptr;
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            if (yes) {
                Boxes.push_back({BoxKind::Question, box->windowTitle(), box->text()});
                const bool answer = !Answers.empty() && Answers.front();
                if (!Answers.empty()) {
                    Answers.pop_front();
                }
                QAbstractButton* no = box->button(QMessageBox::No);
                (answer ? yes : (no ? no : yes))->click();
            } else {
                Boxes.push_back({BoxKind::Notice, box->windowTitle(), box->text()});
                QAbstractButton* ok = box->button(QMessageBox::Ok);
                (ok ? ok : box->buttons().front())->click();
            }
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog && dialog->isVisible()) {
            ++FileDialogs;
            AnswerFileDialog(*dialog, FileAnswers);
        }
    }

    QTimer Timer;
    const QWidget* Pondered = nullptr;
    QElapsedTimer Pondering;
};

class FakePortSource : public TPortSource {
public:
    std::vector<TPortEntry> Entries;
    std::vector<TPortEntry> Ports() const override { return Entries; }
};
