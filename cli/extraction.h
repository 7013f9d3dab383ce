// Extracting entries into files, many at a time: copies run on worker
// threads, the outputs are committed in batches (SaveBatch) whose data reach
// the disk together, and every output is named, and its line printed, in
// the order of the entries, as one copy after the other would.
#pragma once

#include "cli/args.h"
#include "platform/errors.h"
#include "cli/source.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace morvex::cli {

class FileExtraction {
public:
    // `workers` copies at once (a stream is read by one).
    FileExtraction(GroupSource& src, const Args& a, Streams& s, unsigned workers);
    ~FileExtraction();
    FileExtraction(const FileExtraction&) = delete;
    FileExtraction& operator=(const FileExtraction&) = delete;

    // Saves entry `e` as `path`; the line about it comes in its turn.
    void save(const grp::DirectoryEntry& e, std::string path);
    // Says why entry `name` is not extracted, in its turn.
    void refuse(const std::string& name, std::string text);
    // Whether a failure that dooms the rest (a full disk, a failing device)
    // has stopped the work: later entries are neither copied nor reported.
    bool stopped() const;
    // Waits for every entry given; true when all were extracted.
    bool finish();

    struct Item;

private:
    struct Batch;
    void dispatch();
    void copyBatch(Batch& b);
    void copyOne(Item& it);
    bool holdsAlready(const grp::DirectoryEntry& e, const std::string& path) const;
    void commitLoop();
    void commitBatch(Batch& b);
    bool report(Item& it, const RtError* failure);

    GroupSource& src_;
    const Args& a_;
    Streams& s_;
    unsigned workers_;
    int groupFd_ = -1;
    dev_t groupDev_ = 0;
    ino_t groupIno_ = 0;
    std::int64_t streamAt_ = 0;
    bool folderEmpty_ = false;  // the folder held nothing when the work began
    std::size_t maxFiles_;
    std::int64_t maxBytes_;

    std::unique_ptr<Batch> filling_;
    std::unique_ptr<Batch> handed_;  // waiting for the committer, or being committed
    bool committing_ = false;
    bool closing_ = false;
    std::mutex m_;
    std::condition_variable cv_;
    std::thread committer_;

    std::atomic<bool> stopCopies_{false};
    bool stopReported_ = false;  // the committer's own
    bool allDone_ = true;        // the committer's own until finish
};

}  // namespace morvex::cli
