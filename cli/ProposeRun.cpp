#include "cli/ProposeRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/ContactSheets.h"
#include "cli/DriftSnippet.h"
#include "cli/ExitStatus.h"
#include "cli/LastMatches.h"
#include "cli/LeftoverCollector.h"
#include "cli/ProposalFolder.h"
#include "core/Proposals.h"
#include "platform/FileDescriptor.h"
#include "platform/Folder.h"
#include "platform/Paths.h"

namespace cli {

namespace {

std::string Distance(double distance) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", distance);
    return text;
}

// A time for people: the local date and time.
std::string Moment(std::int64_t at) {
    const std::time_t time = static_cast<std::time_t>(at);
    struct tm local {};
    char text[64];
    if (::localtime_r(&time, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local) == 0) {
        return std::to_string(at);
    }
    return text;
}

std::string FileName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// The copy's name: "sample" with the recording's ending where it is a
// plain one, so the snippet names a path that needs no escaping of its own.
std::string CopyName(const std::string& name) {
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot > 9) return "sample";
    const std::string ending = name.substr(dot + 1);
    for (const char c : ending) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return "sample";
    }
    return ending.empty() ? "sample" : "sample." + ending;
}

// The comment lines of `text`, each "# " and a line.
std::string Commented(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "# " + line + "\n";
    return text;
}

// The snippet of `proposal`, whose sample copy lies at `copyPath`.
std::string Snippet(const core::Proposal& proposal, const core::MatchingRule& rule,
                    const std::vector<core::Leftover>& leftovers,
                    const std::vector<LeftoverCollector::CameraShown>& cameras,
                    const std::string& folderName, const std::string& copyPath) {
    const std::string count = std::to_string(proposal.members.size());
    const std::string best = TerminalName(leftovers[proposal.best].name);
    const std::string threshold = Distance(rule.Threshold());
    const std::string camera =
        proposal.camera >= 0 && static_cast<std::size_t>(proposal.camera) < cameras.size()
            ? cameras[static_cast<std::size_t>(proposal.camera)].label
            : "";
    const std::string table = "[[camera]]\nname = " + TomlString("new camera " + folderName) +
                              "\nsample = " + TomlString(copyPath) + "\n";
    if (proposal.kind == core::Proposal::Kind::FurtherPicture) {
        // Pasted as it is, a group near one camera is a camera of its own:
        // distance alone cannot tell that camera changed from another one
        // just beside it, and a further picture of the wrong camera would
        // file the other's recordings into it. The further picture is there
        // for whoever sees on the sheet that it is the same camera.
        return Commented({"Perhaps the camera " + camera + " changed: " + count +
                              " recordings that look alike lie just beyond its threshold",
                          "(" + Distance(proposal.distance) + "; a match is below " + threshold +
                              ", near is below " +
                              Distance(core::kNearMultiple * rule.Threshold()) + ").",
                          "Their most central one, " + best + ", is copied here.",
                          "If the sheet shows " + camera +
                              "'s own view, put this line into its [[camera]]",
                          "table (or add the path to its also list) instead of the table below:",
                          "also = [" + TomlString(copyPath) + "]",
                          "Else it is a camera of its own: give it a name, paste the table below",
                          "into the cameras file (or give the copy with --sample), and sort "
                          "again."}) +
               table;
    }
    std::vector<std::string> lines{"A camera the samples lack (or one re-aimed): " + count +
                                   " recordings that look alike match no camera."};
    if (proposal.stopped >= 0 && static_cast<std::size_t>(proposal.stopped) < cameras.size() &&
        proposal.firstAt.has_value()) {
        // Offered, not pasted: a camera added the day another went quiet
        // looks the same from here, and a sample replaced by another view
        // files none of the old view's recordings any more.
        const std::string stopped = cameras[static_cast<std::size_t>(proposal.stopped)].label;
        lines.push_back("Perhaps " + stopped +
                        " was re-aimed or replaced: its last match came at " +
                        Moment(proposal.stoppedAt) + ",");
        lines.push_back("within a day before the first of these at " + Moment(*proposal.firstAt) +
                        ", and none since.");
        lines.push_back("If the sheet shows " + stopped + "'s new view, put this line into its");
        lines.push_back("[[camera]] table in place of its sample (and take out its also list,");
        lines.push_back("of the old view) instead of the table below:");
        lines.push_back("sample = " + TomlString(copyPath));
        lines.push_back("Else it is a camera of its own, as below.");
    }
    if (!camera.empty()) {
        lines.push_back("The nearest camera is " + camera + ", at " + Distance(proposal.distance) +
                        " (a match is below " + threshold + ").");
    }
    lines.push_back("Its sample: " + best + ", the most central of them, copied here.");
    lines.push_back("Give it a name, paste this into the cameras file (or give the copy");
    lines.push_back("with --sample), and sort again.");
    return Commented(lines) + table;
}

