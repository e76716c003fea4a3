// A small structured text, as kestrelsort-cli's usage is written: sections
// of paragraphs, lists of terms with their descriptions, files to copy and
// commands to type, each line broken where --help breaks it. It is rendered
// twice, as --help's plain text (PlainText) and as a manual page
// (RoffPage.h), so that the two say the same and neither is read back from
// the other. Plain values: safe to share between threads once made.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace cli {

struct Term;

// One piece of a section, or of a term's description.
struct Block {
    enum class Kind {
        Paragraph,  // lines of prose
        Example,    // lines of a file to copy, set in and kept as they are
        Commands,   // commands to type, one a line, each after "$ "
        Command,    // one command broken with backslashes; its further lines set in
        Terms,      // terms, each with its description beside it
        Forms,      // the synopsis: the program's forms
    };
    Kind kind = Kind::Paragraph;
    std::vector<std::string> lines;  // all kinds but Terms and Forms
    std::vector<Term> terms;         // Terms
    // Terms: where the descriptions start, from the list's own margin; a
    // term that reaches within two columns of it stands on a line of its own.
    std::size_t column = 0;
    // Forms: each form's items, the program's name first; a line is broken
    // only between two items.
    std::vector<std::vector<std::string>> forms;
};

struct Term {
    std::string name;
    std::vector<Block> description;
};

struct Section {
    std::string title;
    std::vector<Block> blocks;
};

using Document = std::vector<Section>;

// A block of lines, of one kind.
Block Lines(Block::Kind kind, std::vector<std::string> lines);
// `text`'s lines (each ended by '\n', or by the end of the text).
std::vector<std::string> LinesOf(const std::string& text);

// The document as --help prints it: titles at the margin, the rest set in by
// four columns, sections and blocks apart by an empty line, no line of a
// synopsis wider than 80 columns.
std::string PlainText(const Document& document);

}  // namespace cli
