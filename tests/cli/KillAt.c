/* Preloaded into kestrelsort-cli by its tests to stand for a crash, or a
 * Ctrl-C, at one exact point of a scan. KESTREL_KILL_AT="unlink:TEXT" kills
 * the process with SIGKILL when it is about to unlink a path containing
 * TEXT, "renameat2:TEXT" when it is about to rename such a path, "linkat:TEXT"
 * when it is about to give a file a name containing TEXT.
 * KESTREL_INTERRUPT_AT="open:TEXT" raises SIGINT, once, on the thread that is
 * about to open a path containing TEXT; "renameat2:TEXT" on the thread that
 * has just renamed something to such a path. KESTREL_STOP_AT="open:TEXT"
 * stops the whole process (SIGSTOP), once, about to open such a path. The program itself has no
 * hook for this. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Whether `variable` asks for `call` on `path`. */
static int Asked(const char* variable, const char* call, const char* path) {
    const char* at = getenv(variable);
    const size_t length = strlen(call);
    if (at == NULL || strncmp(at, call, length) != 0 || at[length] != ':') return 0;
    return path != NULL && strstr(path, at + length + 1) != NULL;
}

static void KillIfAsked(const char* call, const char* path) {
    if (Asked("KESTREL_KILL_AT", call, path)) raise(SIGKILL);
}

/* On the calling thread, so that the handler has run before the call
 * returns to the program. */
static void InterruptIfAsked(const char* call, const char* path) {
    static int raised = 0;
    if (Asked("KESTREL_INTERRUPT_AT", call, path) &&
        !__atomic_exchange_n(&raised, 1, __ATOMIC_SEQ_CST)) {
        raise(SIGINT);
    }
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
    const int renamed = real(fromFolder, from, toFolder, to, flags);
    if (renamed == 0) InterruptIfAsked("renameat2", to);
    return renamed;
}

/* The whole process stops (as if by Ctrl-Z), once, so that a test can act
 * while the program is held at that exact point and then let it go on. */
static void StopIfAsked(const char* call, const char* path) {
    static int stopped = 0;
    if (Asked("KESTREL_STOP_AT", call, path) &&
        !__atomic_exchange_n(&stopped, 1, __ATOMIC_SEQ_CST)) {
        kill(getpid(), SIGSTOP);
    }
}

/* open and open64 are one call on 64-bit systems, reached under either name. */
static int Open(const char* name, const char* path, int flags, va_list rest) {
    const mode_t mode =
        (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, int) : 0;
    InterruptIfAsked("open", path);
    StopIfAsked("open", path);
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, name);
    return real(path, flags, mode);
}

int open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int opened = Open("open", path, flags, rest);
    va_end(rest);
    return opened;
}

int open64(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int opened = Open("open64", path, flags, rest);
    va_end(rest);
    return opened;
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    KillIfAsked("linkat", to);
    int (*real)(int, const char*, int, const char*, int) =
        (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
    return real(fromFolder, from, toFolder, to, flags);
}
