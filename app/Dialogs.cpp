// Question, notice and exception boxes over QMessageBox.
#include "app/Dialogs.h"

#include "app/Application.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace {

int RunBox(QMessageBox::Icon Icon, const QString& Text, QMessageBox::StandardButtons Buttons,
           QMessageBox::StandardButton Default) {
    if (Application::ClosingOnSignal()) {
        // Nobody is there to answer: the text goes to standard error, and the answer is the one the
        // box's Escape key gives (No, or OK).
        std::fprintf(stderr, "pagewright: %s\n", Text.toLocal8Bit().constData());
        return Buttons.testFlag(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok;
    }
    QMessageBox box(Icon, Application::Title(), Text, Buttons);
    box.setTextFormat(Qt::PlainText); // the texts are shown as they are, never as markup
    box.setDefaultButton(Default);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec();
}

} // namespace

bool AskQuestion(const QString& Text) {
    return RunBox(QMessageBox::NoIcon, Text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
}

void ShowNotice(const QString& Text) {
    RunBox(QMessageBox::NoIcon, Text, QMessageBox::Ok, QMessageBox::Ok);
}

void ShowException(const QString& Message) {
    RunBox(QMessageBox::Critical, Message, QMessageBox::Ok, QMessageBox::Ok);
}

void ShowException(const std::exception_ptr& error) {
    if (!error) {
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        ShowException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowException(QString());
    }
}

bool RunShowingException(const std::function<void()>& call) {
    try {
        call();
        return true;
    } catch (...) {
        ShowException(std::current_exception());
        return false;
    }
}
