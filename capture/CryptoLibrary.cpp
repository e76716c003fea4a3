#include "capture/CryptoLibrary.h"

#include <gcrypt.h>

#include <mutex>

namespace capture {

void InitialiseCryptoLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Another part of the process that initialised it first decided
        // for itself: a finished initialisation is not taken back.
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P, 0) != 0) return;
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

}  // namespace capture
