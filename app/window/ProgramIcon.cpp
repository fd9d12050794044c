#include "app/window/ProgramIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace corvane::app {
namespace {

// The drawing of packaging/corvane.svg on its 64 x 64 grid.
QPixmap Drawn(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 64.0, size / 64.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x00, 0x88, 0xff));
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    QPen white(Qt::white, 3);
    painter.setPen(white);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(28, 30), 16, 16);
    painter.drawEllipse(QPointF(28, 30), 7, 16);
    painter.drawLine(QPointF(12, 30), QPointF(44, 30));
    painter.drawLine(QPointF(15, 22), QPointF(41, 22));
    painter.drawLine(QPointF(15, 38), QPointF(41, 38));
    white.setCapStyle(Qt::RoundCap);
    painter.setPen(white);
    painter.drawLine(QPointF(47, 36), QPointF(47, 46));
    // The arrow's head (the drawing's triangle turned half round its centre).
    QPainterPath head;
    head.moveTo(54, 56);
    head.lineTo(40, 56);
    head.lineTo(47, 44);
    head.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(head);
    return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
    QIcon icon;
    // Larger sizes are scaled from the largest: a few kilobytes, not a
    // quarter megabyte for a 256-pixel picture nobody asks for.
    for (const int size : {16, 22, 32, 48, 64}) icon.addPixmap(Drawn(size));
    return icon;
}

}  // namespace corvane::app
