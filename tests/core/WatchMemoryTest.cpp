// What a watch keeps over its restarts, as text: whatever names hold comes
// back as it was, and a text cut short, run on, spoilt or too large is
// refused whole, never trusted in part. And which groups are proposed again.
#include "core/WatchMemory.h"

#include "core/Drift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace core {
namespace {

// Builds one memory that touches every kind of record: two camera histories, two leftovers, a
// proposed name and a drift, with names holding spaces, a percent sign, a tab, a newline and
// non-Latin letters. The tests call it afresh wherever they need a fresh copy, so it must give the
// same memory every time.
WatchMemory Example() {
    WatchMemory memory;
    memory.proposedAt = 1700000000;
    CameraHistory& yard = memory.cameras["Yard 前院"];
    // An infinite value among the numbers checks that a non-finite double is written in a form the
    // reader takes back as equal.
    yard.Add(1700000000, 0.5, std::numeric_limits<double>::infinity(), "a b%c\nd.mp4");
    yard.Add(1700090000, 0.75, 1.5, "e.mp4");
    memory.cameras["Gate"].Add(1700000000, 0.25, 3.0, "f.mp4");
    // The NaN distance cannot be compared with EXPECT_EQ, so the round trip checks it with
    // std::isnan instead.
    memory.leftovers.push_back(
        {"left over %41\t.mp4", 1234, 1700000000123456789, 1700000001, {0.5, std::nan(""), 1.25}});
    // A leftover with no distances must come back with an empty list, not a missing or default
    // one.
    memory.leftovers.push_back({"none.mp4", 5, 6, 7, {}});
    memory.proposed["left over %41\t.mp4"] = 1700000002;
    memory.drifts["Yard 前院"] = {1700100000, 19677, "a b%c\nd.mp4"};
    return memory;
}

// Writes the memory as text and reads it back into a fresh memory. On failure, `why` is printed to
// say what the reader refused.
TEST(WatchMemoryTest, WhatIsWrittenComesBackWhateverTheNamesHold) {
    const WatchMemory written = Example();
    WatchMemory read;
    std::string why;
    ASSERT_TRUE(ReadWatchMemory(WatchMemoryText(written), &read, &why)) << why;
    EXPECT_EQ(read.proposedAt, written.proposedAt);
    EXPECT_EQ(read.proposed, written.proposed);
    ASSERT_EQ(read.drifts.size(), 1u);
    const DriftProposed& drift = read.drifts.at("Yard 前院");
    EXPECT_EQ(drift.at, 1700100000);
    EXPECT_EQ(drift.day, 19677);
    EXPECT_EQ(drift.name, "a b%c\nd.mp4");
    ASSERT_EQ(read.cameras.size(), 2u);
    // CameraHistory shows its days only through Days() and LastMatchAt(), so each camera is
    // compared field by field and day by day. The order of the days must survive too.
    for (const auto& [label, history] : written.cameras) {
        SCOPED_TRACE(label);
        ASSERT_EQ(read.cameras.count(label), 1u);
        const CameraHistory& back = read.cameras.at(label);
        EXPECT_EQ(back.LastMatchAt(), history.LastMatchAt());
        ASSERT_EQ(back.Days().size(), history.Days().size());
        for (std::size_t i = 0; i < history.Days().size(); ++i) {
            const MatchDay& a = history.Days()[i];
            const MatchDay& b = back.Days()[i];
            EXPECT_EQ(b.day, a.day);
            EXPECT_EQ(b.matches, a.matches);
            // EXPECT_EQ on doubles demands exact equality, so the text form must keep every bit of
            // each value, not only a few digits.
            EXPECT_EQ(b.sumNearness, a.sumNearness);
            EXPECT_EQ(b.farthest, a.farthest);
            EXPECT_EQ(b.farthestToOthers, a.farthestToOthers);
            EXPECT_EQ(b.farthestName, a.farthestName);
        }
    }
    ASSERT_EQ(read.leftovers.size(), 2u);
    const KeptLeftover& kept = read.leftovers[0];
    EXPECT_EQ(kept.name, "left over %41\t.mp4");
    EXPECT_EQ(kept.size, 1234);
    EXPECT_EQ(kept.modified, 1700000000123456789);
    EXPECT_EQ(kept.firstSeen, 1700000001);
    ASSERT_EQ(kept.distances.size(), 3u);
    EXPECT_EQ(kept.distances[0], 0.5);
    EXPECT_TRUE(std::isnan(kept.distances[1]));
    EXPECT_TRUE(read.leftovers[1].distances.empty());
}

// Every list is cut to its bound when written, and the text stays below
// the size a reader takes, however long the names.
TEST(WatchMemoryTest, TheTextIsBoundedHoweverMuchIsKept) {
    WatchMemory memory;
    // The names are made of a non-printing byte. Each is the index's digits followed by
    // kLongestName minus 10 of those bytes. For index 42 that is "42" plus the filler, so it stays
    // within the limit while the index keeps it distinct.
    const std::string longName(WatchMemory::kLongestName, '\x01');
    for (std::size_t i = 0; i < 3 * WatchMemory::kMostLeftovers; ++i) {
        memory.leftovers.push_back({std::to_string(i) + longName.substr(10), 1, 2, 3, {0.5}});
        memory.proposed[std::to_string(i) + longName.substr(10)] = 4;
    }
    // One byte over the limit. The writer must leave this name out, since the reader refuses any
    // name longer than kLongestName.
    memory.leftovers.push_back({longName + "x", 1, 2, 3, {}});  // too long to keep
    // Three times as many drifts as kMostCameras are given. Exactly kMostCameras must come back,
    // so cutting keeps the list at its bound instead of emptying it.
    for (std::size_t i = 0; i < 3 * WatchMemory::kMostCameras; ++i) {
        memory.drifts["camera " + std::to_string(i)] = {1, 2, "m.mp4"};
    }
    const std::string text = WatchMemoryText(memory);
    EXPECT_LE(text.size(), WatchMemory::kLargestText);
    WatchMemory read;
    std::string why;
    ASSERT_TRUE(ReadWatchMemory(text, &read, &why)) << why;
    EXPECT_LE(read.leftovers.size(), WatchMemory::kMostLeftovers);
    EXPECT_EQ(read.drifts.size(), WatchMemory::kMostCameras);
    // Leftovers are bounded only from above here, but at least one must survive the cut.
    EXPECT_GT(read.leftovers.size(), 0u);
    for (const KeptLeftover& kept : read.leftovers) {
        EXPECT_LE(kept.name.size(), WatchMemory::kLongestName);
    }
}

// Each case begins from Example() and must leave proposed and the leftovers as they were, so a
// refused text may change nothing in the memory it was read into.
TEST(WatchMemoryTest, AnyTextNotWrittenWholeIsRefusedAndChangesNothing) {
    const std::string whole = WatchMemoryText(Example());
    // Dropping the last four characters removes the final "end\n", so the body is a text that has
    // lost only its end line.
    const std::string body = whole.substr(0, whole.size() - 4);  // without "end\n"
    const std::string header = std::string(kWatchMemoryHeader) + "\n";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"another header", "kestrelsort watch state 2\nend\n"},
        {"cut short before its end", body},
        {"cut within a line", whole.substr(0, whole.size() / 2)},
        {"end without its line's end", body + "end"},
        {"a line after its end", whole + "proposed 1 x\n"},
        {"an unknown line", header + "colour blue\nend\n"},
        {"a day before any camera", header + "day 1 1 0.5 0.5 inf a\nend\n"},
        {"a day out of order",
         header + "camera A 0\nday 5 1 0.5 0.5 inf a\nday 4 1 0.5 0.5 inf a\nend\n"},
        {"a day without matches", header + "camera A 0\nday 5 0 0.5 0.5 inf a\nend\n"},
        {"a camera twice", header + "camera A 0\ncamera A 0\nend\n"},
        {"a camera's drift twice", header + "drift A 1 2 a\ndrift A 3 4 b\nend\n"},
        {"a drift without its match", header + "drift A 1 2\nend\n"},
        {"a broken escape", header + "proposed 1 a%4\nend\n"},
        {"a name too long",
         header + "proposed 1 " + std::string(WatchMemory::kLongestName + 1, 'a') + "\nend\n"},
        {"a number that is none", header + "proposed-at 12x\nend\n"},
        {"a field too many", header + "proposed 1 a b\nend\n"},
        {"a negative size", header + "leftover -1 2 3 a -\nend\n"},
        {"too large", header + std::string(WatchMemory::kLargestText, '#') + "\nend\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WatchMemory read = Example();
        std::string why;
        EXPECT_FALSE(ReadWatchMemory(c.text, &read, &why));
        // A refusal must always say why.
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(read.proposed, Example().proposed);
        EXPECT_EQ(read.leftovers.size(), 2u);
    }
}

