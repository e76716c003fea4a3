// Every kind of file the program writes, and the hidden name each has until
// it is placed: the one place that names them. A file is made under a
// hidden name only on a file system without unnamed temporaries (FAT and
// exFAT disks, network shares), beside a record of its own (platform/
// OwnRecord.h) that lets a later run prove a leftover its own.
//
// The names are on disk: what earlier versions left must still be known
// for theirs, so a prefix is never respelt. A new kind takes a prefix of its
// own that starts with kHiddenStart, which the leftover cleaner looks for.
#pragma once

namespace platform {

enum class FileKind {
    MoveCopy,    // a recording copied across file systems, until it is whole
    MoveLink,    // a link made to be swapped in for a link to a moved recording
    Report,      // the command line's report of a scan
    Sheet,       // a contact sheet of a camera's pictures
    Settings,    // the user's settings file
    DropIn,      // the watch service's drop-in, written by its generator
    Proposal,    // a proposal's snippet and its copy of a recording as a sample
    WatchState,  // what a watch keeps over its restarts, in the result folder
};

// Every hidden name of the program's own starts so.
inline constexpr char kHiddenStart[] = ".kestrelSort-";
// Ends the name of a record, which is its entry's name and this.
inline constexpr char kRecordSuffix[] = ".own";
// Starts the record of a placeholder: a name claimed for an entry about to
// be renamed onto it (platform/NoReplaceRename.h).
inline constexpr char kPlaceholderRecordPrefix[] = ".kestrelSort-name-";

// The start of the hidden name of a file of `kind`; twelve random letters
// follow it.
constexpr const char* HiddenPrefix(FileKind kind) {
    switch (kind) {
        case FileKind::MoveCopy:
            return ".kestrelSort-move-";
        case FileKind::MoveLink:
            return ".kestrelSort-move-link-";
        case FileKind::Report:
            return ".kestrelSort-report-";
        case FileKind::Sheet:
            return ".kestrelSort-sheet-";
        case FileKind::Settings:
            return ".kestrelSort-settings-";
        case FileKind::Proposal:
            return ".kestrelSort-proposal-";
        case FileKind::WatchState:
            return ".kestrelSort-watch-state-";
        case FileKind::DropIn:
            // Spelt so since its first version. It is made in the service
            // manager's generator folder (under /run, a tmpfs, where the
            // file has no name until it is placed), where no cleaner runs.
            return ".kestrelsort-";
    }
    return kHiddenStart;
}

}  // namespace platform
