/*
 * Names raw H.264 and H.265 stream files by their suffix, in any letter case, for the file
 * dialogs; every other file or folder gets the base provider's type.
 */
#include "platform/gui/RecordingTypes.h"

#include <QFileInfo>

namespace platform {

QString RecordingTypes::type(const QFileInfo& info) const {
    if (info.isFile()) {
        // Lowered so that ".HEVC" matches like ".hevc".
        const QString suffix = info.suffix().toLower();
        for (const char* h264 : {"h264", "264"}) {
            if (suffix == QLatin1String(h264)) return QString::fromUtf8("H.264 视频");
        }
        for (const char* h265 : {"h265", "265", "hevc"}) {
            if (suffix == QLatin1String(h265)) return QString::fromUtf8("H.265 视频");
        }
    }
    return QFileIconProvider::type(info);
}

RecordingTypes& RecordingTypes::Shared() {
    static RecordingTypes types;
    return types;
}

}  // namespace platform
