#include <QApplication>

#include <string>

#include "app/CkestrelSortApp.h"
#include "capture/PlayerLibrary.h"
#include "platform/Memory.h"
#include "platform/Window.h"
#include "platform/gui/Prompts.h"
#include "res/Product.h"

int main(int argc, char** argv) {
    platform::KeepFreedMemoryForReuse();
    QApplication application(argc, argv);
    platform::SetApplicationName(platform::ApplicationNameFromPath(argc > 0 ? argv[0] : ""));
    QApplication::setApplicationName(QString::fromStdString(platform::ApplicationName()));
    QApplication::setDesktopFileName(QString::fromUtf8(res::product::kName));
    platform::LoadToolkitTranslations();

    std::string error;
    if (!capture::LoadPlayerLibrary(&error)) {
        platform::ShowMessageBoxOn(nullptr, "无法加载播放库 librecplay.so：" + error,
                                   platform::ApplicationName(), platform::MB_OK);
        return 1;
    }
    theApp.InitInstance();
    return 0;
}
