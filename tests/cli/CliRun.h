// Runs kestrelsort-cli as a user does: the built binary in its own process,
// on recordings the fixtures write, judged by its exit status, its output
// and the files on disk.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/fixtures/Recordings.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/fixtures/TmpfsMount.h"

namespace clirun {

using Names = std::vector<std::string>;

struct Outcome {
    int status = -1;  // the exit status, or 128 + the signal
    std::string out;
    std::string err;
};

// Starts the program with `arguments`; its output goes to files in `folder`,
// its standard error to `terminal` instead when one is given. `environment`
// holds NAME=VALUE settings added to the program's environment; it runs in
// `workingFolder` when one is given, and as `user` (and that group) when
// one is given.
// The program as `user` may start it: the built one, or, for another user,
// a copy with its player library in `folder`, since the build may lie under
// a folder that only its owner may enter (a clone in a private temporary
// folder).
// A sanitizer's options name its suppressions file by path; for another
// user that path is swapped for a copy the user may read, beside the copied
// program. The settings to make in the program's environment.
pid_t Start(const Names& arguments, const std::string& folder, int terminal = -1,
            const Names& environment = {}, const std::string& workingFolder = "", int user = -1);

// Waits for the program started into `folder` and reads what it printed.
Outcome Finish(pid_t child, const std::string& folder);

// Recordings of three cameras in every supported format, a note that is no
// recording, one sample per camera; `names` extra names (hard links) of the
// same recordings make a long scan.
struct CliSet {
    // `recorder`: the scan folder is a tmpfs of its own, as a recorder's disk
    // is another file system than the result's.
    explicit CliSet(int recordings = 12, int names = 0, bool recorder = false)
        : mount(recorder ? std::make_unique<fixtures::TmpfsMount>(scan, "size=64m") : nullptr),
          cameraOf(fixtures::WriteThreeCameraScan(scan, samplesFolder, recordings, names)) {
        for (const std::string& name : fixtures::ListFolder(samplesFolder)) {
            samples.push_back(samplesFolder + "/" + name);
        }
        fixtures::WriteFile(scan + "/notes.txt", "not a recording");
        ::mkdir((scan + "/sub").c_str(), 0777);
    }

    Names Arguments() const { return Arguments(scan, result); }
    // The same samples, for another scan folder and result folder.
    Names Arguments(const std::string& scanFolder, const std::string& resultFolder) const {
        Names arguments;
        for (const std::string& sample : samples) {
            arguments.push_back("--sample");
            arguments.push_back(sample);
        }
        arguments.insert(arguments.end(), {"--scan", scanFolder, "--result", resultFolder});
        return arguments;
    }

    // Every name in the scan folder and the result folders, with where it is
    // and the file it names.
    std::set<std::tuple<std::string, std::string, ino_t>> Everything() const {
        std::set<std::tuple<std::string, std::string, ino_t>> all;
        for (const std::string& folder :
             {scan, result + "/样本-1", result + "/样本-2", result + "/样本-3"}) {
            if (!fixtures::Exists(folder)) continue;
            for (const std::string& name : fixtures::ListFolder(folder)) {
                struct stat info {};
                ::lstat((folder + "/" + name).c_str(), &info);
                all.insert({name, folder, info.st_ino});
            }
        }
        return all;
    }

    fixtures::TempFolder root;
    std::string scan = root / "scan";
    std::string samplesFolder = root / "samples";
    std::string result = root / "result";
    Names samples;
    std::unique_ptr<fixtures::TmpfsMount> mount;
    std::map<std::string, int> cameraOf;
};

// A recording of `camera` (from 0) in the scan folder.
std::string RecordingOf(const CliSet& set, int camera);

// The lines of `text`.
std::vector<std::string> Lines(const std::string& text);
// The fields of `line` between `separator`s; a separator at its end leaves
// an empty last field.
std::vector<std::string> Split(const std::string& line, char separator);
// The first line of `text` that holds `name`; empty when none does.
std::string LineNaming(const std::string& text, const std::string& name);

// What a whole tree holds: every path with its inode, size and time.
std::map<std::string, std::tuple<ino_t, off_t, long>> Snapshot(const std::string& folder);
// The names in `folder` that start as the program's hidden files do.
Names HiddenIn(const std::string& folder);
// Decodes the whole PNG file at `path`: its width and height, or false when
// it is no PNG or does not decode to its end.
bool DecodePng(const std::string& path, int* width, int* height);

// Every recording of `set` lies once, whole (its bytes as `contents` gives
// them by name), in its own camera's folder; none stayed in the scan folder.
void ExpectEachRecordingOnceInItsCamera(const CliSet& set,
                                        const std::map<std::string, std::string>& contents);

#define REQUIRE_RECORDER(set) \
    if ((set).mount && !(set).mount->mounted()) GTEST_SKIP() << (set).mount->why()

}  // namespace clirun
