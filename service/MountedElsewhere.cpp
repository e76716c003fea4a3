#include "service/MountedElsewhere.h"

#include <libmount/libmount.h>

#include <memory>

namespace service {

namespace {

struct FreeTable {
    void operator()(libmnt_table* table) const { mnt_unref_table(table); }
};
struct FreeIter {
    void operator()(libmnt_iter* iter) const { mnt_free_iter(iter); }
};

// `path` as the normalised paths here write it: "" for the root folder.
std::string Normal(const char* path) {
    const std::string text = path == nullptr ? "" : path;
    return text == "/" ? "" : text;
}

// Whether `path` is `folder` or lies in it (both normalised).
bool Within(const std::string& path, const std::string& folder) {
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

bool MountedElsewhere(const std::string& path, std::vector<std::string>* others) {
    const std::unique_ptr<libmnt_table, FreeTable> table(
        mnt_new_table_from_file("/proc/self/mountinfo"));
    const std::unique_ptr<libmnt_iter, FreeIter> iter(mnt_new_iter(MNT_ITER_FORWARD));
    if (!table || !iter) return false;
    // The mount the path lies on: the last one made at the nearest place
    // (by its text: the part that does not exist yet lies there too).
    libmnt_fs* own = nullptr;
    for (std::string at = path; own == nullptr; at.resize(at.rfind('/'))) {
        own = mnt_table_find_target(table.get(), at.empty() ? "/" : at.c_str(), MNT_ITER_BACKWARD);
        if (at.empty()) break;
    }
    if (own == nullptr) return false;
    const std::string target = Normal(mnt_fs_get_target(own));
    const std::string root = Normal(mnt_fs_get_root(own));
    const dev_t disk = mnt_fs_get_devno(own);
    // Where the path lies on its disk.
    const std::string onDisk = root + path.substr(target.size());
    libmnt_fs* other = nullptr;
    while (mnt_table_next_fs(table.get(), iter.get(), &other) == 0) {
        if (mnt_fs_get_devno(other) != disk) continue;
        const std::string shown = Normal(mnt_fs_get_root(other));
        if (!Within(root, shown)) continue;
        const std::string there = Normal(mnt_fs_get_target(other)) + onDisk.substr(shown.size());
        if (there != path) others->push_back(there);
    }
    return true;
}

}  // namespace service
