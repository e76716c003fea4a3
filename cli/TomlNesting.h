// How deep a TOML text nests tables and lists, told without parsing it.
//
// The parser builds, walks and frees its tree by recursion, one call a
// level; a text of one dotted key 50,000 parts long (a tenth of a megabyte)
// runs it out of stack. So a text is measured before it is parsed, by a
// scan that keeps no tree: it knows strings and comments, and counts
// every container a key, a table's header, a list or an inline table can
// open. The count is an upper bound, never less than the parser would
// build, whatever the text (a text the parser refuses is measured too).
// A pure function of the text; safe from any thread.
#pragma once

#include <string_view>

namespace cli {

// The first line (from 1) at which `text` holds tables and lists nested more
// than `most` deep, or 0 when it nowhere does. Each part of a dotted key is
// a table; each part of a [header] is counted twice, since any of them may
// be a list of tables with its table in it; each [ or { of a value opens one.
int LineNestedDeeperThan(std::string_view text, int most);

}  // namespace cli
