// The player library's operations, reached by ordinal through one table of
// function pointers made from the list in playerapi/PlayerOperations.h.
//
// The program binds the table from our player library, librecplay.so, which
// exports `void* RecplayOrdinal(int ordinal)`; a test installs a table of its
// own instead. The table is process-wide: bind it before a scan starts and
// leave it alone while one runs.
#pragma once

#include <string>

#include "playerapi/PlayerOperations.h"

namespace capture {

using playerapi::PlayPort;
namespace ordinal = playerapi::ordinal;

// The operations by member, each null until bound.
struct PlayerLibrary {
#define KESTREL_PLAYER_MEMBER(number, Name, member, Type) playerapi::Type member = nullptr;
    KESTREL_PLAYER_OPERATIONS(KESTREL_PLAYER_MEMBER)
    KESTREL_PLAYER_EXTENSIONS(KESTREL_PLAYER_MEMBER)
#undef KESTREL_PLAYER_MEMBER

    // Whether every required operation is there.
    bool IsComplete() const;
};

// The table in use. Empty until bound or installed.
const PlayerLibrary& Player();
void InstallPlayer(const PlayerLibrary& library);

// Fills a table from a lookup by ordinal; false if a required operation is
// missing (an extension may be).
bool BindByOrdinal(void* (*lookup)(int ordinal), PlayerLibrary* library);

// Loads librecplay.so (beside the running executable, or in the program's
// own library folder) and installs its table. Idempotent; false with `error` set when the
// library or one of its operations is missing.
bool LoadPlayerLibrary(std::string* error = nullptr);

}  // namespace capture
