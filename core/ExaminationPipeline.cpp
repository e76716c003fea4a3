#include "core/ExaminationPipeline.h"

#include <utility>

namespace core {

namespace {

// Entries in flight for each worker: enough that none waits for the scan
// thread while it moves a file, few enough that nothing piles up.
constexpr std::size_t kSlotsPerWorker = 4;

}  // namespace

ExaminationPipeline::ExaminationPipeline(std::vector<std::unique_ptr<Examiner>> examiners,
                                         bool withPictures)
    : examiners_(std::move(examiners)),
      withPictures_(withPictures),
      slots_(examiners_.size() * kSlotsPerWorker) {
    workers_.reserve(examiners_.size());
    for (const auto& examiner : examiners_) {
        workers_.emplace_back(&ExaminationPipeline::Work, this, examiner.get());
    }
}

ExaminationPipeline::~ExaminationPipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    work_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void ExaminationPipeline::Work(Examiner* examiner) {
    for (;;) {
        Slot* slot = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [&] { return closing_ || claimed_ < added_; });
            // Closing comes after the last settle: what is left would be
            // examined for nothing.
            if (closing_) return;
            slot = &slots_[claimed_++ % slots_.size()];
            // Examined already: the scan settles it in its turn, and may be
            // doing so now.
            if (slot->done) continue;
        }
        // The slot is this worker's alone until it is marked done.
        examiner->Examine(&slot->outcome, &slot->fingerprint, withPictures_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slot->done = true;
        }
        finished_.notify_one();
    }
}

bool ExaminationPipeline::SettleOldest(const Settle& settle, bool wait) {
    if (stopped_) return false;
    Slot* oldest = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (settled_ == added_) return false;
        oldest = &slots_[settled_ % slots_.size()];
        if (!oldest->done && !wait) return false;
        finished_.wait(lock, [&] { return oldest->done; });
    }
    // Done and not yet settled: no worker touches the slot now.
    stopped_ = !settle(oldest->outcome, oldest->fingerprint, oldest->processed);
    std::lock_guard<std::mutex> lock(mutex_);
    ++settled_;
    // An entry examined already may be settled before any worker came to
    // it: none comes to it now, so that its slot, taken again, is never
    // claimed under its old number.
    if (claimed_ < settled_) claimed_ = settled_;
    return !stopped_;
}

void ExaminationPipeline::Add(EntryOutcome outcome, std::int32_t processed, const Settle& settle) {
    Put(std::move(outcome), nullptr, processed, settle);
}

void ExaminationPipeline::AddExamined(EntryOutcome outcome, Fingerprint fingerprint,
                                      std::int32_t processed, const Settle& settle) {
    Put(std::move(outcome), &fingerprint, processed, settle);
}

void ExaminationPipeline::Put(EntryOutcome outcome, Fingerprint* fingerprint,
                              std::int32_t processed, const Settle& settle) {
    while (SettleOldest(settle, false)) {
    }
    // Once the scan has stopped nothing more is settled: the entry would
    // wait for nothing.
    if (stopped_) return;
    bool full = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        full = added_ - settled_ == slots_.size();
    }
    if (full && !SettleOldest(settle, true)) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot& slot = slots_[added_ % slots_.size()];
        slot.outcome = std::move(outcome);
        slot.fingerprint = fingerprint != nullptr ? std::move(*fingerprint) : Fingerprint();
        slot.processed = processed;
        slot.done = fingerprint != nullptr;
        ++added_;
    }
    work_.notify_one();
}

void ExaminationPipeline::Drain(const Settle& settle) {
    while (SettleOldest(settle, true)) {
    }
}

}  // namespace core
