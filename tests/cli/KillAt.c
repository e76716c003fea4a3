/* Preloaded into kestrelsort-cli by its tests to stand for a crash, or a
 * Ctrl-C, at one exact point of a scan. KESTREL_KILL_AT="unlink:TEXT" kills
 * the process with SIGKILL when it is about to unlink a path containing
 * TEXT (itself or relative to a folder), "renameat2:TEXT" when it is about
 * to rename such a path, "linkat:TEXT"
 * when it is about to give a file a name containing TEXT, "create:TEXT" when
 * it is about to create (open with O_CREAT) a path containing TEXT;
 * KESTREL_KILL_AT_COUNT=N kills at the Nth such call instead of the first.
 * KESTREL_INTERRUPT_AT="open:TEXT" raises SIGINT, once, on the thread that is
 * about to open a path containing TEXT; "renameat2:TEXT" on the thread that
 * has just renamed something to such a path; KESTREL_INTERRUPT_AT_COUNT=N
 * at the Nth such call instead of the first (the second open of a recording
 * is the look at its later picture); "fstat:TEXT" on the thread that is
 * about to look at a descriptor it opened on such a path (the second look
 * at it ends the first picture's reading: a reader that keeps the
 * recording open for the later picture opens nothing again); "linkat:TEXT"
 * on the thread that has just given a file a name containing TEXT, "mkdir:
 * TEXT" on the one about to make such a folder. KESTREL_INTERRUPT_WITH=N
 * raises signal N (SIGTERM: 15) instead of SIGINT.
 * KESTREL_REOPEN_WHILE_MOVED="LINK:RECORDING" puts the next look (stat or
 * open) at a path containing LINK after its first open (a link to a
 * recording whose first picture is flat, looked at again for a later
 * picture), or the look at the descriptor that open gave once the first
 * picture is read (a reader that keeps it open for the later picture),
 * exactly between the rename of a path containing RECORDING and
 * whatever the renaming thread does next (pointing the links at the
 * recording's new place): the rename waits until LINK has been opened once,
 * the next look waits for the rename, and the renaming thread waits until
 * that look has returned. Once, for the first such rename. A wait that
 * cannot end aborts the program, so that a test fails instead of hanging.
 * KESTREL_STOP_AT="open:TEXT", "unlink:TEXT" or "mkdir:TEXT" stops the process (SIGSTOP),
 * once, just before that call, so that a test can run a second process in
 * that very moment and then let this one go on; "openat:TEXT" and
 * "renameat2:TEXT" stop before opening a path containing TEXT relative to a
 * folder, and before renaming such a path; "lstat:TEXT" before looking at
 * such a path itself, "fstatat:TEXT" before looking at it relative to a
 * folder; "unlink:TEXT" also before removing it relative to a folder.
 * KESTREL_STOP_AT_COUNT=N stops at the Nth such call
 * instead of the first.
 * KESTREL_STOP_AFTER="linkat:TEXT" stops the process (SIGSTOP), once, just
 * after it has given a file a name containing TEXT; "create:TEXT" just after
 * it has opened a name containing TEXT in a folder (openat) to create it;
 * "open:TEXT" just after it has opened a path containing TEXT itself.
 * KESTREL_STOP_AFTER_COUNT=N stops after the Nth such call instead of the
 * first.
 * KESTREL_PLANT_AT="rename:TEXT" puts a file holding "planted" at the new
 * name of a plain rename whose new name contains TEXT, when nothing lies
 * there, just before the rename: another program's file arriving in the
 * worst moment.
 * KESTREL_LOCKS_DO_NOT_REACH=1 makes every flock succeed without locking, as
 * on a share whose locks do not reach the other machine.
 * KESTREL_LEASES_REFUSED=1 refuses every lease (EACCES), as for another
 * user's file or on a network disk: nothing tells whether a writer opens.
 * KESTREL_RENAME_PLAIN=1 refuses every rename with flags (EINVAL), as a
 * network share does whose server renames only plainly, replacing: with no
 * links either (exFAT), a name is claimed by a placeholder of the program's
 * own before anything is renamed onto it.
 * KESTREL_CHANGES_UNTOLD=1 makes every folder watched through the kernel
 * (inotify) one whose changes are never told, as on a network disk written
 * from another machine: the watch is set on /proc, where nothing is told.
 * The program itself has no hook for this. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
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
    static int seen = 0;
    if (!Asked("KESTREL_KILL_AT", call, path)) return;
    const char* count = getenv("KESTREL_KILL_AT_COUNT");
    if (__atomic_add_fetch(&seen, 1, __ATOMIC_SEQ_CST) >= (count != NULL ? atoi(count) : 1)) {
        raise(SIGKILL);
    }
}

/* On the calling thread, so that the handler has run before the call
 * returns to the program. */
