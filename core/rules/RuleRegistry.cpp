/*
 * Gathers each rule's defining function from the rule list into one vector, built on first use,
 * and finds a rule by name by scanning it.
 */
#include "core/rules/RuleRegistry.h"

namespace core {

#define RULE(Name, name) const MatchingRule& Name##Rule();
#include "core/rules/RuleList.h"
#undef RULE

const std::vector<const MatchingRule*>& MatchingRules() {
    static const std::vector<const MatchingRule*> rules{
#define RULE(Name, name) &Name##Rule(),
#include "core/rules/RuleList.h"
#undef RULE
    };
    return rules;
}

const MatchingRule* RuleNamed(const std::string& name) {
    for (const MatchingRule* rule : MatchingRules()) {
        if (name == rule->Name()) return rule;
    }
    return nullptr;
}

const MatchingRule& WindowRule() { return ClassicRule(); }

// The first line of the rule list, so reordering that list changes the default.
const MatchingRule& RecommendedRule() { return *MatchingRules().front(); }

}  // namespace core
