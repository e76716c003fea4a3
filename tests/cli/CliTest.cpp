// kestrelsort-cli as a user runs it: the built binary in its own process,
// judged by its exit status, its output and the files on disk.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <png.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <opencv2/core/core_c.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cli/ContactSheets.h"
#include "core/FrameComparison.h"
#include "core/rules/Fingerprint.h"
#include "core/rules/RuleRegistry.h"
#include "platform/FileDescriptor.h"
#include "player/FirstFrame.h"
#include "tests/cli/CliRun.h"
#include "tests/fixtures/ExfatMount.h"
#include "tests/fixtures/FileWatch.h"
#include "tests/fixtures/Recordings.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/fixtures/TmpfsMount.h"

namespace {

using namespace clirun;

// The lines of `text`.
// The columns `line` (UTF-8) takes on a terminal: two for each character
// of the wide East Asian ranges, one for any other.
std::size_t TerminalColumns(const std::string& line) {
    std::size_t columns = 0;
    for (std::size_t at = 0; at < line.size();) {
        const auto lead = static_cast<unsigned char>(line[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t i = 1; i < length && at + i < line.size(); ++i) {
            code = (code << 6) | (static_cast<unsigned char>(line[at + i]) & 0x3F);
        }
        const bool wide =
            (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
            (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
            (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
            (code >= 0xFFE0 && code <= 0xFFE6) || code >= 0x20000;
        columns += wide ? 2 : 1;
        at += length;
    }
    return columns;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// `text` `times` over.
std::string Repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

// The first line of `text` that holds `name`; empty when none does.
std::string LineNaming(const std::string& text, const std::string& name) {
    const std::size_t at = text.find(name);
    if (at == std::string::npos) return "";
    const std::size_t start = text.rfind('\n', at) + 1;  // 0 on the first line
    return text.substr(start, text.find('\n', at) - start);
}

// What a whole tree holds: every path with its inode, size and time.
std::map<std::string, std::tuple<ino_t, off_t, long>> Snapshot(const std::string& folder) {
    std::map<std::string, std::tuple<ino_t, off_t, long>> all;
    for (const std::string& name : fixtures::ListFolder(folder)) {
        const std::string path = folder + "/" + name;
        struct stat info {};
        ::lstat(path.c_str(), &info);
        all[path] = {info.st_ino, info.st_size, info.st_mtim.tv_nsec + info.st_mtim.tv_sec};
        if (S_ISDIR(info.st_mode)) {
            for (const auto& entry : Snapshot(path)) all.insert(entry);
        }
    }
    return all;
}

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, separator)) fields.push_back(field);
    if (!line.empty() && line.back() == separator) fields.push_back("");
    return fields;
}

// A recording of `camera` (from 0) in the scan folder.
std::string RecordingOf(const CliSet& set, int camera) {
    for (const auto& [name, of] : set.cameraOf) {
        if (of == camera) return name;
    }
    return "";
}

// Decodes the whole PNG file at `path`: its width and height, or false when
// it is no PNG or does not decode to its end.
bool DecodePng(const std::string& path, int* width, int* height) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    std::vector<std::vector<png_byte>> rows;
    std::vector<png_bytep> pointers;
    bool decoded = false;
    if (png != nullptr && info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        *width = static_cast<int>(png_get_image_width(png, info));
        *height = static_cast<int>(png_get_image_height(png, info));
        rows.assign(static_cast<std::size_t>(*height),
                    std::vector<png_byte>(png_get_rowbytes(png, info)));
        for (auto& row : rows) pointers.push_back(row.data());
        png_read_image(png, pointers.data());
        png_read_end(png, nullptr);
        decoded = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return decoded;
}

// The rules --match takes, as its refusal lists them: "a, b or c".
std::string RuleNames() {
    const auto& rules = core::MatchingRules();
    std::string names;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (i > 0) names += i + 1 == rules.size() ? " or " : ", ";
        names += rules[i]->Name();
    }
    return names;
}

TEST(CliTest, ErrorsAUserCanActOnHaveTheirOwnStatus) {
    CliSet set(3);
    fixtures::WriteFile(set.root / "file", "x");
    // One sample, the scan and result folders, and the report at `path`.
    const auto reportAt = [&](const std::string& path) {
        return Names{"--sample", set.samples[0], "--scan",   set.scan,
                     "--result", set.result,     "--report", path};
    };
    const struct {
        const char* what;
        Names arguments;
        int status;
        std::string says;
    } cases[] = {
        {"no arguments", {}, 2, "at least one --sample"},
        {"unknown option", {"--sample", set.samples[0], "--frobnicate"}, 2, "unknown argument"},
        {"no sample", {"--scan", set.scan, "--result", set.result}, 2, "--sample"},
        {"sample without a picture",
         {"--sample", set.samples[0], "--sample", set.scan + "/notes.txt", "--scan", set.scan,
          "--result", set.result},
         3,
         "sample 2"},
        {"missing scan folder",
         {"--sample", set.samples[0], "--scan", set.root / "nowhere", "--result", set.result},
         4,
         "no such folder"},
        {"scan folder that is a file",
         {"--sample", set.samples[0], "--scan", set.root / "file", "--result", set.result},
         4,
         "not a folder"},
        {"result folder under a file",
         {"--sample", set.samples[0], "--scan", set.scan, "--result", set.root / "file/result"},
         5,
         "Not a directory"},
        {"result folder under missing folders",
         {"--sample", set.samples[0], "--scan", set.scan, "--result",
          set.root / "nowhere/deeper/result"},
         5,
         "nowhere/deeper does not exist"},
        {"result folder under missing folders, in a dry run",
         {"--sample", set.samples[0], "--scan", set.scan, "--result",
          set.root / "nowhere/deeper/result", "--dry-run"},
         5,
         "nowhere/deeper does not exist"},
        {"the same sample twice",
         {"--sample", set.samples[0], "--sample", set.samples[0], "--scan", set.scan, "--result",
          set.result},
         2,
         "sample 2 (" + set.samples[0] + ") is the same file as sample 1"},
        {"another picture that is a sample",
         {"--sample", set.samples[0], "--sample", set.samples[1], "--also", set.samples[0],
          "--scan", set.scan, "--result", set.result},
         2,
         "--also of sample 2 (" + set.samples[0] + ") is the same file as sample 1"},
        {"report that cannot be written", reportAt(set.root / "nowhere/report.csv"), 7,
         "cannot write the report"},
        {"report in the result folder, which a dry run does not make",
         {"--sample", set.samples[0], "--scan", set.scan, "--result", set.result, "--report",
          set.result + "/report.csv", "--dry-run"},
         7,
         "a dry run makes no folder"},
        {"report in a folder inside the result folder still to be made",
         reportAt(set.result + "/reports/report.csv"), 7, "no such folder"},
        // Nothing the user gave is ever written over, and nothing blocks.
        {"report naming a sample", reportAt(set.samples[0]), 2, "it is sample 1"},
        {"report naming a recording", reportAt(set.scan + "/notes.txt"), 2,
         "lies in the scan folder"},
        {"report in the scan folder", reportAt(set.scan + "/new.csv"), 2,
         "lies in the scan folder"},
        {"report naming a FIFO", reportAt(set.root / "fifo"), 2, "not a plain file"},
        {"report naming a folder", reportAt(set.root.path()), 2, "is a folder"},
        {"report naming another file", reportAt(set.root / "file"), 2, "not a report"},
        // An option is never taken as the value of the one before it.
        {"result before an option",
         {"--sample", set.samples[0], "--scan", set.scan, "--result", "--dry-run"},
         2,
         "--dry-run is an option"},
        {"report before an option", reportAt("--dry-run"), 2, "--dry-run is an option"},
        {"scan before an option",
         {"--sample", set.samples[0], "--scan", "-q", "--result", set.result},
         2,
         "-q is an option"},
        {"sample before an option",
         {"--sample", "--scan=" + set.scan, "--result", set.result},
         2,
         "is an option"},
        {"contact sheets into the scan folder",
         {"--sample", set.samples[0], "--scan", set.scan, "--result", set.result, "--contact-sheet",
          set.scan + "/sheets"},
         2,
         "would lie in the scan folder"},
        {"contact sheets into a file",
         {"--sample", set.samples[0], "--scan", set.scan, "--result", set.result, "--contact-sheet",
          set.root / "file"},
         2,
         "not a folder"},
        {"unknown rule",
         {"--sample", set.samples[0], "--scan", set.scan, "--result", set.result, "--match",
          "sharpest"},
         2,
         "--match takes " + RuleNames() + ", not sharpest"},
        {"rule given twice",
         {"--sample", set.samples[0], "--match", "classic", "--match", "layout", "--scan", set.scan,
          "--result", set.result},
         2,
         "--match is given twice"},
        // A rule is named exactly as --help names it, and the value said
        // back can do nothing to the terminal.
        {"rule in capitals",
         {"--sample", set.samples[0], "--scan", set.scan, "--result", set.result, "--match",
          "CENSUS"},
         2,
         "not CENSUS"},
        {"rule with an equals sign",
         {"--sample", set.samples[0], "--scan", set.scan, "--result", set.result,
          "--match=census="},
         2,
         "not census="},
        {"empty rule",
         {"--sample", set.samples[0], "--scan", set.scan, "--result", set.result, "--match="},
         2,
         "--match needs a value"},
        {"the same rule twice",
         {"--sample", set.samples[0], "--match", "census", "--match=census", "--scan", set.scan,
          "--result", set.result},
         2,
         "--match is given twice"},
        {"rule that would clear the terminal",
         {"--sample", set.samples[0], "--scan", set.scan, "--result", set.result, "--match",
          "census\x1b[2J\nlayout"},
         2,
         "not census\\x1b[2J\\nlayout"},
        {"unknown option that would clear the terminal",
         {"--sample", set.samples[0], "--scan", set.scan, "--result", set.result, "--\x1b[2J"},
         2,
         "unknown argument: --\\x1b[2J"},
        {"another picture before any sample",
         {"--also", set.samples[1], "--sample", set.samples[0], "--scan", set.scan, "--result",
          set.result},
         2,
         "needs a --sample before it"},
        {"another picture without a picture",
         {"--sample", set.samples[0], "--also", set.scan + "/notes.txt", "--scan", set.scan,
          "--result", set.result},
         3,
         "sample 1"},
        {"scan given twice",
         {"--sample", set.samples[0], "--scan", set.scan, "--scan", set.scan, "--result",
          set.result},
         2,
         "--scan is given twice"},
    };
    ASSERT_EQ(::mkfifo((set.root / "fifo").c_str(), 0600), 0);
    const std::string sampleBefore = fixtures::ReadFile(set.samples[0]);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome run = Finish(Start(c.arguments, set.root.path()), set.root.path());
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    }
    // None of them touched a recording or made a folder.
    EXPECT_FALSE(fixtures::Exists(set.result));
    EXPECT_FALSE(fixtures::Exists("--dry-run"));
    EXPECT_EQ(fixtures::ListFolder(set.scan).size(), 5u);
    EXPECT_EQ(fixtures::ReadFile(set.samples[0]), sampleBefore);
    // A folder whose name starts with - is still reachable, spelt out.
    for (const Names& odd : {Names{"--result=-odd"}, Names{"--result", "--", "--dry-run"}}) {
        Names arguments{"--sample", set.samples[0], "--scan", set.scan, "--dry-run"};
        arguments.insert(arguments.end(), odd.begin(), odd.end());
        const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
        EXPECT_EQ(run.status, 0) << run.err;
    }
    EXPECT_EQ(fixtures::ReadFile(set.root / "file"), "x");
    EXPECT_EQ(fixtures::ListFolder(set.root.path()),
              (Names{".err", ".out", "fifo", "file", "samples", "scan"}));

    // Nothing of a window toolkit is even loaded.
    const std::string libraries = set.root / "libraries";
    ASSERT_EQ(
        std::system(("ldd '" + std::string(KESTREL_CLI_PATH) + "' > '" + libraries + "'").c_str()),
        0);
    EXPECT_EQ(fixtures::ReadFile(libraries).find("libQt"), std::string::npos);

    const Outcome help = Finish(Start({"--help"}, set.root.path()), set.root.path());
    EXPECT_EQ(help.status, 0);
    for (const char* part : {"SYNOPSIS", "--dry-run", "--report", "EXIT STATUS", "130"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
    // A watch has its form, with its times, and the statuses say how a
    // watch ends and that SIGHUP does not end it.
    const auto section = [&](const std::string& name, const std::string& next) {
        const std::size_t at = help.out.find("\n" + name + "\n");
        return at == std::string::npos ? "" : help.out.substr(at, help.out.find(next, at) - at);
    };
    const std::string synopsis = section("SYNOPSIS", "\nDESCRIPTION\n");
    for (const char* part : {" --watch --sample FILE", " --watch --cameras FILE",
                             "[--settle SECONDS]", "[--rescan SECONDS]"}) {
        EXPECT_NE(synopsis.find(part), std::string::npos) << part << "\n" << synopsis;
    }
    const std::string statuses = section("EXIT STATUS", "\nEXAMPLE\n");
    for (const char* part : {"with --watch, the watch was stopped by", "SIGHUP does not stop it",
                             "never with --watch"}) {
        EXPECT_NE(statuses.find(part), std::string::npos) << part << "\n" << statuses;
    }
    // It reads on an 80-column terminal, where a Chinese character takes two.
    for (const std::string& line : Lines(help.out)) {
        EXPECT_LE(TerminalColumns(line), 80u) << line;
    }
}

// A report in the result folder that the run makes (however the two are
// spelt) is written there; the report's folder is looked at once it is
// there, as any other.
TEST(CliTest, AReportInTheResultFolderItMakesIsWritten) {
    const struct {
        const char* what;
        const char* result;
        const char* report;
    } cases[] = {
        {"the same spelling", "result", "result/report.csv"},
        {"from another folder", "scan/../result", "samples/../result/report.csv"},
        {"the folder with a slash at its end", "result/", "result/report.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CliSet set(3);
        ASSERT_FALSE(fixtures::Exists(set.result));
        std::map<std::string, std::string> contents;
        for (const auto& [name, camera] : set.cameraOf) {
            contents[name] = fixtures::ReadFile(set.scan + "/" + name);
        }
        Names arguments = set.Arguments(set.scan, c.result);
        arguments.insert(arguments.end(), {"--report", c.report, "--quiet"});
        const Outcome run =
            Finish(Start(arguments, set.root.path(), -1, {}, set.root.path()), set.root.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> rows = Lines(fixtures::ReadFile(set.result + "/report.csv"));
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0].find("entry,verdict,"), 0u);
        // A row for each recording, the note and the sub-folder.
        EXPECT_EQ(rows.size(), 1 + set.cameraOf.size() + 2);
        ExpectEachRecordingOnceInItsCamera(set, contents);
    }
}

// A cameras file with a mistake is said with its place and why, and
// nothing starts: no folder is made, nothing moves, and a FIFO given for
// the file, or a link to one, is neither waited on nor opened (opening a
// FIFO wakes its writer; opening a device may act, as a watchdog's starts
// it): the kernel tells every open of it.
TEST(CliTest, ACamerasFileWithAMistakeIsRefusedWithItsLine) {
    CliSet set(3);
    const std::string sample = set.samples[0];
    const std::string camera = "[[camera]]\nname = \"Gate\"\nsample = \"" + sample + "\"\n";
    enum Kind { kText, kFifo, kFifoLink, kFolder };
    const struct {
        const char* what;
        Kind kind;
        std::string text;
        std::string says;  // after "FILE"
    } cases[] = {
        {"syntax error", kText, camera + "folder = \"gate\n", ":4: "},
        {"unknown key", kText, "scan-folder = \"/x\"\nsettel = 5\n" + camera,
         ":2: unknown key settel"},
        {"unknown key of a camera", kText, camera + "sampel = \"x.mp4\"\n",
         ":4: unknown key sampel"},
        {"wrong type", kText, "settle = \"ten\"\n" + camera,
         ":1: settle takes a number of seconds"},
        {"time out of range", kText, "rescan = 0\n" + camera,
         ":1: rescan takes seconds from 0.1 to 86400, not 0"},
        // A setting below a [[camera]] line belongs to that camera.
        {"a setting in a camera's table", kText,
         camera + "\n[[camera]]\nname = \"Yard\"\nsample = \"y.mp4\"\nrule = \"census\"\n",
         ":8: unknown key rule"},
        {"rule the program does not know", kText, "rule = \"sharpest\"\n" + camera,
         ":1: rule takes " + RuleNames() + ", not sharpest"},
        {"camera without a sample", kText, camera + "\n[[camera]]\nname = \"Yard\"\n",
         ":5: the camera \"Yard\" has no sample"},
        {"camera without a name", kText, "[[camera]]\nsample = \"" + sample + "\"\n",
         ":1: a camera without a name"},
        {"empty name", kText, "[[camera]]\nname = \"\"\nsample = \"x.mp4\"\n",
         ":2: the camera's name is empty"},
        {"a name that leaves no folder", kText, "[[camera]]\nname = \" ..\"\nsample = \"x\"\n",
         ":1: the name \" ..\" leaves no folder's name"},
        // Two names that come to one folder, the second of which would clear
        // the terminal if said as it is.
        {"two cameras, one folder", kText,
         "[[camera]]\nname = \"a/b\"\nsample = \"x\"\n\n"
         "[[camera]]\nname = \"a\\u001bb\"\nsample = \"y\"\n",
         ":5: the camera \"a\\x1bb\" has the folder \"a-b\" of the camera on line 1"},
        {"a folder with a slash", kText, camera + "folder = \"../gate\"\n",
         ":4: the folder \"../gate\" holds a slash"},
        {"a folder of the program's numbering", kText, camera + "folder = \"样本-2\"\n",
         ":4: the folder \"样本-2\" is of the form 样本-N"},
        // As a disk blind to case sees it, which drops trailing dots.
        {"a folder of the numbering with a dot", kText, camera + "folder = \"样本-2.\"\n",
         ":4: the folder \"样本-2.\" is of the form 样本-N"},
        {"a folder of dots", kText, camera + "folder = \". . .\"\n",
         ":4: the folder \". . .\" is no folder's name"},
        {"a report-folder the report is not in", kText,
         "report = \"/srv/reports/yard.csv\"\nreport-folder = \"/srv\"\n" + camera,
         ":2: report-folder names the folder the report lies in"},
        {"a folder that is the parent", kText, camera + "folder = \"..\"\n",
         ":4: the folder \"..\" is no folder's name"},
        {"a folder too long", kText, camera + "folder = \"" + std::string(256, 'x') + "\"\n",
         ":4: the folder \"" + std::string(256, 'x') + "\" is longer than 255 bytes"},
        // Nested past what the parser's stack holds, under the size bound,
        // in each form TOML nests by; said before the parser sees it.
        {"a key 60,000 parts deep", kText, camera + "\nx" + Repeated(".x", 60000) + " = 1\n",
         ":5: tables and lists nested more than 100 deep"},
        {"a header 60,000 parts deep", kText, camera + "\n[" + Repeated("x.", 60000) + "x]\n",
         ":5: tables and lists nested more than 100 deep"},
        {"lists in lists", kText, camera + "also = " + Repeated("[", 101) + Repeated("]", 101),
         ":4: tables and lists nested more than 100 deep"},
        {"inline tables with dotted keys", kText,
         camera + "x = " + Repeated("{a.b = ", 60) + "1" + Repeated("}", 60),
         ":4: tables and lists nested more than 100 deep"},
        {"a FIFO", kFifo, "", ": not a regular file"},
        {"a link to a FIFO", kFifoLink, "", ": not a regular file"},
        {"a folder", kFolder, "", ": not a regular file"},
        {"too big", kText, camera + "# " + std::string(1 << 20, 'x') + "\n", ": bigger than 1 MiB"},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = set.root / ("cameras" + std::to_string(++number) + ".toml");
        const platform::FileDescriptor opens(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (c.kind == kFifo || c.kind == kFifoLink) {
            const std::string fifo = c.kind == kFifo ? file : file + ".fifo";
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            if (c.kind == kFifoLink) {
                ASSERT_EQ(::symlink(fifo.c_str(), file.c_str()), 0);
            }
            ASSERT_GE(::inotify_add_watch(opens.get(), fifo.c_str(), IN_OPEN), 0);
        } else if (c.kind == kFolder) {
            ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
        } else {
            fixtures::WriteFile(file, c.text);
        }
        const Outcome run = Finish(
            Start({"--cameras", file, "--scan", set.scan, "--result", set.result}, set.root.path()),
            set.root.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(file + c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
        // Told before the open returned, so before the program ended.
        inotify_event event{};
        EXPECT_LT(::read(opens.get(), &event, sizeof event), 0) << "it was opened";
    }
    EXPECT_FALSE(fixtures::Exists(set.result));
    EXPECT_EQ(fixtures::ListFolder(set.scan).size(), 5u);
}

// Named cameras go into folders of their names (a name made fit for a
// folder), with their further pictures and samples found beside the file;
// --sample cameras beside them keep 样本-1, …; the file's scan folder and
// report are used, and the command line's result folder wins over its own.
TEST(CliTest, NamedCamerasSortIntoFoldersOfTheirNames) {
    CliSet set(9);
    std::map<std::string, std::string> contents;
    for (const auto& [name, camera] : set.cameraOf) {
        contents[name] = fixtures::ReadFile(set.scan + "/" + name);
    }
    const std::string conf = set.root / "conf";
    const std::string work = set.root / "work";
    ASSERT_EQ(::mkdir(conf.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(work.c_str(), 0777), 0);
    fixtures::WriteFile(conf + "/front.mp4", fixtures::ReadFile(set.samples[0]));
    fixtures::WriteFile(conf + "/front-later.mp4", contents.at(RecordingOf(set, 0)));
    fixtures::WriteFile(conf + "/cameras.toml", "scan-folder = \"" + set.scan +
                                                    "\"\n"
                                                    "result-folder = \"unused\"\n"
                                                    "report = \"report.csv\"\n"
                                                    "\n"
                                                    "[[camera]]\n"
                                                    "name = \"Front door\"\n"
                                                    "sample = \"front.mp4\"\n"
                                                    "also = [\"front-later.mp4\"]\n"
                                                    "\n"
                                                    "[[camera]]\n"
                                                    "name = \" Yard/west\\t. \"\n"
                                                    "sample = \"" +
                                                    set.samples[1] + "\"\n");
    const Outcome run = Finish(Start({"--sample", set.samples[2], "--cameras",
                                      conf + "/cameras.toml", "--result", set.result},
                                     set.root.path(), -1, {}, work),
                               set.root.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const Names folders{"Front door", "Yard-west-", "样本-1"};
    EXPECT_EQ(fixtures::ListFolder(set.result), folders);
    for (const auto& [name, camera] : set.cameraOf) {
        SCOPED_TRACE(name);
        const std::string placed = set.result + "/" + folders[static_cast<std::size_t>(camera)];
        EXPECT_EQ(fixtures::ReadFile(placed + "/" + name), contents.at(name));
        EXPECT_FALSE(fixtures::Exists(set.scan + "/" + name));
    }
    EXPECT_EQ(Lines(fixtures::ReadFile(conf + "/report.csv")).at(0),
              "entry,verdict,Front door,Yard-west-,样本-1,reason,picture");
    EXPECT_FALSE(fixtures::Exists(conf + "/unused"));
    EXPECT_EQ(fixtures::ListFolder(work), Names{});
}

// A discovery beside named cameras goes on from the 样本-N folders of an
// earlier run as ever: a named camera takes no number, so 样本-1 of that
// run is still the first camera without a name, and a new camera is
// numbered above it.
TEST(CliTest, ADiscoveryBesideNamedCamerasKeepsTheNumbersOfAnEarlierRun) {
    CliSet set(6);
    const std::string earlier = set.result + "/样本-1";
    ASSERT_EQ(::mkdir(set.result.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(earlier.c_str(), 0777), 0);
    fixtures::WriteFile(earlier + "/old.mp4", fixtures::ReadFile(set.samples[1]));
    fixtures::WriteFile(set.root / "cameras.toml",
                        "[[camera]]\nname = \"Gate\"\nsample = \"" + set.samples[0] + "\"\n");
    const Outcome run = Finish(Start({"--discover", "--cameras", set.root / "cameras.toml",
                                      "--scan", set.scan, "--result", set.result},
                                     set.root.path()),
                               set.root.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fixtures::ListFolder(set.result), (Names{"Gate", "样本-1", "样本-2"}));
    const Names folders{"Gate", "样本-1", "样本-2"};
    for (const auto& [name, camera] : set.cameraOf) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fixtures::Exists(set.result + "/" + folders[static_cast<std::size_t>(camera)] +
                                     "/" + name));
    }
}

// An option's value is never one of the options themselves: each option that
// --help lists, plain or with a value of its own, is refused after --result,
// and nothing is made in the folder the program runs in. The options are
// read from --help, so that one added later is held to this as well.
TEST(CliTest, NoOptionIsTakenAsAnotherOptionsValue) {
    CliSet set(3);
    const std::string work = set.root / "work";
    ASSERT_EQ(::mkdir(work.c_str(), 0777), 0);
    const Outcome help = Finish(Start({"--help"}, set.root.path()), set.root.path());
    ASSERT_EQ(help.status, 0);
    // The OPTIONS section's entries: "    --jobs N, -j N    Examine …".
    std::set<std::string> options;
    bool inOptions = false;
    for (const std::string& line : Lines(help.out)) {
        if (line.empty() || line[0] != ' ') inOptions = line == "OPTIONS";
        if (!inOptions || line.rfind("    -", 0) != 0) continue;
        for (const std::string& spelling : Split(line.substr(4, line.find("  ", 4) - 4), ',')) {
            const std::string name = spelling.substr(spelling.find_first_not_of(' '));
            options.insert(name.substr(0, name.find(' ')));
        }
    }
    for (const char* known : {"--sample", "--contact-sheet", "--jobs", "-j", "-q"}) {
        ASSERT_EQ(options.count(known), 1u) << known << " not read from --help:\n" << help.out;
    }
    // --help names every rule there is, with its threshold as the engine
    // uses it, and the default.
    for (const core::MatchingRule* rule : core::MatchingRules()) {
        char threshold[64];
        std::snprintf(threshold, sizeof threshold, "A match below %g.", rule->Threshold());
        const std::size_t named = help.out.find(std::string(" ") + rule->Name() + " ");
        ASSERT_NE(named, std::string::npos) << rule->Name();
        EXPECT_NE(help.out.find(threshold, named), std::string::npos) << rule->Name();
    }
    EXPECT_NE(help.out.find(std::string("(default: ") + core::RecommendedRule().Name() + ")"),
              std::string::npos);
    for (const std::string& option : options) {
        for (const std::string& value : {option, option + "=x"}) {
            SCOPED_TRACE(value);
            const Outcome run =
                Finish(Start({"--sample", set.samples[0], "--scan", set.scan, "--result", value},
                             set.root.path(), -1, {}, work),
                       set.root.path());
            EXPECT_EQ(run.status, 2) << run.err;
            EXPECT_NE(run.err.find(value + " is an option"), std::string::npos) << run.err;
        }
    }
    EXPECT_EQ(fixtures::ListFolder(work), Names{});
    EXPECT_FALSE(fixtures::Exists(set.result));
    EXPECT_EQ(fixtures::ListFolder(set.scan).size(), 5u);
}

TEST(CliTest, ADryRunChangesNothingAndListsEveryEntry) {
    CliSet set(12);
    ::mkdir(set.result.c_str(), 0777);  // no camera's folder is made in it either
    const auto before = Snapshot(set.root.path());
    Names arguments = set.Arguments();
    arguments.push_back("--dry-run");
    const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
    EXPECT_EQ(run.status, 0) << run.err;
    auto after = Snapshot(set.root.path());
    after.erase(set.root / ".out");
    after.erase(set.root / ".err");
    EXPECT_EQ(after, before);
    EXPECT_TRUE(fixtures::ListFolder(set.result).empty());

    for (const auto& [name, camera] : set.cameraOf) {
        const std::string line = LineNaming(run.out, name);
        ASSERT_FALSE(line.empty()) << name;
        EXPECT_NE(line.find("样本-" + std::to_string(camera + 1)), std::string::npos) << line;
    }
    EXPECT_NE(run.out.find("no-frame    notes.txt  (no-recording)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("no-frame    sub  (not-a-file)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("扫描目录下共16个文件, 已扫描16个文件\n"
                           "可分离出12个文件（试运行，未移动任何文件）, 用时: "),
              std::string::npos)
        << run.out;
}

// Under either rule (classic is the window's), the report's distances are
// the rule's own for the same pictures, and the verdict is the nearest
// sample within its threshold.
TEST(CliTest, TheReportsDistancesAreTheComparisonsOwn) {
    // Each picture as the scan sees it: in colour for classic, in grey
    // levels for layout.
    const core::MatchingRule* rule = &core::WindowRule();
    auto image = [&rule](const std::string& path) {
        player::Limits limits;
        const bool grey = rule->Form() == core::PictureForm::GreyLevels;
        limits.forms.colour = !grey;
        limits.forms.grey = grey;
        player::Frame frame;
        EXPECT_EQ(player::DecodeFirstFrame(path, limits, &frame), playerapi::FrameStatus::Ok);
        IplImage* made =
            cvCreateImage(cvSize(frame.width, frame.height), IPL_DEPTH_8U, grey ? 1 : 4);
        made->origin = IPL_ORIGIN_BL;
        const player::PixelBytes& pixels = grey ? frame.grey : frame.bgra;
        EXPECT_EQ(pixels.size(), static_cast<std::size_t>(made->imageSize));
        std::copy(pixels.begin(), pixels.end(), made->imageData);
        return std::shared_ptr<IplImage>(made, [](IplImage* p) { cvReleaseImage(&p); });
    };
    struct Rule {
        const char* match;  // --match, or null for the default
        const core::MatchingRule* rule;
    };
    std::vector<Rule> rules{{nullptr, &core::RecommendedRule()}};
    for (const core::MatchingRule* known : core::MatchingRules()) {
        rules.push_back({known->Name(), known});
    }
    for (const auto& r : rules) {
        SCOPED_TRACE(r.match != nullptr ? r.match : "default");
        rule = r.rule;
        CliSet set(9);
        std::vector<std::shared_ptr<IplImage>> references;
        for (const std::string& sample : set.samples) references.push_back(image(sample));
        std::map<std::string, std::vector<double>> expected;
        for (const auto& entry : set.cameraOf) {
            const auto frame = image(set.scan + "/" + entry.first);
            for (const auto& reference : references) {
                expected[entry.first].push_back(
                    r.rule == &core::WindowRule()
                        ? core::CompareFrames(frame.get(), reference.get())
                        : core::Fingerprint::Distance(core::Fingerprint(*r.rule, frame.get()),
                                                      core::Fingerprint(*r.rule, reference.get())));
            }
        }

        Names arguments = set.Arguments();
        arguments.insert(arguments.end(), {"--report", set.root / "report.csv", "--quiet"});
        if (r.match != nullptr) arguments.insert(arguments.end(), {"--match", r.match});

        // Drawing the pictures changes no distance: a scan that keeps them
        // grabs their colours too, one that does not may skip them.
        std::string reports[2];
        for (const bool drawn : {false, true}) {
            Names dry = arguments;
            dry.insert(dry.end(), {"--dry-run", "--jobs", drawn ? "1" : "2"});
            if (drawn) dry.insert(dry.end(), {"--contact-sheet", set.root / "sheets"});
            const Outcome run = Finish(Start(dry, set.root.path()), set.root.path());
            EXPECT_EQ(run.status, 0) << run.err;
            reports[drawn ? 1 : 0] = fixtures::ReadFile(set.root / "report.csv");
        }
        EXPECT_EQ(reports[0], reports[1]);
        EXPECT_NE(reports[0], "");

        const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");  // quiet
        const std::vector<std::string> lines =
            Split(fixtures::ReadFile(set.root / "report.csv"), '\n');
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "entry,verdict,样本-1,样本-2,样本-3,reason,picture");
        int rows = 0;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            if (lines[i].empty()) continue;
            const auto fields = Split(lines[i], ',');
            ASSERT_EQ(fields.size(), 7u) << lines[i];
            ++rows;
            if (fields[0] == "notes.txt" || fields[0] == "sub") {
                EXPECT_EQ(fields[1], "no-frame");
                EXPECT_EQ(fields[5], fields[0] == "sub" ? "not-a-file" : "no-recording");
                EXPECT_EQ(fields[6], "");
                continue;
            }
            SCOPED_TRACE(fields[0]);
            const auto& distances = expected.at(fields[0]);
            int nearest = -1;
            for (int s = 0; s < 3; ++s) {
                const double distance = distances[static_cast<std::size_t>(s)];
                EXPECT_EQ(std::stod(fields[2 + s]), std::max(0.0, distance));  // shown from zero up
                if (r.rule->IsMatch(distance) &&
                    (nearest < 0 || distance < distances[static_cast<std::size_t>(nearest)])) {
                    nearest = s;
                }
            }
            ASSERT_GE(nearest, 0);
            EXPECT_EQ(fields[1], "样本-" + std::to_string(nearest + 1));
            EXPECT_EQ(fields[5], "");
            EXPECT_EQ(fields[6], "first");
            EXPECT_TRUE(fixtures::Exists(set.result + "/样本-" + std::to_string(nearest + 1) + "/" +
                                         fields[0]));
        }
        EXPECT_EQ(rows, 11);
    }
}

// A distance is a number a spreadsheet reads as one: never below zero (a
// picture's distance to itself can round a hair under it), never marked as
// text the way a name that looks like a formula is. Both runs compare
// recordings with themselves: the found cameras' samples, and a given
// sample lying in the scan folder.
TEST(CliTest, DistancesAreNumbersNeverBelowZero) {
    const struct {
        const char* what;
        bool discover;
    } runs[] = {{"cameras found", true}, {"a sample in the scan folder", false}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        CliSet set(6);
        Names arguments{"--scan",   set.scan,   "--result",
                        set.result, "--report", set.root / "report.csv",
                        "--dry-run"};
        if (r.discover) {
            arguments.push_back("--discover");
        } else {
            arguments.insert(arguments.end(), {"--sample", set.scan + "/rec100-ch0.mp4", "--sample",
                                               set.scan + "/rec101-ch1.mp4"});
        }
        const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.find("-0.0000"), std::string::npos) << run.out;
        const std::vector<std::string> rows = Lines(fixtures::ReadFile(set.root / "report.csv"));
        ASSERT_EQ(rows.size(), 1 + set.cameraOf.size() + 2);
        const std::size_t columns = Split(rows[0], ',').size();
        ASSERT_EQ(columns, r.discover ? 5u : 6u) << rows[0];
        for (std::size_t i = 1; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i]);
            const auto fields = Split(rows[i], ',');
            ASSERT_EQ(fields.size(), columns);
            if (set.cameraOf.count(fields[0]) == 0) continue;  // no picture, no distance
            for (std::size_t column = 2; column + 2 < columns; ++column) {
                const std::string& cell = fields[column];
                ASSERT_FALSE(cell.empty());
                ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(cell[0]))) << cell;
                std::size_t read = 0;
                EXPECT_GE(std::stod(cell, &read), 0.0);
                EXPECT_EQ(read, cell.size()) << cell;
            }
        }
    }
}

// --also gives a camera another picture: the camera keeps one folder and one
// 样本-N, its distance is that of its nearest picture, and its sheet shows
// each of its pictures. Here one camera's sample is given as a second
// picture of another, after the first --sample or after the second: it
// joins the camera of the --sample just before it.
TEST(CliTest, AnotherPictureOfACameraIsPartOfThatCamera) {
    CliSet set(9);
    // Each row of the report of a dry run with `samples`, by entry.
    const auto report = [&](const Names& samples, const std::string& name) {
        Names arguments = samples;
        arguments.insert(arguments.end(), {"--scan", set.scan, "--result", set.result, "--dry-run",
                                           "--quiet", "--report", set.root / name});
        const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
        EXPECT_EQ(run.status, 0) << run.err;
        std::map<std::string, std::vector<std::string>> rows;
        for (const std::string& line : Split(fixtures::ReadFile(set.root / name), '\n')) {
            if (line.empty()) continue;
            const auto fields = Split(line, ',');
            rows[fields.empty() ? "" : fields[0]] = fields;
        }
        return rows;
    };
    const auto apart =
        report({"--sample", set.samples[0], "--sample", set.samples[1], "--sample", set.samples[2]},
               "apart.csv");
    const struct {
        const char* what;
        Names samples;
        // For each camera, 样本-1 and 样本-2: which of the apart run's
        // samples (0, 1, 2) each is made of.
        std::vector<std::vector<int>> pictures;
    } joins[] = {
        {"after the first --sample",
         {"--sample", set.samples[0], "--also", set.samples[2], "--sample", set.samples[1]},
         {{0, 2}, {1}}},
        {"after the second --sample",
         {"--sample", set.samples[1], "--sample", set.samples[0], "--also", set.samples[2]},
         {{1}, {0, 2}}},
    };
    for (const auto& join : joins) {
        SCOPED_TRACE(join.what);
        const auto joined = report(join.samples, "joined.csv");
        ASSERT_EQ(joined.count("entry"), 1u);
        EXPECT_EQ(joined.at("entry"),
                  (Names{"entry", "verdict", "样本-1", "样本-2", "reason", "picture"}));
        for (const auto& [name, camera] : set.cameraOf) {
            SCOPED_TRACE(name);
            ASSERT_EQ(apart.count(name), 1u);
            ASSERT_EQ(joined.count(name), 1u);
            const auto& alone = apart.at(name);
            const auto& together = joined.at(name);
            ASSERT_EQ(alone.size(), 7u);
            ASSERT_EQ(together.size(), 6u);
            for (std::size_t label = 0; label < join.pictures.size(); ++label) {
                const std::vector<int>& made = join.pictures[label];
                double nearest = std::stod(alone[2 + static_cast<std::size_t>(made[0])]);
                for (const int picture : made) {
                    nearest =
                        std::min(nearest, std::stod(alone[2 + static_cast<std::size_t>(picture)]));
                }
                EXPECT_EQ(std::stod(together[2 + label]), nearest);
                if (std::find(made.begin(), made.end(), camera) != made.end()) {
                    EXPECT_EQ(together[1], "样本-" + std::to_string(label + 1));
                }
            }
        }
    }

    // A real run: two folders, and the first camera's sheet shows both of its
    // pictures ahead of its recordings.
    Names arguments{"--sample",         set.samples[0], "--also",  set.samples[2],
                    "--sample",         set.samples[1], "--scan",  set.scan,
                    "--result",         set.result,     "--quiet", "--contact-sheet",
                    set.root / "sheets"};
    const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fixtures::ListFolder(set.result), (Names{"样本-1", "样本-2"}));
    EXPECT_EQ(fixtures::ListFolder(set.result + "/样本-1").size(), 6u);
    EXPECT_EQ(fixtures::ListFolder(set.result + "/样本-2").size(), 3u);
    EXPECT_EQ(fixtures::ListFolder(set.root / "sheets"), (Names{"样本-1.png", "样本-2.png"}));
    // A tile for the second picture and one for each of the six recordings.
    int width = 0;
    int height = 0;
    ASSERT_TRUE(DecodePng(set.root / "sheets/样本-1.png", &width, &height));
    EXPECT_EQ(height, cli::SheetLayout::Height(cli::SheetLayout::kSampleHeaderHeight, 7));
}

