#include "cli/CamerasFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "cli/CaseBlindName.h"
#include "cli/ContactSheets.h"
#include "cli/Options.h"
#include "cli/TomlNesting.h"
#include "core/SampleSet.h"
#include "core/rules/RuleNames.h"

namespace cli {

namespace {

// The longest name a folder may have on the file systems results go to.
constexpr std::size_t kMostFolderNameBytes = 255;

// How deep a cameras file may nest tables and lists: it needs 3 (a
// [[camera]]'s `also`); the parser recurses a level at a time, and a
// hundred levels are nothing to its stack.
constexpr int kMostNesting = 100;

struct CloseFd {
    void operator()(const int* fd) const {
        ::close(*fd);
        delete fd;
    }
};

// The file's text and what the file read was (`read`), or false with
// `error` set. Only a regular file is
// opened to be read: opening a FIFO wakes its writer, and opening a device
// may act (a watchdog's starts it). So the file is found without being
// opened (O_PATH), and what was found is opened again through its
// descriptor only once it is seen to be a regular file.
bool ReadText(const std::string& path, std::string* text, struct stat* read, std::string* error) {
    const int found = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (found < 0) {
        *error = path + ": cannot read it: " + std::strerror(errno);
        return false;
    }
    const std::unique_ptr<const int, CloseFd> foundOwner(new int(found));
    struct stat info {};
    if (::fstat(found, &info) != 0) {
        *error = path + ": cannot read it: " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = path + ": not a regular file";
        return false;
    }
    const std::string again = "/proc/self/fd/" + std::to_string(found);
    const int fd = ::open(again.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = path + ": cannot read it: " + std::strerror(errno);
        return false;
    }
    const std::unique_ptr<const int, CloseFd> owner(new int(fd));
    *read = info;
    const std::string tooBig =
        path + ": bigger than " + std::to_string(kMostCamerasFileBytes >> 20) + " MiB";
    if (info.st_size > kMostCamerasFileBytes) {
        *error = tooBig;
        return false;
    }
    // Read to its end, whatever the size said: a file that grew meanwhile
    // is still held to the bound.
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = path + ": cannot read it: " + std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        text->append(buffer, static_cast<std::size_t>(got));
        if (text->size() > static_cast<std::size_t>(kMostCamerasFileBytes)) {
            *error = tooBig;
            return false;
        }
    }
    return true;
}

// Builds the messages of one file: "FILE:LINE: reason".
class Refusal {
public:
    explicit Refusal(const std::string& path, std::string* error) : path_(path), error_(error) {}

    bool At(const toml::source_region& where, const std::string& reason) const {
        return AtLine(static_cast<int>(where.begin.line), reason);
    }
    bool AtLine(int line, const std::string& reason) const {
        *error_ = path_ + ":" + std::to_string(line) + ": " + reason;
        return false;
    }

private:
    const std::string& path_;
    std::string* error_;
};

// A path of the file, as the program opens it: a relative one is taken from
// the file's own folder.
std::string FromFilesFolder(const std::string& filePath, const std::string& path) {
    if (path.front() == '/') return path;
    const std::size_t slash = filePath.find_last_of('/');
    if (slash == std::string::npos) return path;
    return filePath.substr(0, slash + 1) + path;
}

// `path` with no empty or "." steps and no trailing slash, as far as that
// can be told without the file system: ".." steps stay.
std::string Lexical(const std::string& path) {
    std::string lexical = path.front() == '/' ? "/" : "";
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string step = path.substr(at, end - at);
        if (!step.empty() && step != ".") {
            if (!lexical.empty() && lexical.back() != '/') lexical += '/';
            lexical += step;
        }
        at = end + 1;
    }
    return lexical;
}

// The folder `path` lies in, as written.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A string that names a path, for `key`; false with the refusal said.
bool PathValue(const Refusal& refuse, const std::string& filePath, const std::string& key,
               const toml::node& node, std::string* value) {
    const std::optional<std::string> text = node.value_exact<std::string>();
    if (!text) return refuse.At(node.source(), key + " takes a path in quotes");
    if (text->empty()) return refuse.At(node.source(), key + " is empty");
    if (text->find('\0') != std::string::npos) {
        return refuse.At(node.source(), key + " holds a NUL character");
    }
    *value = FromFilesFolder(filePath, *text);
    return true;
}

// The bytes of the control character at `at` of `text` (C0, DEL, or C1 in
// UTF-8), or 0 when none starts there.
std::size_t ControlBytes(const std::string& text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7f) return 1;
    if (byte == 0xc2 && at + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x80 && next <= 0x9f) return 2;
    }
    return 0;
}

