// Every matching rule, one line each, in the order the command line lists
// them. RULE(Name) is a rule defined in NameRule.cpp by a function
// `const MatchingRule& NameRule()`. Included only by RuleRegistry.cpp.
RULE(Layout)
RULE(Census)
RULE(Census3)
RULE(Census24)
RULE(Gradient)
RULE(Gradient64)
RULE(Pair)
RULE(Classic)