// A picture with nothing in it is no picture under the default rule: a
// recording that starts black is judged by its picture two seconds in (or
// its last), one that stays black matches nothing and says why. Under
// either rule a flat picture never becomes a camera; classic, the window's
// rule, judges only the first picture.
TEST(CliTest, AFlatPictureIsLookedPastAndNeverACamera) {
    CliSet set(3);
    fixtures::RecordingPlan plan;
    plan.camera = 0;
    plan.frames = 40;
    plan.blackFrames = 30;  // 1.2 s at 25 pictures a second
    fixtures::MustWriteRecording(set.scan + "/starts-black-ch1.mp4", plan);
    plan.frames = 10;
    plan.blackFrames = 10;
    fixtures::MustWriteRecording(set.scan + "/all-black.mp4", plan);
    // Each entry's verdict and reason; the picture that decided, of the
    // last run.
    std::map<std::string, std::string> picture;
    const auto run = [&](const Names& more) {
        Names arguments = more;
        arguments.insert(arguments.end(), {"--scan", set.scan, "--result", set.result, "--dry-run",
                                           "--quiet", "--report", set.root / "report.csv"});
        const Outcome done = Finish(Start(arguments, set.root.path()), set.root.path());
        EXPECT_EQ(done.status, 0) << done.err;
        std::map<std::string, std::pair<std::string, std::string>> verdicts;
        for (const std::string& line : Split(fixtures::ReadFile(set.root / "report.csv"), '\n')) {
            const auto fields = Split(line, ',');
            if (fields.size() < 3) continue;
            verdicts[fields[0]] = {fields[1], fields[fields.size() - 2]};
            picture[fields[0]] = fields.back();
        }
        return verdicts;
    };
    using Verdict = std::pair<std::string, std::string>;
    const Names samples{"--sample", set.samples[0], "--sample", set.samples[1]};
    // Looked past at each point in turn until a picture can match: one that
    // starts black once, one that stays black at every point and no more.
    fixtures::FileWatch startsBlack(set.scan + "/starts-black-ch1.mp4");
    fixtures::FileWatch allBlack(set.scan + "/all-black.mp4");
    auto byDefault = run(samples);
    EXPECT_EQ(allBlack.Opens(), startsBlack.Opens() + std::size(core::kFlatLookMs) - 1);
    EXPECT_EQ(byDefault["starts-black-ch1.mp4"], Verdict("样本-1", ""));
    EXPECT_EQ(byDefault["all-black.mp4"], Verdict("no-match", "flat-picture"));
    // A later picture that is flat as well decides nothing: the first stays.
    EXPECT_EQ(picture["starts-black-ch1.mp4"], "later");
    EXPECT_EQ(picture["all-black.mp4"], "first");
    Names classicArguments = samples;
    classicArguments.insert(classicArguments.end(), {"--match", "classic"});
    auto classic = run(classicArguments);
    EXPECT_EQ(classic["starts-black-ch1.mp4"], Verdict("no-match", "flat-picture"));
    EXPECT_EQ(classic["all-black.mp4"], Verdict("no-match", "flat-picture"));
    EXPECT_EQ(picture["starts-black-ch1.mp4"], "first");
    EXPECT_EQ(picture["all-black.mp4"], "first");
    // A black sample has nothing to tell its camera by under a rule that
    // needs a scene: said before anything is sorted, and the run ends;
    // classic compares it.
    for (const char* rule : {"census", "layout", "classic"}) {
        SCOPED_TRACE(rule);
        const Outcome blackSample =
            Finish(Start({"--sample", set.scan + "/all-black.mp4", "--match", rule, "--scan",
                          set.scan, "--result", set.result, "--dry-run", "--quiet"},
                         set.root.path()),
                   set.root.path());
        const bool needsScene = std::string(rule) != "classic";
        EXPECT_EQ(blackSample.status, needsScene ? 3 : 0) << blackSample.err;
        EXPECT_EQ(blackSample.err.find("only flat pictures") != std::string::npos, needsScene)
            << blackSample.err;
    }
    for (const char* rule : {"census", "layout", "classic"}) {
        SCOPED_TRACE(rule);
        auto found = run({"--discover", "--match", rule});
        EXPECT_EQ(found["all-black.mp4"], Verdict("no-match", "flat-picture"));
        // The three cameras, and no fourth of the black picture.
        const auto cameras = std::count_if(found.begin(), found.end(), [](const auto& entry) {
            return entry.second.second == "new-sample";
        });
        EXPECT_EQ(cameras, 3);
    }
}

