// Saving a whole file the way desktop programs do: the new bytes are built
// in a file that has no name, or a hidden part name, in the target's folder,
// and take the target's name only once complete, so neither a failure nor
// the program being killed leaves a half-written file under a real name.
// Every whole file the program writes goes through here.
//
// What users expect of a save, and what this keeps:
// - a target the user may not write is refused (75) before anything is written;
// - what a symbolic link at the target's name gets is the caller's choice
//   (Links), never a guess;
// - a replaced file keeps its permission bits, owner and group; where the
//   owner or group cannot be kept, a group is not replaced at all, and any
//   other output is replaced by a new file of the user's own (see SaveMode);
// - a replacement never writes through a hard link: the name gets a new file;
// - a part file is always a new file (O_EXCL) and is removed on every failure;
//   its name tells its process, and the first save into a folder in a
//   process removes the part files there whose process is gone;
// - where the folder refuses a new file but the target itself is writable
//   and has no other name, the target is written in place, its new length
//   reserved first (reserve) and cut to it at the end (not for groups: a
//   half-written group must never carry the target's name).
#pragma once

#include "platform/errors.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/types.h>

namespace morvex {

enum class SaveMode {
    // Always through a file of its own; a folder that takes no new file, or
    // an owner that cannot be kept, refuses the save (75).
    Atomic,
    // A missing target is made; an existing one is replaced as Atomic does.
    // Where its owner and group cannot be kept, the new file is the user's
    // own, with the older one's permission bits less set-user and set-group
    // ID (as tar -x and cp --remove-destination leave it). Where the folder
    // takes no new file, a target that has one name only is written in place
    // once its length is reserved; one with hard links is refused (75).
    Replace,
    // The target must not exist yet: anything at its name (a file, a link, a
    // folder) is kept and the save fails with 58, before any byte is written
    // and again if the name is taken meanwhile.
    CreateNew,
};

// What a symbolic link standing at the target's name gets.
enum class Links {
    // Written through: the link stays and the file it points to gets the
    // bytes (the new file is made beside that file); a link that points
    // nowhere is refused (75). For names the user typed.
    Follow,
    // Replaced by a plain file holding the bytes; whatever it pointed to (a
    // file, a folder, nothing) is untouched. For names that come from outside
    // input, such as entry names.
    Replace,
};

// What the caller knows of the target's name before the save.
enum class NameAt {
    Unknown,  // looked at first
    // Nothing stood there a moment ago (the folder was found empty and only
    // this work fills it): the look is skipped. A name taken meanwhile is
    // still met, when the file is named, as the look would have met it.
    Free,
};

class SaveFile {
public:
    // Prepares the save of `target`; throws RtError when it cannot be saved.
    SaveFile(const std::string& target, SaveMode mode, Links links, NameAt at = NameAt::Unknown);
    ~SaveFile();
    SaveFile(SaveFile&& other) noexcept;
    SaveFile& operator=(SaveFile&&) = delete;
    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;

    int fd() const { return fd_; }
    const std::string& target() const { return target_; }

    // Whether the file that gets the bytes exists and is the file (device,
    // inode): a save must not be its own source.
    bool replaces(dev_t dev, ino_t ino) const { return existed_ && dev_ == dev && ino_ == ino; }

    // Reserves room for `length` bytes before any is written, where the
    // target is written in place: a full disk then fails here (61) and the
    // older bytes stay as they were. Writers in place call it first, with the
    // whole new length; for any other save it does nothing.
    void reserve(std::int64_t length);
    bool inPlace() const { return kind_ == Kind::InPlace; }

    // Makes the bytes written the target's content, `length` bytes long.
    // The data reaches the disk before the target's name changes, so a
    // power cut leaves the older file or the whole new one. With `durable`
    // the folder is synced after the name changes too: once this returns,
    // a power cut brings back the new file, never the older one. A failure
    // before the name changes leaves the older file as it was; only a
    // failure to sync the folder comes after it, and its description says
    // the new file is in place but may not survive a power loss.
    void commit(std::int64_t length, bool durable);
    // Drops the save: nothing written reaches the target's name. A target
    // written in place keeps what was written.
    void abandon() noexcept;

    // Whether the bytes wait under a named part file (a file system without
    // files that have no name): such a save holds a place in the record of
    // unfinished parts until it is committed or dropped.
    bool holdsPart() const { return kind_ == Kind::Part; }

private:
    friend class SaveBatch;
    enum class Kind { None, Unnamed, Part, InPlace };
    // commit in its three steps, so that a batch can sync many saves at once.
    void settle(std::int64_t length);
    void syncData(bool durable);
    void name(bool durable);
    void openNew(mode_t mode);
    void openExisting(const struct stat& st);
    int tryOpenTemp(mode_t mode);  // 0 or an errno
    bool keepOwnerAndMode(uid_t uid, gid_t gid, mode_t mode);
    void keepModeOnly(mode_t mode);
    void openInPlace();
    void publish();
    void publishUnnamed();
    void publishPart();
    void forgetPart() noexcept;

