/*
 * Lists the rule names straight from the rule list, without the rules' code.
 */
#include "core/rules/RuleNames.h"

#include <algorithm>

namespace core {

const std::vector<std::string>& RuleNames() {
    // Built once, on the first call; each list line expands to its quoted name.
    static const std::vector<std::string> names{
#define RULE(Name, name) name,
#include "core/rules/RuleList.h"
#undef RULE
    };
    return names;
}

bool IsRuleName(const std::string& name) {
    const std::vector<std::string>& names = RuleNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace core
