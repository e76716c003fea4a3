/*
 * Checks that SampleSet numbers unnamed samples 样本-1, 样本-2 and onward in the order they are added,
 * across batches and repeated paths, while named samples keep their own label and take no number.
 * The set keeps its labels in the LabelVector it is handed, so each test keeps that list alive
 * beside the set. Labels() reads them back by index, up to Count().
 */
#include "core/SampleSet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core {
namespace {

std::vector<std::string> Labels(const SampleSet& set) {
    std::vector<std::string> labels;
    for (int i = 0; i < set.Count(); ++i) labels.push_back(set.Label(i));
    return labels;
}

TEST(SampleSetTest, BatchesContinueTheNumberingInSelectionOrder) {
    LabelVector list;
    SampleSet set(list);
    for (const char* path : {"/rec/c.mp4", "/rec/a.mp4", "/rec/b.mp4"}) set.AddSample(path);
    // The second batch carries on at 样本-4 instead of starting again at 1, and paths stay in the
    // order they were selected, not sorted.
    for (const char* path : {"/rec/e.mp4", "/rec/d.mp4"}) set.AddSample(path);

    EXPECT_EQ(Labels(set),
              (std::vector<std::string>{"样本-1", "样本-2", "样本-3", "样本-4", "样本-5"}));
    EXPECT_EQ(set.Paths(), (std::vector<std::string>{"/rec/c.mp4", "/rec/a.mp4", "/rec/b.mp4",
                                                     "/rec/e.mp4", "/rec/d.mp4"}));
    EXPECT_EQ(set.SampleCounter(), 5);
}

TEST(SampleSetTest, SamePathTwiceGivesTwoSamples) {
    LabelVector list;
    SampleSet set(list);
    set.AddSample("/rec/same.mp4");
    // Duplicates are not merged: the same path becomes a second sample with the next number.
    set.AddSample("/rec/same.mp4");
    EXPECT_EQ(Labels(set), (std::vector<std::string>{"样本-1", "样本-2"}));
    EXPECT_EQ(set.Paths(), (std::vector<std::string>{"/rec/same.mp4", "/rec/same.mp4"}));
}

TEST(SampleSetTest, TenAndMoreKeepInsertionOrder) {
    LabelVector list;
    SampleSet set(list);
    // Twelve samples reach two-digit numbers, and order stays by insertion even though the text
    // 样本-10 sorts before 样本-2.
    for (int i = 1; i <= 12; ++i) set.AddSample("/rec/" + std::to_string(i));
    ASSERT_EQ(set.Count(), 12);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(set.Label(i), "样本-" + std::to_string(i + 1));
        EXPECT_EQ(set.Paths()[static_cast<std::size_t>(i)], "/rec/" + std::to_string(i + 1));
    }
}

TEST(SampleSetTest, LabelsAreReadThroughTheList) {
    // The set reads labels from the list it was given, not from a copy.
    LabelVector list;
    SampleSet set(list);
    set.AddSample("/rec/x.mp4");
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Text(0), "样本-1");
    // Reading past the end gives an empty string.
    EXPECT_EQ(list.Text(1), "");
}

// A named camera's label is its own; the numbering of the others goes on
// among themselves, so 样本-1 is the first camera without a name wherever
// it stands.
TEST(SampleSetTest, NamedSamplesLeaveTheNumberingToTheOthers) {
    LabelVector list;
    SampleSet set(list);
    set.AddNamedSample("/rec/gate.mp4", "Gate");
    set.AddSample("/rec/a.mp4");
    // Here the extra picture joins a.mp4's sample at index 1 instead of becoming a sample, so four
    // labels remain.
    set.AddPicture("/rec/a-night.mp4");
    set.AddNamedSample("/rec/yard.mp4", "Yard");
    set.AddSample("/rec/b.mp4");
    EXPECT_EQ(Labels(set), (std::vector<std::string>{"Gate", "样本-1", "Yard", "样本-2"}));
    EXPECT_EQ(set.Paths(), (std::vector<std::string>{"/rec/gate.mp4", "/rec/a.mp4", "/rec/yard.mp4",
                                                     "/rec/b.mp4"}));
    EXPECT_EQ(set.MorePictures(1), std::vector<std::string>{"/rec/a-night.mp4"});
    // Only the two unnamed samples advance the counter.
    EXPECT_EQ(set.SampleCounter(), 2);
}

}  // namespace
}  // namespace core