// A first picture like no camera's (someone close to the lens, a moment of
// another view) says nothing of the camera under a rule that needs a scene:
// the picture two seconds in (or the last) decides, and the report says so.
// Only such a recording is looked at twice; classic, the window's rule,
// judges the first picture alone. Discovery makes a camera of the picture
// that decided, so the camera's other recordings join it.
TEST(CliTest, AFirstPictureLikeNoCameraIsLookedPast) {
    fixtures::TempFolder root;
    const std::string scan = root / "scan";
    const std::string samples = root / "samples";
    ASSERT_EQ(::mkdir(scan.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(samples.c_str(), 0777), 0);
    fixtures::RecordingPlan plan;
    plan.frames = 20;
    for (const int camera : {0, 1}) {
        plan.camera = camera;
        plan.moment = 50 + camera;
        fixtures::MustWriteRecording(samples + "/camera" + std::to_string(camera) + ".mp4", plan);
    }
    plan.camera = 0;
    plan.moment = 3;
    fixtures::MustWriteRecording(scan + "/b-plain-ch0.mp4", plan);
    plan.frames = 40;
    plan.blackFrames = 30;  // 1.2 s of the third camera's view, which has no sample
    plan.leadCamera = 2;
    plan.moment = 4;
    fixtures::MustWriteRecording(scan + "/a-passer-by-ch0.mp4", plan);

    // Each entry's verdict, reason and deciding picture.
    using Row = std::tuple<std::string, std::string, std::string>;
    const auto run = [&](const Names& more) {
        Names arguments = more;
        arguments.insert(arguments.end(), {"--scan", scan, "--result", root / "result", "--dry-run",
                                           "--quiet", "--report", root / "r.csv"});
        const Outcome done = Finish(Start(arguments, root.path()), root.path());
        EXPECT_EQ(done.status, 0) << done.err;
        std::map<std::string, Row> rows;
        for (const std::string& line : Lines(fixtures::ReadFile(root / "r.csv"))) {
            const auto fields = Split(line, ',');
            rows[fields[0]] = {fields[1], fields[fields.size() - 2], fields.back()};
        }
        return rows;
    };
    const Names given{"--sample", samples + "/camera0.mp4", "--sample", samples + "/camera1.mp4"};
    const struct {
        const char* rule;
        Row passerBy;
    } cases[] = {
        {"census", {"样本-1", "", "later"}},
        {"layout", {"样本-1", "", "later"}},
        {"classic", {"no-match", "", "first"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        Names arguments = given;
        arguments.insert(arguments.end(), {"--match", c.rule});
        auto rows = run(arguments);
        EXPECT_EQ(rows["a-passer-by-ch0.mp4"], c.passerBy);
        EXPECT_EQ(rows["b-plain-ch0.mp4"], Row("样本-1", "", "first"));
    }
    // Found without samples: one camera, of the view after the passer-by.
    auto found = run({"--discover"});
    EXPECT_EQ(found["a-passer-by-ch0.mp4"], Row("样本-1", "new-sample", "later"));
    EXPECT_EQ(found["b-plain-ch0.mp4"], Row("样本-1", "", "first"));
}

// A recorder's screen (flat blue, its clock, channel and message in white)
// shows no camera: the look goes on past it, a few points in, and a
// recording that shows nothing else matches nothing and is never a camera.
// The looks past run on the workers: any number of them gives the same
// verdicts, the same deciding pictures and the same places.
TEST(CliTest, ARecordersScreenIsLookedPastAlikeByOneWorkerOrMany) {
    fixtures::TempFolder root;
    const std::string samples = root / "samples";
    const std::string made = root / "made";
    ASSERT_EQ(::mkdir(samples.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(made.c_str(), 0777), 0);
    fixtures::RecordingPlan plan;
    plan.frames = 20;
    for (const int camera : {0, 1}) {
        plan.camera = camera;
        plan.moment = 50 + camera;
        fixtures::MustWriteRecording(samples + "/camera" + std::to_string(camera) + ".mp4", plan);
    }
    using Row = std::tuple<std::string, std::string, std::string>;  // verdict, reason, picture
    const struct {
        const char* name;
        const char* muxer;
        int camera;
        int frames;
        int screenFrames;
        int screenFlicker;
        int blackFrames;
        int leadCamera;
        Row withSamples;
    } recordings[] = {
        {"screen-3s-ch0.mp4", "mp4", 0, 150, 75, 0, 0, -1, {"样本-1", "", "later"}},
        {"screen-3s-ch1.ts", "mpegts", 1, 150, 75, 0, 0, -1, {"样本-2", "", "later"}},
        {"screen-only.mkv",
         "matroska",
         0,
         300,
         300,
         0,
         0,
         -1,
         {"no-match", "flat-picture", "first"}},
        {"screen-flickers-ch0.mp4", "mp4", 0, 150, 25, 25, 0, -1, {"样本-1", "", "later"}},
        {"passer-by-ch1.mp4", "mp4", 1, 60, 0, 0, 30, 2, {"样本-2", "", "later"}},
        {"plain-ch0.avi", "avi", 0, 30, 0, 0, 0, -1, {"样本-1", "", "first"}},
        {"no-sample-ch12.mp4", "mp4", 12, 60, 0, 0, 0, -1, {"no-match", "", "later"}},
    };
    for (const auto& r : recordings) {
        fixtures::RecordingPlan p;
        p.muxer = r.muxer;
        p.codec = std::string(r.muxer) == "avi" ? "mpeg4" : "h264";
        p.camera = r.camera;
        p.moment = static_cast<int>(&r - recordings);
        p.frames = r.frames;
        p.gop = 25;
        p.screenFrames = r.screenFrames;
        p.screenFlicker = r.screenFlicker;
        p.blackFrames = r.blackFrames;
        p.leadCamera = r.leadCamera;
        fixtures::MustWriteRecording(made + "/" + r.name, p);
    }
    // A fresh copy of the recordings for each run; each entry's row, and
    // where each recording lies afterwards.
    struct Run {
        std::map<std::string, Row> rows;
        std::set<std::string> places;
    };
    int runs = 0;
    const auto run = [&](Names arguments) {
        const std::string scan = root / ("scan" + std::to_string(runs));
        const std::string result = root / ("result" + std::to_string(runs++));
        EXPECT_EQ(::mkdir(scan.c_str(), 0777), 0);
        for (const std::string& name : fixtures::ListFolder(made)) {
            fixtures::WriteFile(scan + "/" + name, fixtures::ReadFile(made + "/" + name));
        }
        arguments.insert(arguments.end(), {"--scan", scan, "--result", result, "--quiet",
                                           "--report", scan + ".csv"});
        const Outcome done = Finish(Start(arguments, root.path()), root.path());
        EXPECT_EQ(done.status, 0) << done.err;
        Run got;
        const auto lines = Lines(fixtures::ReadFile(scan + ".csv"));
        for (auto line = lines.begin() + 1; line < lines.end(); ++line) {  // past the heading
            const auto fields = Split(*line, ',');
            got.rows[fields[0]] = {fields[1], fields[fields.size() - 2], fields.back()};
        }
        for (const std::string& name : fixtures::ListFolder(scan)) got.places.insert(name);
        for (const std::string& camera : fixtures::ListFolder(result)) {
            for (const std::string& name : fixtures::ListFolder(result + "/" + camera)) {
                got.places.insert(camera + "/" + name);
            }
        }
        return got;
    };
    const Names given{"--sample", samples + "/camera0.mp4", "--sample", samples + "/camera1.mp4"};
    for (const bool discover : {false, true}) {
        SCOPED_TRACE(discover ? "found" : "given");
        Names arguments = discover ? Names{"--discover"} : given;
        arguments.insert(arguments.end(), {"--jobs", "1"});
        const Run one = run(arguments);
        arguments.back() = "3";
        const Run many = run(arguments);
        EXPECT_EQ(one.rows, many.rows);
        EXPECT_EQ(one.places, many.places);
        EXPECT_EQ(one.rows.at("screen-only.mkv"), Row("no-match", "flat-picture", "first"));
        if (!discover) {
            for (const auto& r : recordings)
                EXPECT_EQ(one.rows.at(r.name), r.withSamples) << r.name;
            continue;
        }
        // The three cameras seen, none of the screen: the recordings that
        // start with it join their cameras.
        std::map<std::string, std::set<std::string>> byCamera;
        for (const auto& [name, row] : one.rows) byCamera[std::get<0>(row)].insert(name);
        EXPECT_EQ(byCamera.size(), 4u);  // three cameras and no-match
        EXPECT_EQ(byCamera["no-match"], std::set<std::string>{"screen-only.mkv"});
        const std::string& first = std::get<0>(one.rows.at("plain-ch0.avi"));
        EXPECT_EQ(std::get<0>(one.rows.at("screen-3s-ch0.mp4")), first);
        EXPECT_EQ(std::get<0>(one.rows.at("screen-flickers-ch0.mp4")), first);
        EXPECT_EQ(std::get<0>(one.rows.at("screen-3s-ch1.ts")),
                  std::get<0>(one.rows.at("passer-by-ch1.mp4")));
    }
}

TEST(CliTest, ProgressIsABarOnATerminalAndPlainLinesElsewhere) {
    CliSet set(6, 300);
    int terminal = -1;
    int program = -1;
    ASSERT_EQ(::openpty(&terminal, &program, nullptr, nullptr, nullptr), 0);
    const pid_t child = Start(set.Arguments(), set.root.path(), program);
    ::close(program);
    std::string shown;
    char buffer[4096];
    for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, got);
    ::close(terminal);
    EXPECT_EQ(Finish(child, set.root.path()).status, 0);
    // Redrawn in place: done / total, the rate, and the bar ends full.
    EXPECT_NE(shown.find("\r\033[K["), std::string::npos) << shown;
    EXPECT_NE(shown.find("[" + std::string(30, '#') + "] 310/310 entries, "), std::string::npos)
        << shown;

    Names again = set.Arguments();
    again[again.size() - 1] = set.root / "again";
    const Outcome plain = Finish(Start(again, set.root.path()), set.root.path());
    EXPECT_EQ(plain.err.find('\r'), std::string::npos);
    EXPECT_NE(plain.err.find("entries, "), std::string::npos) << plain.err;

    // The last line gives the final count even when the last entries gave no
    // picture (and so no position): here all but one of them.
    const std::string notes = set.root / "notes";
    ::mkdir(notes.c_str(), 0777);
    for (int i = 0; i < 40; ++i) fixtures::WriteFile(notes + "/" + std::to_string(i) + ".txt", "x");
    ::link(set.samples[0].c_str(), (notes + "/rec.mp4").c_str());
    Names last = set.Arguments();
    last[last.size() - 3] = notes;
    const Outcome ending = Finish(Start(last, set.root.path()), set.root.path());
    const std::vector<std::string> lines = Lines(ending.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("43/43 entries"), std::string::npos) << ending.err;
}

TEST(CliTest, AReaderThatGoesAwayDoesNotStopTheScan) {
    CliSet set(6, 200);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ::close(pipeFds[0]);  // as `| head` does once it has its lines
    // Its summary and progress go nowhere; every recording is still sorted.
    const Names arguments = set.Arguments();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(pipeFds[1], STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(KESTREL_CLI_PATH)};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(KESTREL_CLI_PATH, argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(fixtures::ListFolder(set.scan), (Names{"notes.txt", "sub"}));
}

// The program killed at the two moments of a move across disks where a
// crash leaves more than the recording behind: with the copy complete under
// its temporary name, and with the copy placed but the source not yet
// removed. The next scan cleans up and finishes: every recording in exactly
// one place, whole, in its camera's folder.
TEST(CliTest, AScanAfterACrashFinishesTheMovesItCutShort) {
    const struct {
        const char* what;
        std::string killAt;
        std::size_t leftovers;  // what the crash leaves beside the recordings
        bool exfat;             // the result lies on an exFAT disk
    } crashes[] = {
        // The copy has no name yet: nothing is left.
        {"copy complete, not placed", "linkat:rec", 0, false},
        {"copy placed, source still there", "unlink:/scan/rec", 1, false},
        // exFAT keeps one mode for every file and times to 10 ms: the copy
        // placed there is what the move made all the same.
        {"copy placed on exFAT, source still there", "unlink:/scan/rec", 1, true},
    };
    for (const auto& crash : crashes) {
        SCOPED_TRACE(crash.what);
        CliSet set(6, 0, true);
        REQUIRE_RECORDER(set);
        std::unique_ptr<fixtures::ExfatMount> disk;
        if (crash.exfat) {
            disk = std::make_unique<fixtures::ExfatMount>(set.result, 64);
            if (!disk->mounted()) GTEST_SKIP() << disk->why();
        }
        std::map<std::string, std::string> contents;
        for (const auto& [name, camera] : set.cameraOf) {
            contents[name] = fixtures::ReadFile(set.scan + "/" + name);
        }
        const Outcome killed =
            Finish(Start(set.Arguments(), set.root.path(), -1,
                         {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_KILL_AT=" + crash.killAt,
                          "ASAN_OPTIONS=verify_asan_link_order=0"}),
                   set.root.path());
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
        std::size_t leftovers = 0;
        for (const auto& [name, folder, inode] : set.Everything()) {
            leftovers += name.rfind(".kestrelSort-", 0) == 0 ||
                         (folder != set.scan && fixtures::Exists(set.scan + "/" + name));
        }
        EXPECT_EQ(leftovers, crash.leftovers) << "the crash came at the moment asked for";

        const Outcome again = Finish(Start(set.Arguments(), set.root.path()), set.root.path());
        EXPECT_EQ(again.status, 0) << again.err;
        ExpectEachRecordingOnceInItsCamera(set, contents);
    }
}

// A copy a crash left placed, its source still there and held open by its
// writer, found by a scan that an ordinary user runs: whether that writer
// still holds the recording cannot be told (only a file's owner may lease
// it), so the recording stays where it is, whole, with all its writer
// writes; the copy is not the program's to remove, and stays. On an exFAT
// result disk mounted for that user, whose files all have the user as owner
// and one mode, the copy is what the user's own move would have made.
TEST(CliTest, ACopyACrashLeftNeverTakesARecordingFromUnderAWriterNobodyCanTell) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root runs the scan as another user";
    constexpr int kNobody = 65534;
    CliSet set(3, 0, true);
    REQUIRE_RECORDER(set);
    fixtures::ExfatMount disk(set.result, 64, "uid=65534,gid=65534");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    ASSERT_EQ(::chmod(set.root.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(set.scan.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(set.scan.c_str(), 0755), 0);
    const Outcome killed =
        Finish(Start(set.Arguments(), set.root.path(), -1,
                     {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_KILL_AT=unlink:/scan/rec",
                      "ASAN_OPTIONS=verify_asan_link_order=0"}),
               set.root.path());
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    std::string name;
    for (const auto& [entry, camera] : set.cameraOf) {
        if (fixtures::Exists(set.result + "/样本-" + std::to_string(camera + 1) + "/" + entry)) {
            name = entry;
        }
    }
    ASSERT_FALSE(name.empty()) << "the crash came before a copy was placed";
    const std::string path = set.scan + "/" + name;
    const std::string placed = fixtures::ReadFile(path);
    // The recorder opens it again to add to it.
    platform::FileDescriptor writer(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_GE(writer.get(), 0);

    const Outcome run =
        Finish(Start(set.Arguments(), set.root.path(), -1, {}, "", kNobody), set.root.path());
    EXPECT_EQ(run.status, 8) << run.err;
    EXPECT_NE(run.err.find("could not move " + name + " into 样本-" +
                           std::to_string(set.cameraOf.at(name) + 1) + ": writer-unknown"),
              std::string::npos)
        << run.err;
    const std::string more = "what the recorder adds";
    ASSERT_EQ(::write(writer.get(), more.data(), more.size()), static_cast<ssize_t>(more.size()));
    ASSERT_TRUE(writer.Close());
    EXPECT_TRUE(fixtures::ReadFile(path) == placed + more) << "what its writer wrote was lost";
}

// A crash in the middle of keeping a link: moving the link itself (the new
// link made in the camera's folder, the old one still in the scan folder),
// or pointing a link at its recording's new place (the new link made under
// a hidden name, not yet swapped in). The next scan finishes the move and
// leaves no link of the program's own anywhere: before, the first stayed in
// the scan folder as a name taken for ever, the second was sorted into the
// camera's folder as if it were the user's.
TEST(CliTest, AScanAfterACrashFinishesTheLinksItCutShort) {
    const struct {
        const char* what;
        std::string killAt;
    } crashes[] = {
        {"link made in the camera's folder, old one still there", "unlink:/scan/elsewhere"},
        {"link to a moved recording made, not swapped in", "renameat2:.kestrelSort-move-link-"},
    };
    for (const auto& crash : crashes) {
        SCOPED_TRACE(crash.what);
        CliSet set(3);
        const std::string name = RecordingOf(set, 0);
        ASSERT_EQ(::symlink(name.c_str(), (set.scan + "/beside").c_str()), 0);
        const std::string sample = set.samples[0];
        ASSERT_EQ(::symlink(sample.c_str(), (set.scan + "/elsewhere").c_str()), 0);
        const Outcome killed =
            Finish(Start(set.Arguments(), set.root.path(), -1,
                         {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_KILL_AT=" + crash.killAt,
                          "ASAN_OPTIONS=verify_asan_link_order=0"}),
                   set.root.path());
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;

        const Outcome again = Finish(Start(set.Arguments(), set.root.path()), set.root.path());
        EXPECT_EQ(again.status, 0) << again.err;
        const std::string camera = set.result + "/样本-1";
        for (const auto& [entry, folder, inode] : set.Everything()) {
            EXPECT_EQ(entry.find("kestrelSort"), std::string::npos) << entry << " in " << folder;
        }
        EXPECT_FALSE(fixtures::Exists(set.scan + "/elsewhere")) << "the link was never moved";
        char target[4096] = {};
        ASSERT_GT(::readlink((camera + "/elsewhere").c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), sample);
        EXPECT_TRUE(fixtures::Exists(camera + "/" + name));
    }
}

// A recording that another user owns, moved across disks by root: it stays
// theirs, setuid bit and all, as with mv; it never becomes root's.
TEST(CliTest, ARecordingMovedAcrossDisksStaysItsOwners) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root moves other users' files";
    CliSet set(3, 0, true);
    REQUIRE_RECORDER(set);
    const std::string name = "rec100-ch0.mp4";
    ASSERT_EQ(set.cameraOf.at(name), 0);
    ASSERT_EQ(::chown((set.scan + "/" + name).c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((set.scan + "/" + name).c_str(), 04755), 0);
    const Outcome run = Finish(Start(set.Arguments(), set.root.path()), set.root.path());
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat moved {};
    ASSERT_EQ(::stat((set.result + "/样本-1/" + name).c_str(), &moved), 0);
    EXPECT_EQ(moved.st_uid, 65534u);
    EXPECT_EQ(moved.st_gid, 65534u);
    EXPECT_EQ(moved.st_mode & 07777, 04755u);
}

// Matches that cannot be moved are named with the system's reason, in the
// report too, and the run ends with a status of its own; nothing is lost
// and no copy is left behind.
TEST(CliTest, MovesThatFailAreSaidWithTheirReason) {
    const struct {
        const char* what;
        bool recorder;
        std::function<void(CliSet&)> arrange;
        const char* reason;
    } cases[] = {
        {"read-only scan folder", true, [](CliSet& set) { ASSERT_TRUE(set.mount->Remount(true)); },
         "move-failed: Read-only file system"},
        {"a file where a camera's folder belongs", false,
         [](CliSet& set) {
             ::mkdir(set.result.c_str(), 0777);
             fixtures::WriteFile(set.result + "/样本-1", "not a folder");
         },
         "move-failed: Not a directory"},
        {"another user's link where a camera's folder belongs", false,
         [](CliSet& set) {
             const std::string secret = set.root / "secret";
             ::mkdir(secret.c_str(), 0700);
             ::mkdir(set.result.c_str(), 0777);
             ASSERT_EQ(::symlink(secret.c_str(), (set.result + "/样本-1").c_str()), 0);
             ::lchown((set.result + "/样本-1").c_str(), 65534, 65534);
         },
         "move-failed: Too many levels of symbolic links"},
        {"a name taken", false,
         [](CliSet& set) {
             ::mkdir(set.result.c_str(), 0777);
             ::mkdir((set.result + "/样本-1").c_str(), 0777);
             fixtures::WriteFile(set.result + "/样本-1/rec100-ch0.mp4", "another recording");
         },
         "name-taken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CliSet set(6, 0, c.recorder);
        REQUIRE_RECORDER(set);
        c.arrange(set);
        Names arguments = set.Arguments();
        arguments.insert(arguments.end(), {"--report", set.root / "report.csv"});
        const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
        EXPECT_EQ(run.status, 8) << run.err;
        EXPECT_NE(
            run.err.find("could not move rec100-ch0.mp4 into 样本-1: " + std::string(c.reason)),
            std::string::npos)
            << run.err;
        EXPECT_NE(run.out.find("个文件与样本匹配但未能移动："), std::string::npos) << run.out;
        EXPECT_NE(fixtures::ReadFile(set.root / "report.csv").find("rec100-ch0.mp4,样本-1,"),
                  std::string::npos);
        for (const std::string& line : Lines(fixtures::ReadFile(set.root / "report.csv"))) {
            if (line.rfind("rec100-ch0.mp4,", 0) != 0) continue;
            const auto fields = Split(line, ',');
            EXPECT_EQ(fields[fields.size() - 2], c.reason);
        }
        EXPECT_TRUE(fixtures::Exists(set.scan + "/rec100-ch0.mp4"));
        for (const auto& [name, folder, inode] : set.Everything()) {
            EXPECT_NE(name.rfind(".kestrelSort-move-", 0), 0u) << "a copy was left in " << folder;
        }
        if (fixtures::Exists(set.root / "secret")) {
            EXPECT_TRUE(fixtures::ListFolder(set.root / "secret").empty())
                << "moved through a link";
        }
        if (c.recorder) set.mount->Remount(false);
    }
}

// Names are data: a spreadsheet must not run one as a formula, and a
// terminal must neither take one for two entries nor obey its escapes. An
// earlier report is replaced whole, with nothing left beside it.
TEST(CliTest, NamesCannotActInTheReportOrOnTheTerminal) {
    CliSet set(3);
    const std::string recording = set.scan + "/rec100-ch0.mp4";
    const Names hostile = {"=HYPERLINK(\"http:x\").mp4",
                           "+1.mp4",
                           "-2.mp4",
                           "@sum.mp4",
                           "two\nlines.mp4",
                           "red\x1b[31m.mp4"};
    for (const std::string& name : hostile) {
        ASSERT_EQ(::link(recording.c_str(), (set.scan + "/" + name).c_str()), 0);
    }
    Names arguments = set.Arguments();
    arguments.insert(arguments.end(), {"--dry-run", "--report", set.root / "report.csv"});
    for (int run = 0; run < 2; ++run) {
        const Outcome listed = Finish(Start(arguments, set.root.path()), set.root.path());
        ASSERT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.out.find('\x1b'), std::string::npos);
        EXPECT_NE(listed.out.find("two\\nlines.mp4"), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find("red\\x1b[31m.mp4"), std::string::npos) << listed.out;
    }
    const std::string report = fixtures::ReadFile(set.root / "report.csv");
    EXPECT_EQ(report.find('\x1b'), std::string::npos);
    for (const char* cell : {"\"'=HYPERLINK(\"\"http:x\"\").mp4\",", "'+1.mp4,", "'-2.mp4,",
                             "'@sum.mp4,", "two\\nlines.mp4,", "red\\x1b[31m.mp4,"}) {
        EXPECT_NE(report.find(std::string("\n") + cell), std::string::npos) << cell;
    }
    // One report, replaced whole by the second run: a header and one line
    // for each recording, the note and the sub-folder.
    EXPECT_EQ(Lines(report).size(), 1 + 3 + hostile.size() + 2);
    for (const std::string& name : fixtures::ListFolder(set.root.path())) {
        EXPECT_EQ(name.find("kestrelsort-"), std::string::npos) << name << " was left";
    }
}

// Several workers examine at once, yet everything a user or a script sees is
// what one worker gives: the same verdicts, distances and places, the
// listing and the report in the folder's order.
TEST(CliTest, ManyWorkersSortExactlyAsOne) {
    CliSet set(30);
    const std::string twin = set.root / "twin";
    ::mkdir(twin.c_str(), 0777);
    for (const std::string& name : fixtures::ListFolder(set.scan)) {
        if (::link((set.scan + "/" + name).c_str(), (twin + "/" + name).c_str()) != 0) {
            ::mkdir((twin + "/" + name).c_str(), 0777);  // the sub-folder
        }
    }
    // Listings of a dry run, up to the summary's seconds.
    std::vector<std::string> listings;
    for (const char* jobs : {"1", "3"}) {
        Names arguments = set.Arguments();
        arguments.insert(arguments.end(), {"--dry-run", "--jobs", jobs});
        const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
        ASSERT_EQ(run.status, 0) << run.err;
        listings.push_back(run.out.substr(0, run.out.rfind("用时")));
    }
    EXPECT_EQ(listings[0], listings[1]);

    // Real runs on twin folders: the same report, the same places.
    const struct {
        std::string scan;
        std::string result;
        std::string report;
        const char* jobs;
    } runs[] = {{set.scan, set.result, set.root / "one.csv", "1"},
                {twin, set.root / "twin-result", set.root / "three.csv", "3"}};
    for (const auto& run : runs) {
        Names arguments;
        for (const std::string& sample : set.samples)
            arguments.insert(arguments.end(), {"--sample", sample});
        arguments.insert(arguments.end(), {"--scan", run.scan, "--result", run.result, "--report",
                                           run.report, "--jobs", run.jobs});
        const Outcome outcome = Finish(Start(arguments, set.root.path()), set.root.path());
        ASSERT_EQ(outcome.status, 0) << outcome.err;
    }
    // The same lines; their order is each folder's own, which the dry runs
    // above compare on one folder.
    std::vector<std::string> one = Lines(fixtures::ReadFile(runs[0].report));
    std::vector<std::string> three = Lines(fixtures::ReadFile(runs[1].report));
    std::sort(one.begin(), one.end());
    std::sort(three.begin(), three.end());
    EXPECT_EQ(one, three);
    for (const char* camera : {"/样本-1", "/样本-2", "/样本-3"}) {
        EXPECT_EQ(fixtures::ListFolder(runs[0].result + camera),
                  fixtures::ListFolder(runs[1].result + camera));
        EXPECT_FALSE(fixtures::ListFolder(runs[0].result + camera).empty());
    }
    EXPECT_EQ(fixtures::ListFolder(set.scan), fixtures::ListFolder(twin));
}

// Cameras found without samples: in the order of the names, each recording
// that matches no camera so far starts one. Every folder holds one camera,
// every camera gets a folder, what is no recording stays, and the result
// is the same on another run, with one worker or several, whatever the
// file system's order. Given samples keep the first labels.
TEST(CliTest, DiscoveryFindsEveryCameraWithoutSamples) {
    CliSet set(18);
    // Which camera each folder of a result holds, by the names in it.
    const auto cameras = [&](const std::string& result) {
        std::map<std::string, std::set<int>> held;
        for (const std::string& folder : fixtures::ListFolder(result)) {
            for (const std::string& name : fixtures::ListFolder(result + "/" + folder)) {
                held[folder].insert(set.cameraOf.at(name));
            }
        }
        return held;
    };
    const std::string twin = set.root / "twin";
    ::mkdir(twin.c_str(), 0777);
    // The twin gets its names in the reverse order: another order on disk.
    Names names = fixtures::ListFolder(set.scan);
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (::link((set.scan + "/" + *name).c_str(), (twin + "/" + *name).c_str()) != 0) {
            ::mkdir((twin + "/" + *name).c_str(), 0777);
        }
    }
    const struct {
        std::string scan;
        std::string result;
        const char* jobs;
    } runs[] = {{set.scan, set.root / "found", "3"}, {twin, set.root / "found-again", "1"}};
    std::vector<std::map<std::string, std::set<int>>> found;
    for (const auto& run : runs) {
        const Outcome outcome = Finish(
            Start({"--discover", "--scan", run.scan, "--result", run.result, "--jobs", run.jobs},
                  set.root.path()),
            set.root.path());
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_NE(outcome.out.find("found 3 cameras"), std::string::npos) << outcome.out;
        found.push_back(cameras(run.result));
        EXPECT_EQ(fixtures::ListFolder(run.scan), (Names{"notes.txt", "sub"}));
    }
    ASSERT_EQ(found[0].size(), 3u);
    std::set<int> all;
    for (const auto& [folder, held] : found[0]) {
        EXPECT_EQ(held.size(), 1u) << folder << " holds more than one camera";
        all.insert(held.begin(), held.end());
    }
    EXPECT_EQ(all, (std::set<int>{0, 1, 2}));
    EXPECT_EQ(found[0], found[1]);

    // With camera 2's sample given: it is 样本-1, the others are found.
    const std::string given = set.root / "given";
    ::mkdir(given.c_str(), 0777);
    Names remaining = fixtures::ListFolder(set.root / "found-again/样本-1");
    for (const std::string& name : remaining) {
        ::link((set.root / "found-again/样本-1/" + name).c_str(), (given + "/" + name).c_str());
    }
    for (const char* other : {"/样本-2", "/样本-3"}) {
        for (const std::string& name : fixtures::ListFolder(set.root / "found-again" + other)) {
            ::link((set.root / "found-again" + other + "/" + name).c_str(),
                   (given + "/" + name).c_str());
        }
    }
    const Outcome withSample =
        Finish(Start({"--discover", "--sample", set.samples[2], "--scan", given, "--result",
                      set.root / "given-result", "--report", set.root / "given.csv"},
                     set.root.path()),
               set.root.path());
    ASSERT_EQ(withSample.status, 0) << withSample.err;
    const auto held = cameras(set.root / "given-result");
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held.at("样本-1"), std::set<int>{2});
    EXPECT_NE(fixtures::ReadFile(set.root / "given.csv").find(",new-sample,"), std::string::npos);
}

// The next day's exports, discovered into the same result folder: each
// 样本-N that holds recordings is a camera, its sample the first recording in
// it by name that gives a picture it can be matched by (a black one is
// passed over). A camera's recordings join its folder, a new camera takes a
// number above every 样本-N there (a folder of notes, or of black
// recordings, is no camera, but keeps its number; the latter is said), a
// given sample keeps its own, and a dry run gives the same verdicts and
// changes nothing.
TEST(CliTest, DiscoveryGoesOnFromTheCamerasOfAnEarlierRun) {
    using Held = std::map<std::string, std::set<int>>;
    const struct {
        const char* what;
        bool dryRun;
        int givenCamera;   // whose sample is given, or -1
        std::string note;  // a file put into the result folder after day 1
        bool black;        // the note is a recording that stays black, else no recording
        std::pair<std::string, std::string> renamed;  // a folder of day 1 renamed after it
        Held after;                                   // the cameras each folder holds after day 2
        Names standing;  // the folders of day 1 that day 2 takes as cameras
        Names flatOnly;  // the folders said to hold only flat pictures
    } cases[] = {
        {"continued",
         false,
         -1,
         "样本-1/a-note.txt",
         false,
         {},
         {{"样本-1", {1}}, {"样本-2", {2}}, {"样本-3", {0}}},
         {"样本-1", "样本-2"},
         {}},
        {"a given sample",
         false,
         1,
         "",
         false,
         {},
         {{"样本-1", {1}}, {"样本-2", {2}}, {"样本-3", {0}}},
         {"样本-2"},
         {}},
        {"a folder of notes",
         false,
         -1,
         "样本-3/notes.txt",
         false,
         {},
         {{"样本-1", {1}}, {"样本-2", {2}}, {"样本-3", {}}, {"样本-4", {0}}},
         {"样本-1", "样本-2"},
         {}},
        {"a black recording first by name",
         false,
         -1,
         "样本-1/a-black.mp4",
         true,
         {},
         {{"样本-1", {1}}, {"样本-2", {2}}, {"样本-3", {0}}},
         {"样本-1", "样本-2"},
         {}},
        {"a folder of black recordings",
         false,
         -1,
         "样本-3/black.mp4",
         true,
         {},
         {{"样本-1", {1}}, {"样本-2", {2}}, {"样本-3", {}}, {"样本-4", {0}}},
         {"样本-1", "样本-2"},
         {"样本-3"}},
        {"a hole in the numbers",
         false,
         -1,
         "",
         false,
         {"样本-2", "样本-4"},
         {{"样本-1", {1}}, {"样本-4", {2}}, {"样本-5", {0}}},
         {"样本-1", "样本-4"},
         {}},
        {"a dry run",
         true,
         -1,
         "",
         false,
         {},
         {{"样本-1", {1}}, {"样本-2", {2}}, {"样本-3", {0}}},
         {"样本-1", "样本-2"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CliSet set(12);
        // Every folder of the result, with the cameras of the recordings in it.
        const auto held = [&] {
            Held cameras;
            for (const std::string& folder : fixtures::ListFolder(set.result)) {
                std::set<int>& in = cameras[folder];
                for (const std::string& name : fixtures::ListFolder(set.result + "/" + folder)) {
                    if (set.cameraOf.count(name) != 0) in.insert(set.cameraOf.at(name));
                }
            }
            return cameras;
        };
        // Day 1: some recordings of cameras 1 and 2, so that day 2, whose
        // first recording by name is camera 0's, would start 样本-1 again.
        const std::string day1 = set.root / "day1";
        ::mkdir(day1.c_str(), 0777);
        for (const auto& [name, camera] : set.cameraOf) {
            if (camera == 0 || name >= "rec106") continue;
            ASSERT_EQ(::rename((set.scan + "/" + name).c_str(), (day1 + "/" + name).c_str()), 0);
        }
        const Outcome first =
            Finish(Start({"--discover", "--scan", day1, "--result", set.result}, set.root.path()),
                   set.root.path());
        ASSERT_EQ(first.status, 0) << first.err;
        ASSERT_EQ(held(), (Held{{"样本-1", {1}}, {"样本-2", {2}}}));
        if (!c.renamed.first.empty()) {
            ASSERT_EQ(::rename((set.result + "/" + c.renamed.first).c_str(),
                               (set.result + "/" + c.renamed.second).c_str()),
                      0);
        }
        if (!c.note.empty()) {
            ::mkdir((set.result + "/" + c.note.substr(0, c.note.find('/'))).c_str(), 0777);
            if (c.black) {
                fixtures::RecordingPlan plan;
                plan.frames = 10;
                plan.blackFrames = 10;
                fixtures::MustWriteRecording(set.result + "/" + c.note, plan);
            } else {
                fixtures::WriteFile(set.result + "/" + c.note, "not a recording");
            }
        }
        // Each camera of day 1 is said with its sample: its first recording.
        Names said;
        for (const std::string& folder : c.standing) {
            for (const std::string& name : fixtures::ListFolder(set.result + "/" + folder)) {
                if (set.cameraOf.count(name) == 0) continue;
                said.push_back(folder + ": " + name + " (sorted before)");
                break;
            }
        }

        Names arguments{"--discover", "--scan", set.scan, "--result", set.result};
        if (c.dryRun) arguments.push_back("--dry-run");
        if (c.givenCamera >= 0) {
            arguments.insert(arguments.end(),
                             {"--sample", set.samples[static_cast<std::size_t>(c.givenCamera)]});
        }
        auto before = Snapshot(set.root.path());
        const Outcome second = Finish(Start(arguments, set.root.path()), set.root.path());
        ASSERT_EQ(second.status, 0) << second.err;
        EXPECT_NE(second.out.find("found 1 camera without a sample"), std::string::npos)
            << second.out;
        Names sorted;
        Names flatOnly;
        for (const std::string& line : Lines(second.out)) {
            if (line.find("(sorted before)") != std::string::npos) sorted.push_back(line);
            if (line.find("give only flat pictures") != std::string::npos) {
                flatOnly.push_back(line.substr(0, line.find(':')));
            }
        }
        EXPECT_EQ(sorted, said);
        EXPECT_EQ(flatOnly, c.flatOnly) << second.out;

        if (!c.dryRun) {
            EXPECT_EQ(held(), c.after);
            EXPECT_EQ(fixtures::ListFolder(set.scan), (Names{"notes.txt", "sub"}));
            continue;
        }
        auto after = Snapshot(set.root.path());
        for (auto* tree : {&before, &after}) {
            tree->erase(set.root / ".out");
            tree->erase(set.root / ".err");
        }
        EXPECT_EQ(after, before);
        for (const std::string& name : fixtures::ListFolder(set.scan)) {
            if (set.cameraOf.count(name) == 0) continue;
            const std::string line = LineNaming(second.out, name);
            for (const auto& [folder, cameras] : c.after) {
                if (cameras.count(set.cameraOf.at(name)) != 0) {
                    EXPECT_NE(line.find(folder), std::string::npos) << line;
                }
            }
        }
    }
}

// Contact sheets from the pictures the scan grabbed: a sheet a sample with
// a tile for each of its recordings, one for the unmatched, a full sheet
// going on in a second; the sheets decode, their size follows from the
// layout for the number of tiles, and a dry run changes nothing else.
TEST(CliTest, ContactSheetsShowWhatWentWhere) {
    using cli::SheetLayout;
    CliSet set(6, 150);  // each camera: 2 recordings and 50 more names of one
    const std::string sheets = set.root / "sheets";
    const auto before = Snapshot(set.root.path());
    // Two samples only: camera 2's recordings match none.
    const Outcome run =
        Finish(Start({"--sample", set.samples[0], "--sample", set.samples[1], "--scan", set.scan,
                      "--result", set.result, "--contact-sheet", sheets, "--dry-run"},
                     set.root.path()),
               set.root.path());
    ASSERT_EQ(run.status, 0) << run.err;
    auto after = Snapshot(set.root.path());
    after.erase(set.root / ".out");
    after.erase(set.root / ".err");
    for (auto entry = after.begin(); entry != after.end();) {
        entry = entry->first.rfind(sheets, 0) == 0 ? after.erase(entry) : std::next(entry);
    }
    EXPECT_EQ(after, before);

    std::map<int, int> tilesOf;
    for (const auto& [name, camera] : set.cameraOf) ++tilesOf[camera];
    const int perPage = SheetLayout::kColumns * SheetLayout::kRowsPerPage;
    ASSERT_GT(tilesOf[0], perPage);
    struct Expected {
        std::string file;
        int header;
        int tiles;
    };
    std::vector<Expected> expected;
    for (int camera = 0; camera < 3; ++camera) {
        const std::string sheet = camera < 2 ? "样本-" + std::to_string(camera + 1) : "未匹配";
        const int header =
            camera < 2 ? SheetLayout::kSampleHeaderHeight : SheetLayout::kTitleHeaderHeight;
        for (int page = 0, left = tilesOf[camera]; left > 0; ++page, left -= perPage) {
            expected.push_back({sheet + (page == 0 ? "" : "-" + std::to_string(page + 1)) + ".png",
                                header, std::min(left, perPage)});
        }
    }
    Names files;
    for (const auto& sheet : expected) files.push_back(sheet.file);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(fixtures::ListFolder(sheets), files);
    for (const auto& sheet : expected) {
        SCOPED_TRACE(sheet.file);
        int width = 0;
        int height = 0;
        ASSERT_TRUE(DecodePng(sheets + "/" + sheet.file, &width, &height)) << "does not decode";
        EXPECT_EQ(width, SheetLayout::kWidth);
        EXPECT_EQ(height, SheetLayout::Height(sheet.header, sheet.tiles));
    }
}

// Ctrl-C at the two moments a stop can meet, placed exactly by a preloaded
// library: while the first entry is examined, and just as the first
// recording lands in its camera's folder. Whatever the number of workers no
// move starts after it: the entries examined meanwhile are neither reported
// nor counted, and the report and the summary say exactly what moved.
TEST(CliTest, NoMoveStartsAfterAStop) {
    const struct {
        const char* what;
        const char* at;
        std::size_t moved;
    } stops[] = {
        {"while the first entry is examined", "open:/scan/", 0},
        {"as the first recording lands", "renameat2:/result/", 1},
    };
    for (const auto& stop : stops) {
        for (const char* jobs : {"1", "16"}) {
            SCOPED_TRACE(std::string(stop.what) + ", -j" + jobs);
            CliSet set(6, 300);
            // Every entry that can be opened is then a recording that matches.
            ASSERT_EQ(::unlink((set.scan + "/notes.txt").c_str()), 0);
            const auto before = set.Everything();
            const std::string report = set.root / "report.csv";
            Names arguments = set.Arguments();
            arguments.insert(arguments.end(), {"--report", report, "--jobs", jobs});
            const Outcome run = Finish(Start(arguments, set.root.path(), -1,
                                             {"LD_PRELOAD=" KESTREL_KILL_AT_PATH,
                                              std::string("KESTREL_INTERRUPT_AT=") + stop.at,
                                              "ASAN_OPTIONS=verify_asan_link_order=0"}),
                                       set.root.path());
            EXPECT_EQ(run.status, 130) << run.err;

            std::set<std::string> moved;
            std::map<std::string, ino_t> inodeBefore;
            for (const auto& [name, folder, inode] : before) inodeBefore[name] = inode;
            const auto after = set.Everything();
            EXPECT_EQ(after.size(), before.size());
            for (const auto& [name, folder, inode] : after) {
                EXPECT_EQ(inodeBefore[name], inode) << name;
                if (folder != set.scan) moved.insert(name);
            }
            EXPECT_EQ(moved.size(), stop.moved);

            // A row for each settled entry; the moved ones, and only they,
            // have a camera and no reason, and the last move is the last row.
            std::vector<std::string> rows = Lines(fixtures::ReadFile(report));
            ASSERT_FALSE(rows.empty());
            rows.erase(rows.begin());
            std::set<std::string> reportedMoved;
            for (const std::string& row : rows) {
                const auto fields = Split(row, ',');
                ASSERT_EQ(fields.size(), 2 + set.samples.size() + 2) << row;
                if (fields[1].rfind("样本-", 0) != 0) continue;
                EXPECT_EQ(fields[fields.size() - 2], "") << row;
                reportedMoved.insert(fields[0]);
            }
            EXPECT_EQ(reportedMoved, moved);
            if (!moved.empty()) {
                ASSERT_FALSE(rows.empty());
                EXPECT_EQ(Split(rows.back(), ',').front(), *moved.rbegin());
            }

            EXPECT_NE(run.out.find("分离出" + std::to_string(stop.moved) + "个文件"),
                      std::string::npos)
                << run.out;
            const std::string counted = "已扫描";
            const auto at = run.out.find(counted);
            ASSERT_NE(at, std::string::npos) << run.out;
            // "." and ".." are counted and never reported.
            const std::size_t processed = std::stoul(run.out.substr(at + counted.size()));
            EXPECT_GE(processed, rows.size()) << run.out;
            EXPECT_LE(processed, rows.size() + 2) << run.out;
        }
    }
}

// A recording like no camera's is looked at a second time, for its later
// picture, where the moves are made. Ctrl-C just as that second look opens
// it: the recording is neither made a camera nor moved nor reported (its
// verdict was never finished), with or without discovery, whatever the
// number of workers.
TEST(CliTest, AStopAtTheLookAtALaterPictureStartsNothing) {
    for (const bool discover : {false, true}) {
        for (const char* jobs : {"1", "16"}) {
            SCOPED_TRACE(std::string(discover ? "--discover" : "samples") + ", -j" + jobs);
            CliSet set(3);
            const std::string unmatched = "rec102-ch2.mp4";
            ASSERT_EQ(set.cameraOf.at(unmatched), 2);
            const std::string report = set.root / "report.csv";
            // The samples of cameras 0 and 1: camera 2's recording is like none.
            Names arguments{"--sample", set.samples[0], "--sample", set.samples[1],
                            "--scan",   set.scan,       "--result", set.result,
                            "--report", report,         "--jobs",   jobs};
            if (discover) arguments.push_back("--discover");
            const Outcome run = Finish(
                Start(arguments, set.root.path(), -1,
                      {"LD_PRELOAD=" KESTREL_KILL_AT_PATH,
                       "KESTREL_INTERRUPT_AT=open:/scan/" + unmatched,
                       "KESTREL_INTERRUPT_AT_COUNT=2", "ASAN_OPTIONS=verify_asan_link_order=0"}),
                set.root.path());
            EXPECT_EQ(run.status, 130) << run.err;
            EXPECT_TRUE(fixtures::Exists(set.scan + "/" + unmatched));
            EXPECT_FALSE(fixtures::Exists(set.result + "/样本-3"));
            for (const std::string& row : Lines(fixtures::ReadFile(report))) {
                EXPECT_NE(row.rfind(unmatched, 0), 0u) << row;
            }
        }
    }
}

// A link to a recording of the scan folder leads nowhere for a moment while
// that recording moves. However many workers look at entries meanwhile,
// every link gets the verdict one worker gives it and ends beside its
// recording, leading to it.
TEST(CliTest, LinksToRecordingsGetTheVerdictsOfOneWorker) {
    std::vector<std::vector<std::string>> reports;
    std::vector<std::set<std::pair<std::string, std::string>>> places;
    // Two workers are busy while the scan thread follows the links; sixteen
    // look at many entries at once.
    for (const char* jobs : {"1", "2", "16"}) {
        SCOPED_TRACE(jobs);
        CliSet set(6);
        // Many links to one recording: the longer they take to follow it,
        // the more workers look at one meanwhile.
        std::map<int, std::string> recordingOf;
        for (const auto& [name, camera] : set.cameraOf) {
            if (camera == 0) recordingOf.emplace(camera, name);
        }
        std::map<std::string, int> cameraOfLink;
        for (const auto& [camera, name] : recordingOf) {
            for (int i = 0; i < 600; ++i) {
                const std::string link = "link" + std::to_string(i) + "-" + name;
                ASSERT_EQ(::symlink(name.c_str(), (set.scan + "/" + link).c_str()), 0);
                cameraOfLink[link] = camera;
            }
        }
        const std::string report = set.root / "report.csv";
        Names arguments = set.Arguments();
        arguments.insert(arguments.end(), {"--report", report, "--jobs", jobs});
        const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
        EXPECT_EQ(run.status, 0) << run.err;

        std::vector<std::string> rows = Lines(fixtures::ReadFile(report));
        std::sort(rows.begin(), rows.end());
        reports.push_back(rows);
        std::set<std::pair<std::string, std::string>> placed;
        for (const auto& [name, folder, inode] : set.Everything()) {
            placed.insert({name, folder.substr(set.root.path().size())});
        }
        places.push_back(placed);
        for (const auto& [link, camera] : cameraOfLink) {
            const std::string folder = set.result + "/样本-" + std::to_string(camera + 1);
            struct stat reached {};
            struct stat recording {};
            EXPECT_EQ(::stat((folder + "/" + link).c_str(), &reached), 0) << link;
            ASSERT_EQ(::stat((folder + "/" + recordingOf[camera]).c_str(), &recording), 0);
            EXPECT_EQ(reached.st_ino, recording.st_ino) << link;
        }
    }
    for (std::size_t run = 1; run < reports.size(); ++run) {
        EXPECT_EQ(reports[run], reports[0]);
        EXPECT_EQ(places[run], places[0]);
    }
}

// A recording whose first picture is flat is looked at twice: its first
// picture, then a later one. A worker looking at a link to it may open the
// link once before the recording moves and again after, before the link
// follows it: a preloaded library forces exactly that at sixteen workers.
// The link still gets the verdict one worker gives it, and ends beside its
// recording.
TEST(CliTest, ALinkLookedAtWhileItsRecordingMovesGetsTheVerdictOfOneWorker) {
    const struct {
        const char* jobs;
        bool forced;  // the worker's second look falls between the move and the link's following
    } runs[] = {{"1", false}, {"16", true}};
    std::vector<std::vector<std::string>> reports;
    for (const auto& r : runs) {
        SCOPED_TRACE(r.jobs);
        fixtures::TempFolder root;
        const std::string scan = root / "scan";
        const std::string result = root / "result";
        ASSERT_EQ(::mkdir(scan.c_str(), 0777), 0);
        fixtures::RecordingPlan plan;
        plan.camera = 0;
        plan.frames = 40;
        plan.blackFrames = 30;  // its first picture black, a later one its camera's
        fixtures::MustWriteRecording(scan + "/a-starts-black.mp4", plan);
        // After the recording by name: settled once the recording has moved.
        ASSERT_EQ(::symlink("a-starts-black.mp4", (scan + "/z-link.mp4").c_str()), 0);
        Names environment;
        if (r.forced) {
            environment = {"LD_PRELOAD=" KESTREL_KILL_AT_PATH,
                           "KESTREL_REOPEN_WHILE_MOVED=z-link.mp4:a-starts-black.mp4",
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
        }
        const std::string report = root / "report.csv";
        const Outcome run = Finish(Start({"--discover", "--scan", scan, "--result", result,
                                          "--report", report, "--jobs", r.jobs},
                                         root.path(), -1, environment),
                                   root.path());
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> rows = Lines(fixtures::ReadFile(report));
        ASSERT_EQ(rows.size(), 3u) << fixtures::ReadFile(report);
        const auto link = Split(rows[2], ',');
        ASSERT_EQ(link.size(), 5u) << rows[2];
        EXPECT_EQ(link[0], "z-link.mp4");
        EXPECT_EQ(link[1], "样本-1");
        EXPECT_EQ(link[3], "");
        EXPECT_EQ(link[4], "later");  // its first picture was black
        reports.push_back(rows);
        EXPECT_EQ(fixtures::ListFolder(scan), Names{});
        struct stat reached {};
        struct stat recording {};
        ASSERT_EQ(::stat((result + "/样本-1/z-link.mp4").c_str(), &reached), 0);
        ASSERT_EQ(::stat((result + "/样本-1/a-starts-black.mp4").c_str(), &recording), 0);
        EXPECT_EQ(reached.st_ino, recording.st_ino);
    }
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], reports[0]);
}

// Another user's link in a folder with the sticky bit cannot be pointed at
// its recording once that moves: it is named with the system's reason on
// standard error, in the report and in the summary, and the run ends as one
// whose moves did not all succeed.
TEST(CliTest, ALinkThatCannotFollowItsRecordingIsSaid) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root runs the scan as another user";
    constexpr int kNobody = 65534;
    CliSet set(3);
    ASSERT_EQ(::chmod(set.root.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(set.scan.c_str(), 01777), 0);
    for (const auto& [name, camera] : set.cameraOf) {
        ASSERT_EQ(::chown((set.scan + "/" + name).c_str(), kNobody, kNobody), 0);
    }
    const std::string recording = "rec100-ch0.mp4";
    ASSERT_EQ(set.cameraOf.at(recording), 0);
    const std::string link = set.scan + "/link.mp4";
    ASSERT_EQ(::symlink(recording.c_str(), link.c_str()), 0);  // root's
    const std::string out = set.root / "out";
    for (const std::string& folder : {set.result, out}) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    }
    Names arguments = set.Arguments();
    arguments.insert(arguments.end(), {"--report", out + "/report.csv"});
    const Outcome run =
        Finish(Start(arguments, set.root.path(), -1, {}, "", kNobody), set.root.path());
    EXPECT_EQ(run.status, 8) << run.err;
    EXPECT_NE(run.err.find("could not point the link " + link +
                           " at its moved recording: Operation not permitted\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("\n1个链接未能指向移动后的录像：没有权限"), std::string::npos)
        << run.out;
    const std::vector<std::string> rows = Lines(fixtures::ReadFile(out + "/report.csv"));
    EXPECT_NE(std::find(rows.begin(), rows.end(),
                        "link.mp4,,,,,link-not-repointed: Operation not permitted,"),
              rows.end())
        << fixtures::ReadFile(out + "/report.csv");
    // The recording moved; the link stays where it was, root's, and is lost
    // to nobody.
    EXPECT_TRUE(fixtures::Exists(set.result + "/样本-1/" + recording));
    struct stat info {};
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(info.st_uid, 0u);
}

// Where memory cannot be locked (a service without CAP_IPC_LOCK under a
// small locked-memory limit, a container that filters mlock), the crypto
// library that FFmpeg links for network protocols says nothing: the program
// keeps no secrets and asks it for no locked memory.
TEST(CliTest, NothingWarnsOfInsecureMemoryWhereNoneCanBeLocked) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root runs the program as another user";
    constexpr int kNobody = 65534;
    const fixtures::TempFolder root;
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_MEMLOCK, &before), 0);
    rlimit none = before;
    none.rlim_cur = 0;  // the started program's; this one's is set back at once
    ASSERT_EQ(::setrlimit(RLIMIT_MEMLOCK, &none), 0);
    const pid_t child =
        Start({"--sample", root / "none.mp4", "--scan", root.path(), "--result", root / "result"},
              root.path(), -1, {}, "", kNobody);
    ASSERT_EQ(::setrlimit(RLIMIT_MEMLOCK, &before), 0);
    const Outcome run = Finish(child, root.path());
    // The player library was loaded: the sample was looked at.
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_EQ(run.err.find("insecure memory"), std::string::npos) << run.err;
}

// Ctrl-C, SIGTERM from a service manager, SIGHUP from a dropped ssh session.
TEST(CliTest, StopSignalsEndAfterTheCurrentRecordingAndLoseNothing) {
    for (const int signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        CliSet set(6, 3000);
        const auto before = set.Everything();
        const pid_t child = Start(set.Arguments(), set.root.path());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto movedSoFar = [&] {
            std::size_t moved = 0;
            for (int camera = 1; camera <= 3; ++camera) {
                const std::string folder = set.result + "/样本-" + std::to_string(camera);
                if (fixtures::Exists(folder)) moved += fixtures::ListFolder(folder).size();
            }
            return moved;
        };
        while (movedSoFar() < 30 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(child, signal);
        ::kill(child, signal);  // a second one is not needed and does no harm
        const Outcome run = Finish(child, set.root.path());
        EXPECT_EQ(run.status, 130) << run.err;
        EXPECT_NE(run.out.find("stopped"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("扫描目录下共3010个文件"), std::string::npos) << run.out;
        EXPECT_GT(fixtures::ListFolder(set.scan).size(), 1000u) << "it did not stop early";

        // Every name is in exactly one place and still names the same file.
        const auto after = set.Everything();
        ASSERT_EQ(after.size(), before.size());
        std::map<std::string, ino_t> inodeBefore;
        for (const auto& [name, folder, inode] : before) inodeBefore[name] = inode;
        for (const auto& [name, folder, inode] : after) {
            ASSERT_EQ(inodeBefore.count(name), 1u) << name;
            EXPECT_EQ(inodeBefore[name], inode) << name;
            if (folder != set.scan) {
                EXPECT_EQ(folder,
                          set.result + "/样本-" + std::to_string(set.cameraOf.at(name) + 1));
            }
        }
        for (const std::string& name : fixtures::ListFolder(set.result + "/样本-1")) {
            EXPECT_NE(name.rfind(".kestrelSort-move-", 0), 0u) << "a temporary was left";
        }
    }
}

// A recording of camera `camera` in `set`, by name.
// The report and the sheets are placed at the end of a scan; by then the
// scan may have moved a recording to the very place. It keeps it: the
// output is said and left out, never put over the recording.
TEST(CliTest, OutputsNeverReplaceARecordingTheScanMoved) {
    const struct {
        const char* what;
        Names recordings;  // names of recordings of camera 1 in the scan folder
        Names options;     // relative to the camera's folder
        int status;
    } cases[] = {
        {"the report", {"r.csv"}, {"--report", "r.csv"}, 7},
        {"the sheets", {"样本-1.png", "未匹配.png"}, {"--contact-sheet", "."}, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CliSet set(6);
        const std::string camera = set.result + "/样本-1";
        ASSERT_EQ(::mkdir(set.result.c_str(), 0777), 0);
        ASSERT_EQ(::mkdir(camera.c_str(), 0777), 0);
        const std::string recording = fixtures::ReadFile(set.scan + "/" + RecordingOf(set, 0));
        for (const std::string& name : c.recordings) {
            fixtures::WriteFile(set.scan + "/" + name, recording);
        }
        // One sample: the other cameras' recordings are unmatched.
        Names arguments = {"--sample", set.samples[0], "--scan", set.scan, "--result", set.result};
        arguments.push_back(c.options[0]);
        arguments.push_back(camera + "/" + c.options[1]);
        const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find("left alone"), std::string::npos) << run.err;
        for (const std::string& name : c.recordings) {
            EXPECT_EQ(fixtures::ReadFile(camera + "/" + name), recording) << name;
        }
    }
}

// What lies at a sheet's name (a user's picture, a link planted to a
// recording elsewhere), also as a disk blind to case compares names, is
// refused before anything is made, dry run or not.
TEST(CliTest, ASheetFolderHoldingASheetsNameIsRefused) {
    const struct {
        const char* what;
        const char* name;  // taken in the sheet folder
        bool link;         // by a link to a recording, else by a file
    } takers[] = {
        {"a file", "未匹配.png", false},
        {"a link", "样本-1.png", true},
        {"a named camera's later page", "Gate-2.png", false},
        // One file with Gate.png where case is not told (exFAT, shares).
        {"a named camera's sheet in other letters' case", "GATE.PNG", false},
    };
    for (const bool dryRun : {false, true}) {
        for (const auto& taker : takers) {
            SCOPED_TRACE(std::string(dryRun ? "dry run, " : "") + taker.what);
            CliSet set(3);
            const std::string sheets = set.root / "sheets";
            ASSERT_EQ(::mkdir(sheets.c_str(), 0777), 0);
            const std::string victim = set.root / "victim.mp4";
            fixtures::WriteFile(victim, "a recording");
            const std::string taken = sheets + "/" + taker.name;
            if (taker.link) {
                ASSERT_EQ(::symlink(victim.c_str(), taken.c_str()), 0);
            } else {
                fixtures::WriteFile(taken, "a user's picture");
            }
            fixtures::WriteFile(set.root / "gate.mp4", fixtures::ReadFile(set.samples[0]));
            fixtures::WriteFile(set.root / "cameras.toml",
                                "[[camera]]\nname = \"Gate\"\nsample = \"gate.mp4\"\n");
            Names arguments = set.Arguments();
            arguments.insert(arguments.end(),
                             {"--contact-sheet", sheets, "--cameras", set.root / "cameras.toml"});
            if (dryRun) arguments.push_back("--dry-run");
            const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
            EXPECT_EQ(run.status, 2) << run.err;
            EXPECT_NE(run.err.find("never replaces a file"), std::string::npos) << run.err;
            EXPECT_EQ(fixtures::ReadFile(victim), "a recording");
            EXPECT_EQ(fixtures::ListFolder(sheets).size(), 1u);
            EXPECT_FALSE(fixtures::Exists(set.result));
        }
    }
}

// A report or a sheet whose writes failed (a full disk) is never placed: the
// earlier report stays whole, and the reason is the system's, in the
// program's own words.
TEST(CliTest, AFullDiskLeavesTheEarlierReportWhole) {
    CliSet set(3, 400);
    fixtures::TempFolder place;
    fixtures::TmpfsMount disk(place / "disk", "size=256k");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string report = place / "disk/r.csv";
    const std::string earlier = "entry,verdict,样本-1\nold.mp4,样本-1,0.01\n";
    fixtures::WriteFile(report, earlier);
    ::mkdir((place / "disk/sheets").c_str(), 0777);
    {
        // Fills what is left of the disk.
        const int filler = ::open((place / "disk/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        const std::string block(4096, 'x');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        ::close(filler);
    }
    Names arguments = set.Arguments();
    arguments.insert(arguments.end(), {"--dry-run", "--report", report});
    Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
    EXPECT_EQ(run.status, 7) << run.err;
    EXPECT_EQ(fixtures::ReadFile(report), earlier);

    arguments = set.Arguments();
    arguments.insert(arguments.end(), {"--dry-run", "--contact-sheet", place / "disk/sheets"});
    run = Finish(Start(arguments, set.root.path()), set.root.path());
    EXPECT_EQ(run.status, 9) << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("libpng"), std::string::npos) << run.err;
    EXPECT_TRUE(fixtures::ListFolder(place / "disk/sheets").empty());
}

// An earlier report of another user's is replaced as theirs, with its mode,
// also after a run killed as its report took the earlier one's place, and
// nothing else is left beside it; on the test's own disk, on tmpfs and on
// exFAT (no unnamed files, no exchange, one owner for every file). The scan
// folder reached by another path (a bind mount) is still the scan folder.
TEST(CliTest, TheReportReplacesOnlyItsOwnKindAndLeavesNothingElse) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user and mounts";
    enum class Disk { Own, Tmpfs, Exfat };
    const struct {
        const char* what;
        Disk disk;
    } disks[] = {
        {"the test's own disk", Disk::Own}, {"tmpfs", Disk::Tmpfs}, {"exFAT", Disk::Exfat}};
    for (const auto& d : disks) {
        SCOPED_TRACE(d.what);
        CliSet set(3);
        std::string folder = set.root / "reports";
        std::unique_ptr<fixtures::TmpfsMount> tmpfs;
        std::unique_ptr<fixtures::ExfatMount> exfat;
        if (d.disk == Disk::Tmpfs) {
            tmpfs = std::make_unique<fixtures::TmpfsMount>(folder, "size=16m");
            if (!tmpfs->mounted()) {
                GTEST_SKIP() << tmpfs->why();
            }
        } else if (d.disk == Disk::Exfat) {
            exfat = std::make_unique<fixtures::ExfatMount>(folder, 64);
            if (!exfat->mounted()) {
                GTEST_SKIP() << exfat->why();
            }
        } else {
            ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
        }
        const std::string report = folder + "/r.csv";
        fixtures::WriteFile(report, "entry,verdict,样本-1\n");
        // exFAT gives every file the mounting user and one mode.
        if (d.disk != Disk::Exfat) {
            ASSERT_EQ(::chown(report.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(report.c_str(), 0600), 0);
        }
        struct stat earlier {};
        ASSERT_EQ(::stat(report.c_str(), &earlier), 0);
        Names arguments = set.Arguments();
        arguments.insert(arguments.end(), {"--dry-run", "--report", report});
        const Outcome killed = Finish(Start(arguments, set.root.path(), -1,
                                            {"LD_PRELOAD=" KESTREL_KILL_AT_PATH,
                                             "KESTREL_KILL_AT=renameat2:.kestrelSort-report-",
                                             "ASAN_OPTIONS=verify_asan_link_order=0"}),
                                      set.root.path());
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
        EXPECT_EQ(fixtures::ReadFile(report), "entry,verdict,样本-1\n");

        const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
        ASSERT_EQ(run.status, 0) << run.err;
        struct stat info {};
        ASSERT_EQ(::stat(report.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, earlier.st_uid);
        EXPECT_EQ(info.st_gid, earlier.st_gid);
        EXPECT_EQ(info.st_mode & 07777, earlier.st_mode & 07777);
        EXPECT_NE(LineNaming(fixtures::ReadFile(report), "notes.txt"), "") << "not replaced";
        EXPECT_EQ(fixtures::ListFolder(folder), Names{"r.csv"});
    }

    CliSet set(3);
    fixtures::TmpfsMount namespaceOnly(set.root / "unused", "size=4k");  // mounts of our own
    const std::string other = set.root / "other";
    ::mkdir(other.c_str(), 0777);
    ASSERT_EQ(::mount(set.scan.c_str(), other.c_str(), nullptr, MS_BIND, nullptr), 0);
    Names arguments = set.Arguments();
    arguments.insert(arguments.end(), {"--dry-run", "--report", other + "/r.csv"});
    const Outcome refused = Finish(Start(arguments, set.root.path()), set.root.path());
    ::umount2(other.c_str(), MNT_DETACH);
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("it lies in the scan folder"), std::string::npos) << refused.err;
}

// An earlier report edited in place while the run lasts is the user's now,
// and stays. On exFAT such an edit keeps the file, its size and, set back,
// its times, so its contents alone tell it. The run is stopped at its first
// recording, once it has looked at the earlier report.
TEST(CliTest, AnEarlierReportEditedWhileRecordingsAreExaminedIsLeftAlone) {
    CliSet set(3);
    fixtures::ExfatMount disk(set.root / "disk", 64);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string report = set.root / "disk/r.csv";
    fixtures::WriteFile(report, "entry,verdict,样本-1\nold.mp4,样本-1,0.01\n");
    Names arguments = set.Arguments();
    arguments.insert(arguments.end(), {"--dry-run", "--report", report});
    const pid_t run = Start(arguments, set.root.path(), -1,
                            {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AT=open:/scan/",
                             "ASAN_OPTIONS=verify_asan_link_order=0"});
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, WUNTRACED), run);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended before its first recording";

    struct stat before {};
    ASSERT_EQ(::stat(report.c_str(), &before), 0);
    const std::string edited = "entry,verdict,样本-1\nold.mp4,样本-2,0.02\n";
    std::FILE* file = std::fopen(report.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite(edited.data(), 1, edited.size(), file), edited.size());
    std::fclose(file);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, report.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(report.c_str(), &after), 0);
    ASSERT_TRUE(after.st_ino == before.st_ino && after.st_size == before.st_size &&
                after.st_mtim.tv_nsec == before.st_mtim.tv_nsec &&
                after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                after.st_ctim.tv_nsec == before.st_ctim.tv_nsec)
        << "the edit is told by more than its contents here";

    ::kill(run, SIGCONT);
    const Outcome ended = Finish(run, set.root.path());
    EXPECT_EQ(ended.status, 7) << ended.err;
    EXPECT_NE(ended.err.find("left alone"), std::string::npos) << ended.err;
    EXPECT_EQ(fixtures::ReadFile(report), edited);
    for (const std::string& name : fixtures::ListFolder(set.root / "disk")) {
        EXPECT_EQ(name.find("kestrel"), std::string::npos) << name << " was left";
    }
}

// A copy already in a camera's folder finishes a move only when it is
// exactly what the move would have placed; anything else is a taken name.
// It is never removed, also when the recording cannot be.
TEST(CliTest, ACrashCopyIsTakenOnlyWhenItIsExact) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
    const struct {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool attribute;
        bool readOnlyScan;
        int status;
    } cases[] = {
        {"an exact copy", 65534, 65534, 0640, true, false, 0},
        {"root's 0600 copy", 0, 65534, 0600, true, false, 8},
        {"a copy whose owner alone differs", 0, 65534, 0640, true, false, 8},
        {"a copy whose group alone differs", 65534, 0, 0640, true, false, 8},
        {"a copy anyone may write", 65534, 65534, 0666, true, false, 8},
        {"a copy without the attribute", 65534, 65534, 0640, false, false, 8},
        {"an exact copy, the recording on a read-only disk", 65534, 65534, 0640, true, true, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CliSet set(3, 0, true);
        REQUIRE_RECORDER(set);
        const std::string name = RecordingOf(set, 0);
        const std::string recording = set.scan + "/" + name;
        ASSERT_EQ(::chown(recording.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(recording.c_str(), 0640), 0);
        ASSERT_EQ(::setxattr(recording.c_str(), "user.camera", "gate", 4, 0), 0);
        struct stat source {};
        ASSERT_EQ(::stat(recording.c_str(), &source), 0);
        ::mkdir(set.result.c_str(), 0777);
        ::mkdir((set.result + "/样本-1").c_str(), 0777);
        const std::string copy = set.result + "/样本-1/" + name;
        fixtures::WriteFile(copy, fixtures::ReadFile(recording));
        ASSERT_EQ(::chown(copy.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(copy.c_str(), c.mode), 0);
        if (c.attribute) {
            ASSERT_EQ(::setxattr(copy.c_str(), "user.camera", "gate", 4, 0), 0);
        }
        const struct timespec times[2] = {source.st_atim, source.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
        if (c.readOnlyScan) {
            ASSERT_TRUE(set.mount->Remount(true));
        }
        const Outcome run = Finish(Start(set.Arguments(), set.root.path()), set.root.path());
        if (c.readOnlyScan) set.mount->Remount(false);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(fixtures::Exists(recording), c.status != 0);
        struct stat left {};
        ASSERT_EQ(::stat(copy.c_str(), &left), 0) << "the copy was removed";
        EXPECT_EQ(left.st_uid, c.owner);
        EXPECT_EQ(left.st_gid, c.group);
        EXPECT_EQ(left.st_mode & 07777, c.mode);
    }
}

// Names that look like the program's own temporaries are a user's files
// like any other: a note in a camera's folder stays, a recording of such a
// name is sorted and stays sorted through the next scan.
TEST(CliTest, NoFileIsRemovedForItsName) {
    CliSet set(3, 0, true);
    REQUIRE_RECORDER(set);
    ::mkdir(set.result.c_str(), 0777);
    ::mkdir((set.result + "/样本-1").c_str(), 0777);
    const std::string notes = set.result + "/样本-1/.kestrelSort-move-notes.txt";
    fixtures::WriteFile(notes, "a user's notes");
    const std::string oddName = ".kestrelSort-move-link-1-0";
    const std::string recording = fixtures::ReadFile(set.scan + "/" + RecordingOf(set, 0));
    fixtures::WriteFile(set.scan + "/" + oddName, recording);
    for (int run = 0; run < 2; ++run) {
        const Outcome scanned = Finish(Start(set.Arguments(), set.root.path()), set.root.path());
        EXPECT_EQ(scanned.status, 0) << scanned.err;
    }
    EXPECT_EQ(fixtures::ReadFile(notes), "a user's notes");
    EXPECT_EQ(fixtures::ReadFile(set.result + "/样本-1/" + oddName), recording);
}

// A relative link is rewritten from the folder it really lies in: a link on
// the way to the scan folder (today → a day's folder) may be pointed
// elsewhere tomorrow, and the moved link must still lead to its recording.
TEST(CliTest, AMovedRelativeLinkLeadsWhereItLedWhateverTheWayThere) {
    CliSet set(3);
    const std::string exports = set.root / "exports";
    ::mkdir(exports.c_str(), 0777);
    ::mkdir((exports + "/archive").c_str(), 0777);
    ASSERT_EQ(::rename(set.scan.c_str(), (exports + "/day1").c_str()), 0);
    ASSERT_EQ(::symlink("day1", (exports + "/today").c_str()), 0);
    const std::string name = RecordingOf(set, 0);
    ASSERT_EQ(::rename((exports + "/day1/" + name).c_str(), (exports + "/archive/" + name).c_str()),
              0);
    ASSERT_EQ(::symlink(("../archive/" + name).c_str(), (exports + "/day1/link.mp4").c_str()), 0);
    Names arguments;
    for (const std::string& sample : set.samples)
        arguments.insert(arguments.end(), {"--sample", sample});
    arguments.insert(arguments.end(), {"--scan", exports + "/today", "--result", set.result});
    const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(::unlink((exports + "/today").c_str()), 0);
    ASSERT_EQ(::symlink("archive", (exports + "/today").c_str()), 0);
    const std::string moved = set.result + "/样本-1/link.mp4";
    EXPECT_EQ(fixtures::ReadFile(moved), fixtures::ReadFile(exports + "/archive/" + name));
    char target[4096] = {};
    ASSERT_GT(::readlink(moved.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target).find("today"), std::string::npos) << target;
}

// Where two runs share a folder without a lock reaching both (a share), a
// move whose placed copy finds its recording already gone (the other run
// took the copy for a crash's and finished the move) keeps the copy: it is
// the recording now. Run A is stopped just before it removes the recording.
TEST(CliTest, TwoRunsAtOnceLoseNoRecording) {
    CliSet set(3, 0, true);
    REQUIRE_RECORDER(set);
    std::map<std::string, std::string> contents;
    for (const auto& [name, camera] : set.cameraOf) {
        contents[name] = fixtures::ReadFile(set.scan + "/" + name);
    }
    const std::string name = RecordingOf(set, 0);
    const Names shared = {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_LOCKS_DO_NOT_REACH=1",
                          "ASAN_OPTIONS=verify_asan_link_order=0"};
    Names stopAt = shared;
    stopAt.push_back("KESTREL_STOP_AT=unlink:/scan/" + name);
    const std::string outputsA = set.root / "a";
    const std::string outputsB = set.root / "b";
    ::mkdir(outputsA.c_str(), 0777);
    ::mkdir(outputsB.c_str(), 0777);
    const pid_t a = Start(set.Arguments(), outputsA, -1, stopAt);
    int status = 0;
    ASSERT_EQ(::waitpid(a, &status, WUNTRACED), a);
    ASSERT_TRUE(WIFSTOPPED(status)) << "run A ended before removing " << name;
    const Outcome b = Finish(Start(set.Arguments(), outputsB, -1, shared), outputsB);
    EXPECT_EQ(b.status, 0) << b.err;
    ::kill(a, SIGCONT);
    const Outcome runA = Finish(a, outputsA);
    EXPECT_EQ(runA.status, 0) << runA.err;
    std::set<std::string> seen;
    for (const auto& [entry, folder, inode] : set.Everything()) {
        if (set.cameraOf.count(entry) == 0) continue;
        EXPECT_EQ(folder, set.result + "/样本-" + std::to_string(set.cameraOf.at(entry) + 1));
        EXPECT_EQ(fixtures::ReadFile(folder + "/" + entry), contents[entry]) << entry;
        seen.insert(entry);
    }
    EXPECT_EQ(seen.size(), set.cameraOf.size()) << "a recording was lost";
}

// A run of `set`, stopped just after the copy of its camera-1 recording
// `name` has taken its name in the other disk's result folder; -1 when the
// run ended before.
pid_t StartStoppedOnceCopied(const CliSet& set, const std::string& name) {
    const pid_t run =
        Start(set.Arguments(), set.root.path(), -1,
              {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AFTER=linkat:/样本-1/" + name,
               "ASAN_OPTIONS=verify_asan_link_order=0"});
    int status = 0;
    return ::waitpid(run, &status, WUNTRACED) == run && WIFSTOPPED(status) ? run : -1;
}

// Whether the process `pid` holds a lease on a file.
bool HoldsALease(pid_t pid) {
    std::istringstream locks(fixtures::ReadFile("/proc/locks"));
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, state, type;
        pid_t holder = 0;
        if (fields >> number >> kind >> state >> type >> holder && kind == "LEASE" &&
            holder == pid) {
            return true;
        }
    }
    return false;
}

// A writer that opens a recording in the moment the program holds its
// read lease (its last look before removing the recording, once its copy
// is placed) breaks the lease, and the kernel tells the lease's holder by
// a signal whose default ends a process: the run would end there, a copy
// placed and the recording still in the scan folder. It goes on instead
// and finishes the move; the writer, whose open was held up, wrote
// nothing. The run is stopped just before it removes the recording, the
// lease held.
TEST(CliTest, AWriterThatBreaksTheProgramsLeaseEndsNothing) {
    CliSet set(3, 0, true);
    REQUIRE_RECORDER(set);
    const std::string name = RecordingOf(set, 0);
    const std::string path = set.scan + "/" + name;
    const std::string recording = fixtures::ReadFile(path);
    const pid_t run =
        Start(set.Arguments(), set.root.path(), -1,
              {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AT=unlink:/scan/" + name,
               "ASAN_OPTIONS=verify_asan_link_order=0"});
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, WUNTRACED), run);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended before removing " << name;
    const bool leased = HoldsALease(run);
    if (!leased) ::kill(run, SIGKILL);
    ASSERT_TRUE(leased) << "the run stopped elsewhere than with the lease held";
    // The recorder opens it again, held up by the lease, which it breaks.
    const int opened = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    const platform::FileDescriptor writer(opened);
    EXPECT_TRUE(opened < 0 && error == EWOULDBLOCK);
    ::kill(run, SIGCONT);
    const Outcome ended = Finish(run, set.root.path());
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_TRUE(fixtures::ReadFile(set.result + "/样本-1/" + name) == recording);
    EXPECT_FALSE(fixtures::Exists(path));
}

// A recording that is gone once its copy has been placed (another run
// finished the move, someone removed it) leaves the copy as the recording:
// it is kept, and the move counts as made. The run is stopped just after
// the copy has taken its name; the recording is removed meanwhile.
TEST(CliTest, ACopyWhoseRecordingIsGoneStaysTheRecording) {
    CliSet set(3, 0, true);
    REQUIRE_RECORDER(set);
    const std::string name = RecordingOf(set, 0);
    const std::string recording = fixtures::ReadFile(set.scan + "/" + name);
    const pid_t run = StartStoppedOnceCopied(set, name);
    ASSERT_GT(run, 0) << "the run ended before the copy of " << name << " was placed";
    ASSERT_EQ(::unlink((set.scan + "/" + name).c_str()), 0);
    ::kill(run, SIGCONT);
    const Outcome ended = Finish(run, set.root.path());
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_TRUE(fixtures::ReadFile(set.result + "/样本-1/" + name) == recording)
        << "the recording was lost";
}

// Whether a writer holds a recording is asked before anything is copied:
// other users' recordings that a scan run by an ordinary user cannot tell
// about are said as such, never copied only for the copy to go again. On a
// result disk too small to take them, a copy would fail for want of room
// (a reason that is not theirs, and one a watch tries again at every
// listing, copying again each time).
TEST(CliTest, WhetherAWriterHoldsARecordingIsToldBeforeItIsCopied) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root runs the scan as another user";
    constexpr int kNobody = 65534;
    CliSet set(3, 0, true);
    REQUIRE_RECORDER(set);
    ASSERT_EQ(::chmod(set.root.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(set.scan.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(set.scan.c_str(), 0755), 0);
    // One page: room for the camera folders, none for a recording.
    fixtures::TmpfsMount result(set.result, "size=4k,mode=0777");
    if (!result.mounted()) GTEST_SKIP() << result.why();
    for (const auto& [name, camera] : set.cameraOf) {
        ASSERT_GT(std::filesystem::file_size(set.scan + "/" + name), 4096u) << name;
    }
    const Outcome run =
        Finish(Start(set.Arguments(), set.root.path(), -1, {}, "", kNobody), set.root.path());
    EXPECT_EQ(run.status, 8) << run.err;
    for (const auto& [name, camera] : set.cameraOf) {
        EXPECT_NE(run.err.find("could not move " + name + " into 样本-" +
                               std::to_string(camera + 1) + ": writer-unknown"),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(fixtures::Exists(set.scan + "/" + name)) << name;
    }
    EXPECT_EQ(run.err.find("No space left"), std::string::npos) << run.err;
}

// A recorder that opens a recording again once its copy is placed (to add
// to it) would go on writing into a file without a name if the recording
// were removed: the copy goes instead, and the recording stays whole where
// it is, with all that was added. The run is stopped just after the copy
// has taken its name; the writer opens the recording meanwhile.
TEST(CliTest, ARecordingAWriterHoldsOpenIsNotRemovedFromUnderIt) {
    CliSet set(3, 0, true);
    REQUIRE_RECORDER(set);
    const std::string name = RecordingOf(set, 0);
    const std::string path = set.scan + "/" + name;
    const std::string recording = fixtures::ReadFile(path);
    const pid_t run = StartStoppedOnceCopied(set, name);
    ASSERT_GT(run, 0) << "the run ended before the copy of " << name << " was placed";
    const platform::FileDescriptor writer(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_GE(writer.get(), 0);
    ::kill(run, SIGCONT);
    const Outcome ended = Finish(run, set.root.path());
    const std::string more = "what the recorder added";
    ASSERT_EQ(::write(writer.get(), more.data(), more.size()), static_cast<ssize_t>(more.size()));
    EXPECT_EQ(ended.status, 8) << ended.err;
    EXPECT_NE(ended.err.find(name), std::string::npos) << ended.err;
    EXPECT_TRUE(fixtures::ReadFile(path) == recording + more) << "what was written was lost";
    EXPECT_FALSE(fixtures::Exists(set.result + "/样本-1/" + name)) << "the copy stayed";
}

// On exFAT (no atomic no-replace rename, no hard links) a file that takes
// the name in the last moment before a move's rename is never replaced:
// the move claims the name first. Within the disk (a rename) and onto it
// from another (a copy placed).
TEST(CliTest, OnExfatANameTakenInTheLastMomentKeepsItsFile) {
    for (const bool acrossDisks : {false, true}) {
        SCOPED_TRACE(acrossDisks ? "copied onto the disk" : "renamed within the disk");
        CliSet set(3);
        fixtures::ExfatMount disk(set.root / "disk", 64);
        if (!disk.mounted()) GTEST_SKIP() << disk.why();
        std::string scan = set.scan;
        if (!acrossDisks) {
            scan = set.root / "disk/scan";
            ASSERT_EQ(std::system(("cp -r '" + set.scan + "' '" + scan + "'").c_str()), 0);
        }
        const std::string result = set.root / "disk/result";
        const Names arguments = set.Arguments(scan, result);
        const std::string name = RecordingOf(set, 0);
        const std::string recording = fixtures::ReadFile(scan + "/" + name);
        const Outcome run =
            Finish(Start(arguments, set.root.path(), -1,
                         {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_PLANT_AT=rename:" + name,
                          "ASAN_OPTIONS=verify_asan_link_order=0"}),
                   set.root.path());
        const std::string placed = fixtures::ReadFile(result + "/样本-1/" + name);
        if (placed == "planted") {
            EXPECT_EQ(fixtures::ReadFile(scan + "/" + name), recording) << "the recording was lost";
            EXPECT_EQ(run.status, 8) << run.err;
        } else {
            EXPECT_EQ(placed, recording);
            EXPECT_FALSE(fixtures::Exists(scan + "/" + name));
            EXPECT_EQ(run.status, 0) << run.err;
        }
        for (const std::string& entry : fixtures::ListFolder(result + "/样本-1")) {
            EXPECT_EQ(entry.find("kestrelSort"), std::string::npos) << entry << " was left";
        }
    }
}

// A recording rewritten in the moment after its rename into its camera's
// folder, and before the look that binds the move to the file examined, is
// given its old name back; a file that took that name meanwhile (the next
// upload under the same name) keeps it, and the rewritten one stays where
// it went, said as not moved. Nothing is replaced, nothing lost. (No lease
// is taken, as for another user's file: the rewrite waits for no lease to
// be broken.)
TEST(CliTest, ANameTakenBeforeAMoveIsUndoneKeepsItsFile) {
    CliSet set(3);
    const std::string name = RecordingOf(set, 0);
    const std::string moved = set.result + "/样本-1/" + name;
    const std::string rewritten = fixtures::ReadFile(set.scan + "/" + RecordingOf(set, 1));
    const std::string newcomer = fixtures::ReadFile(set.scan + "/" + RecordingOf(set, 2));
    const pid_t child =
        Start(set.Arguments(), set.root.path(), -1,
              {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AT=fstatat:样本-1/" + name,
               "KESTREL_LEASES_REFUSED=1", "ASAN_OPTIONS=verify_asan_link_order=0"});
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "it ended before it moved " << name;
    // Renamed, not yet looked at: written over in place, and its old name
    // taken by another file.
    ASSERT_FALSE(fixtures::Exists(set.scan + "/" + name));
    fixtures::WriteFile(moved, rewritten);
    fixtures::WriteFile(set.scan + "/" + name, newcomer);
    ::kill(child, SIGCONT);
    const Outcome run = Finish(child, set.root.path());
    EXPECT_TRUE(fixtures::ReadFile(set.scan + "/" + name) == newcomer) << "the newcomer was lost";
    EXPECT_TRUE(fixtures::ReadFile(moved) == rewritten) << "the rewritten recording was lost";
    EXPECT_NE(run.err.find("could not move " + name), std::string::npos) << run.err;
}

// A recording that only grew between its examination and its move (a
// recorder still appending, its first bytes as they were) is the recording
// examined: it moves, whole with what was added.
TEST(CliTest, ARecordingThatOnlyGrewBeforeItsMoveIsMovedWhole) {
    CliSet set(3);
    const std::string name = RecordingOf(set, 0);
    const std::string path = set.scan + "/" + name;
    const pid_t child =
        Start(set.Arguments(), set.root.path(), -1,
              {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AT=fstatat:/result/样本-1",
               "ASAN_OPTIONS=verify_asan_link_order=0"});
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "it ended before it moved " << name;
    ASSERT_TRUE(fixtures::Exists(path));
    {
        const platform::FileDescriptor writer(::open(path.c_str(), O_WRONLY | O_APPEND));
        ASSERT_GE(writer.get(), 0);
        ASSERT_EQ(::write(writer.get(), "more", 4), 4);
    }
    const std::string grown = fixtures::ReadFile(path);
    ::kill(child, SIGCONT);
    const Outcome run = Finish(child, set.root.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fixtures::ReadFile(set.result + "/样本-1/" + name) == grown) << run.err;
    EXPECT_FALSE(fixtures::Exists(path));
}

// The names in `folder` that start as the program's hidden files do.
Names HiddenIn(const std::string& folder) {
    Names hidden;
    if (!fixtures::Exists(folder)) return hidden;
    for (const std::string& name : fixtures::ListFolder(folder)) {
        if (name.rfind(".kestrelSort-", 0) == 0) hidden.push_back(name);
    }
    return hidden;
}

// The device and inode a record says its file had: "D I", or empty.
std::string RecordedIdentity(const std::string& record) {
    for (const std::string& line : Lines(fixtures::ReadFile(record))) {
        if (line.rfind("identity ", 0) == 0) return line.substr(9);
    }
    return "";
}

std::string IdentityText(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "";
    return std::to_string(info.st_dev) + " " + std::to_string(info.st_ino);
}

// A copy onto an exFAT disk (no unnamed files there: a hidden name, and a
// record made before it) cut short by a crash, then the disk taken out and
// put back, which gives its files other inode numbers: the next scan knows
// the leftover by its record all the same, removes it and its record, and
// finishes the moves, every recording whole in exactly one place. Killed
// with the copy complete just before it is placed, and between writing the
// record and making the file.
TEST(CliTest, OnExfatACopyCutShortIsKnownByItsRecordAfterARemount) {
    const struct {
        const char* what;
        Names killAt;
        std::size_t files;  // hidden files the crash leaves beside their records
    } crashes[] = {
        {"copy complete, not placed", {"KESTREL_KILL_AT=renameat2:.kestrelSort-move-"}, 1},
        {"record written, file not made",
         {"KESTREL_KILL_AT=create:.kestrelSort-move-", "KESTREL_KILL_AT_COUNT=2"},
         0},
    };
    for (const auto& crash : crashes) {
        SCOPED_TRACE(crash.what);
        CliSet set(6);
        fixtures::ExfatMount disk(set.root / "disk", 64);
        if (!disk.mounted()) GTEST_SKIP() << disk.why();
        set.result = set.root / "disk/result";
        std::map<std::string, std::string> contents;
        for (const auto& [name, camera] : set.cameraOf) {
            contents[name] = fixtures::ReadFile(set.scan + "/" + name);
        }
        Names environment = {"LD_PRELOAD=" KESTREL_KILL_AT_PATH,
                             "ASAN_OPTIONS=verify_asan_link_order=0"};
        environment.insert(environment.end(), crash.killAt.begin(), crash.killAt.end());
        const Outcome killed =
            Finish(Start(set.Arguments(), set.root.path(), -1, environment), set.root.path());
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;

        std::string camera;
        Names left;
        for (int i = 1; i <= 3 && left.empty(); ++i) {
            camera = set.result + "/样本-" + std::to_string(i);
            left = HiddenIn(camera);
        }
        const auto record = std::find_if(left.begin(), left.end(), [](const std::string& name) {
            return name.size() > 4 && name.compare(name.size() - 4, 4, ".own") == 0;
        });
        ASSERT_NE(record, left.end()) << "the crash came before the record";
        ASSERT_EQ(left.size(), 1 + crash.files) << "the crash came at the moment asked for";
        const std::string file = camera + "/" + record->substr(0, record->size() - 4);
        const std::string before = RecordedIdentity(camera + "/" + *record);

        ASSERT_TRUE(disk.Remount());
        // Looked up in another order than the crashed run did, so that the
        // file is given another number than its record holds.
        for (const std::string& name : fixtures::ListFolder(set.scan)) {
            fixtures::Exists(set.root / ("disk/" + name));
        }
        if (crash.files > 0) {
            ASSERT_FALSE(before.empty()) << "the record names no file";
            ASSERT_NE(IdentityText(file), before) << "the remount kept the inode number";
        }

        const Outcome again = Finish(Start(set.Arguments(), set.root.path()), set.root.path());
        EXPECT_EQ(again.status, 0) << again.err;
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ(HiddenIn(set.result + "/样本-" + std::to_string(i)), Names{})
                << "left in 样本-" << i;
        }
        ExpectEachRecordingOnceInItsCamera(set, contents);
    }
}

// A report or a contact sheet cut short by a crash while its hidden
// temporary and its record lie in the folder where it was being made (on
// exFAT, which has no unnamed files; elsewhere while a report takes the
// earlier one's place, also another user's): the next run cleans them up
// there, and files of a user's whose names merely look like the program's
// stay as they are.
TEST(CliTest, TemporariesOfAKilledReportOrSheetAreCleanedWhereTheyWereMade) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs mounts and a second user";
    const struct {
        const char* what;
        bool exfat;
        bool sheet;
        int earlierOwner;  // the earlier report's owner; -1: none
    } cases[] = {
        {"a report on exFAT", true, false, -1},
        {"a sheet on exFAT", true, true, -1},
        {"a report replacing the earlier one", false, false, 0},
        {"a report replacing another user's", false, false, 65534},
    };
    const Names usersFiles = {".kestrelSort-report-notes.csv", ".kestrelSort-sheet-mine.png",
                              ".kestrelSort-report-mine.own", ".kestrelSort-sheet-.own"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CliSet set(3);
        std::unique_ptr<fixtures::ExfatMount> disk;
        std::string folder = set.root / "outputs";
        if (c.exfat) {
            disk = std::make_unique<fixtures::ExfatMount>(set.root / "disk", 64);
            if (!disk->mounted()) {
                GTEST_SKIP() << disk->why();
            }
            folder = set.root / "disk/outputs";
        }
        ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
        for (const std::string& name : usersFiles) {
            fixtures::WriteFile(folder + "/" + name, "a user's " + name);
        }
        const std::string report = folder + "/r.csv";
        if (c.earlierOwner >= 0) {
            fixtures::WriteFile(report, "entry,verdict,样本-1\n");
            ASSERT_EQ(::chown(report.c_str(), c.earlierOwner, c.earlierOwner), 0);
        }
        Names arguments = set.Arguments();
        arguments.push_back("--dry-run");
        if (c.sheet) {
            arguments.insert(arguments.end(), {"--contact-sheet", folder});
        } else {
            arguments.insert(arguments.end(), {"--report", report});
        }
        const std::string prefix = c.sheet ? ".kestrelSort-sheet-" : ".kestrelSort-report-";
        const auto ours = [&] {
            Names left;
            for (const std::string& name : HiddenIn(folder)) {
                if (std::find(usersFiles.begin(), usersFiles.end(), name) == usersFiles.end()) {
                    left.push_back(name);
                }
            }
            return left;
        };
        const Outcome killed =
            Finish(Start(arguments, set.root.path(), -1,
                         {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_KILL_AT=renameat2:" + prefix,
                          "ASAN_OPTIONS=verify_asan_link_order=0"}),
                   set.root.path());
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
        ASSERT_EQ(ours().size(), 2u) << "the crash left the temporary and its record";
        if (disk) {
            ASSERT_TRUE(disk->Remount());
        }

        const Outcome again = Finish(Start(arguments, set.root.path()), set.root.path());
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(ours(), Names{}) << "left in " << folder;
        for (const std::string& name : usersFiles) {
            EXPECT_EQ(fixtures::ReadFile(folder + "/" + name), "a user's " + name);
        }
        const std::string made = folder + (c.sheet ? "/样本-1.png" : "/r.csv");
        EXPECT_NE(fixtures::ReadFile(made).size(), 0u) << made;
    }
}

// An earlier report edited in place while a run goes on (the same size,
// other contents, its modification time put back as `touch -d` does) is no
// longer the report the run checked: it is left alone, said, and nothing of
// the new report is left beside it. On tmpfs and on exFAT, where the change
// time does not move; the run is stopped as its report looks at the earlier
// one for the last time before taking its place, and as it takes it.
TEST(CliTest, AnEarlierReportEditedDuringTheRunIsLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs mounts";
    const struct {
        const char* what;
        bool exfat;
        std::string stopAt;
    } cases[] = {
        {"tmpfs, as the earlier report is looked at", false, "openat:/r.csv"},
        {"tmpfs, as the new report takes its place", false, "renameat2:.kestrelSort-report-"},
        {"exFAT, as the earlier report is looked at", true, "openat:/r.csv"},
        {"exFAT, as the new report takes its place", true, "renameat2:.kestrelSort-report-"},
    };
    const std::string earlier = "entry,verdict,样本-1\nold.mp4,样本-1,0.01\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CliSet set(3);
        std::unique_ptr<fixtures::ExfatMount> exfat;
        std::unique_ptr<fixtures::TmpfsMount> tmpfs;
        const std::string folder = set.root / "disk";
        if (c.exfat) {
            exfat = std::make_unique<fixtures::ExfatMount>(folder, 64);
            if (!exfat->mounted()) {
                GTEST_SKIP() << exfat->why();
            }
        } else {
            tmpfs = std::make_unique<fixtures::TmpfsMount>(folder, "size=16m");
            if (!tmpfs->mounted()) {
                GTEST_SKIP() << tmpfs->why();
            }
        }
        const std::string report = folder + "/r.csv";
        fixtures::WriteFile(report, earlier);
        Names arguments = set.Arguments();
        arguments.insert(arguments.end(), {"--dry-run", "--report", report});
        const pid_t run = Start(arguments, set.root.path(), -1,
                                {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AT=" + c.stopAt,
                                 "ASAN_OPTIONS=verify_asan_link_order=0"});
        int status = 0;
        ASSERT_EQ(::waitpid(run, &status, WUNTRACED), run);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended before placing its report";

        struct stat before {};
        ASSERT_EQ(::stat(report.c_str(), &before), 0);
        std::string edited = earlier;
        edited.replace(edited.find("0.01"), 4, "0.02");
        const int fd = ::open(report.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, edited.data(), edited.size(), 0),
                  static_cast<ssize_t>(edited.size()));
        ::close(fd);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, report.c_str(), times, 0), 0);
        struct stat after {};
        ASSERT_EQ(::stat(report.c_str(), &after), 0);
        ASSERT_EQ(after.st_size, before.st_size);
        ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

        ::kill(run, SIGCONT);
        const Outcome ended = Finish(run, set.root.path());
        EXPECT_EQ(ended.status, 7) << ended.err;
        EXPECT_NE(ended.err.find("it is left alone"), std::string::npos) << ended.err;
        EXPECT_EQ(fixtures::ReadFile(report), edited);
        EXPECT_EQ(HiddenIn(folder), Names{});
    }
}

