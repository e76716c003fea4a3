#include "service/WatchDropIns.h"

#include "cli/CamerasFile.h"
#include "platform/FileDescriptor.h"
#include "platform/Folder.h"
#include "platform/NewFile.h"
#include "service/MountedElsewhere.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

namespace service {

namespace {

constexpr char kTomlSuffix[] = ".toml";
constexpr char kDropInName[] = "50-folders.conf";

// `text` for a message: bytes that are no printable ASCII or UTF-8 as \xNN,
// so that a hostile file name cannot write to the console.
std::string Shown(const std::string& text) {
    std::string shown;
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

// Whether `stem` can stand between the template's '@' and ".service" as it
// is. systemd would take a '\' too, as the start of an escape, but then %i
// in the unit would no longer be the file's stem; and the unit's folder of
// drop-ins must fit a file name.
bool IsInstanceName(const std::string& stem) {
    if (stem.empty()) return false;
    const std::size_t folderName =
        std::strlen(kWatchUnitPrefix) + 1 + stem.size() + std::strlen(".service.d");
    if (folderName > NAME_MAX) return false;
    return std::all_of(stem.begin(), stem.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == ':' || c == '_' || c == '.' || c == '-';
    });
}

bool IsUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
        } else if (lead >= 0xe0) {
            length = lead <= 0xef ? 3 : 0;
        } else if (lead >= 0xc2) {
            length = 2;
        } else if (lead >= 0x80) {
            length = 0;
        }
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// `path` with no empty or "." steps; false when it is not absolute or
// climbs with "..", which only the file system could resolve.
bool Normalised(const std::string& path, std::string* normal) {
    if (path.empty() || path[0] != '/') return false;
    normal->clear();
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string step = path.substr(at, end - at);
        if (step == "..") return false;
        if (!step.empty() && step != ".") *normal += "/" + step;
        at = end + 1;
    }
    return true;
}

// `folder` as one item of ReadWritePaths=, quoted so that spaces stay in
// it, with the escapes of unit files for '\' and '"' and of specifiers for
// '%', and '-' before it: a folder missing when the service starts (a disk
// not yet there) leaves the service to say so rather than not start.
// Empty with `why` set when systemd could not be given it.
std::string Item(const std::string& folder, std::string* why) {
    std::string normal;
    if (!Normalised(folder, &normal)) {
        *why = "is not an absolute path without \"..\"";
        return "";
    }
    if (normal.empty()) {
        *why = "is the root folder, which the service never gets to write in";
        return "";
    }
    const bool control = std::any_of(normal.begin(), normal.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    if (control || !IsUtf8(normal)) {
        *why = "holds control characters or bytes that are not UTF-8, which a unit file cannot";
        return "";
    }
    std::string item = "\"-";
    for (const char c : normal) {
        if (c == '\\' || c == '"') item += '\\';
        if (c == '%') item += '%';
        item += c;
    }
    return item + "\"";
}

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, std::max<std::size_t>(slash, 1));
}

// Whether `path` is `folder` or lies in it (both normalised).
bool Within(const std::string& path, const std::string& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/');
}

// The system's own folders, never opened to the service, nor anything in
// them nor a folder that holds them: the programs, their settings and
// state, the kernel's and the service manager's.
constexpr const char* kSystemFolders[] = {
    "/bin",     "/boot",      "/dev",       "/efi",      "/etc",         "/lib", "/lib32",
    "/lib64",   "/libx32",    "/proc",      "/run",      "/sbin",        "/sys", "/usr",
    "/var/lib", "/var/cache", "/var/spool", "/var/mail", "/var/backups",
};
// Folders in a system folder where removable disks are mounted, whose
// insides are no system's.
constexpr const char* kDisksWithin[] = {"/run/media"};
// Folders that hold others' folders, each of which may be given, but not
// the whole of them.
constexpr const char* kSharedFolders[] = {
    "/home", "/media", "/mnt",     "/opt",     "/root",      "/run/media", "/srv",
    "/tmp",  "/var",   "/var/log", "/var/tmp", "/var/local", "/var/opt",
};

