// Writes the manual pages of both programs into a folder, at build time:
// kestrelsort-cli.1 from the very text that --help prints, so that the two
// cannot drift apart, and kestrelSort.1 for the window.
//   make_manuals FOLDER
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/Options.h"
#include "res/Product.h"

namespace {

// `line` as roff text: a backslash printed as one, a leading dot or quote
// not taken for a request, and the hyphens of options as minus signs.
std::string Roff(const std::string& line) {
    std::string text;
    for (const char c : line) {
        if (c == '\\') {
            text += "\\e";
        } else if (c == '-') {
            text += "\\-";
        } else {
            text += c;
        }
    }
    if (!text.empty() && (text[0] == '.' || text[0] == '\'')) text.insert(0, "\\&");
    return text;
}

std::string Trimmed(const std::string& line) {
    const auto first = line.find_first_not_of(' ');
    return first == std::string::npos ? "" : line.substr(first);
}

std::string Header(const std::string& name, const std::string& title) {
    return ".TH " + name + " 1 \"\" \"" + name + " " + res::product::kVersion + "\" \"" + title +
           "\"\n";
}

// The usage text, a section for each line that starts at the margin (NAME,
// SYNOPSIS, …); the rest kept line for line, as it reads on a terminal.
std::string CommandLineManual() {
    const std::string program = "kestrelsort-cli";
    std::string page = Header(program, "User Commands");
    std::istringstream usage(cli::UsageText(program));
    std::string section;
    bool open = false;
    for (std::string line; std::getline(usage, line);) {
        if (!line.empty() && line[0] != ' ') {
            if (open) page += ".fi\n";
            open = false;
            section = line;
            page += ".SH " + section + "\n";
            continue;
        }
        if (section == "NAME") {
            // For whatis: one line, "name \- what it does".
            if (!Trimmed(line).empty()) page += Roff(Trimmed(line)) + "\n";
            continue;
        }
        if (!open) page += ".nf\n";
        open = true;
        page += Roff(line.size() >= 4 ? line.substr(4) : Trimmed(line)) + "\n";
    }
    if (open) page += ".fi\n";
    return page;
}

std::string WindowManual() {
    const std::string program = res::product::kName;
    return Header(program, "User Commands") + ".SH NAME\n" + program +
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
           "in a terminal of a graphical desktop; it takes no options.\n"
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
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const bool written = Write(folder + "/kestrelsort-cli.1", CommandLineManual()) &&
                         Write(folder + "/" + res::product::kName + ".1", WindowManual());
    return written ? 0 : 1;
}