// On exFAT a move claims its name with a placeholder of its own before it
// renames the recording onto it. A file put in the placeholder's place
// meanwhile (another program's) is never replaced: the recording stays
// where it was, and the move is said. The run is stopped just after the
// placeholder was made; it is swapped for the other file then.
TEST(CliTest, OnExfatANameClaimedAndThenTakenKeepsItsFile) {
    CliSet set(3);
    fixtures::ExfatMount disk(set.root / "disk", 64);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string scan = set.root / "disk/scan";
    ASSERT_EQ(std::system(("cp -r '" + set.scan + "' '" + scan + "'").c_str()), 0);
    const std::string result = set.root / "disk/result";
    const Names arguments = set.Arguments(scan, result);
    const std::string name = RecordingOf(set, 0);
    const std::string recording = fixtures::ReadFile(scan + "/" + name);
    const std::string claimed = result + "/样本-1/" + name;
    const pid_t run =
        Start(arguments, set.root.path(), -1,
              {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AFTER=create:/样本-1/" + name,
               "ASAN_OPTIONS=verify_asan_link_order=0"});
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, WUNTRACED), run);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended before it claimed " << name;
    ASSERT_EQ(::unlink(claimed.c_str()), 0);
    fixtures::WriteFile(claimed, "planted");
    ::kill(run, SIGCONT);
    const Outcome ended = Finish(run, set.root.path());
    EXPECT_EQ(ended.status, 8) << ended.err;
    EXPECT_TRUE(fixtures::ReadFile(claimed) == "planted")
        << "the other program's file was replaced";
    EXPECT_TRUE(fixtures::ReadFile(scan + "/" + name) == recording) << "the recording was lost";
    for (const std::string& entry : fixtures::ListFolder(result + "/样本-1")) {
        EXPECT_EQ(entry.find("kestrelSort"), std::string::npos) << entry << " was left";
    }
}

