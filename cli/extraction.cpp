#include "cli/extraction.h"

#include "cli/text.h"
#include "platform/paths.h"
#include "platform/save.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace morvex::cli {

struct FileExtraction::Item {
    const grp::DirectoryEntry* entry = nullptr;  // a group's entry
    int rangeFd = -1;                            // or an archive's, lying as it is in this file
    bool fed = false;                            // or an archive's, fed to its save as the archive was read
    std::int64_t offset = 0;                     // of an archive's entry lying as it is
    std::int64_t size = 0;
    std::string name;  // the entry's name: bytes of a group, text of an archive
    std::string path;
    std::string refusal;
    std::optional<SaveFile> save;  // copied in full, waiting for its batch
    std::optional<RtError> failure;
    bool unchanged = false;  // --if-changed found the output holding these bytes

    bool refused() const { return !entry && rangeFd < 0 && !fed; }
};

struct FileExtraction::Batch {
    std::vector<Item> items;
    std::size_t saves = 0;
    std::int64_t bytes = 0;
    std::exception_ptr failure;  // the batch could not be synced at all
};

namespace {

// Failures that no later entry would escape: going on would only repeat
// them once per entry.
bool dooms(const RtError& e)
{
    switch (e.number()) {
    case err::DiskFull:
    case err::DeviceIO:
    case err::OutOfMemory:
    case err::TooManyFiles:
    case err::DeviceUnavailable: return true;
    default: return false;
    }
}

// Whether `folder` holds nothing at all: then no output's name needs a
// look before its save, since the names of one extraction are distinct.
bool emptyFolder(const std::string& folder)
{
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return false;
    bool empty = true;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}

}  // namespace

FileExtraction::FileExtraction(GroupSource& src, const Args& a, Streams& s, unsigned workers)
    : src_(&src), stream_(src.isStream()), label_(groupLabel(src.name())), a_(a), s_(s),
      workers_(src.isStream() ? 1 : std::max(1u, workers)), filling_(std::make_unique<Batch>())
{
    if (!stream_) {
        groupFd_ = src.file().fd();
        sourcePath_ = src.file().path();
        struct stat st {};
        if (::fstat(groupFd_, &st) == 0) {
            groupDev_ = st.st_dev;
            groupIno_ = st.st_ino;
        }
    }
    start();
}

FileExtraction::FileExtraction(const std::string& archivePath, const Args& a, Streams& s, unsigned workers)
    : label_(archivePath), sourcePath_(archivePath), textNames_(true), a_(a), s_(s), workers_(std::max(1u, workers)),
      filling_(std::make_unique<Batch>())
{
    struct stat st {};
    if (::stat(archivePath.c_str(), &st) == 0) {
        groupDev_ = st.st_dev;
        groupIno_ = st.st_ino;
    }
    start();
    // The archive's own entries are held beside the batches (a group's are
    // not): smaller batches keep the peak of an extraction of many small
    // entries near a group's, at the cost of a few more syncs.
    maxFiles_ = std::min<std::size_t>(maxFiles_, 1024);
}

void FileExtraction::start()
{
    // Up to four batches are open at once (copied, waiting, synced, named);
    // each costs one sync of the file system, so they are as large as the
    // open-file limit allows, within a bound that keeps the memory small.
    const std::size_t room = openFileLimit();
    maxFiles_ = std::clamp<std::size_t>(room > 96 ? (room - 64) / 5 : 8, 8, 2048);
    maxBytes_ = std::int64_t{32} << 20;
    folderEmpty_ = emptyFolder(a_.folder ? *a_.folder : std::string("."));
    try {
        syncer_ = std::thread([this] { syncLoop(); });
        namer_ = std::thread([this] { nameLoop(); });
    } catch (const std::system_error&) {
        // Without threads of their own, each batch is synced and named in turn.
        if (syncer_.joinable()) {
            {
                std::lock_guard<std::mutex> lk(m_);
                closing_ = true;
            }
            cv_.notify_all();
            syncer_.join();
            closing_ = false;
            syncerDone_ = false;
        }
    }
}

