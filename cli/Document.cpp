/*
 * Renders a Document as --help's plain text. PlainText walks the sections and blocks, and
 * RenderBlock indents each block by its kind. Terms recurse through Render, so a term's
 * description blocks are laid out at the list's description column. Forms are packed greedily into
 * lines of at most 80 columns, with further lines set in just past the program's name.
 */
#include "cli/Document.h"

#include <sstream>

namespace cli {

namespace {

constexpr std::size_t kMargin = 4;    // where a section's text starts
constexpr std::size_t kSetIn = 4;     // an example's lines, a command's further lines
constexpr std::size_t kLeastGap = 2;  // between a term and its description
constexpr std::size_t kSynopsisWidth = 80;

void Add(std::vector<std::string>* out, std::size_t margin, const std::string& line) {
    out->push_back(std::string(margin, ' ') + line);
}

std::vector<std::string> Render(const std::vector<Block>& blocks, std::size_t margin);

std::vector<std::string> RenderTerms(const Block& block, std::size_t margin) {
    std::vector<std::string> out;
    // Descriptions start at margin + column. With margin 4 and column 20, the head "    --dry-run"
    // is 13 columns wide, and 13 + 2 ≤ 24, so it is written over the description's leading spaces.
    const std::size_t column = margin + block.column;
    for (const Term& term : block.terms) {
        const std::string head = std::string(margin, ' ') + term.name;
        std::vector<std::string> description = Render(term.description, column);
        // A term that is too long, or that has no description, stands on a line of its own.
        if (head.size() + kLeastGap > column || description.empty()) {
            out.push_back(head);
        } else {
            description.front().replace(0, head.size(), head);
        }
        out.insert(out.end(), description.begin(), description.end());
    }
    return out;
}

std::vector<std::string> RenderForms(const Block& block, std::size_t margin) {
    std::vector<std::string> out;
    for (const std::vector<std::string>& form : block.forms) {
        // An empty form produces no line.
        if (form.empty()) continue;
        std::string line = std::string(margin, ' ') + form.front();
        const std::string further(line.size() + 1, ' ');
        for (std::size_t i = 1; i < form.size(); ++i) {
            // An item that would pass 80 columns starts a new line, set in one column past the
            // first item. An item wider than that on its own still goes whole onto its line.
            if (line.size() + 1 + form[i].size() > kSynopsisWidth) {
                out.push_back(line);
                line = further + form[i];
            } else {
                line += " " + form[i];
            }
        }
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> RenderBlock(const Block& block, std::size_t margin) {
    std::vector<std::string> out;
    switch (block.kind) {
        case Block::Kind::Paragraph:
        case Block::Kind::Commands:
            for (const std::string& line : block.lines) Add(&out, margin, line);
            break;
        case Block::Kind::Example:
            for (const std::string& line : block.lines) Add(&out, margin + kSetIn, line);
            break;
        case Block::Kind::Command:
            // A Command's first line sits at the margin, and each further line is set in four more
            // columns.
            for (std::size_t i = 0; i < block.lines.size(); ++i) {
                Add(&out, margin + (i > 0 ? kSetIn : 0), block.lines[i]);
            }
            break;
        case Block::Kind::Terms:
            return RenderTerms(block, margin);
        case Block::Kind::Forms:
            return RenderForms(block, margin);
    }
    return out;
}

// A term's description: its blocks one after the other.
std::vector<std::string> Render(const std::vector<Block>& blocks, std::size_t margin) {
    std::vector<std::string> out;
    for (const Block& block : blocks) {
        const std::vector<std::string> lines = RenderBlock(block, margin);
        out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
}

}  // namespace

Block Lines(Block::Kind kind, std::vector<std::string> lines) {
    Block block;
    block.kind = kind;
    block.lines = std::move(lines);
    return block;
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each '\n'. A final newline adds no empty line, an empty line in the middle is
    // kept, and empty text gives no lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string PlainText(const Document& document) {
    std::string text;
    for (std::size_t s = 0; s < document.size(); ++s) {
        // Sections are separated by one empty line, and so are the blocks within a section. Titles
        // stay unindented, and every line ends in '\n'.
        if (s > 0) text += "\n";
        text += document[s].title + "\n";
        for (std::size_t b = 0; b < document[s].blocks.size(); ++b) {
            if (b > 0) text += "\n";
            for (const std::string& line : RenderBlock(document[s].blocks[b], kMargin)) {
                text += line + "\n";
            }
        }
    }
    return text;
}

}  // namespace cli
