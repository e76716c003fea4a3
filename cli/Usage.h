// What kestrelsort-cli says of itself: its usage as one document, written
// once and rendered as --help (PlainText) and as its manual page
// (RoffPage). The synopsis is made from the option table's rows, the
// OPTIONS section from their help, EXIT STATUS from the statuses' table and
// --match's help from the rules; the rest is written here. Made afresh at
// each call, from tables that are only read: safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "cli/Document.h"

namespace cli {

// The forms of the command line, each as the items of its synopsis line,
// the program's name first: one form for each way of giving the cameras,
// watched or not where the watch takes it, and one for each option that
// answers alone.
std::vector<std::vector<std::string>> SynopsisForms(const std::string& program);

// The whole usage of `program` (the name it was run by).
Document UsageDocument(const std::string& program);

// The text of --help.
std::string UsageText(const std::string& program);

}  // namespace cli