FileExtraction::~FileExtraction()
{
    if (syncer_.joinable()) {
        {
            std::lock_guard<std::mutex> lk(m_);
            closing_ = true;
        }
        cv_.notify_all();
        syncer_.join();
        namer_.join();
    }
}

bool FileExtraction::stopped() const { return stopCopies_.load(); }

std::string FileExtraction::shownName(const std::string& name) const
{
    return textNames_ ? shownText(name) : shown(name);
}

void FileExtraction::save(const grp::DirectoryEntry& e, std::string path)
{
    // A stream is read here, an entry at a time; when it has nothing more
    // to give yet, what was read is committed first, so that its lines come
    // while the rest of the group is on its way.
    if (stream_ && filling_->saves > 0 && !src_->bytesWaiting())
        dispatch();
    Item it;
    it.entry = &e;
    it.size = e.size;
    it.name = e.name;
    it.path = std::move(path);
    filling_->items.push_back(std::move(it));
    if (stream_) {
        Item& read = filling_->items.back();
        copyOne(read);
        if (read.failure && dooms(*read.failure))
            stopCopies_.store(true);
    }
    added(e.size);
}

void FileExtraction::added(std::int64_t size)
{
    ++filling_->saves;
    filling_->bytes += size;
    if (filling_->saves >= maxFiles_ || filling_->bytes >= maxBytes_)
        dispatch();
}

void FileExtraction::save(const archive::Entry& e, const archive::ByteRange& range, std::string path)
{
    Item it;
    it.size = static_cast<std::int64_t>(e.size);
    it.rangeFd = range.fd;
    it.offset = static_cast<std::int64_t>(range.offset);
    it.name = e.name;
    it.path = std::move(path);
    filling_->items.push_back(std::move(it));
    added(static_cast<std::int64_t>(e.size));
}

Sink FileExtraction::begin(const archive::Entry& e, std::string path)
{
    Item it;
    it.fed = true;
    it.size = static_cast<std::int64_t>(e.size);
    it.name = e.name;
    it.path = std::move(path);
    feeding_ = filling_->items.size();
    fedAt_ = 0;
    fedSame_.reset();
    try {
        if (a_.ifChanged)
            fedSame_.emplace(it.path, it.size, false);
        it.save.emplace(openOutput(it));
    } catch (...) {
        it.failure = currentFailure(std::current_exception());
    }
    const bool opened = it.save.has_value();
    filling_->items.push_back(std::move(it));
    // An output that cannot be made needs none of the bytes.
    if (!opened)
        return {};
    return [this](const char* d, std::size_t n) {
        Item& to = filling_->items[feeding_];
        if (!to.save)
            return;
        try {
            writeAllAt(to.save->fd(), d, n, fedAt_, to.path);
            if (fedSame_)
                fedSame_->feed(d, n);
            fedAt_ += static_cast<std::int64_t>(n);
        } catch (...) {
            to.failure = currentFailure(std::current_exception());
            to.save.reset();
        }
    };
}

void FileExtraction::end(const std::optional<std::string>& failure)
{
    Item& it = filling_->items[feeding_];
    if (failure) {
        it.save.reset();
        it.failure = RtError(err::InvalidArgument, *failure);
    } else if (it.save && fedSame_ && fedSame_->same()) {
        it.save.reset();
        it.unchanged = true;  // the copy is dropped: the file holds these bytes
    }
    fedSame_.reset();
    if (it.failure && dooms(*it.failure))
        stopCopies_.store(true);
    added(it.size);
}

void FileExtraction::refuse(const std::string& name, std::string text)
{
    Item it;
    it.name = name;
    it.refusal = std::move(text);
    filling_->items.push_back(std::move(it));
}

bool FileExtraction::finish()
{
    dispatch();
    if (syncer_.joinable()) {
        {
            std::lock_guard<std::mutex> lk(m_);
            closing_ = true;
        }
        cv_.notify_all();
        syncer_.join();
        namer_.join();
    }
    return allDone_;
}

