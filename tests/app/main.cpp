#include <gtest/gtest.h>
#include <QApplication>

#include "capture/PlayerLibrary.h"
#include "platform/Window.h"
#include "platform/gui/Prompts.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    platform::SetApplicationName("kestrelSort");
    // As the program starts: the toolkit's own texts in Chinese.
    if (!platform::LoadToolkitTranslations()) {
        fprintf(stderr, "the toolkit's Chinese translations are missing\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    std::string error;
    if (!capture::LoadPlayerLibrary(&error)) {
        fprintf(stderr, "cannot load the player library: %s\n", error.c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}