// Two discoveries into one result at once: a camera found by the later one
// takes a folder it made itself, never the folder the other run just made.
// Run A is stopped just before it makes 样本-1; run B sorts its cameras.
TEST(CliTest, TwoDiscoveriesAtOnceNeverShareACamerasFolder) {
    CliSet first(3);
    CliSet second(3);
    const std::string result = first.root / "shared-result";
    const Names environment = {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_LOCKS_DO_NOT_REACH=1",
                               "ASAN_OPTIONS=verify_asan_link_order=0"};
    Names stopAt = environment;
    stopAt.push_back("KESTREL_STOP_AT=mkdir:样本-1");
    const pid_t a = Start({"--discover", "--scan", first.scan, "--result", result},
                          first.root.path(), -1, stopAt);
    int status = 0;
    ASSERT_EQ(::waitpid(a, &status, WUNTRACED), a);
    ASSERT_TRUE(WIFSTOPPED(status)) << "run A ended before making a camera's folder";
    const Outcome b = Finish(Start({"--discover", "--scan", second.scan, "--result", result},
                                   second.root.path(), -1, environment),
                             second.root.path());
    EXPECT_EQ(b.status, 0) << b.err;
    ::kill(a, SIGCONT);
    const Outcome runA = Finish(a, first.root.path());
    EXPECT_EQ(runA.status, 0) << runA.err;
    std::size_t sorted = 0;
    for (const std::string& folder : fixtures::ListFolder(result)) {
        std::set<int> cameras;
        for (const std::string& entry : fixtures::ListFolder(result + "/" + folder)) {
            if (first.cameraOf.count(entry) == 0) continue;
            cameras.insert(first.cameraOf.at(entry));
            ++sorted;
        }
        EXPECT_LE(cameras.size(), 1u) << folder << " holds several cameras";
    }
    EXPECT_EQ(sorted, first.cameraOf.size() + second.cameraOf.size());
}

