#include "player/ReadAhead.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <iterator>
#include <system_error>

namespace player {

namespace {

// Reading ahead is a guess at what comes next. The threads that wait on
// each other now (the scan's, which opens, and the window's, which it sends
// to and waits on for every recording) must not wait for a core behind it:
// on small recordings they did, at every one of those round trips. A thread
// that reads ahead is scheduled as batch work, which does not preempt a
// thread that wakes. Its priority stays the process's own: an open that
// waits for a decode under way gets it at the same share of a core as
// before, however busy the machine. A process run as idle work stays so.
void GiveWay() {
    ::pthread_setname_np(::pthread_self(), "read-ahead");
    if (::sched_getscheduler(0) != SCHED_OTHER) return;
    const sched_param none{};
    ::sched_setscheduler(0, SCHED_BATCH, &none);
}

}  // namespace

ReadAhead::ReadAhead(const Limits& limits) : limits_(limits) {}

ReadAhead::~ReadAhead() { Stop(); }

ReadAhead::EntryPtr ReadAhead::Find(const std::string& path) const {
    const auto byPath = [&](const EntryPtr& entry) { return entry->path == path; };
    const auto wanted = std::find_if(entries_.begin(), entries_.end(), byPath);
    if (wanted != entries_.end()) return *wanted;
    const auto decoding = std::find_if(decoding_.begin(), decoding_.end(), byPath);
    return decoding != decoding_.end() ? *decoding : nullptr;
}

void ReadAhead::Want(const std::vector<std::string>& paths, FrameForms forms) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        std::list<EntryPtr> wanted;
        for (const std::string& path : paths) {
            if (wanted.size() == kPictures) break;
            const auto again = std::find_if(wanted.begin(), wanted.end(),
                                            [&](const EntryPtr& e) { return e->path == path; });
            if (again != wanted.end()) continue;
            // A recording still being decoded, wanted or not, is not decoded
            // a second time beside it: its entry comes back.
            EntryPtr entry = Find(path);
            if (!entry) {
                entry = std::make_shared<Entry>();
                entry->path = path;
            }
            if (entry->state == State::Wanted) entry->forms = forms;
            wanted.push_back(std::move(entry));
        }
        // What is no longer wanted is forgotten; a decode under way runs
        // out (it is bounded by kLongestPicture and the pixels), and an open
        // of its recording meanwhile waits for it.
        entries_ = std::move(wanted);
        if (threads_.empty() && !entries_.empty()) StartThreads();
    }
    changed_.notify_all();
}

void ReadAhead::StartThreads() {
    // One for each core: the opening thread decodes too whenever its
    // recording has not been started yet, and a core left idle while the
    // scan's own thread waits on the window is a core lost. Where pictures
    // are quick, the one on the last core leaves it to the opening thread
    // while the scan keeps up.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned count = std::min(cores, kMostThreads);
    for (unsigned i = 0; i < count; ++i) {
        try {
            threads_.emplace_back(&ReadAhead::Work, this, i > 0 && i + 1 == cores);
        } catch (const std::system_error&) {
            break;  // fewer threads, or none: every open then decodes itself
        }
    }
}

// The first entry is the recording the scan opens now or next.
bool ReadAhead::NextIsReady() const {
    return entries_.size() > 1 && (*std::next(entries_.begin()))->state == State::Ready;
}

void ReadAhead::Work(bool lastCore) {
    GiveWay();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        EntryPtr entry;
        changed_.wait(lock, [&] {
            if (stopping_) return true;
            // Where pictures take a few milliseconds, one thread keeps
            // ahead, and the scan's and the window's threads, which wait on
            // each other twice for every recording, waited for a core behind
            // a second one at each of those waits. Where they take longer,
            // decoding is what the scan waits for, and all of them read.
            if (lastCore && typicalDecode_ < kShortDecode && NextIsReady()) return false;
            // The first recording on the list is about to be opened: its
            // opener decodes it, unless a thread already has. The threads
            // work on the ones after it, so the opener never waits for a
            // thread that has only just started, or that the machine has
            // not yet given a core.
            const auto after = entries_.empty() ? entries_.end() : std::next(entries_.begin());
            const auto next = std::find_if(after, entries_.end(), [](const EntryPtr& e) {
                return e->state == State::Wanted && !e->cancel.load();
            });
            if (next != entries_.end()) entry = *next;
            return entry != nullptr;
        });
        if (stopping_) return;
        entry->state = State::Decoding;
        decoding_.push_back(entry);
        const std::string path = entry->path;
        const FrameForms forms = entry->forms;
        lock.unlock();
        Limits limits = limits_;
        limits.forms = forms;
        limits.cancel = &entry->cancel;
        limits.longestPicture = kLongestPicture;
        limits.pixels = &pixels_;
        auto frame = std::make_shared<Frame>();
        ContentIdentity identity;
        const auto began = std::chrono::steady_clock::now();
        const playerapi::FrameStatus status =
            DecodeFirstFrame(path, limits, frame.get(), &identity);
        const auto took = std::chrono::steady_clock::now() - began;
        lock.lock();
        typicalDecode_ = (3 * typicalDecode_ + took) / 4;
        decoding_.remove(entry);
        entry->state = State::Ready;
        entry->status = status;
        entry->identity = identity;
        if (status == playerapi::FrameStatus::Ok) entry->frame = std::move(frame);
        changed_.notify_all();
    }
}

bool ReadAhead::Take(const std::string& path, FrameForms forms, std::shared_ptr<Frame>* frame,
                     playerapi::FrameStatus* status) {
    EntryPtr entry;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        entry = Find(path);
        if (!entry) return false;
        // Not started yet: the caller decodes it now rather than wait for a
        // thread to be free; no thread starts it after this.
        if (entry->state == State::Wanted) {
            entries_.remove(entry);
            lock.unlock();
            changed_.notify_all();  // the next one moved up
            return false;
        }
        // Under way: waited for, never decoded beside it.
        changed_.wait(lock, [&] { return stopping_ || entry->state == State::Ready; });
        entries_.remove(entry);
        if (entry->state != State::Ready) return false;
    }
    changed_.notify_all();
    // Cut short (a stop, a picture too large or too slow to read ahead, a
    // machine too busy to finish in time): the caller tries for itself, as
    // it would have without reading ahead.
    if (entry->status == playerapi::FrameStatus::TimedOut) return false;
    // Read in other forms than the open asks for (the scan's rule changed
    // meanwhile): what this decode would give is not known.
    if ((forms.colour && !entry->forms.colour) || (forms.grey && !entry->forms.grey)) return false;
    if (!entry->identity.known || !(ContentIdentityOf(path) == entry->identity)) return false;
    *frame = std::move(entry->frame);
    *status = entry->status;
    return true;
}

void ReadAhead::Stop() {
    // One stop at a time: a second one that ended while the first still
    // waited for a decode under way cleared the flag that thread needed to
    // see, and the first waited for it for good.
    std::lock_guard<std::mutex> oneStop(stopMutex_);
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (const EntryPtr& entry : decoding_) entry->cancel.store(true);
        entries_.clear();
        threads.swap(threads_);
    }
    changed_.notify_all();
    for (std::thread& thread : threads) thread.join();
    std::lock_guard<std::mutex> lock(mutex_);
    decoding_.clear();
    stopping_ = false;
}

}  // namespace player
