// Where tests of the program's own files run: an ordinary folder, and an
// exFAT disk (no unnamed files, no links) where it mounts.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/NewFile.h"
#include "tests/fixtures/ExfatMount.h"
#include "tests/fixtures/TempFolder.h"

namespace platform {

// Writes `text` at the start of the new file.
inline bool Write(const NewFile& file, const std::string& text) {
    return ::pwrite(file.Descriptor(), text.data(), text.size(), 0) ==
           static_cast<ssize_t>(text.size());
}

// The folders a test runs in: an ordinary one, and exFAT where it mounts.
struct Places {
    fixtures::TempFolder root;
    std::unique_ptr<fixtures::ExfatMount> exfat =
        std::make_unique<fixtures::ExfatMount>(root / "exfat", 32);
    std::vector<std::string> Folders() {
        ::mkdir((root / "plain").c_str(), 0777);
        std::vector<std::string> folders{root / "plain"};
        if (exfat->mounted()) {
            folders.push_back(root / "exfat");
        } else {
            ADD_FAILURE() << "exFAT left out: " << exfat->why();
        }
        return folders;
    }
};

}  // namespace platform
