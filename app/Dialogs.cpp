// Question, notice and exception boxes over QMessageBox; the update file's dialog over QFileDialog.
#include "app/Dialogs.h"

#include "app/Application.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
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
        ShowException(QString::fromUtf8(e.what()));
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

QFileDialog* CreateUpdateFileDialog(QWidget* Parent) {
    auto* dialog = new QFileDialog(Parent, QStringLiteral("Select the file"));
    dialog->setOption(QFileDialog::DontUseNativeDialog); // the same dialog everywhere, tests included
    dialog->setOption(QFileDialog::ReadOnly);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("Pagewright files (*.fwu)"));
    dialog->setDefaultSuffix(QStringLiteral("FWU"));
    dialog->setSizeGripEnabled(true);
    return dialog;
}

QString ChooseFileIn(QFileDialog* Dialog) {
    const int answer = Dialog->exec();
    // The name box's completion list is a window of its own: a name typed and confirmed with Enter while
    // the list was open leaves it on screen after the dialog, over the window, taking the next click.
    for (QCompleter* completer : Dialog->findChildren<QCompleter*>()) {
        if (QAbstractItemView* list = completer->popup(); list && list->isVisible()) {
            list->hide();
        }
    }
    const QStringList chosen = Dialog->selectedFiles();
    return answer == QDialog::Accepted && !chosen.isEmpty() ? chosen.first() : QString();
}
