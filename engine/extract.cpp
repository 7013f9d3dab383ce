#include "engine/extract.h"

#include "platform/errors.h"
#include "platform/folder_index.h"
#include "platform/paths.h"

#include <algorithm>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace morvex::grp {

bool safeEntryName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

namespace {

// What stands at an output's name: whether anything does, and which file as
// it was then. A step takes a copy made ahead only where this is unchanged,
// since the save made ahead chose how to replace it by what it saw.
struct NameState {
    bool exists = false;
    FileState file;
    bool operator==(const NameState&) const = default;
};

NameState nameState(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    return {true, FileState::of(st)};
}

// Every name `folder` holds; false where it cannot be read.
bool readNames(const std::string& folder, std::unordered_set<std::string>& names)
{
    names.clear();
    FolderReader r(folder);
    if (!r.opened())
        return false;
    while (const dirent* e = r.next())
        names.insert(e->d_name);
    return true;
}

}  // namespace

struct ExtractAhead::Made {
    std::uint64_t number = 0;
    EntryCopy copy;
    FileIdentity group;  // the group the bytes were read from
    NameState before;    // the output's name when the save began
    std::optional<SaveFile> save;
};

// A batch whose copies are made and not yet synced.
struct ExtractAhead::Copied {
    std::deque<Made> batch;
    SaveBatch saves{std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::int64_t>::max()};
    std::vector<std::size_t> at;  // the copy of each save
};

ExtractAhead::ExtractAhead(std::size_t maxFiles) : maxFiles_(std::max<std::size_t>(maxFiles, 1))
{
    try {
        syncer_ = std::thread([this] { syncRun(); });
    } catch (const std::system_error&) {
        // The worker syncs each batch itself.
    }
    try {
        worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        off_ = true;  // every step copies for itself
    }
}

ExtractAhead::~ExtractAhead()
{
    {
        std::lock_guard<std::mutex> lk(m_);
        stop_ = true;
    }
    workCv_.notify_all();
    takeCv_.notify_all();
    syncCv_.notify_all();
    if (worker_.joinable())
        worker_.join();
    if (syncer_.joinable())
        syncer_.join();
}

std::uint64_t ExtractAhead::add(EntryCopy copy)
{
    std::lock_guard<std::mutex> lk(m_);
    const std::uint64_t n = next_++;
    if (off_)
        return n;
    Made m;
    m.number = n;
    m.copy = std::move(copy);
    todo_.push_back(std::move(m));
    return n;
}

bool ExtractAhead::workWaiting() const
{
    return !todo_.empty() && todo_.front().number < released_ && ready_.size() + syncCount_ < maxFiles_;
}

void ExtractAhead::go()
{
    std::lock_guard<std::mutex> lk(m_);
    released_ = todo_.empty() ? 0 : todo_.back().number + 1;
    if (workerWaits_ && workWaiting())
        workCv_.notify_one();
}

std::size_t ExtractAhead::waiting() const
{
    std::lock_guard<std::mutex> lk(m_);
    return todo_.size() + ready_.size() + (busyTo_ > busyFrom_ ? busyTo_ - busyFrom_ : 0) +
           (syncTo_ > syncFrom_ ? syncTo_ - syncFrom_ : 0);
}

std::optional<ExtractAhead::Taken> ExtractAhead::take(std::uint64_t number, const EntryCopy& copy,
                                                      const FileIdentity& group)
{
    std::unique_lock<std::mutex> lk(m_);
    // Earlier copies not taken are dropped, which leaves the thread room.
    while (!ready_.empty() && ready_.front().number < number)
        ready_.pop_front();
    // A copy being made, or let be made, is waited for.
    const auto pending = [&] {
        const bool busy = (number >= busyFrom_ && number < busyTo_) || (number >= syncFrom_ && number < syncTo_);
        const bool coming = !off_ && !stop_ && number < released_ && !todo_.empty() && todo_.front().number <= number;
        return busy || coming;
    };
    if (pending()) {
        if (workerWaits_ && workWaiting())
            workCv_.notify_one();
        takerWaits_ = true;
        takeCv_.wait(lk, [&] { return !pending(); });
        takerWaits_ = false;
    }
    while (!todo_.empty() && todo_.front().number <= number)
        todo_.pop_front();
    std::optional<Made> found;
    while (!ready_.empty() && ready_.front().number <= number) {
        if (ready_.front().number == number)
            found.emplace(std::move(ready_.front()));
        ready_.pop_front();
    }
    if (workerWaits_ && workWaiting())
        workCv_.notify_one();
    lk.unlock();
    if (!found || !found->save || !(found->copy == copy) || !(found->group == group))
        return std::nullopt;  // dropped: its file has no name and goes with it
    // A name that was free is checked by the link itself (Taken::asNew);
    // anything else must still be the file the save was made to replace.
    if (found->before.exists && !(nameState(joinFolder(copy.folder, copy.name)) == found->before))
        return std::nullopt;
    return Taken{std::move(*found->save), !found->before.exists};
}

