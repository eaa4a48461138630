#include "Pictures.h"

#include <QString>

namespace brondel::pictures {

namespace {

constexpr int IconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
constexpr int TraySizes[] = {16, 22, 24, 32, 48};

} // namespace

// Each size is a file of its own: QIcon then picks the drawing made for the size
// asked for instead of scaling a larger one down.
QIcon programIcon()
{
    QIcon icon;
    for (int size : IconSizes)
        icon.addFile(QStringLiteral(":/icons/brondel-%1.png").arg(size), QSize(size, size));
    return icon;
}

QIcon trayFrame(int index)
{
    if (index < 0 || index >= TrayFrameCount)
        return {};
    QIcon icon;
    for (int size : TraySizes)
        icon.addFile(QStringLiteral(":/icons/tray-frame-%1-%2.png").arg(index).arg(size), QSize(size, size));
    return icon;
}

QPixmap banner(qreal devicePixelRatio)
{
    if (devicePixelRatio > 1.0) {
        QPixmap pixmap(QStringLiteral(":/pictures/banner@2x.png"));
        pixmap.setDevicePixelRatio(2.0);
        return pixmap;
    }
    return QPixmap(QStringLiteral(":/pictures/banner.png"));
}

} // namespace brondel::pictures
