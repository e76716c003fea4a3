// The user's own settings of the program: a small text file of `key=value`
// lines, kestrelSort.conf in the folder kestrelSort of the user's
// configuration folder ($XDG_CONFIG_HOME, else ~/.config).
//
// The configuration folder is taken as the environment names it (links the
// user chose are followed); below it nothing is ever reached through a link.
// Only a folder and a file of this user are read or written: a program run
// by root for another user's session (sudo keeping HOME) neither reads that
// user's settings nor leaves files of its own in that user's home.
//
// Reading never fails: anything that is missing, no regular file of this
// user, larger than kSettingsLimit, or not made of well-formed lines gives no
// settings, and the caller its defaults. It never blocks on a FIFO.
//
// Writing makes the missing folders (0700, only inside folders of this
// user), writes the file anew (0600) through NewFile and puts it in place so
// that nothing but the program's own earlier settings file is ever replaced.
//
// Stateless; any thread, as long as no other thread changes the environment.
#pragma once

#include <map>
#include <string>

namespace platform {

using Settings = std::map<std::string, std::string>;

// The longest settings file that is read; anything longer is not ours.
inline constexpr long kSettingsLimit = 4096;

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else $HOME/.config (HOME from the user database when unset); empty
// when neither is known.
std::string UserConfigHome();

// The settings kept under `configHome` (UserConfigHome() in the program).
// Keys are lower-case letters, digits, '-' and '_'; values letters, digits,
// '-', '_' and '.'; '#' starts a comment line.
Settings ReadUserSettings(const std::string& configHome);

// Writes `settings` (keys and values as ReadUserSettings takes them) under
// `configHome`. Returns 0, or the errno of what stopped it: ELOOP for a
// link where a folder or the file is to be, EEXIST for anything at the
// file's name that is not the program's own earlier settings file, EPERM
// for a folder of another user, EINVAL for a key or value that would not be
// read back.
int WriteUserSettings(const std::string& configHome, const Settings& settings);

}  // namespace platform