// A stop while the workers are on recordings that take seconds to decode
// (8K JPEG 2000 pictures full of grain, which no decoder interrupts inside a
// picture): the program ends at once, begins no decode after the signal, and
// every recording stays where it was. Before, each worker finished its
// picture and those it had taken on, seconds a picture.
TEST(CliTest, AStopEndsTheScanAtOnceWhileCostlyPicturesAreDecoded) {
    CliSet set(3);
    const std::string costly = set.scan + "/grain-1.mkv";
    fixtures::RecordingPlan plan;
    plan.muxer = "matroska";
    plan.codec = "jpeg2000";
    plan.width = 7680;
    plan.height = 4320;
    plan.grain = 64;
    plan.frames = 1;
    fixtures::MustWriteRecording(costly, plan);
    for (int i = 2; i <= 8; ++i) {
        const std::string link = set.scan + "/grain-" + std::to_string(i) + ".mkv";
        ASSERT_EQ(::link(costly.c_str(), link.c_str()), 0);
    }
    const auto before = set.Everything();
    fixtures::FileWatch watch(costly);  // every name of it: they are one file
    const pid_t child = Start(set.Arguments(), set.root.path());
    watch.WaitForOpen();
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(child, SIGINT);
    const Outcome run = Finish(child, set.root.path());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_LT(seconds, 2.0);
    for (int i = 1; i <= 8; ++i) {
        EXPECT_TRUE(fixtures::Exists(set.scan + "/grain-" + std::to_string(i) + ".mkv")) << i;
    }
    EXPECT_EQ(set.Everything().size(), before.size());
}

}  // namespace

