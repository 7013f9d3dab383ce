// Saving a whole file the way desktop programs do: the new bytes are built
// in a part file beside the target and renamed over it only once complete,
// so a failure never leaves the target half written. Every whole file the
// program writes goes through here.
//
// What users expect of a save, and what this keeps:
// - a target the user may not write is refused (75) before anything is written;
// - a symbolic link is written through: the link stays, the file it points
//   to gets the bytes; a link that points nowhere is refused (75);
// - a replaced file keeps its permission bits, and its owner where allowed;
// - a part file is always a new file (O_EXCL) and is removed on every failure;
// - where the folder refuses a new file but the target itself is writable,
//   the target is written in place and cut to its new length (not for groups:
//   a half-written group must never carry the target's name).
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace morvex {

enum class SaveMode {
    // Always through a part file; a read-only folder refuses the save.
    Atomic,
    // A missing target is created directly (with O_EXCL) and removed again on
    // failure; an existing one is replaced as Atomic does, or written in place
    // where the folder refuses a part file.
    Replace,
    // The target must not exist yet: it is created directly, and an existing
    // file is kept and fails with 58.
    CreateNew,
};

class SaveFile {
public:
    // Prepares the save of `target`; throws RtError when it cannot be saved.
    SaveFile(const std::string& target, SaveMode mode);
    ~SaveFile();
    SaveFile(SaveFile&& other) noexcept;
    SaveFile& operator=(SaveFile&&) = delete;
    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;

    int fd() const { return fd_; }
    const std::string& target() const { return target_; }

    // Whether the target existed and is the file (device, inode), through
    // any link: a save must not be its own source.
    bool replaces(dev_t dev, ino_t ino) const { return existed_ && dev_ == dev && ino_ == ino; }

    // Makes the bytes written the target's content, `length` bytes long.
    // With `durable` they reach the disk before the target changes.
    void commit(std::int64_t length, bool durable);
    // Drops the save: the part file, or a target this save created, is
    // removed. A target written in place keeps what was written.
    void abandon() noexcept;

private:
    enum class Kind { None, Part, CreatedTarget, InPlace };
    void openExisting(const std::string& path, SaveMode mode, struct stat st);
    void openPart(const std::string& finalPath, mode_t mode);
    int tryOpenPart(const std::string& finalPath, mode_t mode);  // 0 or an errno
    void keepOwnerAndMode(uid_t uid, gid_t gid, mode_t mode);

    std::string target_;    // as the caller named it
    std::string final_;     // the file that gets the bytes, links followed
    std::string writing_;   // the file being written: part file or final_
    Kind kind_ = Kind::None;
    int fd_ = -1;
    bool existed_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// Copies `n` bytes from `in` at byte offset `inOff` to `out` at `outOff`,
// inside the kernel where it can: copy_file_range, then sendfile, then a
// bounded buffer. A source shorter than `n` fails with 62. The offsets of
// both descriptors may move.
enum class CopyPath { Kernel, Sendfile, Buffer };
void copyBytes(int in, std::int64_t inOff, int out, std::int64_t outOff, std::int64_t n,
               const std::string& inPath, const std::string& outPath, CopyPath first = CopyPath::Kernel);

}  // namespace morvex
