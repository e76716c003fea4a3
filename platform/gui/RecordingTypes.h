// The file dialog's names for the kinds of files the program sorts. The
// desktop's file types know the containers (MP4, AVI, …) but not raw video
// streams as recorders export them (.h264, .h265), which they would call
// unknown; every other file is named as the desktop names it.
//
// Belongs to the GUI thread, like the dialogs that ask it.
#pragma once

#include <QFileIconProvider>

namespace platform {

class RecordingTypes : public QFileIconProvider {
public:
    QString type(const QFileInfo& info) const override;

    // The one provider the program's file dialogs share; lives until exit.
    static RecordingTypes& Shared();
};

}  // namespace platform
