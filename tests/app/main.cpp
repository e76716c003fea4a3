#include <gtest/gtest.h>
#include <QApplication>

#include "capture/PlayerLibrary.h"
#include "platform/Window.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    platform::SetApplicationName("kestrelSort");
    ::testing::InitGoogleTest(&argc, argv);
    std::string error;
    if (!capture::LoadPlayerLibrary(&error)) {
        fprintf(stderr, "cannot load the player library: %s\n", error.c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}
