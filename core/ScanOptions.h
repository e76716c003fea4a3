// What a scan is asked to do, decided by whoever starts it. The window's
// scan is the default: it moves files, examines on its own thread with the
// picture shown in the preview, and takes the samples it is given.
#pragma once

#include "core/EntrySource.h"
#include "core/KeptSamples.h"
#include "core/ScanFolders.h"
#include "core/rules/RuleRegistry.h"

namespace core {

struct ScanOptions {
    // False for a dry run: matches are found and reported, nothing moves and
    // nothing is created.
    bool movesFiles = true;
    // How many workers examine entries at once. One examines them on the
    // scan's thread; more examine them each with a grab path of its own and
    // nothing shown. Moves, verdicts and what the observer hears are the
    // same either way.
    int workers = 1;
    // Whether the pictures show in the context's preview and the player
    // notifies the context's main window, as in the window. Without, each
    // picture is grabbed on its own, with no round trip to another thread;
    // the verdicts are the same.
    bool showsPictures = true;
    // Whether cameras are found without samples: the entries are taken in
    // the order of their names, and each one whose picture matches no
    // sample so far becomes a new sample (样本-N with the next number),
    // sorted like any match. Given samples come first.
    bool discoversSamples = false;
    // Whether each entry's outcome (and each sample) comes with a small copy
    // of its picture, taken from the grab that was made anyway.
    bool keepsPictures = false;
    // How pictures are compared; the window's rule unless the user chose
    // another. Under a rule of grey levels every scan compares the player's
    // grey levels (its luma), the window's as well as one that grabs on its
    // own: one picture, one distance.
    const MatchingRule* rule = &WindowRule();
    // Where the entries come from: null, one listing of the scan folder;
    // else, for as long as it gives them, the entries it hands over (a
    // folder watched), which must outlive the scan. Not with a discovery.
    EntrySource* entries = nullptr;
    // The scan folder and result folder as whoever starts the scan claimed
    // them already, for longer than the scan (the command line from its
    // checks on; a watch across the scans it starts again when its cameras
    // change), which must outlive it; null: the scan claims its own, the
    // window's way (the folders above a missing result folder are made
    // too).
    ScanFolders* folders = nullptr;
    // What the samples gave in earlier scans of the same watch, which must
    // outlive the scan: a sample picture that gives nothing now is matched
    // by what it gave then (and said), and each one read now is kept for the
    // next. Null: every sample is read now or not at all, as in a scan that
    // runs once.
    KeptSamples* keptSamples = nullptr;
};

}  // namespace core
