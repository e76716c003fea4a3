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
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// A configuration with one camera and the given settings (empty: not set).
std::string Config(const std::string& scan, const std::string& result,
                   const std::string& report = "") {
    std::string text;
    if (!scan.empty()) text += "scan-folder = " + Toml(scan) + "\n";
    if (!result.empty()) text += "result-folder = " + Toml(result) + "\n";
    if (!report.empty()) text += "report = " + Toml(report) + "\n";
    return text + "\n[[camera]]\nname = \"Gate\"\nsample = \"/srv/samples/gate.mp4\"\n";
}

std::string DropInOf(const TempFolder& output, const std::string& name) {
    const std::string path = output / ("kestrelsort-watch@" + name + ".service.d/50-folders.conf");
    return Exists(path) ? ReadFile(path) : "";
}

// The ReadWritePaths= line of a drop-in.
std::string PathsOf(const std::string& dropIn) {
    const std::string key = "\nReadWritePaths=";
    const auto at = dropIn.find(key);
    if (at == std::string::npos) return "";
    const auto end = dropIn.find('\n', at + 1);
    return dropIn.substr(at + key.size(), end - at - key.size());
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(WatchDropIns, EachFolderIsOneQuotedItemAsUnitFilesReadIt) {
    struct Case {
        const char* what;
        std::string scan, result, report;
        std::string paths;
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
        {"the report's folder, not the report", "/srv/in", "/srv/out", "/var/reports/today.csv",
         R"("-/srv/in" "-/srv/out" "-/var/reports")"},
        {"a report in the result folder adds nothing", "/srv/in", "/srv/out", "/srv/out/report.csv",
         R"("-/srv/in" "-/srv/out")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder config, output;
        WriteFile(config / "yard.toml", Config(c.scan, c.result, c.report));
        EXPECT_EQ(Joined(service::WriteDropIns(config.path(), output.path())), "");
        const std::string dropIn = DropInOf(output, "yard");
        EXPECT_EQ(PathsOf(dropIn), c.paths) << dropIn;
        EXPECT_NE(dropIn.find("\n[Service]\nReadWritePaths="), std::string::npos) << dropIn;
        EXPECT_NE(dropIn.find("\nSourcePath=" + config.path() + "/yard.toml\n"), std::string::npos)
            << dropIn;
    }
}

// The file's path is named in the drop-in as unit files read it: a '%' in
// it is no specifier, which systemd would otherwise replace or refuse.
TEST(WatchDropIns, TheSourcePathKeepsItsPercentSigns) {
    TempFolder root, output;
    const std::string config = root / "100%i";
    ASSERT_EQ(::mkdir(config.c_str(), 0755), 0);
    WriteFile(config + "/yard.toml", Config("/srv/in", "/srv/out"));
    EXPECT_EQ(Joined(service::WriteDropIns(config, output.path())), "");
    const std::string dropIn = DropInOf(output, "yard");
    EXPECT_NE(dropIn.find("\nSourcePath=" + root.path() + "/100%%i/yard.toml\n"), std::string::npos)
        << dropIn;
}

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
        {"a report in the root folder", "e", Config("/srv/in", "/srv/out", "/report.csv"),
         "the root folder"},
        {"a tab in a folder", "f", Config("/srv/in\tx", "/srv/out"), "control characters"},
        {"not UTF-8", "g", Config("/srv/in\xff", "/srv/out"), "g.toml"},
        {"a file the watch would refuse", "h", "scan-folder\n", "h.toml:1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder config, output;
        WriteFile(config / (c.name + ".toml"), c.text);
        WriteFile(config / "zz-good.toml", Config("/srv/in", "/srv/out"));
        const std::vector<std::string> said = service::WriteDropIns(config.path(), output.path());
        ASSERT_EQ(said.size(), 1u) << Joined(said);
        EXPECT_NE(said[0].find(c.said), std::string::npos) << said[0];
        EXPECT_NE(said[0].find("gets no folders to write in"), std::string::npos) << said[0];
        EXPECT_EQ(ListFolder(output.path()),
                  std::vector<std::string>{"kestrelsort-watch@zz-good.service.d"});
        EXPECT_NE(PathsOf(DropInOf(output, "zz-good")), "");
    }
}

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

    EXPECT_EQ(ListFolder(elsewhere.path()), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(taken + "/50-folders.conf"), "an administrator's own\n");
    EXPECT_EQ(ListFolder(taken), std::vector<std::string>{"50-folders.conf"});
    EXPECT_EQ(ListFolder(dangling), std::vector<std::string>{"50-folders.conf"});
    for (const char* name : {"linked", "taken", "dangling"}) {
        EXPECT_NE(said.find(std::string("kestrelsort-watch@") + name + ".service.d"),
                  std::string::npos)
            << said;
    }
}

TEST(WatchDropIns, NoConfigurationFolderIsNoServiceAndNoFault) {
    TempFolder output;
    EXPECT_EQ(Joined(service::WriteDropIns(output / "missing", output.path())), "");
    EXPECT_EQ(ListFolder(output.path()), std::vector<std::string>{});
}

}  // namespace
