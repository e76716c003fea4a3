// Every matching rule, one line each, in the order the command line lists
// them, the recommended one first. RULE(Name, "name") is a rule defined in
// NameRule.cpp by a function `const MatchingRule& NameRule()`, whose Name()
// is "name". Included only by RuleRegistry.cpp and RuleNames.cpp.
RULE(Census, "census")
RULE(Layout, "layout")
RULE(Classic, "classic")