// Why `folder` cannot be a camera's folder, or "" when it can. The names it
// must not be are compared as disks blind to case compare them, which also
// drop trailing dots and spaces: "样本-2." is 样本-2 there, "..." no name.
std::string FolderProblem(const std::string& folder) {
    const std::u16string blind = CaseBlindName(folder);
    if (folder.empty() || folder == "." || folder == ".." || blind.empty() || blind == u"." ||
        blind == u"..") {
        return "is no folder's name";
    }
    if (folder.find('/') != std::string::npos) return "holds a slash";
    if (folder.find('\0') != std::string::npos) return "holds a NUL character";
    for (std::size_t at = 0; at < folder.size(); ++at) {
        if (ControlBytes(folder, at) > 0) return "holds a control character";
    }
    if (folder.size() > kMostFolderNameBytes) {
        return "is longer than " + std::to_string(kMostFolderNameBytes) + " bytes";
    }
    // The program's own numbering of the cameras without a name, in any
    // spelling of the number: such a folder would be taken for one of them.
    const std::string prefix = core::kSampleLabelPrefix;
    const std::u16string blindPrefix = CaseBlindName(prefix);
    if (blind.size() > blindPrefix.size() &&
        blind.compare(0, blindPrefix.size(), blindPrefix) == 0 &&
        blind.find_first_not_of(u"0123456789", blindPrefix.size()) == std::u16string::npos) {
        return "is of the form " + prefix + "N, which numbers the cameras given by --sample";
    }
    if (blind == CaseBlindName(kUnmatchedSheet)) {
        return "is the contact sheets' name for the recordings that match no camera";
    }
    return "";
}

// The keys of `table` in the order they are written, so that the first
// mistake of the file is the one said.
std::vector<std::pair<const toml::key*, const toml::node*>> InFileOrder(const toml::table& table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> keys;
    for (auto&& [key, node] : table) keys.emplace_back(&key, &node);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return a.first->source().begin.line < b.first->source().begin.line;
    });
    return keys;
}

bool ReadCamera(const Refusal& refuse, const std::string& filePath, const toml::table& table,
                NamedCamera* camera) {
    camera->line = static_cast<int>(table.source().begin.line);
    bool named = false;
    bool sampled = false;
    std::optional<std::string> folder;
    int folderLine = camera->line;
    for (const auto& [keyAt, nodeAt] : InFileOrder(table)) {
        const toml::key& key = *keyAt;
        const toml::node& node = *nodeAt;
        const std::string name(key.str());
        if (name == "name") {
            const std::optional<std::string> text = node.value_exact<std::string>();
            if (!text) return refuse.At(node.source(), "name takes a text in quotes");
            if (text->empty()) return refuse.At(node.source(), "the camera's name is empty");
            camera->name = *text;
            named = true;
        } else if (name == "sample") {
            if (!PathValue(refuse, filePath, name, node, &camera->sample)) return false;
            sampled = true;
        } else if (name == "also") {
            const toml::array* pictures = node.as_array();
            if (pictures == nullptr) {
                return refuse.At(node.source(), "also takes a list of paths: [\"a.mp4\", …]");
            }
            for (const toml::node& picture : *pictures) {
                std::string path;
                if (!PathValue(refuse, filePath, name, picture, &path)) return false;
                camera->also.push_back(path);
            }
        } else if (name == "folder") {
            folder = node.value_exact<std::string>();
            if (!folder) return refuse.At(node.source(), "folder takes a name in quotes");
            folderLine = static_cast<int>(node.source().begin.line);
        } else {
            return refuse.At(key.source(), "unknown key " + name +
                                               " (a camera takes name, sample, also and folder)");
        }
    }
    if (!named) return refuse.AtLine(camera->line, "a camera without a name");
    if (!sampled)
        return refuse.AtLine(camera->line, "the camera \"" + camera->name + "\" has no sample");
    if (folder) {
        if (const std::string problem = FolderProblem(*folder); !problem.empty()) {
            return refuse.AtLine(folderLine, "the folder \"" + *folder + "\" " + problem);
        }
        camera->folder = *folder;
        return true;
    }
    camera->folder = FolderFromName(camera->name);
    if (camera->folder.empty()) {
        return refuse.AtLine(camera->line, "the name \"" + camera->name +
                                               "\" leaves no folder's name; give it a folder");
    }
    if (const std::string problem = FolderProblem(camera->folder); !problem.empty()) {
        return refuse.AtLine(camera->line, "the folder \"" + camera->folder +
                                               "\" made from the name " + problem +
                                               "; give it a folder");
    }
    return true;
}

bool ReadCameras(const Refusal& refuse, const std::string& filePath, const toml::node& node,
                 std::vector<NamedCamera>* cameras) {
    const toml::array* tables = node.as_array();
    if (tables == nullptr || !tables->is_array_of_tables()) {
        return refuse.At(node.source(), "camera takes tables: write [[camera]] above each");
    }
    // Each folder taken, as a disk blind to case sees it, with its camera's
    // folder and line.
    std::map<std::u16string, std::pair<std::string, int>> folders;
    for (const toml::node& table : *tables) {
        NamedCamera camera;
        if (!ReadCamera(refuse, filePath, *table.as_table(), &camera)) return false;
        const auto [taken, fresh] = folders.emplace(CaseBlindName(camera.folder),
                                                    std::make_pair(camera.folder, camera.line));
        if (!fresh) {
            const bool same = taken->second.first == camera.folder;
            return refuse.AtLine(camera.line,
                                 "the camera \"" + camera.name + "\" has the folder \"" +
                                     camera.folder + "\" of the camera on line " +
                                     std::to_string(taken->second.second) +
                                     (same ? std::string()
                                           : " (\"" + taken->second.first +
                                                 "\": one folder on disks that do not tell upper "
                                                 "from lower case)"));
        }
        cameras->push_back(std::move(camera));
    }
    return true;
}

