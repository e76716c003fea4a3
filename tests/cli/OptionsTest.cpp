// The command line's options as a user gives them, to the built program:
// what is refused, with which status and words, what --help says, and the
// cameras file that gives the same settings.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "core/rules/RuleRegistry.h"
#include "platform/FileDescriptor.h"
#include "tests/cli/CliRun.h"

namespace {

using namespace clirun;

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

// `text` `times` over.
std::string Repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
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
        {"the start of a rule's name", kText, "rule = \"cen\"\n" + camera,
         ":1: rule takes " + RuleNames() + ", not cen"},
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

}  // namespace