void FileExtraction::dispatch()
{
    if (filling_->items.empty())
        return;
    copyBatch(*filling_);
    if (!syncer_.joinable()) {
        syncBatch(*filling_);
        nameBatch(*filling_);
        filling_ = std::make_unique<Batch>();
        return;
    }
    // The syncer takes one batch at a time: this one waits until the one
    // before it was taken, so that the batches open stay bounded.
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait(lk, [this] { return !toSync_; });
    toSync_ = std::move(filling_);
    lk.unlock();
    cv_.notify_all();
    filling_ = std::make_unique<Batch>();
}

void FileExtraction::copyBatch(Batch& b)
{
    // Workers take entries in order; after a failure that dooms the rest,
    // nothing later is begun, while everything before it is finished.
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> doomedAt{std::numeric_limits<std::size_t>::max()};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < b.items.size();) {
            if (i > doomedAt.load() || stopCopies_.load())
                break;
            Item& it = b.items[i];
            if (it.refused() || it.fed || it.save || it.failure || it.unchanged)
                continue;  // a refusal, or read already from a stream or an archive
            copyOne(it);
            if (it.failure && dooms(*it.failure)) {
                std::size_t was = doomedAt.load();
                while (i < was && !doomedAt.compare_exchange_weak(was, i)) {}
            }
        }
    };
    std::vector<std::thread> threads;
    const unsigned helpers = b.saves > 1 ? std::min<unsigned>(workers_, static_cast<unsigned>(b.saves)) - 1 : 0;
    try {
        for (unsigned t = 0; t < helpers; ++t)
            threads.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer workers only make the copies slower.
    }
    work();
    for (std::thread& t : threads)
        t.join();
    if (doomedAt.load() != std::numeric_limits<std::size_t>::max())
        stopCopies_.store(true);
}

bool FileExtraction::holdsAlready(int fd, std::int64_t offset, std::int64_t size, const std::string& path) const
{
    SameBytes same(path, size, false);
    if (!same.matching())
        return false;
    char buf[65536];
    for (std::int64_t at = 0; at < size && same.matching();) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size - at, sizeof buf));
        const ssize_t r = ::pread(fd, buf, want, offset + at);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;  // the copy then meets and reports the failure
        same.feed(buf, static_cast<std::size_t>(r));
        at += r;
    }
    return same.same();
}

SaveFile FileExtraction::openOutput(const Item& it) const
{
    const bool replace = a_.overwrite || a_.ifChanged;
    SaveFile f(it.path, replace ? SaveMode::Replace : SaveMode::CreateNew, Links::Replace,
               folderEmpty_ ? NameAt::Free : NameAt::Unknown);
    f.reserve(it.size);
    if (!stream_ && f.replaces(groupDev_, groupIno_))
        fail(err::PathFileAccess, src_ ? "it would overwrite its own group" : "it would overwrite its own archive");
    return f;
}

void FileExtraction::copyOne(Item& it)
{
    try {
        if (it.rangeFd >= 0) {
            if (a_.ifChanged && holdsAlready(it.rangeFd, it.offset, it.size, it.path)) {
                it.unchanged = true;
                return;
            }
            SaveFile f = openOutput(it);
            copyBytes(it.rangeFd, it.offset, f.fd(), 0, it.size, sourcePath_, it.path);
            it.save.emplace(std::move(f));
            return;
        }
        const grp::DirectoryEntry& e = *it.entry;
        if (a_.ifChanged && !stream_ && holdsAlready(groupFd_, e.offset, e.size, it.path)) {
            it.unchanged = true;
            return;
        }
        SaveFile f = openOutput(it);
        if (stream_) {
            // A stream is read once: the bytes are compared as they are written.
            std::optional<SameBytes> same;
            if (a_.ifChanged)
                same.emplace(it.path, e.size, false);
            std::int64_t at = 0;
            src_->copy(e, [&](const char* d, std::size_t n) {
                writeAllAt(f.fd(), d, n, at, it.path);
                if (same)
                    same->feed(d, n);
                at += static_cast<std::int64_t>(n);
            });
            if (same && same->same()) {
                it.unchanged = true;  // the copy is dropped: the file holds these bytes
                return;
            }
        } else {
            copyBytes(groupFd_, e.offset, f.fd(), 0, e.size, sourcePath_, it.path);
        }
        it.save.emplace(std::move(f));
    } catch (...) {
        it.failure = currentFailure(std::current_exception());
    }
}

