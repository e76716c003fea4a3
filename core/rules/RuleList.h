// Every matching rule, one line each, in the order the command line lists
// them, the recommended one first. RULE(Name) is a rule defined in
// NameRule.cpp by a function `const MatchingRule& NameRule()`. Included only
// by RuleRegistry.cpp.
RULE(Census)
RULE(Layout)
RULE(Classic)
