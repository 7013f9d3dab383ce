// Extracting entries into files, many at a time: copies run on worker
// threads (entries of a group, or of an archive where their bytes lie as
// they are), the outputs are committed in batches (SaveBatch) whose data reach
// the disk together, and every output is named, and its line printed, in
// the order of the entries, as one copy after the other would. Copying,
// syncing and naming run as three stages on batches one after another.
#pragma once

#include "cli/args.h"
#include "engine/archive.h"
#include "platform/errors.h"
#include "platform/save.h"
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
    // Entries of the archive file at `archivePath`, their names as text.
    FileExtraction(const std::string& archivePath, const Args& a, Streams& s, unsigned workers);
    ~FileExtraction();
    FileExtraction(const FileExtraction&) = delete;
    FileExtraction& operator=(const FileExtraction&) = delete;

    // Saves entry `e` as `path`; the line about it comes in its turn.
    void save(const grp::DirectoryEntry& e, std::string path);
    // Saves an archive's entry whose bytes lie as they are at `range`, in
    // the archive's own file.
    void save(const archive::Entry& e, const archive::ByteRange& range, std::string path);
    // An archive's entry whose bytes come a piece at a time (deciphered or
    // inflated as the archive is read in one pass): begin opens its output
    // and gives the sink that writes it; end completes it once every byte
    // was given, or fails it with the text `failure`.
    archive::Sink begin(const archive::Entry& e, std::string path);
    void end(const std::optional<std::string>& failure);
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
    void start();
    void added(std::int64_t size);
    void dispatch();
    void copyBatch(Batch& b);
    SaveFile openOutput(const Item& it) const;
    void copyOne(Item& it);
    bool holdsAlready(int fd, std::int64_t offset, std::int64_t size, const std::string& path) const;
    std::string shownName(const std::string& name) const;
    void syncLoop();
    void nameLoop();
    void syncBatch(Batch& b);
    void nameBatch(Batch& b);
    void failed(std::exception_ptr p);
    bool report(Item& it, const RtError* failure);

    GroupSource* src_ = nullptr;  // of a group
    bool stream_ = false;
    std::string label_;
    std::string sourcePath_;
    bool textNames_ = false;  // names are UTF-8 text, not a group's bytes
    const Args& a_;
    Streams& s_;
    unsigned workers_;
    int groupFd_ = -1;
    dev_t groupDev_ = 0;
    ino_t groupIno_ = 0;
    std::size_t feeding_ = 0;  // the item begin opened last
    std::int64_t fedAt_ = 0;
    std::optional<SameBytes> fedSame_;
    bool folderEmpty_ = false;  // the folder held nothing when the work began
    std::size_t maxFiles_;
    std::int64_t maxBytes_;

    // A batch goes from copying (filling_) to the syncer (toSync_) to the
    // namer (toName_): while one batch is copied, the one before it is put
    // on the disk and the one before that named, each stage on its own
    // thread, so that the disk's wait overlaps the work of both others.
    std::unique_ptr<Batch> filling_;
    std::unique_ptr<Batch> toSync_;
    std::unique_ptr<Batch> toName_;
    bool closing_ = false;
    bool syncerDone_ = false;
    std::mutex m_;
    std::condition_variable cv_;
    std::thread syncer_;
    std::thread namer_;

    std::atomic<bool> stopCopies_{false};
    std::atomic<bool> stopReported_{false};  // set by the namer
    bool allDone_ = true;                    // the namer's own until finish
};

}  // namespace morvex::cli