// Why the service must not be given `normal` (an absolute, normalised
// path) to write in, or "": a system folder, a folder that holds others'
// folders, or the configuration folder `config` (normalised).
std::string Refusal(const std::string& normal, const std::string& config) {
    if (!config.empty() && Within(normal, config)) {
        return std::string(normal == config ? "is" : "lies in") +
               " the services' configuration folder " + Shown(config) +
               " (a relative path is taken from there): give a full path";
    }
    for (const char* system : kSystemFolders) {
        const bool disk = std::any_of(
            std::begin(kDisksWithin), std::end(kDisksWithin),
            [&](const char* within) { return Within(normal, within) && normal != within; });
        if (Within(normal, system) && !disk) {
            return std::string(normal == system ? "is" : "lies in") + " the system folder " +
                   system + ", which the service never gets to write in";
        }
        if (Within(system, normal)) {
            return std::string("holds the system folder ") + system +
                   ", which the service never gets to write in";
        }
    }
    if (!config.empty() && Within(config, normal)) {
        return "holds the services' configuration folder " + Shown(config) +
               ", which the service never gets to write in";
    }
    for (const char* shared : kSharedFolders) {
        if (normal == shared) {
            return "holds the folders of others, which the service never gets to write in all at "
                   "once: name a folder in it";
        }
    }
    return "";
}

// `normal` with the links of its part that exists followed, as systemd
// follows them when it opens the folder to the service.
std::string Resolved(const std::string& normal) {
    std::string rest;
    std::string head = normal;
    while (!head.empty()) {
        const std::unique_ptr<char, void (*)(void*)> real(::realpath(head.c_str(), nullptr),
                                                          std::free);
        if (real) return (std::string(real.get()) == "/" ? "" : real.get()) + rest;
        const std::size_t slash = head.rfind('/');
        rest = head.substr(slash) + rest;
        head.resize(slash);
    }
    return normal;
}

// Why the service must not be given the folder at `resolved` (normalised,
// its links followed) at another place its disk is mounted at, or "": the
// service writes there whatever path it is given. `config` is the
// configuration folder, its links followed.
std::string MountRefusal(const std::string& resolved, const std::string& config) {
    std::vector<std::string> others;
    if (!MountedElsewhere(resolved, &others)) {
        return "cannot be told from the system's own folders: the table of mounts "
               "(/proc/self/mountinfo) cannot be read";
    }
    for (const std::string& other : others) {
        const std::string further = Refusal(other, config);
        if (!further.empty()) {
            return "is also " + Shown(other.empty() ? "/" : other) +
                   ", where it is mounted, which " + further;
        }
    }
    return "";
}

// The drop-in's text for `config` (read from `path`), or empty with each
// reason in `why`. `configFolder` is the folder the services' files lie
// in.
std::string DropIn(const std::string& path, const cli::CamerasFile& config,
                   const std::string& configFolder, std::vector<std::string>* why) {
    if (!config.scanFolder || !config.resultFolder) {
        why->push_back(std::string("names no ") +
                       (config.scanFolder ? "result-folder" : "scan-folder") +
                       ", which the service needs");
        return "";
    }
    struct Named {
        const char* key;
        std::string folder;
    };
    std::vector<Named> folders = {{"scan-folder", *config.scanFolder},
                                  {"result-folder", *config.resultFolder}};
    if (config.report) {
        // Its folder is opened only when named for it: a report anywhere
        // else would open a whole folder (/var/log) as a side effect.
        std::string result, folder;
        const bool inResult = Normalised(*config.resultFolder, &result) &&
                              Normalised(ParentOf(*config.report), &folder) &&
                              Within(folder, result);
        if (!inResult) {
            if (config.reportFolder) {
                folders.push_back({"report-folder", *config.reportFolder});
            } else {
                why->push_back("its report " + Shown(*config.report) +
                               " lies outside the result folder, and the file names no "
                               "report-folder to open to the service for it");
            }
        }
    }
    std::string configNormal;
    if (!Normalised(configFolder, &configNormal)) configNormal.clear();
    const std::string configResolved = configNormal.empty() ? "" : Resolved(configNormal);
    std::vector<std::string> items;
    for (const Named& named : folders) {
        std::string reason;
        const std::string item = Item(named.folder, &reason);
        std::string normal;
        if (!item.empty()) {
            Normalised(named.folder, &normal);
            reason = Refusal(normal, configNormal);
        }
        if (!item.empty() && reason.empty()) {
            const std::string resolved = Resolved(normal);
            if (resolved != normal) {
                const std::string further = Refusal(resolved, configResolved);
                if (!further.empty()) {
                    reason = "leads through a link to " + Shown(resolved) + ", which " + further;
                }
            }
            if (reason.empty()) reason = MountRefusal(resolved, configResolved);
        }
        if (!reason.empty()) {
            why->push_back(std::string("its ") + named.key + " " + Shown(named.folder) + " " +
                           reason);
            continue;
        }
        if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
    }
    if (!why->empty()) return "";
    std::string source;
    for (const char c : path) source += c == '%' ? std::string("%%") : std::string(1, c);
    std::string text = "# Made by " + std::string(kWatchUnitPrefix) + "-generator from " + path +
                       ":\n# the folders the watch moves recordings in and out of.\n"
                       "[Unit]\nSourcePath=" +
                       source + "\n\n[Service]\nReadWritePaths=";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : " ") + items[i];
    return text + "\n";
}