static void InterruptIfAsked(const char* call, const char* path) {
    static int seen = 0;
    if (!Asked("KESTREL_INTERRUPT_AT", call, path)) return;
    const char* count = getenv("KESTREL_INTERRUPT_AT_COUNT");
    if (__atomic_add_fetch(&seen, 1, __ATOMIC_SEQ_CST) == (count != NULL ? atoi(count) : 1)) {
        const char* with = getenv("KESTREL_INTERRUPT_WITH");
        raise(with != NULL ? atoi(with) : SIGINT);
    }
}

static pthread_mutex_t reopenLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t reopenChanged = PTHREAD_COND_INITIALIZER;
static int linkOpened = 0;     /* opens of LINK returned */
static int lookHeld = 0;       /* a look at LINK after its first open has begun */
static int lookReturned = 0;   /* and has returned */
static int recordingMoved = 0; /* the first rename of RECORDING has returned */
/* Descriptors opened on a path KESTREL_INTERRUPT_AT="fstat:TEXT" names. */
static int interruptFds[64];
static int interruptFdCount = 0;
static int linkFd = -1;     /* what the first open of LINK returned */
static int linkFdLooks = 0; /* looks at that descriptor (fstat) since */

/* Whether `path` holds LINK (`part` 0) or RECORDING (1) of
 * KESTREL_REOPEN_WHILE_MOVED. */
static int Mentions(int part, const char* path) {
    const char* at = getenv("KESTREL_REOPEN_WHILE_MOVED");
    const char* colon = at != NULL ? strchr(at, ':') : NULL;
    if (colon == NULL || path == NULL) return 0;
    if (part == 1) return strstr(path, colon + 1) != NULL;
    char link[256];
    const size_t length = (size_t)(colon - at);
    if (length == 0 || length >= sizeof link) return 0;
    memcpy(link, at, length);
    link[length] = '\0';
    return strstr(path, link) != NULL;
}

/* Waits, with reopenLock held, until `*value` is set. */
static void AwaitReopen(const int* value, const char* what) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 120;
    while (!*value) {
        if (pthread_cond_timedwait(&reopenChanged, &reopenLock, &until) == ETIMEDOUT) {
            fprintf(stderr, "KillAt: %s never came\n", what);
            abort();
        }
    }
}

static void Set(int* value) {
    pthread_mutex_lock(&reopenLock);
    *value = 1;
    pthread_cond_broadcast(&reopenChanged);
    pthread_mutex_unlock(&reopenLock);
}

/* Before a look at `path`: the first one at LINK after its first open waits
 * for the recording's rename. Returns whether it is that look. */
static int BeforeLook(const char* path) {
    if (!Mentions(0, path)) return 0;
    pthread_mutex_lock(&reopenLock);
    const int held = linkOpened && !lookHeld;
    if (held) {
        lookHeld = 1;
        AwaitReopen(&recordingMoved, "the rename of the recording");
    }
    pthread_mutex_unlock(&reopenLock);
    return held;
}

/* After a look at `path` (`open` whether it opened it) has returned. */
static void AfterLook(const char* path, int open, int held) {
    const int reason = errno;
    if (held) Set(&lookReturned);
    if (open && Mentions(0, path)) Set(&linkOpened);
    errno = reason;
}

/* After the first open of LINK has returned `fd`. */
static void LinkOpenedAs(const char* path, int fd) {
    if (fd < 0 || !Mentions(0, path)) return;
    pthread_mutex_lock(&reopenLock);
    if (linkFd < 0) linkFd = fd;
    pthread_mutex_unlock(&reopenLock);
}

/* A reader that keeps the link's recording open for its later picture
 * opens nothing again: its look at the descriptor once the first picture
 * is read (the second fstat of it, the first being the open's own) is the
 * look that waits for the rename. Returns whether it is that look. */
static int BeforeLookAtDescriptor(int fd) {
    if (fd < 0) return 0;
    pthread_mutex_lock(&reopenLock);
    const int held = fd == linkFd && ++linkFdLooks == 2 && linkOpened && !lookHeld;
    if (held) {
        lookHeld = 1;
        AwaitReopen(&recordingMoved, "the rename of the recording");
    }
    pthread_mutex_unlock(&reopenLock);
    return held;
}

/* After an open of `path` has returned `fd`. */
static void RememberIfAsked(const char* path, int fd) {
    if (fd < 0 || !Asked("KESTREL_INTERRUPT_AT", "fstat", path)) return;
    pthread_mutex_lock(&reopenLock);
    if (interruptFdCount < (int)(sizeof interruptFds / sizeof interruptFds[0])) {
        interruptFds[interruptFdCount++] = fd;
    }
    pthread_mutex_unlock(&reopenLock);
}

