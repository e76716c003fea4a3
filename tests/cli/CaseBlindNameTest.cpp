// Names that are one folder on some disk blind to case must have one blind
// name; names that every disk keeps apart must not. Where the test may
// mount exFAT, the disk itself says which of its pairs are one folder.
#include "cli/CaseBlindName.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/ExfatMount.h"
#include "tests/fixtures/TempFolder.h"

namespace cli {
namespace {

enum class OnExfat { kOne, kTwo, kUntold };

struct Pair {
    const char* why;
    std::string first, second;
    OnExfat exfat;  // what exFAT makes of them: the fold of its own table
};

// One folder on some disk blind to case.
const Pair kOne[] = {
    {"final sigma (exFAT's upper case)", "ΝΟΤΙΟΣ", "νοτιος", OnExfat::kOne},
    {"sigma in the middle", "ΣΟΦΙΑ", "σοφια", OnExfat::kOne},
    {"Latin", "Gate", "gate", OnExfat::kOne},
    {"Latin-1", "Ärztehaus", "äRZTEHAUS", OnExfat::kOne},
    {"Cyrillic", "Ворота", "ворота", OnExfat::kOne},
    {"fullwidth letters", "Ｇａｔｅ", "ｇａｔｅ", OnExfat::kOne},
    {"a titlecase digraph (casefold)", "ǅvor", "ǆvor", OnExfat::kTwo},
    {"dotless i has upper case I (Unicode's upper case, as Samba's shares)", "kapı", "KAPI",
     OnExfat::kTwo},
    {"long s has upper case S", "ſtation", "station", OnExfat::kUntold},
    {"Kelvin sign folds to k (casefold)", "\u212Aamera", "kamera", OnExfat::kUntold},
    {"sharp s folds to ss (casefold)", "Straße", "STRASSE", OnExfat::kTwo},
    {"a composed letter and its parts (casefold)", "Caf\u00e9", "Cafe\u0301", OnExfat::kTwo},
    {"a zero-width space is left out (casefold)", "Gate", "Ga\u200Bte", OnExfat::kTwo},
    {"trailing dots and spaces go (exFAT, FAT, Windows)", "Gate", "Gate. .", OnExfat::kUntold},
    {"Cherokee", "\u13A0", "\uAB70", OnExfat::kUntold},
    {"Georgian Mtavruli", "\u1C90", "\u10D0", OnExfat::kUntold},
};

// Kept apart by every disk.
const Pair kTwo[] = {
    {"other digits", "Gate 1", "Gate 2", OnExfat::kTwo},
    {"fullwidth is not ASCII", "Gate", "Ｇａｔｅ", OnExfat::kTwo},
    {"dotted capital I is not i", "\u0130", "i", OnExfat::kTwo},
    {"an accent is a letter of its own", "Cafe", "Café", OnExfat::kTwo},
    {"omega and omicron", "Ωmega", "Οmega", OnExfat::kTwo},
    {"Chinese", "样本", "样品", OnExfat::kTwo},
    {"a leading dot stays", ".Gate", "Gate", OnExfat::kTwo},
    {"bytes that are no UTF-8 stay apart", "Gate\xff", "Gate\xfe", OnExfat::kUntold},
    {"a byte that is no UTF-8 is no letter", "Gate\xc3", "Gate\u00c3", OnExfat::kUntold},
};

TEST(CaseBlindNameTest, NamesThatAreOneFolderSomewhereHaveOneBlindName) {
    for (const Pair& pair : kOne) {
        SCOPED_TRACE(pair.why);
        EXPECT_EQ(CaseBlindName(pair.first), CaseBlindName(pair.second));
    }
    for (const Pair& pair : kTwo) {
        SCOPED_TRACE(pair.why);
        EXPECT_NE(CaseBlindName(pair.first), CaseBlindName(pair.second));
    }
}

// The exFAT of the recorder's disks, as the kernel or FUSE keeps it: a
// folder made by the first name is found by the second exactly when exFAT
// takes them for one.
TEST(CaseBlindNameTest, ExfatAgreesWithTheTable) {
    fixtures::TempFolder root;
    const auto disk = std::make_unique<fixtures::ExfatMount>(root / "exfat", 8);
    if (!disk->mounted()) GTEST_SKIP() << disk->why();
    int number = 0;
    std::vector<Pair> pairs(std::begin(kOne), std::end(kOne));
    pairs.insert(pairs.end(), std::begin(kTwo), std::end(kTwo));
    for (const Pair& pair : pairs) {
        if (pair.exfat == OnExfat::kUntold) continue;
        SCOPED_TRACE(pair.why);
        const std::string folder = root / ("exfat/" + std::to_string(++number));
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((folder + "/" + pair.first).c_str(), 0755), 0) << errno;
        const int second = ::mkdir((folder + "/" + pair.second).c_str(), 0755);
        EXPECT_EQ(second != 0 && errno == EEXIST, pair.exfat == OnExfat::kOne);
    }
}

}  // namespace
}  // namespace cli
