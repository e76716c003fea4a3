// Entries examined by several workers at once are settled exactly as one
// worker settles them: in the order they were added, each with what its own
// examination gave, an entry examined already by no worker, and nothing
// after a stop. The examiner is scripted: the first entry's examination
// ends only once the second's has, so that with several workers they finish
// out of order.
#include "core/ExaminationPipeline.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/rules/RuleRegistry.h"

namespace {

using playerapi::FrameStatus;

// The entries examined, shared by the workers' examiners.
class Examined {
public:
    void Add(int entry) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            order_.push_back(entry);
        }
        changed_.notify_all();
    }
    void WaitFor(int entry) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] {
            for (const int done : order_) {
                if (done == entry) return true;
            }
            return false;
        });
    }
    std::vector<int> Order() {
        std::lock_guard<std::mutex> lock(mutex_);
        return order_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> order_;
};

// Grabs nothing: entry N (its path "N") gives no picture when N is a
// multiple of 3; with `holdFirst`, entry 0 is done only once entry 1 is.
class ScriptedExaminer : public core::Examiner {
public:
    ScriptedExaminer(Examined& examined, bool holdFirst)
        : Examiner(core::WindowRule()), examined_(examined), holdFirst_(holdFirst) {}
    FrameStatus Grab(const std::string& path, core::Fingerprint*,
                     std::shared_ptr<const core::Picture>*) override {
        const int entry = std::stoi(path);
        if (entry == 0 && holdFirst_) examined_.WaitFor(1);
        examined_.Add(entry);
        return entry % 3 == 0 ? FrameStatus::NoPicture : FrameStatus::Ok;
    }

private:
    Grabbed GrabBuffers(bool) override { return {}; }

    Examined& examined_;
    const bool holdFirst_;
};

TEST(ExaminationPipelineTest, SettlesInTheOrderAddedWhateverTheWorkers) {
    constexpr int kEntries = 40;
    const std::set<int> examinedAlready = {5, 6, 23};
    // Entry, its walk count and what its examination gave, as settled.
    using Settled = std::tuple<std::string, std::int32_t, FrameStatus>;
    std::vector<Settled> expected;
    for (int entry = 0; entry < kEntries; ++entry) {
        const bool given = examinedAlready.count(entry) != 0;
        expected.emplace_back(std::to_string(entry), entry + 2,
                              given || entry % 3 != 0 ? FrameStatus::Ok : FrameStatus::NoPicture);
    }
    const struct {
        const char* what;
        int workers;
        int stopAt;  // the entry whose settling says the scan stopped; -1: none
    } runs[] = {
        {"one worker", 1, -1},
        {"four workers", 4, -1},
        {"four workers, stopped", 4, 9},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        Examined examined;
        std::vector<Settled> settled;
        const core::ExaminationPipeline::Settle settle =
            [&](core::EntryOutcome& outcome, core::Fingerprint&, std::int32_t processed) {
                settled.emplace_back(outcome.name, processed, outcome.grab);
                return std::stoi(outcome.name) != run.stopAt;
            };
        {
            std::vector<std::unique_ptr<core::Examiner>> examiners;
            for (int i = 0; i < run.workers; ++i) {
                examiners.push_back(std::make_unique<ScriptedExaminer>(examined, run.workers > 1));
            }
            core::ExaminationPipeline pipeline(std::move(examiners), false);
            for (int entry = 0; entry < kEntries; ++entry) {
                core::EntryOutcome outcome;
                outcome.name = outcome.fullPath = std::to_string(entry);
                if (examinedAlready.count(entry) != 0) {
                    pipeline.AddExamined(std::move(outcome), core::Fingerprint(), entry + 2,
                                         settle);
                } else {
                    pipeline.Add(std::move(outcome), entry + 2, settle);
                }
            }
            pipeline.Drain(settle);
        }
        const std::size_t count = run.stopAt < 0 ? expected.size() : run.stopAt + 1u;
        EXPECT_EQ(settled, std::vector<Settled>(expected.begin(), expected.begin() + count));
        const std::vector<int> order = examined.Order();
        for (const int entry : order) {
            EXPECT_EQ(examinedAlready.count(entry), 0u) << entry << " was examined again";
        }
        if (run.workers > 1) {
            ASSERT_GE(order.size(), 2u);
            // The first entry waits for the second's examination; which of
            // the others the scheduler finishes first is its own affair.
            EXPECT_NE(order[0], 0) << "the entries did not finish out of order";
        }
    }
}

}  // namespace