/* Before a look at `fd`: Ctrl-C there when it is the Nth look at a
 * descriptor opened on the path asked for. */
static void InterruptAtDescriptorIfAsked(int fd) {
    static int seen = 0;
    int remembered = 0;
    pthread_mutex_lock(&reopenLock);
    for (int i = 0; i < interruptFdCount; ++i) remembered = remembered || interruptFds[i] == fd;
    pthread_mutex_unlock(&reopenLock);
    if (!remembered) return;
    const char* count = getenv("KESTREL_INTERRUPT_AT_COUNT");
    if (__atomic_add_fetch(&seen, 1, __ATOMIC_SEQ_CST) == (count != NULL ? atoi(count) : 1)) {
        const char* with = getenv("KESTREL_INTERRUPT_WITH");
        raise(with != NULL ? atoi(with) : SIGINT);
    }
}

int fstat(int fd, struct stat* info) {
    InterruptAtDescriptorIfAsked(fd);
    const int held = BeforeLookAtDescriptor(fd);
    int (*real)(int, struct stat*) = (int (*)(int, struct stat*))dlsym(RTLD_NEXT, "fstat");
    const int looked = real(fd, info);
    const int reason = errno;
    if (held) Set(&lookReturned);
    errno = reason;
    return looked;
}

int fstat64(int fd, struct stat64* info) {
    InterruptAtDescriptorIfAsked(fd);
    const int held = BeforeLookAtDescriptor(fd);
    int (*real)(int, struct stat64*) = (int (*)(int, struct stat64*))dlsym(RTLD_NEXT, "fstat64");
    const int looked = real(fd, info);
    const int reason = errno;
    if (held) Set(&lookReturned);
    errno = reason;
    return looked;
}

int stat(const char* path, struct stat* info) {
    const int held = BeforeLook(path);
    int (*real)(const char*, struct stat*) =
        (int (*)(const char*, struct stat*))dlsym(RTLD_NEXT, "stat");
    const int looked = real(path, info);
    AfterLook(path, 0, held);
    return looked;
}

static void StopIfAsked(const char* call, const char* path) {
    static int seen = 0;
    if (!Asked("KESTREL_STOP_AT", call, path)) return;
    const char* count = getenv("KESTREL_STOP_AT_COUNT");
    const int at = count != NULL ? atoi(count) : 1;
    if (__atomic_add_fetch(&seen, 1, __ATOMIC_SEQ_CST) == at) raise(SIGSTOP);
}

int lstat(const char* path, struct stat* info) {
    StopIfAsked("lstat", path);
    int (*real)(const char*, struct stat*) =
        (int (*)(const char*, struct stat*))dlsym(RTLD_NEXT, "lstat");
    return real(path, info);
}

static void StopAfterIfAsked(const char* call, const char* path) {
    static int seen = 0;
    if (!Asked("KESTREL_STOP_AFTER", call, path)) return;
    const char* count = getenv("KESTREL_STOP_AFTER_COUNT");
    const int at = count != NULL ? atoi(count) : 1;
    if (__atomic_add_fetch(&seen, 1, __ATOMIC_SEQ_CST) == at) raise(SIGSTOP);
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
    const char* wholePath = Whole(folder, path, whole, sizeof whole);
    StopIfAsked("mkdir", wholePath);
    InterruptIfAsked("mkdir", wholePath);
    int (*real)(int, const char*, mode_t) =
        (int (*)(int, const char*, mode_t))dlsym(RTLD_NEXT, "mkdirat");
    return real(folder, path, mode);
}

/* fcntl and fcntl64 are one call on 64-bit systems, reached under either
 * name; only a lease asked for is refused, the rest passes. */
static int Control(const char* name, int fd, int command, va_list rest) {
    const void* argument = va_arg(rest, void*);
    const char* refused = getenv("KESTREL_LEASES_REFUSED");
    if (command == F_SETLEASE && refused != NULL && strcmp(refused, "1") == 0) {
        errno = EACCES;
        return -1;
    }
    int (*real)(int, int, ...) = (int (*)(int, int, ...))dlsym(RTLD_NEXT, name);
    return real(fd, command, argument);
}

int fcntl(int fd, int command, ...) {
    va_list rest;
    va_start(rest, command);
    const int done = Control("fcntl", fd, command, rest);
    va_end(rest);
    return done;
}

