// Walking the entries of one folder, flat: in the file system's order, or
// sorted by name so that a walk does not depend on it.
//
// A walk belongs to the thread that uses it. Paths are narrow byte strings
// passed through unchanged; '/' separates.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class Folder;

// A walk over the entries of one folder, flat.
class FolderWalk {
public:
    virtual ~FolderWalk() = default;
    // `pattern` is a folder followed by "/*", of any length the file system
    // takes. Fails for a missing or unreadable folder or a pattern of
    // another shape.
    virtual bool Start(const std::string& pattern) = 0;
    // The same for the folder open as `folder`, whatever its path leads to
    // now; the entries' paths are its path's.
    virtual bool Start(const Folder& folder) = 0;
    // Whether an entry is left to step to.
    virtual bool HasNext() const = 0;
    // Steps to the next entry; returns whether another one follows it.
    virtual bool Step() = 0;
    // The current entry: the folder's absolute path, '/', and the name.
    virtual const std::string& FullPath() const = 0;
    virtual const std::string& Name() const = 0;
};

// Yields every entry the file system reports ("." and ".." included) in the
// file system's order.
class FolderEnumeration : public FolderWalk {
public:
    FolderEnumeration();
    ~FolderEnumeration() override;
    FolderEnumeration(const FolderEnumeration&) = delete;
    FolderEnumeration& operator=(const FolderEnumeration&) = delete;

    bool Start(const std::string& pattern) override;
    bool Start(const Folder& folder) override;
    bool HasNext() const override;
    bool Step() override;
    const std::string& FullPath() const override { return fullPath_; }
    const std::string& Name() const override { return name_; }

private:
    struct Dir;
    // Walks the open folder `dir` (none: false), whose path is `folder`.
    bool Begin(std::unique_ptr<Dir> dir, const std::string& folder);
    void ReadAhead();

    std::unique_ptr<Dir> dir_;
    std::string folder_;
    std::string fullPath_;
    std::string name_;
    std::string nextName_;
    bool hasNext_ = false;
};

// The entries of one folder as FolderEnumeration yields them, all read at
// once and put in the order of their names (byte by byte), so that a walk
// does not depend on the file system's order.
class SortedFolder : public FolderWalk {
public:
    bool Start(const std::string& pattern) override;
    bool Start(const Folder& folder) override;
    bool HasNext() const override { return next_ < entries_.size(); }
    bool Step() override { return ++next_ < entries_.size(); }
    const std::string& FullPath() const override { return entries_[next_ - 1].second; }
    const std::string& Name() const override { return entries_[next_ - 1].first; }

private:
    bool Take(FolderEnumeration& walk);

    std::vector<std::pair<std::string, std::string>> entries_;  // name, full path
    std::size_t next_ = 0;
};

}  // namespace platform
