// The names of the matching rules there are, without the rules: what a
// cameras file or a command line may name, for whoever checks a name and
// compares no picture (the service's generator). The registry's rules bear
// these names, in this order. Safe to call from any thread.
#pragma once

#include <string>
#include <vector>

namespace core {

// Every rule's name, the recommended rule's first.
const std::vector<std::string>& RuleNames();
// Whether a rule is named `name`.
bool IsRuleName(const std::string& name);

}  // namespace core