int fcntl64(int fd, int command, ...) {
    va_list rest;
    va_start(rest, command);
    const int done = Control("fcntl64", fd, command, rest);
    va_end(rest);
    return done;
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

/* A removal relative to a folder is an unlink of its whole path. */
int unlinkat(int folder, const char* path, int flags) {
    char whole[8192];
    const char* wholePath = Whole(folder, path, whole, sizeof whole);
    KillIfAsked("unlink", wholePath);
    StopIfAsked("unlink", wholePath);
    int (*real)(int, const char*, int) =
        (int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat");
    return real(folder, path, flags);
}

/* fstatat and fstatat64 are one call on 64-bit systems, reached under either
 * name. */
static int LookAt(const char* name, int folder, const char* path, struct stat* info, int flags) {
    char whole[8192];
    StopIfAsked("fstatat", Whole(folder, path, whole, sizeof whole));
    int (*real)(int, const char*, struct stat*, int) =
        (int (*)(int, const char*, struct stat*, int))dlsym(RTLD_NEXT, name);
    return real(folder, path, info, flags);
}

int fstatat(int folder, const char* path, struct stat* info, int flags) {
    return LookAt("fstatat", folder, path, info, flags);
}

int fstatat64(int folder, const char* path, struct stat64* info, int flags) {
    return LookAt("fstatat64", folder, path, (struct stat*)info, flags);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    char wholeFrom[8192];
    char wholeTo[8192];
    KillIfAsked("renameat2", Whole(fromFolder, from, wholeFrom, sizeof wholeFrom));
    StopIfAsked("renameat2", wholeFrom);
    const char* plain = getenv("KESTREL_RENAME_PLAIN");
    if (flags != 0 && plain != NULL && strcmp(plain, "1") == 0) {
        errno = EINVAL;
        return -1;
    }
    int (*real)(int, const char*, int, const char*, unsigned) =
        (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
    pthread_mutex_lock(&reopenLock);
    const int reopen = !recordingMoved && Mentions(1, from);
    if (reopen) AwaitReopen(&linkOpened, "the first open of the link");
    pthread_mutex_unlock(&reopenLock);
    const int renamed = real(fromFolder, from, toFolder, to, flags);
    if (reopen) {
        const int reason = errno;
        pthread_mutex_lock(&reopenLock);
        recordingMoved = 1;
        pthread_cond_broadcast(&reopenChanged);
        AwaitReopen(&lookReturned, "the next look at the link");
        pthread_mutex_unlock(&reopenLock);
        errno = reason;
    }
    if (renamed == 0) InterruptIfAsked("renameat2", Whole(toFolder, to, wholeTo, sizeof wholeTo));
    return renamed;
}

/* open and open64 are one call on 64-bit systems, reached under either name. */
static int Open(const char* name, const char* path, int flags, va_list rest) {
    const mode_t mode =
        (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, int) : 0;
    if (flags & O_CREAT) KillIfAsked("create", path);
    InterruptIfAsked("open", path);
    StopIfAsked("open", path);
    const int held = BeforeLook(path);
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, name);
    const int opened = real(path, flags, mode);
    AfterLook(path, opened >= 0, held);
    const int reason = errno;
    LinkOpenedAs(path, opened);
    RememberIfAsked(path, opened);
    if (opened >= 0) StopAfterIfAsked("open", path);
    errno = reason;
    return opened;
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

/* openat and openat64 are one call on 64-bit systems, reached under either
 * name. */
static int OpenAt(const char* name, int folder, const char* path, int flags, va_list rest) {
    const mode_t mode =
        (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, int) : 0;
    char whole[8192];
    const char* wholePath = Whole(folder, path, whole, sizeof whole);
    if (flags & O_CREAT) KillIfAsked("create", wholePath);
    StopIfAsked("openat", wholePath);
    int (*real)(int, const char*, int, ...) =
        (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, name);
    const int opened = real(folder, path, flags, mode);
    const int reason = errno;
    if (opened >= 0 && (flags & O_CREAT)) StopAfterIfAsked("create", wholePath);
    errno = reason;
    return opened;
}

int openat(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int opened = OpenAt("openat", folder, path, flags, rest);
    va_end(rest);
    return opened;
}

int openat64(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int opened = OpenAt("openat64", folder, path, flags, rest);
    va_end(rest);
    return opened;
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    char whole[8192];
    const char* wholeTo = Whole(toFolder, to, whole, sizeof whole);
    KillIfAsked("linkat", wholeTo);
    int (*real)(int, const char*, int, const char*, int) =
        (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
    const int linked = real(fromFolder, from, toFolder, to, flags);
    const int reason = errno;
    if (linked == 0) StopAfterIfAsked("linkat", wholeTo);
    if (linked == 0) InterruptIfAsked("linkat", wholeTo);
    errno = reason;
    return linked;
}

int inotify_add_watch(int fd, const char* path, uint32_t mask) {
    int (*real)(int, const char*, uint32_t) =
        (int (*)(int, const char*, uint32_t))dlsym(RTLD_NEXT, "inotify_add_watch");
    const char* untold = getenv("KESTREL_CHANGES_UNTOLD");
    return real(fd, untold != NULL && strcmp(untold, "1") == 0 ? "/proc" : path, mask);
}