// A scan holds its scan folder and its result folder for its whole run: a
// second scan of either, of any kind, ends at once with its own status and
// changes nothing; the first goes on to its end. The hold goes with its
// process, however that ends: a killed scan leaves nothing that refuses
// the next.
TEST(CliTest, AScanHoldsItsFoldersUntilItEnds) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the first scan killed" : "the first scan goes on");
        CliSet set(6);
        CliSet other(3);
        // Held where it opens its first recording: its folders are its own
        // by then.
        const pid_t first =
            Start(set.Arguments(), set.root.path(), -1,
                  {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AT=open:/scan/",
                   "ASAN_OPTIONS=verify_asan_link_order=0"});
        int status = 0;
        ASSERT_EQ(::waitpid(first, &status, WUNTRACED), first);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the first scan ended before it was held";
        const auto before = Snapshot(set.root.path());
        const auto otherBefore = Snapshot(other.root.path());

        Names sameResult = other.Arguments();
        sameResult.back() = set.result;
        const struct {
            const char* what;
            Names arguments;
            const char* said;
        } seconds[] = {
            {"the same scan", set.Arguments(), "another scan is using the scan folder"},
            {"a dry run",
             [&] {
                 Names a = set.Arguments();
                 a.push_back("--dry-run");
                 return a;
             }(),
             "another scan is using the scan folder"},
            {"a discovery", Names{"--discover", "--scan", set.scan, "--result", set.result},
             "another scan is using the scan folder"},
            {"another folder into the same result", sameResult,
             "another scan is using the result folder"},
        };
        for (const auto& second : seconds) {
            SCOPED_TRACE(second.what);
            const Outcome refused =
                Finish(Start(second.arguments, other.root.path()), other.root.path());
            EXPECT_EQ(refused.status, 10) << refused.err;
            EXPECT_NE(refused.err.find(second.said), std::string::npos) << refused.err;
        }
        EXPECT_EQ(Snapshot(set.root.path()), before) << "a refused scan changed something";
        auto otherAfter = Snapshot(other.root.path());
        otherAfter.erase(other.root / ".out");
        otherAfter.erase(other.root / ".err");
        auto otherExpected = otherBefore;
        otherExpected.erase(other.root / ".out");
        otherExpected.erase(other.root / ".err");
        EXPECT_EQ(otherAfter, otherExpected) << "a refused scan changed its own folders";

        ::kill(first, killed ? SIGKILL : SIGCONT);
        const Outcome ended = Finish(first, set.root.path());
        EXPECT_EQ(ended.status, killed ? 128 + SIGKILL : 0) << ended.err;
        const Outcome next = Finish(Start(set.Arguments(), set.root.path()), set.root.path());
        EXPECT_EQ(next.status, 0) << next.err;
        for (const auto& [name, camera] : set.cameraOf) {
            EXPECT_TRUE(
                fixtures::Exists(set.result + "/样本-" + std::to_string(camera + 1) + "/" + name))
                << name;
        }
    }
}

