/* Preloaded into kestrelsort-cli by its tests to stand for a crash, or a
 * Ctrl-C, at one exact point of a scan. KESTREL_KILL_AT="unlink:TEXT" kills
 * the process with SIGKILL when it is about to unlink a path containing
 * TEXT, "renameat2:TEXT" when it is about to rename such a path, "linkat:TEXT"
 * when it is about to give a file a name containing TEXT.
 * KESTREL_INTERRUPT_AT="open:TEXT" raises SIGINT, once, on the thread that is
 * about to open a path containing TEXT; "renameat2:TEXT" on the thread that
 * has just renamed something to such a path.
 * KESTREL_STOP_AT="unlink:TEXT" or "mkdir:TEXT" stops the process (SIGSTOP),
 * once, just before that call, so that a test can run a second process in
 * that very moment and then let this one go on.
 * KESTREL_PLANT_AT="rename:TEXT" puts a file holding "planted" at the new
 * name of a plain rename whose new name contains TEXT, when nothing lies
 * there, just before the rename: another program's file arriving in the
 * worst moment.
 * KESTREL_LOCKS_DO_NOT_REACH=1 makes every flock succeed without locking, as
 * on a share whose locks do not reach the other machine.
 * The program itself has no hook for this. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

/* Whether `variable` asks for `call` on `path`. */
static int Asked(const char* variable, const char* call, const char* path) {
    const char* at = getenv(variable);
    const size_t length = strlen(call);
    if (at == NULL || strncmp(at, call, length) != 0 || at[length] != ':') return 0;
    return path != NULL && strstr(path, at + length + 1) != NULL;
}

/* `path` as seen from the folder open as `folder`, as a whole path, so that
 * calls made relative to a folder's descriptor match as paths do. */
static const char* Whole(int folder, const char* path, char* buffer, size_t size) {
    if (path == NULL || path[0] == '/' || folder == AT_FDCWD) return path;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    const ssize_t length = readlink(link, buffer, size - 1);
    if (length <= 0) return path;
    buffer[length] = '\0';
    snprintf(buffer + length, size - (size_t)length, "/%s", path);
    return buffer;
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

static void StopIfAsked(const char* call, const char* path) {
    static int stopped = 0;
    if (Asked("KESTREL_STOP_AT", call, path) &&
        !__atomic_exchange_n(&stopped, 1, __ATOMIC_SEQ_CST)) {
        raise(SIGSTOP);
    }
}

static void PlantIfAsked(int folder, const char* path) {
    char whole[8192];
    if (!Asked("KESTREL_PLANT_AT", "rename", Whole(folder, path, whole, sizeof whole))) return;
    int (*real)(int, const char*, int, ...) =
        (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
    const int fd = real(folder, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, "planted", 7) != 7) abort();
    close(fd);
}

int rename(const char* from, const char* to) {
    PlantIfAsked(AT_FDCWD, to);
    int (*real)(const char*, const char*) =
        (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    return real(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    PlantIfAsked(toFolder, to);
    int (*real)(int, const char*, int, const char*) =
        (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    return real(fromFolder, from, toFolder, to);
}

int mkdir(const char* path, mode_t mode) {
    StopIfAsked("mkdir", path);
    int (*real)(const char*, mode_t) = (int (*)(const char*, mode_t))dlsym(RTLD_NEXT, "mkdir");
    return real(path, mode);
}

int mkdirat(int folder, const char* path, mode_t mode) {
    char whole[8192];
    StopIfAsked("mkdir", Whole(folder, path, whole, sizeof whole));
    int (*real)(int, const char*, mode_t) =
        (int (*)(int, const char*, mode_t))dlsym(RTLD_NEXT, "mkdirat");
    return real(folder, path, mode);
}

int flock(int fd, int operation) {
    const char* free = getenv("KESTREL_LOCKS_DO_NOT_REACH");
    if (free != NULL && strcmp(free, "1") == 0) return 0;
    int (*real)(int, int) = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
    return real(fd, operation);
}

int unlink(const char* path) {
    KillIfAsked("unlink", path);
    StopIfAsked("unlink", path);
    int (*real)(const char*) = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
    return real(path);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    char wholeFrom[8192];
    char wholeTo[8192];
    KillIfAsked("renameat2", Whole(fromFolder, from, wholeFrom, sizeof wholeFrom));
    int (*real)(int, const char*, int, const char*, unsigned) =
        (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
    const int renamed = real(fromFolder, from, toFolder, to, flags);
    if (renamed == 0) InterruptIfAsked("renameat2", Whole(toFolder, to, wholeTo, sizeof wholeTo));
    return renamed;
}

/* open and open64 are one call on 64-bit systems, reached under either name. */
static int Open(const char* name, const char* path, int flags, va_list rest) {
    const mode_t mode =
        (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, int) : 0;
    InterruptIfAsked("open", path);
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
    char whole[8192];
    KillIfAsked("linkat", Whole(toFolder, to, whole, sizeof whole));
    int (*real)(int, const char*, int, const char*, int) =
        (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
    return real(fromFolder, from, toFolder, to, flags);
}