// Draws the sheet of `proposal` into `folder`.
bool DrawSheet(platform::Folder folder, const std::string& font, const core::Proposal& proposal,
               const std::vector<core::Leftover>& leftovers,
               const std::vector<LeftoverCollector::CameraShown>& cameras,
               const std::string& folderName, std::string* error) {
    ContactSheets sheets(std::move(folder), font);
    if (!sheets.Ready()) {
        *error = "cannot read the font " + font;
        return false;
    }
    const bool further = proposal.kind == core::Proposal::Kind::FurtherPicture;
    const LeftoverCollector::CameraShown* camera =
        proposal.camera >= 0 && static_cast<std::size_t>(proposal.camera) < cameras.size()
            ? &cameras[static_cast<std::size_t>(proposal.camera)]
            : nullptr;
    const std::string label =
        further && camera != nullptr ? camera->label : "new camera " + folderName;
    const core::Leftover& best = leftovers[proposal.best];
    const auto tile = [&](const std::string& name,
                          const std::shared_ptr<const core::Picture>& picture, double distance,
                          bool proposed) {
        core::EntryOutcome entry;
        entry.name = name;
        entry.picture = picture;
        entry.distances = {distance};
        entry.match = 0;
        entry.matchLabel = label;
        entry.becameSample = proposed;
        sheets.OnEntry(entry, {label});
    };
    if (further && camera != nullptr && !camera->pictures.empty()) {
        // The camera as it is, then the recordings with their distance to it.
        sheets.OnSample(label, camera->pictures.front().first,
                        camera->pictures.front().second.get());
        for (std::size_t i = 1; i < camera->pictures.size(); ++i) {
            sheets.OnSamplePicture(label, camera->pictures[i].first,
                                   camera->pictures[i].second.get());
        }
        for (const std::size_t at : proposal.members) {
            const std::vector<double>& to = leftovers[at].distances;
            tile(leftovers[at].name, leftovers[at].picture,
                 static_cast<std::size_t>(proposal.camera) < to.size()
                     ? to[static_cast<std::size_t>(proposal.camera)]
                     : NAN,
                 at == proposal.best);
        }
    } else {
        // The proposed sample, the nearest camera with the group's distance
        // to it, then the recordings with their distance to the sample.
        sheets.OnSample(label, best.name, best.picture.get());
        if (camera != nullptr && !camera->pictures.empty()) {
            tile(camera->label + ": " + FileName(camera->pictures.front().first),
                 camera->pictures.front().second, proposal.distance, false);
        }
        for (std::size_t i = 0; i < proposal.members.size(); ++i) {
            const std::size_t at = proposal.members[i];
            tile(leftovers[at].name, leftovers[at].picture, proposal.toBest[i],
                 at == proposal.best);
        }
    }
    if (sheets.Finish()) return true;
    *error = sheets.Error();
    return false;
}

