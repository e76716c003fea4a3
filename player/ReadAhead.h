// The first pictures of the recordings a scan will open next, decoded on
// threads of their own while the scan's thread is busy with the current one.
//
// The scan says which recordings come next (Want); an open then takes the
// picture read ahead for its path (Take) instead of decoding it, but only
// while the path still leads to the very file that was read: the same
// device, inode, size and modification time. Anything else is decoded again
// by the caller, so what an open gives never depends on the reading ahead.
//
// Bounded: at most kPictures pictures are wanted, being decoded or ready at
// once, whatever the folder holds. Stop cancels decodes under way, ends the
// threads and forgets every picture; a later Want starts afresh.
//
// Threading: every member may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/FirstFrame.h"

namespace player {

class ReadAhead {
public:
    static constexpr std::size_t kPictures = 6;
    static constexpr unsigned kMostThreads = 4;

    // `limits` are those of an open: the pictures are the ones it would give.
    explicit ReadAhead(const Limits& limits);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The recordings the next opens ask for, in that order; replaces the
    // earlier list. Pictures of recordings no longer on it are dropped.
    void Want(const std::vector<std::string>& paths);

    // The outcome read ahead for `path`, waiting for its decode if one is
    // under way: true with `frame` and `status` set when the path still
    // leads to the file that was read; false when the caller must decode.
    bool Take(const std::string& path, std::shared_ptr<Frame>* frame,
              playerapi::FrameStatus* status);

    void Stop();

private:
    enum class State { Wanted, Decoding, Ready };
    struct Entry {
        std::string path;
        State state = State::Wanted;
        std::shared_ptr<Frame> frame;
        playerapi::FrameStatus status = playerapi::FrameStatus::NoPicture;
        ContentIdentity identity;
    };

    void Work();
    void StartThreads();

    const Limits limits_;
    std::atomic<bool> cancel_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<std::shared_ptr<Entry>> entries_;  // in the order they are wanted
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

}  // namespace player
