// The crypto library that Debian's FFmpeg brings into the process with the
// player library (libgcrypt, through libssh, for network protocols that a
// recording never uses).
#pragma once

namespace capture {

// Initialises it as the program that owns the process, before the player
// library is loaded: it keeps no secrets, so no secure memory. Left to
// itself, libssh asks for memory locked against swapping when it is loaded;
// where locking is denied (a service or a container without CAP_IPC_LOCK
// under a small locked-memory limit, or a seccomp filter on mlock, as
// systemd-nspawn sets) libgcrypt then prints "Warning: using insecure
// memory!" into the log at every start. Does nothing once done.
void InitialiseCryptoLibrary();

}  // namespace capture
