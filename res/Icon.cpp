// The program's icon, drawn here at each size: a camera above three coloured
// folders, with recordings on their way into them.
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "res/Resources.h"

namespace res {

namespace {

QPixmap DrawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 128.0, size / 128.0);

    // Backdrop: a rounded dark tile.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x24, 0x34, 0x4a));
    painter.drawRoundedRect(QRectF(4, 4, 120, 120), 22, 22);

    // The camera: body, lens, and the mount it hangs from.
    painter.setBrush(QColor(0xe8, 0xee, 0xf4));
    painter.drawRoundedRect(QRectF(26, 18, 62, 30), 8, 8);
    painter.drawRect(QRectF(86, 24, 14, 18));
    painter.setBrush(QColor(0x24, 0x34, 0x4a));
    painter.drawEllipse(QPointF(42, 33), 9, 9);
    painter.setBrush(QColor(0x5c, 0xc8, 0xff));
    painter.drawEllipse(QPointF(42, 33), 5, 5);
    painter.setBrush(QColor(0xff, 0x50, 0x50));
    painter.drawEllipse(QPointF(78, 26), 3, 3);

    // Three folders, one per camera channel.
    const QColor folders[] = {QColor(0xf2, 0xb1, 0x34), QColor(0x4c, 0xc3, 0x8a),
                              QColor(0x5c, 0x9c, 0xff)};
    for (int i = 0; i < 3; ++i) {
        const qreal x = 12 + i * 36;
        painter.setBrush(folders[i].darker(120));
        painter.drawRoundedRect(QRectF(x, 78, 14, 8), 2, 2);
        painter.setBrush(folders[i]);
        painter.drawRoundedRect(QRectF(x, 82, 32, 30), 4, 4);
    }

    // Recordings (film frames) falling from the camera into the folders.
    QPen arrow(QColor(0xe8, 0xee, 0xf4), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(arrow);
    painter.setBrush(Qt::NoBrush);
    const qreal targets[] = {28, 64, 100};
    for (const qreal target : targets) {
        QPainterPath path(QPointF(57, 52));
        path.quadTo(QPointF((57 + target) / 2, 60), QPointF(target, 72));
        painter.drawPath(path);
    }
    return pixmap;
}

}  // namespace

QIcon MainIcon() {
    QIcon icon;
    for (const int size : kIconSizes) icon.addPixmap(DrawIcon(size));
    return icon;
}

}  // namespace res
