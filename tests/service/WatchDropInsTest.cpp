// The generator's drop-ins, made from real configuration files in a scratch
// folder: what each opens to its service, which files are left out and why,
// and that nothing is written where it must not be.
#include "service/WatchDropIns.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/fixtures/TempFolder.h"

namespace {

using fixtures::Exists;
using fixtures::ListFolder;
using fixtures::ReadFile;
using fixtures::TempFolder;
using fixtures::WriteFile;

// `text` as a TOML basic string.
std::string Toml(const std::string& text) {
    // Only a backslash or a double quote gets a backslash in front of it. Every other character is
    // copied as it stands, tabs and non-UTF-8 bytes included, so those cases reach the generator
    // as written. For example, /srv/a\b becomes "/srv/a\\b".
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// A configuration with one camera and the given settings (empty: not set).
std::string Config(const std::string& scan, const std::string& result,
                   const std::string& report = "", const std::string& reportFolder = "") {
    // An empty argument leaves its key out entirely, which lets cases test a missing scan-folder
    // or result-folder rather than an empty one.
    std::string text;
    if (!scan.empty()) text += "scan-folder = " + Toml(scan) + "\n";
    if (!result.empty()) text += "result-folder = " + Toml(result) + "\n";
    if (!report.empty()) text += "report = " + Toml(report) + "\n";
    if (!reportFolder.empty()) text += "report-folder = " + Toml(reportFolder) + "\n";
    // The camera table comes last. In TOML, any key written after a [[camera]] header belongs to
    // that table, so the top-level settings must all come before it.
    return text + "\n[[camera]]\nname = \"Gate\"\nsample = \"/srv/samples/gate.mp4\"\n";
}

// This returns "" when the generator wrote nothing for the name. A refused file can therefore be
// compared like any other.
std::string DropInOf(const TempFolder& output, const std::string& name) {
    const std::string path = output / ("kestrelsort-watch@" + name + ".service.d/50-folders.conf");
    return Exists(path) ? ReadFile(path) : "";
}

// The ReadWritePaths= line of a drop-in.
std::string PathsOf(const std::string& dropIn) {
    // The key starts with a newline so that it only matches at the start of a line. If no newline
    // follows the value, end is npos and substr simply takes the rest of the text.
    const std::string key = "\nReadWritePaths=";
    const auto at = dropIn.find(key);
    if (at == std::string::npos) return "";
    const auto end = dropIn.find('\n', at + 1);
    return dropIn.substr(at + key.size(), end - at - key.size());
}

// Each line is followed by a newline, and an empty list gives "". Comparing with "" therefore
// asserts that nothing was said, and it prints any messages when that fails.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Each expected item is one double-quoted path with a leading '-'. Inside it, '%' is doubled and
// backslashes and quotes are escaped. Extra slashes and "." parts are dropped, and a report
// outside the result folder adds the report-folder rather than the report's own folder.
TEST(WatchDropIns, EachFolderIsOneQuotedItemAsUnitFilesReadIt) {
    struct Case {
        const char* what;
        std::string scan, result, report;
        std::string paths;
        // This field is last and has a default, so the cases with no report-folder can leave it
        // off.
        std::string reportFolder = "";
    };
    const Case cases[] = {
        {"plain", "/srv/in", "/srv/out", "", R"("-/srv/in" "-/srv/out")"},
        {"a space stays inside its item", "/srv/new recordings", "/srv/out", "",
         R"("-/srv/new recordings" "-/srv/out")"},
        {"% is no specifier", "/srv/100%in", "/srv/%i", "", R"("-/srv/100%%in" "-/srv/%%i")"},
        {"backslash and quote escaped", "/srv/a\\b", "/srv/say \"x\"", "",
         R"("-/srv/a\\b" "-/srv/say \"x\"")"},
        {"UTF-8 as it is", "/srv/录像", "/srv/分类", "", R"("-/srv/录像" "-/srv/分类")"},
        {"extra slashes and dots go", "//srv/./in/", "/srv/out/.", "", R"("-/srv/in" "-/srv/out")"},
        {"the report's folder named for it, not the report", "/srv/in", "/srv/out",
         "/var/log/kestrelsort/today.csv", R"("-/srv/in" "-/srv/out" "-/var/log/kestrelsort")",
         "/var/log/kestrelsort"},
        {"a report in the result folder adds nothing", "/srv/in", "/srv/out", "/srv/out/report.csv",
         R"("-/srv/in" "-/srv/out")"},
        {"nor one below it", "/srv/in", "/srv/out", "/srv/out/reports/report.csv",
         R"("-/srv/in" "-/srv/out")"},
        {"folders of others' folders may be given below them", "/home/ftp/in", "/srv/sorted",
         "/var/log/yard/r.csv", R"("-/home/ftp/in" "-/srv/sorted" "-/var/log/yard")",
         "/var/log/yard"},
        {"as may a disk mounted in /run/media", "/run/media/cam/REC/in", "/mnt/disk/out", "",
         R"("-/run/media/cam/REC/in" "-/mnt/disk/out")"},
    };
    // Every case gets fresh configuration and output folders, so no drop-in from an earlier case
    // can satisfy a later one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder config, output;
        WriteFile(config / "yard.toml", Config(c.scan, c.result, c.report, c.reportFolder));
        // A good file produces no messages at all.
        EXPECT_EQ(Joined(service::WriteDropIns(config.path(), output.path())), "");
        const std::string dropIn = DropInOf(output, "yard");
        EXPECT_EQ(PathsOf(dropIn), c.paths) << dropIn;
        // The ReadWritePaths= line must come straight after the [Service] header line.
        EXPECT_NE(dropIn.find("\n[Service]\nReadWritePaths="), std::string::npos) << dropIn;
        // SourcePath names the configuration file by its full path inside the configuration
        // folder.
        EXPECT_NE(dropIn.find("\nSourcePath=" + config.path() + "/yard.toml\n"), std::string::npos)
            << dropIn;
    }
}

// The file's path is named in the drop-in as unit files read it: a '%' in
// it is no specifier, which systemd would otherwise replace or refuse.
TEST(WatchDropIns, TheSourcePathKeepsItsPercentSigns) {
    // The '%' is in a folder name rather than the file's stem, so only SourcePath carries it. For
    // example, <root>/100%i/yard.toml must appear as <root>/100%%i/yard.toml.
    TempFolder root, output;
    const std::string config = root / "100%i";
    ASSERT_EQ(::mkdir(config.c_str(), 0755), 0);
    WriteFile(config + "/yard.toml", Config("/srv/in", "/srv/out"));
    EXPECT_EQ(Joined(service::WriteDropIns(config, output.path())), "");
    const std::string dropIn = DropInOf(output, "yard");
    EXPECT_NE(dropIn.find("\nSourcePath=" + root.path() + "/100%%i/yard.toml\n"), std::string::npos)
        << dropIn;
}

// Each bad file sits next to zz-good.toml. It must produce exactly one message, which holds both
// the reason and "gets no folders to write in". Only zz-good's drop-in folder may appear in the
// output.
TEST(WatchDropIns, AFileTheServiceCannotUseIsLeftOutAndSaidAndTheOthersGoOn) {
    struct Case {
        const char* what;
        std::string name;  // the file's stem
        std::string text;
        const char* said;  // part of the message
    };
    const Case cases[] = {
        {"a space in the name", "front yard", Config("/srv/in", "/srv/out"), "rename the file"},
        {"a backslash in the name", "yard\\x20b", Config("/srv/in", "/srv/out"), "rename the file"},
        {"a name too long for a unit", std::string(230, 'y'), Config("/srv/in", "/srv/out"),
         "229 at most"},
        {"no scan folder", "a", Config("", "/srv/out"), "names no scan-folder"},
        {"no result folder", "b", Config("/srv/in", ""), "names no result-folder"},
        {"a folder that climbs", "c", Config("/srv/in/../etc", "/srv/out"), "without \"..\""},
        {"the root folder", "d", Config("/", "/srv/out"), "the root folder"},
        {"a report in the root folder", "e", Config("/srv/in", "/srv/out", "/report.csv", "/"),
         "the root folder"},
        {"a tab in a folder", "f", Config("/srv/in\tx", "/srv/out"), "control characters"},
        {"not UTF-8", "g", Config("/srv/in\xff", "/srv/out"), "g.toml"},
        {"a file the watch would refuse", "h", "scan-folder\n", "h.toml:1:"},
        {"the start of a rule's name", "i", "rule = \"cen\"\n" + Config("/srv/in", "/srv/out"),
         "i.toml:1: rule takes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder config, output;
        // The stem becomes the unit's instance name. A stem of 230 characters is refused, and the
        // message gives 229 as the limit.
        WriteFile(config / (c.name + ".toml"), c.text);
        // The name "zz-good" sorts after every bad stem, so the good file is handled after the bad
        // one. It still gets its drop-in.
        WriteFile(config / "zz-good.toml", Config("/srv/in", "/srv/out"));
        const std::vector<std::string> said = service::WriteDropIns(config.path(), output.path());
        ASSERT_EQ(said.size(), 1u) << Joined(said);
        EXPECT_NE(said[0].find(c.said), std::string::npos) << said[0];
        EXPECT_NE(said[0].find("gets no folders to write in"), std::string::npos) << said[0];
        EXPECT_EQ(ListFolder(output.path()),
                  std::vector<std::string>{"kestrelsort-watch@zz-good.service.d"});
        // A non-empty ReadWritePaths line shows that the good file was fully written, not just
        // given a folder.
        EXPECT_NE(PathsOf(DropInOf(output, "zz-good")), "");
    }
}

// A folder opened to the service is one it may write anywhere in, as root:
// never the system's own folders, nor a folder of everyone's folders, nor
// the configuration folder (where a relative path leads), nor a folder a
// link leads to that is one of those; a report elsewhere than the result
// folder opens its folder only when the file names it for reports. Each
// refusal is said, and the file is left out.
TEST(WatchDropIns, AFolderThatWouldOpenTooMuchIsRefused) {
    // The links are made before the cases, because some cases build their paths through
    // links/settings (which leads to /etc) and links/shared (which leads to /usr/share).
    TempFolder links;
    ASSERT_EQ(::symlink("/etc", (links / "settings").c_str()), 0);
    ASSERT_EQ(::symlink("/usr/share", (links / "shared").c_str()), 0);
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> said;  // a part of each line said, in order
    };
    const Case cases[] = {
        {"the result folder /etc",
         Config("/srv/in", "/etc"),
         {"its result-folder /etc is the system folder /etc"}},
        {"the scan folder /usr",
         Config("/usr", "/srv/out"),
         {"its scan-folder /usr is the system folder /usr"}},
        {"a folder in a system folder",
         Config("/srv/in", "/usr/local/sorted"),
         {"/usr/local/sorted lies in the system folder /usr"}},
        {"a folder that holds a system folder",
         Config("/var", "/srv/out"),
         {"its scan-folder /var holds the system folder /var/lib"}},
        {"a folder of others' folders",
         Config("/srv/in", "/home"),
         {"its result-folder /home holds the folders of others"}},
        {"both at once, each said",
         Config("/proc/1", "/boot/x"),
         {"its scan-folder /proc/1 lies in the system folder /proc",
          "its result-folder /boot/x lies in the system folder /boot"}},
        {"a report in /var/log",
         Config("/srv/in", "/srv/out", "/var/log/yard.csv"),
         {"its report /var/log/yard.csv lies outside the result folder, and the file names no "
          "report-folder"}},
        {"a report-folder of /var/log",
         Config("/srv/in", "/srv/out", "/var/log/yard.csv", "/var/log"),
         {"its report-folder /var/log holds the folders of others"}},
        {"relative paths",
         Config("in", "out", "out/report.csv"),
         {"/in lies in the services' configuration folder", "(a relative path is taken from there)",
          "/out lies in the services' configuration folder"}},
        {"a relative report",
         Config("/srv/in", "/srv/out", "yard.csv", "."),
         {"its report-folder", "is the services' configuration folder"}},
        {"a link to /etc",
         Config("/srv/in", links / "settings/sorted"),
         {"leads through a link to /etc/sorted, which lies in the system folder /etc"}},
        {"a link into /usr",
         Config(links / "shared", "/srv/out"),
         {"leads through a link to /usr/share, which lies in the system folder /usr"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder config, output;
        WriteFile(config / "yard.toml", c.text);
        WriteFile(config / "zz-good.toml", Config("/srv/in", "/srv/out"));
        const std::vector<std::string> said = service::WriteDropIns(config.path(), output.path());
        // The search only moves forward, so the parts must be said in the listed order. The index
        // is not advanced after a match, so two parts may be found on the same line. In the
        // "relative paths" case, for example, "/in lies in…" and "(a relative path is taken from
        // there)" can share one line.
        std::size_t line = 0;
        for (const std::string& part : c.said) {
            while (line < said.size() && said[line].find(part) == std::string::npos) ++line;
            EXPECT_LT(line, said.size()) << part << "\n" << Joined(said);
        }
        // Every message must name yard.toml, so the good file must say nothing.
        for (const std::string& each : said) {
            EXPECT_NE(each.find("yard.toml: its "), std::string::npos) << each;
            EXPECT_NE(each.find("gets no folders to write in"), std::string::npos) << each;
        }
        EXPECT_EQ(ListFolder(output.path()),
                  std::vector<std::string>{"kestrelsort-watch@zz-good.service.d"});
    }
}

// Three traps are set up. The "linked" drop-in folder is a link to elsewhere. The "taken" folder
// already holds a file. The "dangling" folder's conf file is a link pointing into elsewhere, at a
// file that does not exist.
TEST(WatchDropIns, NothingIsWrittenThroughALinkNorOverAFile) {
    TempFolder config, output, elsewhere;
    WriteFile(config / "linked.toml", Config("/srv/in", "/srv/out"));
    WriteFile(config / "taken.toml", Config("/srv/in", "/srv/out"));
    WriteFile(config / "dangling.toml", Config("/srv/in", "/srv/out"));
    ASSERT_EQ(::symlink(elsewhere.path().c_str(),
                        (output / "kestrelsort-watch@linked.service.d").c_str()),
              0);
    const std::string taken = output / "kestrelsort-watch@taken.service.d";
    ASSERT_EQ(::mkdir(taken.c_str(), 0755), 0);
    WriteFile(taken + "/50-folders.conf", "an administrator's own\n");
    const std::string dangling = output / "kestrelsort-watch@dangling.service.d";
    ASSERT_EQ(::mkdir(dangling.c_str(), 0755), 0);
    const std::string target = elsewhere / "made-through-a-link";
    ASSERT_EQ(::symlink(target.c_str(), (dangling + "/50-folders.conf").c_str()), 0);

    const std::string said = Joined(service::WriteDropIns(config.path(), output.path()));

    // An empty elsewhere shows that no write went through either link.
    EXPECT_EQ(ListFolder(elsewhere.path()), std::vector<std::string>{});
    // The existing file's contents are unchanged.
    EXPECT_EQ(ReadFile(taken + "/50-folders.conf"), "an administrator's own\n");
    // The taken folder gains no other files.
    EXPECT_EQ(ListFolder(taken), std::vector<std::string>{"50-folders.conf"});
    EXPECT_EQ(ListFolder(dangling), std::vector<std::string>{"50-folders.conf"});
    // Each of the three skipped drop-in folders must be named in the messages.
    for (const char* name : {"linked", "taken", "dangling"}) {
        EXPECT_NE(said.find(std::string("kestrelsort-watch@") + name + ".service.d"),
                  std::string::npos)
            << said;
    }
}

// A configuration folder that does not exist gives no messages and writes nothing.
TEST(WatchDropIns, NoConfigurationFolderIsNoServiceAndNoFault) {
    TempFolder output;
    EXPECT_EQ(Joined(service::WriteDropIns(output / "missing", output.path())), "");
    EXPECT_EQ(ListFolder(output.path()), std::vector<std::string>{});
}

}  // namespace