void ExtractAhead::run()
{
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
        // Room for what is made is kept below the limit: ready copies, and
        // those being synced, hold an open file each.
        workerWaits_ = true;
        workCv_.wait(lk, [&] { return stop_ || off_ || workWaiting(); });
        workerWaits_ = false;
        if (stop_ || off_)
            break;
        std::deque<Made> batch;
        const std::size_t room = maxFiles_ - ready_.size() - syncCount_;
        while (!todo_.empty() && todo_.front().number < released_ && batch.size() < room) {
            batch.push_back(std::move(todo_.front()));
            todo_.pop_front();
        }
        busyFrom_ = batch.front().number;
        busyTo_ = batch.back().number + 1;
        lk.unlock();
        auto copied = std::make_unique<Copied>(make(batch));
        if (!syncer_.joinable())
            sync(*copied);
        lk.lock();
        if (syncer_.joinable()) {
            // One batch is synced at a time; this one waits its turn with
            // its numbers still counted as being made.
            workerWaits_ = true;
            workCv_.wait(lk, [&] { return stop_ || !syncing_; });
            workerWaits_ = false;
            if (stop_)
                break;
            syncFrom_ = busyFrom_;
            syncTo_ = busyTo_;
            syncCount_ = copied->batch.size();
            syncing_ = std::move(copied);
            busyFrom_ = busyTo_ = 0;
            syncCv_.notify_one();
            continue;
        }
        for (Made& m : copied->batch)
            ready_.push_back(std::move(m));
        busyFrom_ = busyTo_ = 0;
        if (takerWaits_)
            takeCv_.notify_one();
    }
    busyFrom_ = busyTo_ = 0;
    // A step waiting for a copy goes on without it.
    takeCv_.notify_all();
}

void ExtractAhead::syncRun()
{
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
        syncCv_.wait(lk, [&] { return stop_ || syncing_; });
        if (stop_)
            break;
        lk.unlock();
        sync(*syncing_);
        lk.lock();
        for (Made& m : syncing_->batch)
            ready_.push_back(std::move(m));
        syncing_.reset();
        syncFrom_ = syncTo_ = 0;
        syncCount_ = 0;
        if (takerWaits_)
            takeCv_.notify_one();
        if (workerWaits_)
            workCv_.notify_one();
    }
    // A batch not synced is dropped: its files have no name and go with it.
    syncing_.reset();
    syncFrom_ = syncTo_ = 0;
    syncCount_ = 0;
    takeCv_.notify_all();
}

ExtractAhead::Copied ExtractAhead::make(std::deque<Made>& made)
{
    Copied out;
    std::deque<Made>& batch = out.batch;
    batch = std::move(made);
    SaveBatch& saves = out.saves;
    std::vector<std::size_t>& at = out.at;
    int groupFd = -1;
    std::string groupOpen;
    FileIdentity group;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        Made& m = batch[i];
        const EntryCopy& c = m.copy;
        {
            std::lock_guard<std::mutex> lk(m_);
            if (stop_)
                break;
        }
        if (!safeEntryName(c.name) || c.size < 0 || c.offset < 0)
            continue;
        try {
            if (groupFd < 0 || groupOpen != c.groupPath) {
                if (groupFd >= 0)
                    ::close(groupFd);
                groupOpen = c.groupPath;
                groupFd = ::open(c.groupPath.c_str(), O_RDONLY | O_CLOEXEC);
                struct stat st {};
                if (groupFd < 0 || ::fstat(groupFd, &st) != 0)
                    continue;
                group = FileIdentity::of(st);
            }
            if (c.offset > group.size - c.size)
                continue;
            const std::string path = joinFolder(c.folder, c.name);
            if (!namesRead_ || namesOf_ != c.folder) {
                namesOf_ = c.folder;
                namesRead_ = readNames(c.folder, names_);
            }
            m.before = namesRead_ && !names_.count(c.name) ? NameState{} : nameState(path);
            // A free name is made new without a second look: its step's link
            // fails where anything has taken the name since.
            SaveFile save = m.before.exists ? SaveFile(path, SaveMode::Replace, Links::Replace)
                                            : SaveFile(path, SaveMode::CreateNew, Links::Replace, NameAt::Free);
            if (save.replaces(group.dev, group.ino))
                continue;  // the step refuses it
            if (save.inPlace() || save.holdsPart()) {
                // Written in place, or under a part file's name, a copy
                // would show before its step: there every step copies for
                // itself.
                save.abandon();
                std::lock_guard<std::mutex> lk(m_);
                off_ = true;
                break;
            }
            copyBytes(groupFd, c.offset, save.fd(), 0, c.size, c.groupPath, path);
            m.group = group;
            saves.add(std::move(save), c.size);
            at.push_back(i);
        } catch (const RtError&) {
            // The step meets the same failure and reports it.
        }
    }
    if (groupFd >= 0)
        ::close(groupFd);
    return out;
}

void ExtractAhead::sync(Copied& c)
{
    c.saves.syncOnly([&](std::size_t k, SaveFile* save) {
        if (save)
            c.batch[c.at[k]].save.emplace(std::move(*save));
    });
}

}  // namespace morvex::grp
