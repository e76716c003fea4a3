#include "cli/RoffPage.h"

namespace cli {

namespace {

constexpr const char* kSetIn = "    ";  // an example's lines, a command's further lines

std::string Lines(const std::vector<std::string>& lines, const std::string& setIn = "") {
    std::string text;
    for (const std::string& line : lines) text += RoffText(setIn + line) + "\n";
    return text;
}

std::string Unfilled(const std::string& lines) { return ".nf\n" + lines + ".fi\n"; }

std::string Command(const Block& block) {
    std::string lines;
    for (std::size_t i = 0; i < block.lines.size(); ++i) {
        lines += RoffText((i > 0 ? kSetIn : "") + block.lines[i]) + "\n";
    }
    return Unfilled(lines);
}

// A form of the synopsis: the program's name as the tag, its items filled
// beside it and below, set in as far as the name reaches; neither hyphens
// nor spaces break an item.
std::string Forms(const Block& block) {
    std::string page = ".nh\n.ad l\n";
    for (const std::vector<std::string>& form : block.forms) {
        if (form.empty()) continue;
        page += ".TP " + std::to_string(form.front().size() + 1) + "n\n" + RoffText(form.front()) +
                "\n";
        // An item is never broken: its spaces do not break a line.
        std::string items;
        for (std::size_t i = 1; i < form.size(); ++i) {
            std::string item = RoffText(form[i]);
            for (std::size_t at = item.find(' '); at != std::string::npos;
                 at = item.find(' ', at)) {
                item.replace(at, 1, "\\~");
            }
            items += (i > 1 ? " " : "") + item;
        }
        page += items + "\n";
    }
    return page + ".ad\n.hy\n";
}

// A term's description: its prose goes on in the tagged paragraph, a list
// in it is nested, and the prose after such a list goes on below it.
std::string Description(const std::vector<Block>& blocks) {
    std::string page;
    bool afterList = false;
    for (const Block& block : blocks) {
        if (afterList) page += ".IP\n";
        afterList = false;
        switch (block.kind) {
            case Block::Kind::Paragraph:
                page += Lines(block.lines);
                break;
            case Block::Kind::Forms:
                page += Forms(block);
                break;
            case Block::Kind::Example:
                page += Unfilled(Lines(block.lines, kSetIn));
                break;
            case Block::Kind::Commands:
                page += Unfilled(Lines(block.lines));
                break;
            case Block::Kind::Command:
                page += Command(block);
                break;
            case Block::Kind::Terms:
                page += ".RS\n";
                for (const Term& term : block.terms) {
                    page += ".TP\n" + RoffText(term.name) + "\n" + Description(term.description);
                }
                page += ".RE\n";
                afterList = true;
                break;
        }
    }
    return page;
}

std::string SectionPage(const Section& section) {
    std::string page = ".SH " + section.title + "\n";
    if (section.title == "NAME") {
        // For whatis: one line, "name \- what it does".
        for (const Block& block : section.blocks) page += Lines(block.lines);
        return page;
    }
    for (const Block& block : section.blocks) {
        switch (block.kind) {
            case Block::Kind::Paragraph:
                page += ".PP\n" + Lines(block.lines);
                break;
            case Block::Kind::Example:
                page += ".PP\n" + Unfilled(Lines(block.lines, kSetIn));
                break;
            case Block::Kind::Commands:
                page += ".PP\n" + Unfilled(Lines(block.lines));
                break;
            case Block::Kind::Command:
                page += ".PP\n" + Command(block);
                break;
            case Block::Kind::Terms:
                for (const Term& term : block.terms) {
                    page += ".TP\n" + RoffText(term.name) + "\n" + Description(term.description);
                }
                break;
            case Block::Kind::Forms:
                page += Forms(block);
                break;
        }
    }
    return page;
}

}  // namespace

std::string RoffText(const std::string& line) {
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

std::string RoffHeader(const std::string& name, const std::string& version,
                       const std::string& title) {
    return ".TH " + name + " 1 \"\" \"" + name + " " + version + "\" \"" + title + "\"\n";
}

std::string RoffPage(const Document& document, const std::string& name,
                     const std::string& version) {
    std::string page = RoffHeader(name, version, "User Commands");
    for (const Section& section : document) page += SectionPage(section);
    return page;
}

}  // namespace cli