    std::string target_;  // as the caller named it
    std::string final_;   // the name that gets the bytes: the target, or where its link points
    std::string folder_;  // the folder of final_
    std::string part_;    // a named part file, while one exists
    SaveMode mode_;
    Links links_;
    Kind kind_ = Kind::None;
    int fd_ = -1;
    int slot_ = -1;        // the part's place in the record of unfinished parts
    bool synced_ = false;  // the data is on the disk already (a batch synced it)
    bool fresh_ = false;   // final_ did not exist: it is made, never replaced
    bool existed_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::int64_t allocated_ = 0;  // bytes the file held on the disk before an in-place write
};

// Many saves committed together, for work that writes many files: one data
// sync of a single file costs the disk a journal commit and a flush of its
// own. Each save's bytes are written in full and the save added; commit
// then puts the data of every save in the batch on the disk, and only after
// that has returned gives each save its name, in the order they were added.
// Where the saves share one folder on a local disk file system, one syncfs
// of that file system does it for all of them; elsewhere, or where it
// fails, each file's data is synced (concurrently, so that the file system
// joins the syncs). Every save keeps the promise of
// SaveFile::commit(length, false): a power cut leaves the older file or the
// whole new one, never a short or empty one under its name.
//
// A batch holds an open file per save: it is full at `maxFiles` saves, at
// `maxBytes` bytes, or when the record of named part files has no room left;
// callers commit it then. Dropping the batch drops every save not yet named.
class SaveBatch {
public:
    SaveBatch(std::size_t maxFiles, std::int64_t maxBytes) : maxFiles_(maxFiles), maxBytes_(maxBytes) {}
    ~SaveBatch() { abandon(); }
    SaveBatch(SaveBatch&&) noexcept = default;
    SaveBatch& operator=(SaveBatch&&) = delete;

    // Takes a save whose bytes are all written; `length` as for commit.
    void add(SaveFile save, std::int64_t length);
    std::size_t size() const { return saves_.size(); }
    bool empty() const { return saves_.empty(); }
    bool full() const;

    // Syncs every save's data, then names them in order. `done(i, failure)`
    // runs for each save in order once it has its name (failure null) or
    // cannot get it (the older file at its name stays as it was); returning
    // false drops every later save unnamed, as a stop of the work should.
    // The batch is empty afterwards.
    using Done = std::function<bool(std::size_t index, const RtError* failure)>;
    void commit(const Done& done);
    // Syncs every save's data as commit does, and names none: each save is
    // handed to `ready(index, save)` in order, its data on the disk (its
    // own commit then names it without syncing again), or null where that
    // failed (the save is dropped). The batch is empty afterwards.
    void syncOnly(const std::function<void(std::size_t index, SaveFile* save)>& ready);
    // As syncOnly, with the failure of a save that could not be synced (null
    // where `save` is given), for callers that report it at that save.
    void syncEach(const std::function<void(std::size_t index, SaveFile* save, const RtError* failure)>& ready);
    // Drops every save not yet named.
    void abandon() noexcept;

    // Batches of fewer saves sync each file on its own.
    static constexpr std::size_t kSyncfsFrom = 8;

private:
    // Syncs the data of every save not failed yet with one syncfs; false
    // where that cannot be used or fails, and each file is to be synced.
    bool syncAtOnce(std::vector<std::exception_ptr>& failed);
    // Settles and syncs every save; a failure is kept in `failed`.
    void syncAll(std::vector<std::exception_ptr>& failed);

    std::vector<SaveFile> saves_;
    std::vector<std::int64_t> lengths_;
    std::size_t maxFiles_;
    std::int64_t maxBytes_;
    std::int64_t bytes_ = 0;
    std::size_t parts_ = 0;
};

// How many files this process may hold open at once, after raising its
// soft limit to the hard one: batches of saves are sized by it.
std::size_t openFileLimit();

// Removes the part files of the saves in progress. Async-signal-safe: the
// handler of a signal that ends the program calls it, so an interrupted save
// leaves nothing behind. A file being written without a name needs nothing:
// the system frees it with the process.
void removeUnfinishedParts() noexcept;

// A part file found in a folder, and what became of the save that made it.
struct PartFile {
    enum class Owner {
        Running,  // its process still runs: a save in progress
        Gone,     // its process has ended, in this boot or an earlier one of this
                  // machine (a power loss): a later save here removes it
        Unknown,  // made on another machine or in another pid namespace, by an
                  // older program, or too lately to be from an earlier boot
    };
    std::string name;
    Owner owner;
};
// The part files in `folder`, by name; none where it cannot be read.
std::vector<PartFile> partFilesIn(const std::string& folder);

// Writes all `n` bytes at `p` to `fd` at byte offset `off`, going on after
// a short write or an interruption. Throws RtError for `path` when the
// system refuses; what was written before then stays written.
void writeAllAt(int fd, const char* p, std::size_t n, std::int64_t off, const std::string& path);

// Reads up to `n` bytes of `fd` at byte offset `off` into `p`, going on
// after a short read or an interruption; fewer only at the file's end.
// Throws RtError for `path` when the system refuses.
std::size_t readAllAt(int fd, char* p, std::size_t n, std::int64_t off, const std::string& path);

// Copies `n` bytes from `in` at byte offset `inOff` to `out` at `outOff`,
// inside the kernel where it can: copy_file_range, then sendfile, then a
// bounded buffer. A source shorter than `n` fails with 62. The offsets of
// both descriptors may move.
enum class CopyPath { Kernel, Sendfile, Buffer };
void copyBytes(int in, std::int64_t inOff, int out, std::int64_t outOff, std::int64_t n, const std::string& inPath,
               const std::string& outPath, CopyPath first = CopyPath::Kernel);

}  // namespace morvex
