// The matching rules there are, and which one each kind of scan uses.
#pragma once

#include <string>
#include <vector>

#include "core/rules/MatchingRule.h"

namespace core {

// Every rule, the recommended one first.
const std::vector<const MatchingRule*>& MatchingRules();
// The rule --match names so; null for none.
const MatchingRule* RuleNamed(const std::string& name);
// The window's rule: grey-level histograms, the one it has always used.
const MatchingRule& WindowRule();
// The rule the benches show best, cameras without a sample kept out first:
// the command line's default, and the one the window may be switched to.
const MatchingRule& RecommendedRule();

}  // namespace core