// A group is proposed again only once at least half of its recordings are
// new since it was proposed.
TEST(WatchMemoryTest, AGroupIsProposedAgainOnlyOnceHalfOfItIsNew) {
    // Six leftovers with only their names set. The group's members are the indices 0 to 3, that is
    // a to d.
    std::vector<Leftover> leftovers;
    for (const char* name : {"a", "b", "c", "d", "e", "f"})
        leftovers.push_back({name, {}, {}, {}, {}, {}});
    Proposal group;
    group.members = {0, 1, 2, 3};
    // With four members: half proposed leaves 2 of 4 new, which is half, so the group is proposed
    // again. Three quarters proposed leaves 1 of 4 new, so it is not. When e and f are proposed,
    // neither is a member, so all four members count as new.
    const struct {
        const char* what;
        std::vector<std::string> proposed;
        bool again;
    } cases[] = {
        {"none proposed", {}, true},
        {"a quarter proposed", {"a"}, true},
        {"half proposed", {"a", "b"}, true},
        {"three quarters proposed", {"a", "b", "c"}, false},
        {"all proposed", {"a", "b", "c", "d"}, false},
        {"others proposed", {"e", "f"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::int64_t> proposed;
        for (const std::string& name : c.proposed) proposed[name] = 1;
        // One group goes in, so the groups still to propose number 1 or 0.
        EXPECT_EQ(NotYetProposed({group}, leftovers, proposed).size(), c.again ? 1u : 0u);
    }
}

// A camera's drift is proposed again only once its match is of a later day
// than the one proposed and a week of days has passed since: before that,
// the days judged are still those that made the first proposal.
TEST(WatchMemoryTest, ADriftIsProposedAgainOnlyForANewerMatchAWeekLater) {
    // Times are in seconds and days are counted whole, so kDay turns a count of days into seconds.
    constexpr std::int64_t kDay = 86400;
    constexpr std::int64_t kProposedAt = 1700000000;
    // Only Yard has a drift on record, proposed at kProposedAt for match day 19670.
    const std::map<std::string, DriftProposed> drifts{{"Yard", {kProposedAt, 19670, "x.mp4"}}};
    const struct {
        const char* what;
        std::string camera;
        std::int64_t matchDay;
        std::int64_t now;
        bool due;
    } cases[] = {
        {"never proposed", "Gate", 19670, kProposedAt, true},
        {"the same match at once", "Yard", 19670, kProposedAt, false},
        {"the same match a month later", "Yard", 19670, kProposedAt + 30 * kDay, false},
        {"an earlier match a month later", "Yard", 19669, kProposedAt + 30 * kDay, false},
        {"a newer match the next day", "Yard", 19671, kProposedAt + kDay, false},
        {"a newer match a day short of a week", "Yard", 19677,
         kProposedAt + (static_cast<std::int64_t>(kRecentDays) - 1) * kDay, false},
        {"a newer match a week later", "Yard", 19677,
         kProposedAt + static_cast<std::int64_t>(kRecentDays) * kDay, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the kind and the match day are set. DriftDue judges from these, the camera's name,
        // the drifts kept and now.
        Proposal drift;
        drift.kind = Proposal::Kind::Drift;
        drift.matchDay = c.matchDay;
        // The match day 19677 is newer than 19670. Even so, it is not due at kRecentDays minus one
        // days after the proposal. It becomes due at exactly kRecentDays days, so that bound is
        // inclusive. Gate has no record, so it is due at once.
        EXPECT_EQ(DriftDue(drift, c.camera, drifts, c.now), c.due);
    }
}

}  // namespace
}  // namespace core