// Who besides root may change the file `config` was read from, in words;
// empty when nobody may. Its owner may, and so may its group or everyone
// where the mode lets them write.
std::string OthersMayChange(const cli::CamerasFile& config) {
    if (config.owner != 0 && config.owner != ::geteuid()) {
        return "it belongs to user " + std::to_string(config.owner);
    }
    if ((config.mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(config.mode & 07777));
        return std::string("its mode ") + mode + " lets " +
               ((config.mode & S_IWOTH) != 0 ? "everyone" : "its group") + " write it";
    }
    return "";
}

// Creates `name` in `folder` holding `text`, never replacing anything;
// false with errno set.
bool WriteNew(const platform::Folder& folder, const std::string& name, const std::string& text) {
    platform::NewFile file(folder.Fd(), platform::FileKind::DropIn, 0644);
    return file.Created() && platform::WriteAll(file.Descriptor(), text) && file.Place(name);
}

// The names of `folder` that end in ".toml", sorted; false with errno set
// when it cannot be listed.
bool ConfigNames(const std::string& folder, std::vector<std::string>* names) {
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
    if (!listing) return false;
    const std::size_t suffix = std::strlen(kTomlSuffix);
    errno = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string name = entry->d_name;
        if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kTomlSuffix) == 0) {
            names->push_back(name);
        }
    }
    if (errno != 0) return false;
    std::sort(names->begin(), names->end());
    return true;
}

}  // namespace

std::vector<std::string> WriteDropIns(const std::string& configFolder,
                                      const std::string& outputFolder) {
    std::vector<std::string> said;
    std::vector<std::string> names;
    if (!ConfigNames(configFolder, &names)) {
        if (errno != ENOENT) said.push_back(Shown(configFolder) + ": " + std::strerror(errno));
        return said;
    }
    if (names.empty()) return said;
    const platform::Folder output = platform::Folder::Open(outputFolder);
    if (!output.Valid()) {
        said.push_back(Shown(outputFolder) + ": " + std::strerror(output.Error()));
        return said;
    }
    for (const std::string& name : names) {
        const std::string stem = name.substr(0, name.size() - std::strlen(kTomlSuffix));
        const std::string path = configFolder + "/" + name;
        const std::string unit = std::string(kWatchUnitPrefix) + "@" + stem + ".service";
        const std::string left = ", left out: " + Shown(unit) + " gets no folders to write in";
        if (!IsInstanceName(stem)) {
            said.push_back(Shown(path) +
                           ": a service's name takes only letters, digits, ':', '_', '.' and "
                           "'-' (229 at most); rename the file" +
                           left);
            continue;
        }
        cli::CamerasFile config;
        std::string error;
        if (!cli::ReadCamerasFile(path, &config, &error)) {
            said.push_back(Shown(error) + left);
            continue;
        }
        if (const std::string changer = OthersMayChange(config); !changer.empty()) {
            said.push_back(Shown(path) + ": users other than root may change it (" + changer +
                           "), and whoever may decides where the service writes, as root" + left);
            continue;
        }
        std::vector<std::string> why;
        const std::string text = DropIn(path, config, configFolder, &why);
        if (text.empty()) {
            for (const std::string& reason : why)
                said.push_back(Shown(path) + ": " + reason + left);
            continue;
        }
        const platform::Folder dropIns =
            platform::Folder::OpenIn(output, unit + ".d", /*create=*/true);
        if (!dropIns.Valid() || !WriteNew(dropIns, kDropInName, text)) {
            const int reason = dropIns.Valid() ? errno : dropIns.Error();
            said.push_back(Shown(outputFolder + "/" + unit + ".d/" + kDropInName) + ": " +
                           std::strerror(reason) + left);
        }
    }
    return said;
}

}  // namespace service
