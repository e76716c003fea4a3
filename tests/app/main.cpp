#include <dirent.h>
#include <gtest/gtest.h>
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "capture/PlayerLibrary.h"
#include "platform/Window.h"
#include "platform/gui/Prompts.h"
#include "tests/fixtures/TempFolder.h"

namespace {

int ThreadsOfThisProcess() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
    return count;
}

// The painter fills large areas on the toolkit's pool threads, which are
// detached: the application's end stops them, and each frees its own data as
// it exits, maybe after the process has gone on to its leak check. Waiting
// until they are gone keeps that check to what the tests left behind.
void AwaitTheOtherThreadsEnd() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ThreadsOfThisProcess() > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int RunTests(int argc, char** argv) {
    // The window reads and keeps its choices in the user's configuration:
    // here a folder of the tests' own, never the user's.
    fixtures::TempFolder configuration;
    ::setenv("XDG_CONFIG_HOME", configuration.path().c_str(), 1);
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

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int result = RunTests(argc, argv);
    AwaitTheOtherThreadsEnd();
    return result;
}