bool ReadSeconds(const Refusal& refuse, const std::string& key, double least,
                 const toml::node& node, std::optional<double>* seconds) {
    if (!node.is_number()) return refuse.At(node.source(), key + " takes a number of seconds");
    const double value = *node.value<double>();
    char written[64];
    std::snprintf(written, sizeof written, "%g", value);
    if (const std::string problem = SecondsProblem(key, value, least, written); !problem.empty()) {
        return refuse.At(node.source(), problem);
    }
    *seconds = value;
    return true;
}

bool ReadTable(const Refusal& refuse, const std::string& filePath, const toml::table& top,
               CamerasFile* file) {
    const std::pair<const char*, std::optional<std::string>*> paths[] = {
        {"scan-folder", &file->scanFolder},
        {"result-folder", &file->resultFolder},
        {"report", &file->report},
        {"report-folder", &file->reportFolder},
    };
    int reportFolderLine = 0;
    for (const auto& [keyAt, nodeAt] : InFileOrder(top)) {
        const toml::key& key = *keyAt;
        const toml::node& node = *nodeAt;
        const std::string name(key.str());
        bool known = false;
        for (const auto& [pathKey, value] : paths) {
            if (name != pathKey) continue;
            std::string path;
            if (!PathValue(refuse, filePath, name, node, &path)) return false;
            *value = path;
            known = true;
            if (name == "report-folder")
                reportFolderLine = static_cast<int>(key.source().begin.line);
        }
        if (known) continue;
        if (name == "camera") {
            if (!ReadCameras(refuse, filePath, node, &file->cameras)) return false;
        } else if (name == "rule") {
            const std::optional<std::string> rule = node.value_exact<std::string>();
            if (!rule) return refuse.At(node.source(), "rule takes a name in quotes");
            if (!core::IsRuleName(*rule)) {
                return refuse.At(node.source(), "rule takes " + RuleNameList() + ", not " + *rule);
            }
            file->rule = *rule;
        } else if (name == "settle") {
            if (!ReadSeconds(refuse, name, kLeastSettleSeconds, node, &file->settleSeconds)) {
                return false;
            }
        } else if (name == "rescan") {
            if (!ReadSeconds(refuse, name, kLeastRescanSeconds, node, &file->rescanSeconds)) {
                return false;
            }
        } else if (name == "propose-every") {
            if (!node.is_number())
                return refuse.At(node.source(), name + " takes a number of hours");
            const double hours = *node.value<double>();
            char written[64];
            std::snprintf(written, sizeof written, "%g", hours);
            if (const std::string problem = HoursProblem(name, hours, written); !problem.empty()) {
                return refuse.At(node.source(), problem);
            }
            file->proposeEveryHours = hours;
        } else {
            return refuse.At(key.source(),
                             "unknown key " + name +
                                 " (the file takes scan-folder, result-folder, rule, settle, "
                                 "rescan, propose-every, report, report-folder and [[camera]] "
                                 "tables)");
        }
    }
    if (file->reportFolder &&
        (!file->report || Lexical(FolderOf(*file->report)) != Lexical(*file->reportFolder))) {
        return refuse.AtLine(reportFolderLine,
                             "report-folder names the folder the report lies in, and the report " +
                                 (file->report ? "\"" + *file->report + "\" lies elsewhere"
                                               : std::string("is not given")));
    }
    return true;
}

}  // namespace

std::string FolderFromName(const std::string& name) {
    std::string folder;
    for (std::size_t at = 0; at < name.size(); ++at) {
        const std::size_t control = ControlBytes(name, at);
        if (control > 0 || name[at] == '/') {
            folder += '-';
            at += control > 0 ? control - 1 : 0;
        } else {
            folder += name[at];
        }
    }
    const std::size_t first = folder.find_first_not_of(" .");
    if (first == std::string::npos) return "";
    return folder.substr(first, folder.find_last_not_of(" .") - first + 1);
}

bool ReadCamerasFile(const std::string& path, CamerasFile* file, std::string* error) {
    std::string text;
    struct stat info {};
    if (!ReadText(path, &text, &info, error)) return false;
    const Refusal refuse(path, error);
    if (const int line = LineNestedDeeperThan(text, kMostNesting); line > 0) {
        return refuse.AtLine(line, "tables and lists nested more than " +
                                       std::to_string(kMostNesting) +
                                       " deep (dotted keys, [headers], [lists] and {tables} "
                                       "inside each other); a cameras file needs 3");
    }
    CamerasFile read;
    try {
        const toml::table top = toml::parse(std::string_view(text), std::string_view(path));
        if (!ReadTable(refuse, path, top, &read)) return false;
    } catch (const toml::parse_error& wrong) {
        return refuse.At(wrong.source(), std::string(wrong.description()));
    }
    read.owner = info.st_uid;
    read.mode = info.st_mode;
    *file = std::move(read);
    return true;
}

}  // namespace cli
