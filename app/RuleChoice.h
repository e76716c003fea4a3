// Which matching rule the window's scans use: its own rule, or the
// recommended one when the user checked that item of the window's menu; and
// the choice as the user's settings keep it between runs.
//
// GUI thread; a scan gets the rule it starts with, by value.
#pragma once

#include "core/rules/MatchingRule.h"

namespace app {

// Whether the user's settings say the window uses the recommended rule;
// false (the window's own rule) for anything else, missing or unreadable.
bool RemembersRecommendedRule();

// Keeps the choice in the user's settings. A choice that cannot be kept is
// said on stderr and otherwise changes nothing.
void RememberRecommendedRule(bool recommended);

// The rule a scan starting now uses.
const core::MatchingRule& WindowScanRule(bool recommended);

}  // namespace app
