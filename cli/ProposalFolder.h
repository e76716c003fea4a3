// Where one proposal is written: a folder of its own, proposal-N (the first
// N whose name is free), made in the proposals folder by this run and
// reached by descriptor, never through a link; and the files in it, each
// created exclusively and placed without replacing anything (platform/
// NewFile.h): the snippet to paste, and a copy of the recording proposed as
// a sample, so that the cameras file names a file that stays where it is
// when the recording itself is sorted away.
//
// Plain calls on the calling thread.
#pragma once

#include <string>

#include "platform/FileVersion.h"
#include "platform/Folder.h"

namespace cli {

// Every proposal's folder is named so, with its number after it.
inline constexpr char kProposalFolderStart[] = "proposal-";

// Makes the next free proposal-N in `proposals`; `name` gets its name. An
// invalid folder (with its errno) when none could be made.
platform::Folder MakeProposalFolder(const platform::Folder& proposals, std::string* name);

// Copies the regular file `name` of the folder open as `fromFd` (never
// through a link) into `to` as `copyName`, provided it is the very file
// `examined` marked (a file put at its name since is not copied) and does
// not change while it is copied; false with `error` set.
bool CopyRecording(int fromFd, const std::string& name, const platform::FileVersion::Mark& examined,
                   const platform::Folder& to, const std::string& copyName, std::string* error);

// The same from the regular file open as `fromFd` (`name` in messages), read
// from where it stands to its end.
bool CopyOpenRecording(int fromFd, const std::string& name, const platform::Folder& to,
                       const std::string& copyName, std::string* error);

// Writes `text` into `to` as the new file `name`; false with `error` set.
bool WriteNewText(const platform::Folder& to, const std::string& name, const std::string& text,
                  std::string* error);

// `text` as a TOML basic string, quotes included: a quote, a backslash and
// control characters escaped.
std::string TomlString(const std::string& text);

// Removes what a run killed while writing proposals left in the proposal
// folders of `proposals`, where its records prove it its own.
void CleanProposalFolders(const platform::Folder& proposals);

}  // namespace cli
