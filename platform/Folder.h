// A folder the program writes into, reached by its descriptor.
//
// A folder is opened once, by path (the result folder the user named, whose
// path may lead through links the user chose) or inside another folder by
// name (a camera's folder, never through a link: O_NOFOLLOW). Every move,
// copy, link and removal inside it is then made relative to its descriptor,
// so that a name swapped for a link later never sends a file elsewhere.
// A folder that could not be opened keeps the system's reason (ELOOP for a
// link, ENOTDIR for anything else that is no folder), for whoever tries to
// use it to say.
//
// Folders made by path (CreateFolder, CreateFolders) are for what the user
// named, where no folder is held yet.
//
// Owns its descriptor; movable, not copyable. May be used from any thread
// while it lives, since it changes nothing once made.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

class Folder {
public:
    // No folder: Error() is ENOENT.
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Opens the folder at `path`, as the user named it.
    static Folder Open(const std::string& path);
    // The same, and when it is missing, makes its last part in the folder
    // above it (never the folders above) and opens it there by name, never
    // through a link put in its place meanwhile. MadeNow() says whether
    // this call made it. Without `followsLink`, a link standing at the
    // path's last part is not followed either (ELOOP): a folder made again
    // where the user's own folder was is no link someone put there since.
    static Folder OpenOrMake(const std::string& path, bool followsLink = true);
    // Opens the folder `name` inside `parent`, never through a link; with
    // `create`, makes it first when it is missing (a folder that exists is
    // opened as it is). MadeNow() says whether this call made it.
    static Folder OpenIn(const Folder& parent, const std::string& name, bool create);
    // Makes the folder `name` inside `parent` with the permission bits
    // `mode` (less the umask) and opens it, only when this call made it: a
    // folder that exists already (another run's) fails with EEXIST.
    static Folder MakeNew(const Folder& parent, const std::string& name, mode_t mode = 0777);
    // No folder, for the reason `error` (an errno), named `path` in messages.
    static Folder Unusable(const std::string& path, int error);

    // Whether `name` in `parent` is still this folder: not renamed, moved
    // away or removed since it was opened, nor its name taken by another.
    bool IsNamedIn(const Folder& parent, const std::string& name) const;

    bool Valid() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // Why it could not be opened (an errno); 0 when it is open.
    int Error() const { return error_; }
    bool MadeNow() const { return madeNow_; }
    // The path, for messages and for what must name it by path.
    const std::string& Path() const { return path_; }

private:
    Folder(int fd, int error, std::string path, bool madeNow);

    int fd_ = -1;
    int error_ = 2;  // ENOENT
    std::string path_;
    bool madeNow_ = false;
};

// Creates one folder with the default mode; true if it was created.
bool CreateFolder(const std::string& path);
// Creates `path` and the folders above it that are missing; true when it is
// a folder afterwards. errno says why not (ENOTDIR: a file stands there).
bool CreateFolders(const std::string& path);

}  // namespace platform
