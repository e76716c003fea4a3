#include "player/ReadAhead.h"

#include <algorithm>
#include <iterator>
#include <system_error>

namespace player {

namespace {

Limits Cancellable(Limits limits, const std::atomic<bool>* cancel) {
    limits.cancel = cancel;
    return limits;
}

}  // namespace

ReadAhead::ReadAhead(const Limits& limits) : limits_(Cancellable(limits, &cancel_)) {}

ReadAhead::~ReadAhead() { Stop(); }

void ReadAhead::Want(const std::vector<std::string>& paths) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        std::list<std::shared_ptr<Entry>> wanted;
        for (const std::string& path : paths) {
            if (wanted.size() == kPictures) break;
            const auto known = std::find_if(entries_.begin(), entries_.end(),
                                            [&](const auto& entry) { return entry->path == path; });
            if (known != entries_.end()) {
                wanted.push_back(std::move(*known));
                entries_.erase(known);
            } else {
                auto entry = std::make_shared<Entry>();
                entry->path = path;
                wanted.push_back(std::move(entry));
            }
        }
        // A decode under way for a recording no longer wanted runs out and
        // is forgotten: its entry is gone from the list.
        entries_ = std::move(wanted);
        if (threads_.empty() && !entries_.empty()) StartThreads();
    }
    changed_.notify_all();
}

void ReadAhead::StartThreads() {
    // One for each core: the opening thread decodes too whenever its
    // recording has not been started yet, and a core left idle while the
    // scan's own thread waits on the window is a core lost.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < std::min(cores, kMostThreads); ++i) {
        try {
            threads_.emplace_back(&ReadAhead::Work, this);
        } catch (const std::system_error&) {
            break;  // fewer threads, or none: every open then decodes itself
        }
    }
}

void ReadAhead::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        std::shared_ptr<Entry> entry;
        changed_.wait(lock, [&] {
            if (stopping_) return true;
            // The first recording on the list is about to be opened: its
            // opener decodes it, unless a thread already has. The threads
            // work on the ones after it, so the opener never waits for a
            // thread that has only just started, or that the machine has
            // not yet given a core.
            const auto after = entries_.empty() ? entries_.end() : std::next(entries_.begin());
            const auto next = std::find_if(after, entries_.end(),
                                           [](const auto& e) { return e->state == State::Wanted; });
            if (next != entries_.end()) entry = *next;
            return entry != nullptr;
        });
        if (stopping_) return;
        entry->state = State::Decoding;
        const std::string path = entry->path;
        lock.unlock();
        auto frame = std::make_shared<Frame>();
        ContentIdentity identity;
        const playerapi::FrameStatus status =
            DecodeFirstFrame(path, limits_, frame.get(), &identity);
        lock.lock();
        entry->state = State::Ready;
        entry->status = status;
        entry->identity = identity;
        if (status == playerapi::FrameStatus::Ok) entry->frame = std::move(frame);
        changed_.notify_all();
    }
}

bool ReadAhead::Take(const std::string& path, std::shared_ptr<Frame>* frame,
                     playerapi::FrameStatus* status) {
    std::shared_ptr<Entry> entry;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const auto& e) { return e->path == path; });
        if (found == entries_.end()) return false;
        entry = *found;
        // Not started yet: the caller decodes it now rather than wait for a
        // thread to be free.
        if (entry->state == State::Wanted) {
            entries_.erase(found);
            return false;
        }
        changed_.wait(lock, [&] { return stopping_ || entry->state == State::Ready; });
        if (entry->state != State::Ready) return false;
        entries_.remove(entry);
    }
    changed_.notify_all();
    // Cut short (a stop, a machine too busy to finish in time): the caller
    // tries for itself, as it would have without reading ahead.
    if (entry->status == playerapi::FrameStatus::TimedOut) return false;
    if (!entry->identity.known || !(ContentIdentityOf(path) == entry->identity)) return false;
    *frame = std::move(entry->frame);
    *status = entry->status;
    return true;
}

void ReadAhead::Stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        cancel_.store(true);
        entries_.clear();
        threads.swap(threads_);
    }
    changed_.notify_all();
    for (std::thread& thread : threads) thread.join();
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    cancel_.store(false);
}

}  // namespace player