// Why another user may rename or replace what this run makes in `folder`
// (at `absolute`), or empty: it or a folder above it belongs to another
// user (root aside), or others may write in it without the sticky bit that
// keeps them from renaming what is not theirs. A snippet names the sample
// by that path, and whoever may swap a name on it chooses what is pasted.
std::string WhyOthersMayChange(const platform::Folder& folder, const std::string& absolute) {
    const uid_t self = ::geteuid();
    const auto why = [&](const struct stat& info, const std::string& name) -> std::string {
        if (info.st_uid != self && info.st_uid != 0) {
            return TerminalName(name) + " belongs to another user";
        }
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
            return "others may write in " + TerminalName(name);
        }
        return "";
    };
    struct stat info {};
    if (::fstat(folder.Fd(), &info) != 0)
        return std::string("cannot look at it: ") + std::strerror(errno);
    std::string reason = why(info, absolute);
    for (std::string above = absolute; reason.empty() && above.size() > 1;) {
        const std::size_t slash = above.find_last_of('/');
        above = slash == 0 ? "/" : above.substr(0, slash);
        if (::stat(above.c_str(), &info) != 0) return "cannot look at " + TerminalName(above);
        reason = why(info, above);
    }
    return reason;
}

}  // namespace

std::string ProposalsFolderOf(const Options& options) {
    return options.proposalsFolder.empty() ? options.resultFolder + "/proposals"
                                           : options.proposalsFolder;
}

std::string ProposalsFolderInACamera(const Options& options) {
    // Each as it is reached, links and all, as far as it is there yet.
    const auto reached = [](const std::string& path) {
        std::error_code error;
        const std::filesystem::path resolved =
            std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
        return error ? std::filesystem::path(path).lexically_normal() : resolved;
    };
    const std::filesystem::path proposals = reached(ProposalsFolderOf(options));
    for (const std::string& label : CameraLabels(options)) {
        const std::filesystem::path camera = reached(options.resultFolder + "/" + label);
        const auto [ends, within] =
            std::mismatch(camera.begin(), camera.end(), proposals.begin(), proposals.end());
        if (ends == camera.end()) {
            return std::string(within == proposals.end() ? "it is" : "it lies in") +
                   " the folder of the camera " + TerminalName(label) +
                   ", where its recordings are filed: give another with --proposals";
        }
    }
    return "";
}

std::string ProposalsFolderProblem(const Options& options) {
    const std::string path = ProposalsFolderOf(options);
    struct stat info {};
    struct stat scan {};
    if (::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) return "it is not a folder";
    if (::stat(path.c_str(), &info) == 0 && ::stat(options.scanFolder.c_str(), &scan) == 0 &&
        info.st_dev == scan.st_dev && info.st_ino == scan.st_ino) {
        return "it is the scan folder";
    }
    return ProposalsFolderInACamera(options);
}

