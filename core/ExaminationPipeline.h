// Examines the entries of a walk with several workers at once and hands each
// outcome back in the order the entries came, so that whatever is done with
// them (the moves, the listing, the report) happens exactly as with one
// worker. At most a few entries a worker are in flight: memory stays flat
// whatever the folder holds.
//
// Add and Drain are called on one thread, the scan's, and the settling runs
// there; the workers only examine.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Examiner.h"
#include "core/ScanObserver.h"
#include "core/rules/Fingerprint.h"

namespace core {

class ExaminationPipeline {
public:
    // What is done with an examined entry (its picture's fingerprint, or
    // why it has none), in the order the entries were added; `processed` is the
    // walk's count when the entry was taken. Returns false once the scan has
    // stopped: that entry and every later one go unsettled.
    using Settle = std::function<bool(EntryOutcome& outcome, Fingerprint& fingerprint,
                                      std::int32_t processed)>;

    // One worker thread for each examiner; `withPictures`: each outcome
    // comes with its picture.
    ExaminationPipeline(std::vector<std::unique_ptr<Examiner>> examiners, bool withPictures);
    // Ends the workers once they are through with the entries they are
    // examining; entries not settled are dropped, and those no worker has
    // taken yet are not examined at all.
    ~ExaminationPipeline();
    ExaminationPipeline(const ExaminationPipeline&) = delete;
    ExaminationPipeline& operator=(const ExaminationPipeline&) = delete;

    // Hands in an entry taken from the walk (its name and full path set);
    // waits while too many are in flight, settling finished ones meanwhile.
    void Add(EntryOutcome outcome, std::int32_t processed, const Settle& settle);
    // The same for an entry examined already, with its fingerprint: settled
    // in its turn, examined by no worker.
    void AddExamined(EntryOutcome outcome, Fingerprint fingerprint, std::int32_t processed,
                     const Settle& settle);
    // Settles every entry still in flight, in order, until a settle returns
    // false.
    void Drain(const Settle& settle);

private:
    struct Slot {
        EntryOutcome outcome;
        Fingerprint fingerprint;
        std::int32_t processed = 0;
        bool done = false;
    };

    void Work(Examiner* examiner);
    // Add, examined already when `fingerprint` is given.
    void Put(EntryOutcome outcome, Fingerprint* fingerprint, std::int32_t processed,
             const Settle& settle);
    // Settles the oldest entry once it is done; with `wait` false only when
    // it already is. Returns whether one was settled and settling goes on.
    bool SettleOldest(const Settle& settle, bool wait);

    std::vector<std::unique_ptr<Examiner>> examiners_;
    const bool withPictures_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable work_;      // workers wait for entries
    std::condition_variable finished_;  // the scan waits for the oldest
    std::uint64_t added_ = 0;           // entries handed in
    std::uint64_t claimed_ = 0;         // entries a worker has taken
    std::uint64_t settled_ = 0;         // entries settled
    bool closing_ = false;
    bool stopped_ = false;  // a settle returned false; the scan's thread alone
    std::vector<std::thread> workers_;
};

}  // namespace core
