// The shared font and colours of the program's windows, and hints shown as plain text.
#include "app/controls/WindowLook.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QToolTip>

namespace {

// Shows a widget's hint itself, as markup that says exactly the hint's text. A tooltip decides on its
// own whether a text is markup (a text that begins like a tag is taken for it), and offers no switch.
class TPlainHints : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() != QEvent::ToolTip || !Watched->isWidgetType()) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(Watched);
        if (widget->toolTip().isEmpty()) {
            return false; // its own handling: an item view's entries, or the parent's hint
        }
        const auto* help = static_cast<QHelpEvent*>(Event);
        QToolTip::showText(help->globalPos(), PlainTextMarkup(widget->toolTip()), widget, QRect(),
                           widget->toolTipDuration());
        return true;
    }
};

// Fits and centres its window at the window's first show, then goes.
class TFirstShowPlacing : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::Show && Watched == parent()) {
            auto* window = static_cast<QWidget*>(Watched);
            if (const QScreen* screen = QGuiApplication::primaryScreen()) {
                // The frame's own edges (title bar, borders) where the system has told them already.
                const QSize frame = window->frameGeometry().size() - window->size();
                const QSize room = screen->availableGeometry().size() - frame;
                if (window->width() > room.width() || window->height() > room.height()) {
                    window->resize(window->size().boundedTo(room));
                }
            }
            CentreOnScreen(window);
            Watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};

} // namespace

QFont WindowFont() {
    QFont font;
    font.setFamilies(
        {QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    font.setPointSize(8);
    return font;
}

QColor ButtonFaceColor() {
    return QApplication::palette().color(QPalette::Button);
}

void SetButtonFaceBackground(QWidget* Widget) {
    QPalette palette = Widget->palette();
    palette.setColor(QPalette::Window, ButtonFaceColor());
    Widget->setPalette(palette);
    Widget->setAutoFillBackground(true);
}

void SetControlColor(QWidget* Widget, const QColor& Color) {
    QPalette palette = Widget->palette();
    palette.setColor(QPalette::Base, Color);
    palette.setColor(QPalette::Button, Color);
    Widget->setPalette(palette);
}

QColor ControlColor(const QWidget* Widget) {
    return Widget->palette().color(QPalette::Base);
}

void CentreOnScreen(QWidget* Window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = Window->frameGeometry(); // move() places the frame, title bar included
        frame.moveCenter(screen->availableGeometry().center());
        Window->move(frame.topLeft());
    }
}

void FitAndCentreWhenFirstShown(QWidget* Window) {
    Window->installEventFilter(new TFirstShowPlacing(Window));
}

void SetRedText(QWidget* Widget) {
    QPalette palette = Widget->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    Widget->setPalette(palette);
}

QString PlainTextMarkup(const QString& Text) {
    // white-space:pre keeps the hint's lines as they are written, as a plain-text tooltip shows them.
    return QStringLiteral("<p style=\"white-space:pre\">") + Text.toHtmlEscaped() + QStringLiteral("</p>");
}

void ShowHintsAsPlainText() {
    static QPointer<TPlainHints> filter; // null again should the application object go
    if (filter.isNull() && qApp != nullptr) {
        filter = new TPlainHints(qApp); // lives as long as the application object
        qApp->installEventFilter(filter);
    }
}
