#include "cli/PreRunChecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "capture/FrameGrabber.h"
#include "cli/Console.h"
#include "cli/ContactSheets.h"
#include "cli/ExitStatus.h"
#include "cli/ReportFile.h"
#include "cli/Signals.h"
#include "platform/Folder.h"
#include "platform/FolderHold.h"
#include "platform/FolderWalk.h"
#include "platform/Paths.h"

namespace cli {

int CheckScanFolder(const Options& options, Console& console) {
    const std::string& folder = options.scanFolder;
    platform::FolderEnumeration walk;
    if (walk.Start(folder + "/*")) return kFinished;
    struct stat info {};
    const bool exists = ::stat(folder.c_str(), &info) == 0;
    console.Error("cannot read the scan folder " + TerminalName(folder) + ": " +
                  (!exists ? "no such folder"
                           : (S_ISDIR(info.st_mode) ? "permission denied" : "not a folder")));
    return kScanFolderUnreadable;
}

std::string BusyFolderMessage(const std::string& what, const std::string& folder) {
    return "another scan is using the " + what + " " + TerminalName(folder) +
           "; start this one when it has ended";
}

int CheckFoldersFree(const Options& options, Console& console) {
    for (const auto& [what, folder] :
         {std::pair<std::string, std::string>{"scan folder", options.scanFolder},
          {"result folder", options.resultFolder}}) {
        const platform::FolderHold hold(folder);
        if (hold.state() == platform::FolderHold::State::Busy) {
            console.Error(BusyFolderMessage(what, folder));
            return kFolderBusy;
        }
    }
    return kFinished;
}

namespace {

// Whether `path` names an entry of the folder `scan`, or reaches one through
// links: a watch would sort such an entry away. Folders are compared by
// identity, so a path through a link or a bind mount to `scan` counts.
bool ReachesInto(std::string path, const struct stat& scan) {
    // No further than the system follows links in one path.
    constexpr int kMostLinks = 40;
    for (int hop = 0; hop <= kMostLinks; ++hop) {
        const std::string parent = platform::ParentFolder(path);
        struct stat folder {};
        if (::stat(parent.c_str(), &folder) == 0 && folder.st_dev == scan.st_dev &&
            folder.st_ino == scan.st_ino) {
            return true;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length <= 0) return false;
        target.resize(static_cast<std::size_t>(length));
        path = target[0] == '/' ? target : parent + "/" + target;
    }
    return false;
}

}  // namespace

int CheckSamples(const Options& options, Console& console) {
    // A watch sorts every entry of its scan folder, a sample lying there
    // too: its path would lead nowhere at the next reload and every start
    // after, which would end the watch. A scan that runs once follows it.
    struct stat scan {};
    const bool watchesScan = options.watch && ::stat(options.scanFolder.c_str(), &scan) == 0;
    // The same file twice (by any path) is a slip of the command line: two
    // cameras that are one, or a camera's picture given again.
    std::vector<std::pair<std::string, struct stat>> seen;
    for (std::size_t i = 0; i < options.samples.size(); ++i) {
        const std::string sample = SampleName(options, i);
        const bool named = i < options.cameraFolders.size() && !options.cameraFolders[i].empty();
        const std::string more = (named ? "also of " : "--also of ") + sample;
        std::vector<std::pair<std::string, std::string>> pictures{{sample, options.samples[i]}};
        if (i < options.morePictures.size()) {
            for (const std::string& picture : options.morePictures[i]) {
                pictures.push_back({more, picture});
            }
        }
        for (const auto& [what, path] : pictures) {
            if (watchesScan && ReachesInto(path, scan)) {
                console.Error(what + " (" + TerminalName(path) +
                              ") lies in the scan folder, which the watch sorts: it would be moved"
                              " away from the path it is read from; copy it out of the scan"
                              " folder and name the copy");
                return kUsage;
            }
            struct stat info {};
            if (::stat(path.c_str(), &info) != 0) continue;  // said below, with the reason
            for (const auto& [earlier, other] : seen) {
                if (other.st_dev == info.st_dev && other.st_ino == info.st_ino) {
                    console.Error(what + " (" + TerminalName(path) + ") is the same file as " +
                                  earlier + "; give each picture once");
                    return kUsage;
                }
            }
            seen.push_back({what + " (" + TerminalName(path) + ")", info});
        }
    }
    for (std::size_t i = 0; i < options.samples.size(); ++i) {
        std::vector<std::string> pictures{options.samples[i]};
        if (i < options.morePictures.size()) {
            pictures.insert(pictures.end(), options.morePictures[i].begin(),
                            options.morePictures[i].end());
        }
        for (const std::string& picture : pictures) {
            const playerapi::FrameStatus status = capture::OpenRecording(picture.c_str());
            if (status == playerapi::FrameStatus::Ok) continue;
            // An open cut short by a stop says nothing of the sample.
            if (Interrupted()) return kInterrupted;
            console.Error(SampleName(options, i) + " (" + TerminalName(picture) +
                          ") gives no picture: " + playerapi::ReasonCode(status));
            return kSampleWithoutFrame;
        }
    }
    return kFinished;
}

int CheckReport(const Options& options, Console& console) {
    if (options.reportPath.empty()) return kFinished;
    bool usage = false;
    const std::string problem = ReportPlaceProblem(options.reportPath, options, &usage);
    if (problem.empty()) return kFinished;
    console.Error((usage ? "will not write the report to " : "cannot write the report ") +
                  TerminalName(options.reportPath) + ": " + problem);
    return usage ? kUsage : kReportUnwritable;
}

// Results in the scan folder are allowed: a recording moved into a camera's
// folder there has left the scan folder's top level, which is all a scan
// looks at. But a user who mistyped one for the other hears of it.
void SayWhereResultsLie(const Options& options, Console& console) {
    const std::string scan = platform::ResolvedPath(options.scanFolder);
    std::string result = platform::ResolvedPath(options.resultFolder);
    if (result.empty()) {  // still to be made (a dry run makes nothing): in its parent
        const std::string parent =
            platform::ResolvedPath(platform::ParentFolder(options.resultFolder));
        std::string path = options.resultFolder;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (!parent.empty()) result = parent + "/" + path.substr(path.find_last_of('/') + 1);
    }
    if (scan.empty() || result.empty()) return;
    if (scan == result) {
        console.Error("note: the result folder is the scan folder " + TerminalName(scan) +
                      "; the cameras' folders are made in it");
    } else if (result.compare(0, scan.size() + 1, scan + "/") == 0 || scan == "/") {
        console.Error("note: the result folder " + TerminalName(result) +
                      " lies in the scan folder " + TerminalName(scan));
    }
}

int CheckResultFolder(const Options& options, Console& console, core::ScanFolders* folders) {
    const std::string& folder = options.resultFolder;
    // The result folder itself is made when it is missing, never the folders
    // above it: a path mistyped is said, not built. A dry run, which makes
    // nothing, says the same as the run it stands for.
    struct stat info {};
    const std::string parent = platform::ParentFolder(folder);
    const bool exists = ::stat(folder.c_str(), &info) == 0;
    if (exists && !S_ISDIR(info.st_mode)) {
        console.Error("the result folder " + TerminalName(folder) + " is not a folder");
        return kResultFolderUnusable;
    }
    if (!exists && ::stat(parent.c_str(), &info) != 0) {
        console.Error("cannot create the result folder " + TerminalName(folder) + ": " +
                      TerminalName(parent) +
                      (errno == ENOTDIR ? " is not a folder" : " does not exist"));
        return kResultFolderUnusable;
    }
    if (!exists && !S_ISDIR(info.st_mode)) {
        console.Error("cannot create the result folder " + TerminalName(folder) + ": " +
                      std::strerror(ENOTDIR));
        return kResultFolderUnusable;
    }
    SayWhereResultsLie(options, console);
    // Claimed once, for the whole run: what is made, checked, held and
    // written into is one folder, whatever becomes of its path meanwhile.
    folders->ClaimScan(options.scanFolder);
    const platform::FolderHold& scan = folders->Scan();
    if (scan.state() == platform::FolderHold::State::Busy) {
        console.Error(BusyFolderMessage("scan folder", options.scanFolder));
        return kFolderBusy;
    }
    if (!scan.folder().Valid()) {
        console.Error("cannot read the scan folder " + TerminalName(options.scanFolder) + ": " +
                      std::strerror(scan.Error()));
        return kScanFolderUnreadable;
    }
    folders->ClaimResult(folder, !options.dryRun, false);
    const platform::FolderHold& result = folders->Result();
    if (result.state() == platform::FolderHold::State::Busy) {
        console.Error(BusyFolderMessage("result folder", folder));
        return kFolderBusy;
    }
    if (options.dryRun || result.state() != platform::FolderHold::State::Failed) return kFinished;
    // Opened, so it was there or made: the check for writing refused it.
    console.Error((result.folder().Valid() ? "cannot write to the result folder "
                                           : "cannot create the result folder ") +
                  TerminalName(folder) + ": " + std::strerror(result.Error()));
    return kResultFolderUnusable;
}

int CheckContactSheets(const Options& options, Console& console, std::string* font) {
    const std::string& folder = options.sheetFolder;
    if (folder.empty()) return kFinished;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        console.Error("will not draw contact sheets into " + TerminalName(folder) +
                      ": it is not a folder");
        return kUsage;
    }
    // The same folder by another path (a link, a bind mount) is the same
    // folder; a folder still to be made lies in its parent.
    struct stat scan {};
    struct stat sheets {};
    const bool sheetsThere = ::stat(folder.c_str(), &sheets) == 0;
    if (::stat(options.scanFolder.c_str(), &scan) == 0 &&
        (sheetsThere || ::stat(platform::ParentFolder(folder).c_str(), &sheets) == 0) &&
        sheets.st_dev == scan.st_dev && sheets.st_ino == scan.st_ino) {
        console.Error("will not draw contact sheets into " + TerminalName(folder) +
                      ": it would lie in the scan folder");
        return kUsage;
    }
    // A sheet never replaces a file: a folder that already holds one of a
    // sheet's names is refused before anything is made.
    if (sheetsThere) {
        platform::SortedFolder entries;
        entries.Start(folder + "/*");
        while (entries.HasNext()) {
            entries.Step();
            if (IsSheetName(entries.Name(), options.cameraFolders)) {
                console.Error("will not draw contact sheets into " + TerminalName(folder) +
                              ": it already holds " + TerminalName(entries.Name()) +
                              ", and a sheet never replaces a file (choose an empty folder)");
                return kUsage;
            }
        }
    }
    *font = FindCjkFont();
    if (font->empty()) {
        console.Error(
            "cannot draw contact sheets: no font with Chinese characters "
            "(install fonts-wqy-microhei or fonts-noto-cjk)");
        return kSheetsUnusable;
    }
    return kFinished;
}

int MakeSheetFolder(const Options& options, Console& console) {
    const std::string& folder = options.sheetFolder;
    if (folder.empty()) return kFinished;
    if (!platform::CreateFolders(folder) || ::access(folder.c_str(), W_OK | X_OK) != 0) {
        console.Error("cannot draw contact sheets into " + TerminalName(folder) + ": " +
                      std::strerror(errno));
        return kSheetsUnusable;
    }
    return kFinished;
}

}  // namespace cli
