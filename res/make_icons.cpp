// Build-time tool: writes the program's icon as PNG files for the desktop's
// icon theme, one per size: OUTDIR/<size>x<size>/apps/kestrelSort.png.
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>

#include <cstdio>

#include "res/Resources.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QIcon icon = res::MainIcon();
    for (const int size : res::kIconSizes) {
        const QString folder = root + QStringLiteral("/%1x%1/apps").arg(size);
        if (!QDir().mkpath(folder) ||
            !icon.pixmap(QSize(size, size)).save(folder + QStringLiteral("/kestrelSort.png"))) {
            std::fprintf(stderr, "cannot write the %d px icon\n", size);
            return 1;
        }
    }
    return 0;
}
