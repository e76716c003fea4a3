// A move named by paths, as a test arranges its files: the folders are
// opened by the paths' folder parts, as a caller that holds none would.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Folder.h"
#include "platform/Move.h"
#include "platform/Paths.h"

namespace platform {

inline MoveOutcome MoveByPath(const std::string& from, const std::string& to,
                              const std::atomic<std::int32_t>* keepGoing = nullptr) {
    return MoveFile(Folder::Open(ParentFolder(from)), NameOf(from), Folder::Open(ParentFolder(to)),
                    NameOf(to), keepGoing);
}

}  // namespace platform
