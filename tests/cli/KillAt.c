/* Preloaded into kestrelsort-cli by its tests to stand for a crash at one
 * exact point of a move: KESTREL_KILL_AT="unlink:TEXT" kills the process
 * with SIGKILL when it is about to unlink a path containing TEXT,
 * "renameat2:TEXT" when it is about to rename such a path, "linkat:TEXT"
 * when it is about to give a file a name containing TEXT. The program
 * itself has no hook for this. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void KillIfAsked(const char* call, const char* path) {
    const char* at = getenv("KESTREL_KILL_AT");
    const size_t length = strlen(call);
    if (at == NULL || strncmp(at, call, length) != 0 || at[length] != ':') return;
    if (path != NULL && strstr(path, at + length + 1) != NULL) raise(SIGKILL);
}

int unlink(const char* path) {
    KillIfAsked("unlink", path);
    int (*real)(const char*) = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
    return real(path);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    KillIfAsked("renameat2", from);
    int (*real)(int, const char*, int, const char*, unsigned) =
        (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
    return real(fromFolder, from, toFolder, to, flags);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    KillIfAsked("linkat", to);
    int (*real)(int, const char*, int, const char*, int) =
        (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
    return real(fromFolder, from, toFolder, to, flags);
}
