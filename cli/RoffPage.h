// A Document (Document.h) as a manual page's roff source: paragraphs filled
// to the reader's width, terms as tagged paragraphs (a list inside a term's
// description nested in it), files and commands kept line for line, and the
// synopsis's forms each hanging from the program's name.
#pragma once

#include <string>

#include "cli/Document.h"

namespace cli {

// `line` as roff text: a backslash printed as one, a leading dot or quote
// not taken for a request, and the hyphens of options as minus signs.
std::string RoffText(const std::string& line);

// The page's first line: `name` in section 1, with `version` and `title`.
std::string RoffHeader(const std::string& name, const std::string& version,
                       const std::string& title);

// The whole page of `document`: RoffHeader, then a section for each of the
// document's; its NAME section is the one line whatis reads.
std::string RoffPage(const Document& document, const std::string& name, const std::string& version);

}  // namespace cli
