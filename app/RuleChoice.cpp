#include "app/RuleChoice.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/rules/RuleRegistry.h"
#include "platform/UserSettings.h"

namespace app {

namespace {

// The choice is kept as what the item says, not as a rule's name: the user
// chose "the recommended rule", and when a later version recommends another
// one, the item names that one and the window follows it, as the command
// line's default does. A name kept instead would leave the item unchecked
// once the recommendation moves, or name a rule that is gone.
const char* const kRuleKey = "rule";
const char* const kRecommended = "recommended";
const char* const kWindowRule = "window";

}  // namespace

bool RemembersRecommendedRule() {
    const platform::Settings settings = platform::ReadUserSettings(platform::UserConfigHome());
    const auto rule = settings.find(kRuleKey);
    return rule != settings.end() && rule->second == kRecommended;
}

void RememberRecommendedRule(bool recommended) {
    const std::string home = platform::UserConfigHome();
    platform::Settings settings = platform::ReadUserSettings(home);
    settings[kRuleKey] = recommended ? kRecommended : kWindowRule;
    if (const int error = platform::WriteUserSettings(home, settings)) {
        std::fprintf(stderr,
                     "kestrelSort: the choice of matching rule is not remembered: %s/%s: %s\n",
                     home.c_str(), "kestrelSort/kestrelSort.conf", std::strerror(error));
    }
}

const core::MatchingRule& WindowScanRule(bool recommended) {
    return recommended ? core::RecommendedRule() : core::WindowRule();
}

}  // namespace app
