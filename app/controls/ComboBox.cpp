// TComboBox: middle elision in the closed box, identities beside the names in the opened list, and a
// popup wide enough for its entries.
#include "app/controls/ComboBox.h"

#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// Separates a port's name from what is known of it in the opened list.
const QString kIdentityGap = QStringLiteral("    ");

QString EntryText(const QString& Name, const QString& Identity) {
    return Identity.isEmpty() ? Name : Name + kIdentityGap + Identity;
}

// Draws each entry of the opened list as its name followed by its identity.
class TPortItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override {
        QStyledItemDelegate::initStyleOption(Option, Index);
        Option->text = EntryText(Option->text, Index.data(TComboBox::IdentityRole).toString());
    }
};

} // namespace

TComboBox::TComboBox(QWidget* Parent) : QComboBox(Parent) {
    setItemDelegate(new TPortItemDelegate(this));
}

QString TComboBox::PopupText(int Index) const {
    return EntryText(itemText(Index), itemData(Index, IdentityRole).toString());
}

void TComboBox::FitPopupWidth() {
    int widest = 0;
    for (int i = 0; i < count(); ++i) {
        widest = std::max(widest, fontMetrics().horizontalAdvance(PopupText(i)));
    }
    constexpr int kMargins = 32; // item padding and a scroll bar
    view()->setMinimumWidth(std::max(width(), widest + kMargins));
}

void TComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideMiddle, field.width());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
