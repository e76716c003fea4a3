// Writes the manual pages of both programs into a folder, at build time:
// kestrelsort-cli.1 from the very document that --help prints, so that the
// two cannot drift apart, and kestrelSort.1 for the window.
//   make_manuals FOLDER
#include <cstdio>
#include <fstream>
#include <string>

#include "cli/RoffPage.h"
#include "cli/Usage.h"
#include "res/Product.h"

namespace {

// The window program's page, built from its name and version; in roff, \- is a hyphen that is not
// broken, \(lq and \(rq are quotation marks, and \& keeps the dots from starting a request.
std::string WindowManual() {
    const std::string program = res::product::kName;
    return cli::RoffHeader(program, res::product::kVersion, "User Commands") + ".SH NAME\n" +
           program +
           " \\- sort surveillance recordings by camera, in a window\n"
           ".SH SYNOPSIS\n"
           ".B " +
           program +
           "\n"
           ".SH DESCRIPTION\n" +
           program +
           " sorts the recordings of several surveillance cameras that lie mixed in one "
           "folder. Start it from the application menu (Sound & Video) or by typing\n"
           ".B " +
           program +
           "\n"
           "in a terminal of a graphical desktop; it takes no options but \\-\\-help and "
           "\\-\\-version, "
           "which answer anywhere. Without a desktop it says so and ends with status 1.\n"
           ".PP\n"
           "Press \\(lq添加样本文件\\(rq and pick one sample recording per camera; choose the "
           "folder where the recordings lie with \\(lq选择扫描目录\\(rq and the result folder "
           "with \\(lq选择结果目录\\(rq; press \\(lq开始扫描\\(rq. Every recording whose first "
           "picture looks like a sample's moves into that sample's folder of the result "
           "folder (样本\\-1, 样本\\-2, \\&...). Recordings that match no sample, or cannot be "
           "read, stay where they are; a move never replaces a file. \\(lq停止扫描\\(rq stops "
           "the scan: no move starts after it.\n"
           ".PP\n"
           "Right\\-click the window's background for its menu and the about box.\n"
           ".SH SEE ALSO\n"
           ".BR kestrelsort\\-cli (1):\n"
           "the same scan from a command line, for servers without a display and for "
           "scripts, with more workers, cameras found without samples, reports and "
           "contact sheets.\n"
           ".PP\n"
           "/usr/share/doc/kestrelsort/README.md\n";
}

bool Write(const std::string& path, const std::string& text) {
    // Binary mode writes the text byte for byte; a file that cannot be opened leaves the stream
    // failed, so false comes back.
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    // Status 2 for wrong use, 1 when a page cannot be written, 0 when both are.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::string cli = "kestrelsort-cli";
    // The same document that --help prints, turned into roff, so the page and the help text cannot
    // differ.
    const std::string page = cli::RoffPage(cli::UsageDocument(cli), cli, res::product::kVersion);
    // The && means that when the first page fails, the second is not written.
    const bool written = Write(folder + "/" + cli + ".1", page) &&
                         Write(folder + "/" + res::product::kName + ".1", WindowManual());
    return written ? 0 : 1;
}
