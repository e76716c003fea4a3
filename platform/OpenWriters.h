// Whether another process is still writing a file, where the kernel can
// tell: a read lease on a file cannot be had while anyone holds it open for
// writing, and while it is held, whoever opens the file for writing waits.
// Where it cannot tell, a caller acts as if a writer held the file wherever
// acting otherwise could lose what that writer writes.
#pragma once

#include <string>

namespace platform {

enum class Writers {
    None,     // nobody holds it open for writing
    Some,     // someone does, or holds a lease to write it (a file server
              // for its client): it is not complete
    Unknown,  // the kernel cannot tell (a network disk, a file of another
              // owner without the right to lease it, no regular file):
              // never to be taken for None
};

// A read lease on a file open for reading, held while the object lives.
// Where the kernel keeps no leases for the file (a network disk, another
// owner's file without the right), there is none and nothing is known. The
// kernel tells the lease's holder of a writer that waits for it by SIGIO,
// whose default would end the process: the first lease has the process
// ignore that signal (unless something else handles it), and a writer that
// waits is found out by asking.
class ReadLease {
public:
    explicit ReadLease(int fd);
    ~ReadLease();
    ReadLease(const ReadLease&) = delete;
    ReadLease& operator=(const ReadLease&) = delete;

    // Someone held the file open for writing when the lease was asked for.
    bool WriterHolds() const { return writerHolds_; }
    // Someone has begun to open it for writing since, and waits.
    bool WriterWaits() const;
    // Whether the kernel said either way.
    bool Known() const { return held_ || writerHolds_; }
    // Whether the lease was had (it may have been broken since).
    bool Held() const { return held_; }

private:
    const int fd_;
    bool held_ = false;
    bool writerHolds_ = false;
};

// The writers of the entry `name` of the folder open as `folderFd`, looked
// at without following a link and without waiting; the entry is opened for
// reading only when it is a regular file, and closed again at once. An open
// that another process's lease holds up is a writer's: the lease's holder
// is told to give it up, and may go on writing once it has.
Writers WritersOf(int folderFd, const std::string& name);

}  // namespace platform
