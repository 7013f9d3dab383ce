// Copying the entries of a group into files of their own, ahead of the
// steps that name them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

#include "platform/file_state.h"
#include "platform/save.h"

namespace morvex::grp {

// An entry name decides a path: only a plain name in the group's folder may
// be written. Empty, ".", "..", and names holding '/' or '\' are refused.
bool safeEntryName(const std::string& name);

// One copy a many-entry extraction is going to make.
struct EntryCopy {
    std::string groupPath, folder, name;
    std::int64_t offset = 0, size = 0;  // of the entry's bytes in the group
    bool operator==(const EntryCopy&) const = default;
};

// The copies of a many-entry extraction, made ahead of its steps on a thread
// of their own and put on the disk a batch at a time (SaveBatch), so that no
// step waits for a sync of its own: each copy is complete and synced, but
// has no name, until its step takes it and names it. A step whose group,
// entry or output name is not what its copy was made for, or whose copy is
// not there, copies as it would without one; nothing that runs ahead is
// ever seen under a name. Dropping this drops every copy not taken.
class ExtractAhead {
public:
    // At most `maxFiles` copies are held at once.
    explicit ExtractAhead(std::size_t maxFiles);
    ~ExtractAhead();
    ExtractAhead(const ExtractAhead&) = delete;
    ExtractAhead& operator=(const ExtractAhead&) = delete;

    // Queues a copy; its number, for take. Copies are taken in this order.
    std::uint64_t add(EntryCopy copy);
    // Lets the copies queued since the last call be made, as one batch.
    void go();
    // Copies queued and not yet taken: the caller adds more below the limit.
    std::size_t waiting() const;
    std::size_t limit() const { return maxFiles_; }
    // A copy made ahead, as a step takes it.
    struct Taken {
        SaveFile save;
        // Its name was free when the copy was made, and the save is made new
        // (SaveMode::CreateNew): naming it fails with 58 where anything has
        // taken the name since, and the step then copies for itself, as it
        // does for a copy not taken. The link checks the name as it names it.
        bool asNew = false;
    };
    // The save made for copy `number`, when it is `copy`, read from the group
    // `group` is (the file the step opened), and the output's name still
    // stands as it did when the copy was made (for a name that was free, see
    // Taken::asNew). Waits while its batch is being synced; drops every
    // earlier copy not taken.
    std::optional<Taken> take(std::uint64_t number, const EntryCopy& copy, const FileIdentity& group);

private:
    struct Made;
    struct Copied;
    void run();
    void syncRun();
    Copied make(std::deque<Made>& batch);
    static void sync(Copied& c);
    // Whether the thread has copies it may make and room to hold them.
    bool workWaiting() const;

    std::size_t maxFiles_;
    mutable std::mutex m_;
    // Each side is woken only while it waits, and only by what it waits for:
    // the steps take copy after copy, and a wake-up per copy would cost both
    // threads a switch.
    std::condition_variable workCv_, takeCv_, syncCv_;
    bool workerWaits_ = false, takerWaits_ = false;
    std::deque<Made> todo_;   // queued, not begun
    std::deque<Made> ready_;  // synced, waiting for their steps
    // A batch copied and being synced on a thread of its own, so that the
    // disk's wait does not hold up the copies of the next batch.
    std::unique_ptr<Copied> syncing_;
    std::uint64_t next_ = 1;
    std::uint64_t released_ = 0;               // copies numbered below it may be made
    std::uint64_t busyFrom_ = 0, busyTo_ = 0;  // the numbers being made now
    std::uint64_t syncFrom_ = 0, syncTo_ = 0;  // the numbers being synced now
    std::size_t syncCount_ = 0;                // their open files
    bool stop_ = false;
    bool off_ = false;  // the folder cannot take copies made ahead: none are made
    std::thread worker_;
    std::thread syncer_;  // none: the worker syncs its batches itself
    // The worker's own: the names the output folder held when the first
    // copy into it began. A name not among them is made new without a look
    // at it (a look in the folder the steps link into would wait on their
    // links), and its step's link checks it.
    std::string namesOf_;
    bool namesRead_ = false;
    std::unordered_set<std::string> names_;
};

}  // namespace morvex::grp
