// Writes the manual pages of both programs into a folder, at build time:
// kestrelsort-cli.1 from the very text that --help prints, so that the two
// cannot drift apart, and kestrelSort.1 for the window.
//   make_manuals FOLDER
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

std::size_t IndentOf(const std::string& line) {
    const auto first = line.find_first_not_of(' ');
    return first == std::string::npos ? line.size() : first;
}

// Where the description of a term starts in `line` (an option, an exit
// status, a rule's name: "--jobs N, -j N    Examine…"), or npos when the
// line is no term. A term alone on its line ("--contact-sheet DIR") has its
// description on the lines below.
std::size_t DescriptionAt(const std::string& line, bool option) {
    const std::size_t indent = IndentOf(line);
    const std::string text = line.substr(indent);
    const bool term = option ? (text[0] == '-' || (text[0] >= '0' && text[0] <= '9'))
                             : (text[0] >= 'a' && text[0] <= 'z');
    if (!term) return std::string::npos;
    const std::size_t gap = line.find("  ", indent);
    if (gap == std::string::npos) return option ? line.size() : std::string::npos;
    return IndentOf(line.substr(gap)) + gap;
}

// One section of the usage text as roff: paragraphs filled to the reader's
// width, options and exit statuses as tagged paragraphs (with the rules of
// --match nested inside theirs), as man pages read at any width.
std::string SectionBody(const std::vector<std::string>& lines, bool synopsis) {
    std::string page;
    std::size_t textAt = 0;    // the description column of the open term
    std::size_t nestedAt = 0;  // the same of a term nested in it
    bool paragraph = false;
    bool verbatim = false;  // a command to type, broken with backslashes
    bool example = false;   // lines set in deeper than an option's text: a file to copy
    bool commands = false;  // lines of commands to type, each "$ " and one line
    for (const std::string& line : lines) {
        const bool command = !synopsis && Trimmed(line).compare(0, 2, "$ ") == 0;
        if (commands && !command) page += ".fi\n";
        if (command) {
            page += (commands ? "" : ".PP\n.nf\n") + Roff(Trimmed(line)) + "\n";
            commands = true;
            continue;
        }
        commands = false;
        const bool continued = line.size() >= 2 && line.compare(line.size() - 2, 2, " \\") == 0;
        const bool exampleLine =
            textAt != 0 && nestedAt == 0 && !Trimmed(line).empty() && IndentOf(line) > textAt;
        if (exampleLine) {
            page += (example ? "" : ".nf\n") + Roff(line.substr(textAt)) + "\n";
            example = true;
            continue;
        }
        if (example) page += ".fi\n";
        example = false;
        if (verbatim || (continued && !paragraph)) {
            page += (verbatim ? "" : ".PP\n.nf\n") +
                    Roff(line.substr(std::min<std::size_t>(4, IndentOf(line)))) + "\n";
            verbatim = continued;
            if (!verbatim) page += ".fi\n";
            continue;
        }
        if (Trimmed(line).empty()) {
            if (nestedAt != 0) page += ".RE\n";
            textAt = nestedAt = 0;
            paragraph = false;
            continue;
        }
        const std::size_t indent = IndentOf(line);
        if (synopsis && indent == 4) {
            page += ".PP\n";
        } else if (indent == 4 && !paragraph) {
            const std::size_t at = DescriptionAt(line, true);
            if (at != std::string::npos) {
                if (nestedAt != 0) page += ".RE\n";
                nestedAt = 0;
                textAt = at;
                page += ".TP\n" + Roff(Trimmed(line.substr(0, std::min(at, line.size())))) + "\n";
                if (at < line.size()) page += Roff(line.substr(at)) + "\n";
                continue;
            }
        } else if (textAt != 0 && indent == textAt) {
            const std::size_t at = DescriptionAt(line, false);
            if (at != std::string::npos) {
                if (nestedAt == 0) page += ".RS\n";
                nestedAt = at;
                page += ".TP\n" + Roff(Trimmed(line.substr(0, at))) + "\n" + Roff(line.substr(at)) +
                        "\n";
                continue;
            }
            if (nestedAt != 0) page += ".RE\n.IP\n";
            nestedAt = 0;
        }
        if (indent == 4 && !synopsis && !paragraph) page += ".PP\n";
        paragraph = paragraph || indent == 4;
        page += Roff(Trimmed(line)) + "\n";
    }
    if (commands) page += ".fi\n";
    if (nestedAt != 0) page += ".RE\n";
    return page;
}

// The usage text, a section for each line that starts at the margin (NAME,
// SYNOPSIS, …).
std::string CommandLineManual() {
    const std::string program = "kestrelsort-cli";
    std::string page = Header(program, "User Commands");
    std::istringstream usage(cli::UsageText(program));
    std::string section;
    std::vector<std::string> body;
    const auto flush = [&] {
        if (section == "NAME") {
            // For whatis: one line, "name \- what it does".
            for (const std::string& line : body) {
                if (!Trimmed(line).empty()) page += Roff(Trimmed(line)) + "\n";
            }
        } else if (!section.empty()) {
            page += SectionBody(body, section == "SYNOPSIS");
        }
        body.clear();
    };
    for (std::string line; std::getline(usage, line);) {
        if (!line.empty() && line[0] != ' ') {
            flush();
            section = line;
            page += ".SH " + section + "\n";
            continue;
        }
        body.push_back(line);
    }
    flush();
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
