// TShape: the largest circle that fits, centred, outlined with a hairline.
#include "app/controls/Shape.h"

#include <QPainter>

#include <algorithm>

TShape::TShape(QWidget* Parent) : QWidget(Parent) {}

void TShape::SetBrushColor(const QColor& Color) {
    // Repaints only on a real change of colour.
    if (FBrushColor != Color) {
        FBrushColor = Color;
        update();
    }
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, FPenWidth));
    painter.setBrush(FBrushColor);
    // One pixel less than the shorter side keeps the hairline inside the widget; a 20 x 30 widget
    // gets diameter 19, placed at (0.5, 5.5).
    const qreal diameter = std::min(width(), height()) - 1.0;
    painter.drawEllipse(QRectF((width() - diameter) / 2.0, (height() - diameter) / 2.0, diameter, diameter));
}
