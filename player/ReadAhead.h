// The first pictures of the recordings a scan will open next, decoded on
// threads of their own while the scan's thread is busy with the current one.
//
// The scan says which recordings come next (Want); an open then takes the
// picture read ahead for its path (Take) instead of decoding it, but only
// while the path still leads to the very file that was read: the same
// device, inode, size, modification and change time. Anything else is
// decoded again by the caller, so what an open gives never depends on the
// reading ahead. A recording is never decoded twice at once: an open of one
// being read waits for that decode.
//
// Bounded: at most kPictures pictures are wanted, being decoded or ready at
// once, whatever the folder holds, and the pictures being decoded hold at
// most kPixels pixels between them. A decoder holds some 10 to 15 bytes a
// pixel of its picture (the picture, its references, the conversion), so
// that is some 80 to 125 MB at most, plus the kPictures pictures ready, of
// at most 2 MB each. A picture larger than that, or one that would take
// longer than kLongestPicture to decode, is left to its open. Stop cancels
// decodes under way, ends the threads (within about kLongestPicture) and
// forgets every picture; a later Want starts afresh.
//
// Its threads give way to the ones that open and show: they run as batch
// work (see GiveWay), and where pictures are quick to decode, the one that
// would take the last core reads only while the scan is behind.
//
// Threading: every member may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
    // One 4K UHD picture, or four 1080p ones.
    static constexpr std::int64_t kPixels = 3840LL * 2160LL;
    static constexpr std::chrono::milliseconds kLongestPicture{500};
    // A decode this short is of the order of the scan's and the window's
    // round trips for a recording (measured on two cores: below it the
    // thread on the last core slowed a scan of small recordings by a fifth,
    // above it its reading made a scan of recorders' exports faster).
    static constexpr std::chrono::milliseconds kShortDecode{3};

    // `limits` are those of an open: the pictures are the ones it would give.
    // Their `stop` cuts short every decode under way too.
    explicit ReadAhead(const Limits& limits);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The recordings the next opens ask for, in that order, and the forms
    // they ask their pictures in; replaces the earlier list. Pictures of
    // recordings no longer on it are dropped.
    void Want(const std::vector<std::string>& paths, FrameForms forms);

    // The outcome read ahead for `path`, waiting for its decode if one is
    // under way: true with `frame` and `status` set when the path still
    // leads to the file that was read and the picture was kept in the
    // `forms` asked for; false when the caller must decode.
    bool Take(const std::string& path, FrameForms forms, std::shared_ptr<Frame>* frame,
              playerapi::FrameStatus* status);

    void Stop();

private:
    enum class State { Wanted, Decoding, Ready };
    struct Entry {
        std::string path;
        FrameForms forms;
        State state = State::Wanted;
        std::shared_ptr<Frame> frame;
        playerapi::FrameStatus status = playerapi::FrameStatus::NoPicture;
        ContentIdentity identity;
        // Set on a stop.
        std::atomic<bool> cancel{false};
    };
    using EntryPtr = std::shared_ptr<Entry>;

    // `lastCore`: the thread would take the machine's last core from the
    // threads that open and show.
    void Work(bool lastCore);
    void StartThreads();
    // Under `mutex_`: whether the recording the scan opens after the one it
    // opens now or next has its picture already.
    bool NextIsReady() const;

    // Under `mutex_`: the entry for `path` that is wanted or being decoded.
    EntryPtr Find(const std::string& path) const;

    const Limits limits_;
    PixelBudget pixels_{kPixels};
    std::mutex stopMutex_;  // held by Stop throughout; taken before `mutex_`
    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<EntryPtr> entries_;   // in the order they are wanted
    std::list<EntryPtr> decoding_;  // wanted or not any more
    std::vector<std::thread> threads_;
    bool stopping_ = false;
    // How long the threads' decodes take of late.
    std::chrono::steady_clock::duration typicalDecode_{0};
};

}  // namespace player