void FileExtraction::syncLoop()
{
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
        cv_.wait(lk, [this] { return toSync_ || closing_; });
        if (!toSync_)
            break;
        std::unique_ptr<Batch> b = std::move(toSync_);
        lk.unlock();
        cv_.notify_all();
        syncBatch(*b);
        lk.lock();
        cv_.wait(lk, [this] { return !toName_; });
        toName_ = std::move(b);
        cv_.notify_all();
    }
    syncerDone_ = true;
    lk.unlock();
    cv_.notify_all();
}

void FileExtraction::nameLoop()
{
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
        cv_.wait(lk, [this] { return toName_ || syncerDone_; });
        if (!toName_)
            return;
        lk.unlock();
        nameBatch(*toName_);
        lk.lock();
        toName_.reset();
        cv_.notify_all();
    }
}

void FileExtraction::failed(std::exception_ptr p)
{
    // The namer alone speaks; the syncer's failure is said in its turn.
    const RtError e = currentFailure(p);
    s_.error(label_, e.description());
    allDone_ = false;
    stopReported_.store(true);
    stopCopies_.store(true);
}

void FileExtraction::syncBatch(Batch& b)
{
    if (stopReported_.load())
        return;  // dropped whole: its saves go unnamed
    try {
        SaveBatch batch(std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::int64_t>::max());
        std::vector<std::size_t> at;  // the item of each save in the batch
        at.reserve(b.saves);
        for (std::size_t i = 0; i < b.items.size(); ++i) {
            Item& it = b.items[i];
            // Nothing after a failure that stops the work is named, so
            // nothing after it needs syncing.
            if (it.failure && dooms(*it.failure))
                break;
            if (!it.save)
                continue;
            batch.add(std::move(*it.save), it.size);
            it.save.reset();
            at.push_back(i);
        }
        batch.syncEach([&](std::size_t k, SaveFile* save, const RtError* failure) {
            Item& it = b.items[at[k]];
            if (save)
                it.save.emplace(std::move(*save));
            else
                it.failure = *failure;
        });
    } catch (...) {
        b.failure = std::current_exception();
    }
}

void FileExtraction::nameBatch(Batch& b)
{
    if (stopReported_.load())
        return;
    if (b.failure) {
        failed(b.failure);
        return;
    }
    try {
        // Each output is named in the order of the entries, its data on the
        // disk already; a refusal or a failed copy is said in its turn.
        for (Item& it : b.items) {
            bool goOn;
            if (it.save) {
                try {
                    it.save->commit(it.size, false);
                    it.save.reset();
                    goOn = report(it, nullptr);
                } catch (const RtError& e) {
                    it.save.reset();
                    goOn = report(it, &e);
                }
            } else {
                goOn = report(it, nullptr);
            }
            if (!goOn)
                return;
        }
    } catch (...) {
        failed(std::current_exception());
    }
}

bool FileExtraction::report(Item& it, const RtError* failure)
{
    const std::string& label = label_;
    if (it.refused()) {
        s_.error(label, shownName(it.name) + ": " + it.refusal);
        allDone_ = false;
        return true;
    }
    if (it.unchanged)
        return true;
    if (!failure && it.failure)
        failure = &*it.failure;
    if (!failure) {
        if (a_.verbose)
            s_.say(false, shownName(it.name));
        return true;
    }
    allDone_ = false;
    if (failure->number() == err::FileExists) {
        const std::string name = shownName(it.name);
        s_.error(label, name + ": " + (a_.folder ? joinFolder(*a_.folder, name) : name) +
                            " exists; kept (--overwrite replaces it)");
    } else {
        s_.error(label, shownName(it.name) + ": " + plain(failure->description(), it.path));
    }
    if (!dooms(*failure))
        return true;
    s_.error(label, "stopped after this failure; the entries after " + shownName(it.name) + " are not extracted");
    stopReported_ = true;
    stopCopies_.store(true);
    return false;
}

}  // namespace morvex::cli