namespace {

// The proposals folder at `path`, made when missing and opened without
// following a link; `absolute` gets its path, by which the snippets name
// their copies. An invalid folder, with `error` a sentence that says why,
// when proposals cannot be written there.
platform::Folder OpenProposals(const std::string& path, std::string* absolute, std::string* error) {
    const auto unusable = [&](const std::string& why) {
        *error = why;
        return platform::Folder::Unusable(path, EPERM);
    };
    if (!platform::CreateFolders(path)) {
        return unusable("cannot write proposals into " + TerminalName(path) + ": " +
                        std::strerror(errno));
    }
    // Looked at before, opened now: a link put at its name meanwhile is not
    // followed (the folders above are the user's own).
    platform::Folder folder = platform::Folder::OpenOrMake(path, false);
    if (!folder.Valid()) {
        return unusable("cannot write proposals into " + TerminalName(path) + ": " +
                        std::strerror(folder.Error()));
    }
    // The snippets name their copies by this path, in a cameras file, which
    // is UTF-8: a path it cannot hold would name some other file, or none.
    *absolute = platform::ResolvedPath(folder);
    if (absolute->empty() || PrintableName(*absolute) != *absolute) {
        return unusable("will not write proposals into " + TerminalName(path) +
                        (absolute->empty() ? ": cannot tell its path"
                                           : ": its path is not UTF-8, so a cameras file cannot "
                                             "name the samples in it"));
    }
    const std::string unsafe = WhyOthersMayChange(folder, *absolute);
    if (!unsafe.empty()) {
        return unusable("will not write proposals into " + TerminalName(path) + ": " + unsafe +
                        ", who could put a file of their own where a snippet names the sample");
    }
    CleanProposalFolders(folder);
    return folder;
}

constexpr char kNoFont[] =
    "cannot draw the proposals' sheets: no font with Chinese characters "
    "(install fonts-wqy-microhei or fonts-noto-cjk)";

// The match `name` opened in the camera's folder `camera` of `result`, as a
// regular file, never through a link; -1 with `why` set (what the match
// is: "is no longer in its camera's folder") when it is not there so.
platform::FileDescriptor OpenMatch(const platform::Folder& result, const std::string& camera,
                                   const std::string& name, std::string* why) {
    // A name of the state file's, though the watch's own: one entry of the
    // camera's folder, never a path out of it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        *why = "is no name of a file in its folder";
        return platform::FileDescriptor(-1);
    }
    const platform::Folder folder = platform::Folder::OpenIn(result, camera, false);
    if (!folder.Valid()) {
        *why = "cannot be read: its camera's folder cannot be opened: " +
               std::string(std::strerror(folder.Error()));
        return platform::FileDescriptor(-1);
    }
    platform::FileDescriptor match(
        ::openat(folder.Fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (match.get() < 0 || ::fstat(match.get(), &info) != 0) {
        *why = errno == ENOENT  ? "is no longer in its camera's folder"
               : errno == ELOOP ? "is now a link, not the recording filed"
                                : std::string("cannot be read: ") + std::strerror(errno);
        return platform::FileDescriptor(-1);
    }
    if (!S_ISREG(info.st_mode)) {
        *why = "is no longer a regular file";
        return platform::FileDescriptor(-1);
    }
    return match;
}

// The proposals folder opened as OpenProposals opens it, with the font the
// sheets are drawn in; invalid with `error` set when neither can be had, or
// with `cut` set when a stop came first: no folder is made after a stop.
platform::Folder StartProposals(const std::string& path, const std::function<bool()>& stop,
                                std::string* font, std::string* absolute, bool* cut,
                                std::string* error) {
    *cut = false;
    *font = FindCjkFont();
    if (font->empty()) {
        *error = kNoFont;
        return platform::Folder();
    }
    if ((*cut = stop())) return platform::Folder();
    return OpenProposals(path, absolute, error);
}
}  // namespace

bool WriteProposals(const std::string& path, const platform::Folder& scanFolder,
                    const core::MatchingRule& rule, const std::vector<core::Proposal>& proposals,
                    const std::vector<core::Leftover>& leftovers,
                    const std::vector<LeftoverCollector::CameraShown>& cameras,
                    const std::function<bool()>& stop, std::vector<std::string>* written, bool* cut,
                    std::string* error) {
    std::string font;
    std::string absolute;
    const platform::Folder folder = StartProposals(path, stop, &font, &absolute, cut, error);
    if (!folder.Valid()) return *cut;
    for (const core::Proposal& proposal : proposals) {
        if ((*cut = stop())) return true;
        std::string name;
        platform::Folder own = MakeProposalFolder(folder, &name);
        if (!own.Valid()) {
            *error = "cannot make a proposal's folder in " + TerminalName(path) + ": " +
                     std::strerror(own.Error());
            return false;
        }
        const core::Leftover& best = leftovers[proposal.best];
        const std::string copy = CopyName(best.name);
        const std::string snippet =
            Snippet(proposal, rule, leftovers, cameras, name, absolute + "/" + name + "/" + copy);
        // The snippet last: it is what the administrator acts on, so a
        // proposal cut short (a crash, a full disk) never has one naming a
        // copy or a sheet that is not there.
        std::string why = best.name + " cannot be told from a file put at its name";
        const bool whole =
            best.examined &&
            CopyRecording(scanFolder.Fd(), best.name, *best.examined, own, copy, &why) &&
            DrawSheet(platform::Folder::OpenIn(own, ".", false), font, proposal, leftovers, cameras,
                      name, &why) &&
            WriteNewText(own, "camera.toml", snippet, &why);
        if (!whole) {
            *error = "the proposal " + TerminalName(path + "/" + name) +
                     " is not whole: " + TerminalName(why);
            return false;
        }
        const bool further = proposal.kind == core::Proposal::Kind::FurtherPicture;
        written->push_back(name + " (" +
                           (further ? "a new camera, or a further picture of " +
                                          cameras[static_cast<std::size_t>(proposal.camera)].label +
                                          " if the sheet shows it"
                            : proposal.stopped >= 0
                                ? "a new camera, or " +
                                      cameras[static_cast<std::size_t>(proposal.stopped)].label +
                                      " re-aimed or replaced"
                                : std::string("a new camera")) +
                           ", " + std::to_string(proposal.members.size()) + " recordings)");
    }
    return true;
}

bool WriteDriftProposals(const std::string& path, const platform::Folder& result,
                         const core::MatchingRule& rule, const std::vector<core::Proposal>& drifts,
                         const std::vector<LeftoverCollector::CameraShown>& cameras,
                         const std::function<bool()>& stop, std::vector<std::string>* written,
                         std::vector<core::Proposal>* made, std::vector<std::string>* passed,
                         bool* cut, std::string* error) {
    std::string font;
    std::string absolute;
    const platform::Folder folder = StartProposals(path, stop, &font, &absolute, cut, error);
    if (!folder.Valid()) return *cut;
    for (const core::Proposal& drift : drifts) {
        if ((*cut = stop())) return true;
        if (drift.camera < 0 || static_cast<std::size_t>(drift.camera) >= cameras.size()) continue;
        const LeftoverCollector::CameraShown& camera =
            cameras[static_cast<std::size_t>(drift.camera)];
        // Opened before anything is made: a match taken away since leaves
        // no folder of a proposal behind, only a line that says so.
        std::string why;
        const platform::FileDescriptor match =
            OpenMatch(result, camera.label, drift.matchName, &why);
        if (match.get() < 0) {
            passed->push_back("no drift of " + TerminalName(camera.label) +
                              " proposed: its match " + TerminalName(drift.matchName) + " " + why);
            continue;
        }
        std::string name;
        platform::Folder own = MakeProposalFolder(folder, &name);
        if (!own.Valid()) {
            *error = "cannot make a proposal's folder in " + TerminalName(path) + ": " +
                     std::strerror(own.Error());
            return false;
        }
        const std::string copy = CopyName(drift.matchName);
        // The sheet: the camera as the watch has it, then the match named
        // with its distance; its own picture is in the copy beside it.
        const auto sheet = [&] {
            ContactSheets sheets(platform::Folder::OpenIn(own, ".", false), font);
            if (!sheets.Ready()) {
                why = "cannot read the font " + font;
                return false;
            }
            if (!camera.pictures.empty()) {
                sheets.OnSample(camera.label, camera.pictures.front().first,
                                camera.pictures.front().second.get());
            }
            for (std::size_t i = 1; i < camera.pictures.size(); ++i) {
                sheets.OnSamplePicture(camera.label, camera.pictures[i].first,
                                       camera.pictures[i].second.get());
            }
            sheets.OnNamedOnly(camera.label, drift.matchName, Distance(drift.distance));
            if (sheets.Finish()) return true;
            why = sheets.Error();
            return false;
        };
        // The snippet last, as for a group.
        const bool whole = CopyOpenRecording(match.get(), drift.matchName, own, copy, &why) &&
                           sheet() &&
                           WriteNewText(own, "camera.toml",
                                        DriftSnippet(drift, camera.label, rule.Threshold(),
                                                     absolute + "/" + name + "/" + copy),
                                        &why);
        if (!whole) {
            *error = "the proposal " + TerminalName(path + "/" + name) +
                     " is not whole: " + TerminalName(why);
            return false;
        }
        made->push_back(drift);
        written->push_back(name + " (a further picture of " + camera.label +
                           ", whose matches drift towards its threshold)");
    }
    return true;
}

int RunProposals(const Options& options, Console& console, const ScanPlan& plan,
                 const std::function<void(std::atomic<std::int32_t>*)>& running,
                 const std::function<bool()>& interrupted) {
    const std::string path = ProposalsFolderOf(options);
    if (const std::string problem = ProposalsFolderProblem(options); !problem.empty()) {
        console.Error("will not write proposals into " + TerminalName(path) + ": " + problem);
        return kUsage;
    }
    if (FindCjkFont().empty()) {
        console.Error(kNoFont);
        return kProposalsUnwritable;
    }

    LeftoverCollector collector;
    ScanFeed feed;
    feed.follower = &collector;
    feed.keepsPictures = true;
    const ScanOutcome outcome = RunOnce(options, console, plan, running, feed);
    const int status = ExitStatusOf(outcome, options, console, interrupted());
    if (status != kFinished) return status;

    const std::vector<core::Leftover>& leftovers = collector.Leftovers();
    if (collector.PassedOver() > 0) {
        console.Line(std::to_string(collector.PassedOver()) + " more recording" +
                     (collector.PassedOver() == 1 ? "" : "s") +
                     " that matched no camera wait for a later run: only the first " +
                     std::to_string(LeftoverCollector::kMostLeftovers) +
                     " by name are grouped at once");
    }
    // Without a watch's record of the cameras, their last matches are the
    // result folder's: the newest recording filed in each camera's folder.
    std::vector<std::string> folders;
    for (const LeftoverCollector::CameraShown& camera : collector.Cameras()) {
        folders.push_back(camera.label);
    }
    const std::vector<core::Proposal> proposals =
        core::Propose(*options.rule, leftovers, collector.Cameras().size(),
                      LastMatchesIn(plan.folders->Result().folder(), folders));
    if (proposals.empty()) {
        console.Line("no proposals: " + std::to_string(leftovers.size()) + " recording" +
                     (leftovers.size() == 1 ? "" : "s") +
                     " with a picture matched no camera, and no " +
                     std::to_string(core::kFewestForProposal) + " or more of them look alike");
        return kFinished;
    }
    // A stop lets the proposal under way end whole (its snippet last) and
    // starts no other, nor the proposals folder.
    std::vector<std::string> written;
    std::string error;
    bool cut = false;
    if (!WriteProposals(path, plan.folders->Scan().folder(), *options.rule, proposals, leftovers,
                        collector.Cameras(), interrupted, &written, &cut, &error)) {
        console.Error(error);
        return kProposalsUnwritable;
    }
    if (cut && written.empty()) {
        console.Line("stopped: no proposal started after the signal");
        return kInterrupted;
    }
    console.Line(std::to_string(written.size()) + " proposal" + (written.size() == 1 ? "" : "s") +
                 " wait" + (written.size() == 1 ? "s" : "") + " in " + TerminalName(path) + ":");
    for (const std::string& line : written) console.Line("  " + line);
    if (cut) {
        console.Line("stopped: no proposal started after the signal");
        return kInterrupted;
    }
    return kFinished;
}

}  // namespace cli
