// TComboBox: a drop-down list that shows a long port name shortened in the middle, never cut at its end,
// and in its opened list what is known of each port beside its name.
#pragma once

#include <QComboBox>
#include <QString>

// Virtual ports are named by long link paths whose distinguishing part is at the end: the closed box
// elides the middle of the text, and the open list is as wide as its longest entry.
class TComboBox : public QComboBox {
    Q_OBJECT
public:
    // The item data role that holds what is known of a port's device ("FT232R USB UART · FTDI · ...",
    // "virtual port"). The item's text stays the port's name: it is what the closed box shows and what
    // a run is given.
    static constexpr int IdentityRole = Qt::UserRole + 1;

    explicit TComboBox(QWidget* Parent);
    // Widens the open list to its longest entry; call after the entries change.
    void FitPopupWidth();
    // The text of entry `Index` in the opened list: the name, and beside it what is known of the port.
    QString PopupText(int Index) const;

protected:
    void paintEvent(QPaintEvent* Event) override;
};
