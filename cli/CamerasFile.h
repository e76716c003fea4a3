// A file of named cameras (--cameras FILE): each camera's name, its sample
// and further pictures, and the folder its recordings go to; and the
// settings a watch of one scan folder runs with. It is TOML:
//
//     scan-folder = "/srv/recorder/incoming"
//     result-folder = "/srv/recorder/sorted"
//     rule = "census"
//     settle = 10
//     rescan = 300
//     report = "/var/log/kestrelsort/recorder.csv"
//     report-folder = "/var/log/kestrelsort"
//
//     [[camera]]
//     name = "Front door"
//     sample = "front-door.mp4"
//     also = ["front-door-night.mp4"]
//     folder = "front-door"
//
// Reading it is a pure function of the file: nothing is created, and a
// FIFO or a device is refused without being opened. Safe to call from any
// thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace cli {

// The most a cameras file may hold: a file that size is no list of cameras.
inline constexpr long kMostCamerasFileBytes = 1 << 20;

struct NamedCamera {
    std::string name;  // as written
    std::string
        folder;  // its folder in the result folder: `folder` if given, else made from the name
    std::string sample;             // a path; relative paths are taken from the file's own folder
    std::vector<std::string> also;  // more pictures, same rule for paths
    int line = 0;                   // where its table starts, for messages
};

struct CamerasFile {
    std::vector<NamedCamera> cameras;
    // A watch's settings, when the file gives them (the command line's own
    // options win). Paths as for the samples; `rule` is one the registry
    // knows; the times lie in the ranges of --settle and --rescan.
    std::optional<std::string> scanFolder, resultFolder, rule, report;
    // The folder `report` lies in, named so that the service may write
    // there (a report's folder outside the result folder is opened to it
    // only when named); given only with `report`, and then its folder.
    std::optional<std::string> reportFolder;
    std::optional<double> settleSeconds, rescanSeconds;
    std::optional<double> proposeEveryHours;  // propose-every
    // The owner and the mode of the file as it was read: who could have
    // written what it says.
    uid_t owner = 0;
    mode_t mode = 0;
};

// False with `error` = "FILE:LINE: reason" (or "FILE: reason") when the file
// cannot be read or is wrong; `file` is then left as it was.
bool ReadCamerasFile(const std::string& path, CamerasFile* file, std::string* error);

// The folder a camera named `name` gets: '/' and control characters become
// '-', spaces and dots at either end go. Empty when nothing is left.
std::string FolderFromName(const std::string& name);

}  // namespace cli
