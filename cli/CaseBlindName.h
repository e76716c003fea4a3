// A name as the disks that do not tell upper from lower case compare it,
// for telling whether two folders' names are one folder there.
//
// Results often go to such disks: exFAT and FAT (a recorder's disk, a card),
// shares served from Windows or by Samba, and ext4 folders made
// case-insensitive (casefold). They do not agree: exFAT, FAT and Windows
// map each letter to its upper case by a table of single letters (ς and σ
// are both Σ, ı is I) and drop trailing dots and spaces; ext4 folds by
// Unicode's full case folding (ß is ss) after canonical decomposition (é is
// e and its accent), and the kernels of Debian 12 leave out the code points
// Unicode marks as default-ignorable (a zero-width space). Two names are one
// folder on some such disk when their blind names are equal: the blind name
// takes all of these at once, so it may join names that only some disks
// join, never miss a pair that one of them joins.
// Pure functions; safe from any thread.
#pragma once

#include <string>

namespace cli {

// `name` (UTF-8; a byte that is not is kept apart from every letter) as
// every such disk sees it at once. Two names are one folder on some disk
// that is blind to case when their blind names are equal.
std::u16string CaseBlindName(const std::string& name);

}  // namespace cli
