// Paths as strings: the folder a path lies in, its last name, the path a
// folder or a link resolves to. Paths are narrow byte strings passed
// through unchanged; '/' separates.
//
// Plain calls with no state; any thread.
#pragma once

#include <string>

namespace platform {

class Folder;

// The folder part of `path`: "." for a bare name, "/" for a name at the root;
// slashes at the end of a folder's path ("result/") end no name.
std::string ParentFolder(const std::string& path);
// What follows the last '/' of `path`.
std::string NameOf(const std::string& path);
// `folder` taken from the working folder when it is relative; as it is when
// the working folder cannot be told.
std::string AbsolutePath(const std::string& folder);

// The folder's path with every link and "." or ".." resolved; empty when
// it cannot be resolved.
std::string ResolvedPath(const std::string& path);
// The same for the folder held open as `folder`, wherever its path leads
// now; empty when it cannot be told.
std::string ResolvedPath(const Folder& folder);
// The path of the folder open as `fd` as the kernel knows it now; empty
// when it cannot tell.
std::string PathOfOpen(int fd);

// Where the symbolic link `name` in `folder` leads, as an absolute path (a
// relative target taken from the folder held open, wherever its path leads
// now); empty when it is no link.
std::string LinkTarget(const Folder& folder, const std::string& name);

}  // namespace platform