// The scan folder moved away while a scan runs, and another folder made at
// its path holding a file of a recording's name (another upload): the scan
// moves from the folder it holds, never from whatever its path leads to
// now. The recording waiting for its move goes from the folder held into
// its camera's folder; the other folder's file stays as it was.
TEST(CliTest, ARecordingIsMovedFromTheFolderHeldNotFromItsPath) {
    CliSet set(3);
    const std::string name = RecordingOf(set, 0);
    const std::string recording = fixtures::ReadFile(set.scan + "/" + name);
    // Stopped at the look at its camera's folder just before its move:
    // examined, not yet moved.
    const pid_t child =
        Start(set.Arguments(), set.root.path(), -1,
              {"LD_PRELOAD=" KESTREL_KILL_AT_PATH, "KESTREL_STOP_AT=fstatat:/result/样本-1",
               "ASAN_OPTIONS=verify_asan_link_order=0"});
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "it ended before it moved " << name;
    ASSERT_TRUE(fixtures::Exists(set.scan + "/" + name));
    const std::string held = set.root / "held";
    ASSERT_EQ(::rename(set.scan.c_str(), held.c_str()), 0);
    ASSERT_EQ(::mkdir(set.scan.c_str(), 0777), 0);
    fixtures::WriteFile(set.scan + "/" + name, "another upload");
    ::kill(child, SIGCONT);
    const Outcome run = Finish(child, set.root.path());
    EXPECT_TRUE(fixtures::ReadFile(set.result + "/样本-1/" + name) == recording) << run.err;
    EXPECT_FALSE(fixtures::Exists(held + "/" + name));
    EXPECT_EQ(fixtures::ReadFile(set.scan + "/" + name), "another upload");
    EXPECT_EQ(fixtures::ListFolder(set.scan), Names{name});
}

// An installed program loads its player library from its own library
// folder only: a library dropped beside the program (here one without the
// player's operations) is never loaded, and a missing one is said by the
// only place it was looked for.
TEST(CliTest, AnInstalledProgramLoadsItsLibraryFromItsOwnFolderOnly) {
    CliSet set(3);
    const std::filesystem::path built(KESTREL_CLI_PATH);
    const std::filesystem::path prefix = set.root / "prefix";
    const std::filesystem::path bin = prefix / "bin";
    const std::filesystem::path own = prefix / "lib" / "kestrelsort";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(own);
    std::filesystem::copy_file(built, bin / built.filename());
    std::filesystem::copy_file(built.parent_path() / "librecplay.so", own / "librecplay.so");
    std::filesystem::copy_file(KESTREL_KILL_AT_PATH, bin / "librecplay.so");

    const auto run = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            const int err = ::open((set.root / ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, STDERR_FILENO);
            const int out = ::open("/dev/null", O_WRONLY);
            ::dup2(out, STDOUT_FILENO);
            Names arguments = set.Arguments();
            arguments.push_back("--dry-run");
            const std::string program = (bin / built.filename()).string();
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (std::string& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        return Finish(child, set.root.path());
    };
    const Outcome installed = run();
    EXPECT_EQ(installed.status, 0) << installed.err;

    std::filesystem::remove(own / "librecplay.so");
    const Outcome missing = run();
    EXPECT_EQ(missing.status, 6) << missing.err;
    EXPECT_NE(missing.err.find((own / "librecplay.so").string()), std::string::npos) << missing.err;
    EXPECT_EQ(missing.err.find((bin / "librecplay.so").string()), std::string::npos) << missing.err;
}

// Results in the scan folder lose nothing (a moved recording has left the
// folder's top level), so they are allowed, but never silently.
TEST(CliTest, ResultsInTheScanFolderAreSaid) {
    CliSet set(3);
    const struct {
        const char* what;
        std::string result;
        const char* says;  // nothing when null
    } cases[] = {
        {"the scan folder itself", set.scan, "the result folder is the scan folder"},
        {"a folder in it", set.scan + "/sorted", "lies in the scan folder"},
        {"a folder beside it whose name begins as its", set.scan + "-sorted", nullptr},
    };
    for (const auto& c : cases) {
        // A dry run, first, says what the run it stands for says.
        for (const bool dry : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (dry ? ", dry run" : ""));
            Names arguments{"--sample", set.samples[0], "--scan", set.scan,
                            "--result", c.result,       "--quiet"};
            if (dry) arguments.push_back("--dry-run");
            const Outcome run = Finish(Start(arguments, set.root.path()), set.root.path());
            EXPECT_EQ(run.status, 0) << run.err;
            if (c.says != nullptr) {
                EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            } else {
                EXPECT_EQ(run.err.find("scan folder"), std::string::npos) << run.err;
            }
        }
    }
    const Outcome apart = Finish(Start(set.Arguments(), set.root.path()), set.root.path());
    EXPECT_EQ(apart.err.find("scan folder"), std::string::npos) << apart.err;
}
