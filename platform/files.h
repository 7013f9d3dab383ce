// Numbered file handles shared by every window, with 1-based positions, and
// the by-name file services. Failures are thrown as RtError.
#pragma once

#include "platform/save.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>
#include <sys/stat.h>

namespace morvex {

namespace handle {
constexpr int Group = 1;     // the group being read; also the batch file
constexpr int Output = 2;    // an extracted entry; the group being written
constexpr int Packed = 3;    // a file being packed
constexpr int Preview = 4;   // the group an entry's preview reads from
constexpr int Scratch = 10;  // the scratch index file
}  // namespace handle

// What tells one version of a file from another: the file (device, inode),
// its length and the time its content last changed.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    std::int64_t size = 0;
    timespec mtime{};
    bool operator==(const FileIdentity& o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

class FileHandles {
public:
    FileHandles() = default;
    FileHandles(const FileHandles&) = delete;
    FileHandles& operator=(const FileHandles&) = delete;
    ~FileHandles();

    // Raw opens. The write opens create a missing file and never cut one.
    // A read open whose exact name is missing takes the one file of the
    // folder that matches without regard to case.
    void openRead(int h, const std::string& path);
    // A read open of a path just looked up as a plain file: it is opened as
    // it stands and not looked at again (its length is asked when needed).
    void openReadKnown(int h, const std::string& path);
    void openWrite(int h, const std::string& path);
    void openReadWrite(int h, const std::string& path);
    // Opens `path` for a whole-file save (see SaveFile): raw writes go to
    // the save, `commit` makes it the file's content, and closing the handle
    // any other way drops it, as ending the program does.
    void openSave(int h, const std::string& path, SaveMode mode, Links links);
    // Closes a save handle and makes what was written the file's content, as
    // long as the highest byte written; `durable` forces it to the disk first.
    void commit(int h, bool durable);
    // Commits as commit does, and keeps `h` taken, with no file, until it is
    // closed: work that yields once its output is complete still holds its
    // handle, so what runs in the yield meets it busy (55).
    void commitAndHold(int h, bool durable);
    // Whether the save open on `save` would replace the file open on `other`.
    bool savesOver(int save, int other) const;

    // Text opens: output creates or empties the file (through a save that
    // closing commits; a link at the name is written through, as the name is
    // the user's); input reads it whole.
    void openTextOut(int h, const std::string& path);
    void openTextIn(int h, const std::string& path);

    // Closing a closed handle does nothing. Buffered text is written first;
    // a failure to write it is thrown after the handle is closed.
    void close(int h);
    void closeAll() noexcept;
    bool isOpen(int h) const { return open_.count(h) != 0; }
    // A number that tells this open apart from every other open of the
    // handle, so that a caller closes only what it opened itself; 0 if closed.
    std::uint64_t openId(int h) const;
    const std::string& pathOf(int h) const;

    std::int64_t length(int h) const;
    // The length the file had when openRead opened it, without asking again.
    std::int64_t lengthAtOpen(int h) const { return get(h).openLength; }
    // The file open on `h` as it was when a read open looked at it.
    FileIdentity identity(int h) const;

    // Reads up to `n` bytes at 1-based `pos`; bytes at or past the end read
    // as zero. Returns how many came from the file.
    std::size_t readAt(int h, std::int64_t pos, void* buf, std::size_t n);
    // Reads exactly `n` bytes at `pos`; fails with 62 when the file is shorter.
    void readExact(int h, std::int64_t pos, void* buf, std::size_t n);
    // Writes at 1-based `pos`; the current position then stands behind the data.
    void writeAt(int h, std::int64_t pos, const void* data, std::size_t n);
    // Writes at the current position and moves it on.
    void write(int h, const void* data, std::size_t n);
    // Copies `n` bytes at 1-based `fromPos` of `from` to `toPos` of `to`,
    // inside the kernel where possible; fails with 62 when `from` is shorter.
    void copy(int from, std::int64_t fromPos, int to, std::int64_t toPos, std::int64_t n);
    // As copy, but sharing the file system's blocks where it can
    // (copySharing): for a file rewritten beside itself.
    void copyShared(int from, std::int64_t fromPos, int to, std::int64_t toPos, std::int64_t n);
    void truncate(int h, std::int64_t length);
    // Forces the data to the disk, so that a full disk shows before a rename.
    void sync(int h);

    // Text output: a number line is a blank, the digits, a blank, CR LF.
    void writeText(int h, std::string_view text);
    void writeNumberLine(int h, long long n);
    // Text input: the next number, with the blank and line end behind it.
    long long readNumber(int h);
    bool eof(int h) const;

private:
    friend class KeptReads;
    void copyBetween(int from, std::int64_t fromPos, int to, std::int64_t toPos, std::int64_t n, bool share);
    enum class Mode { Read, Write, ReadWrite, TextOut, TextIn };
    // What a fresh open of a path would find: the file, and what decides
    // whether the open is allowed.
    struct FileState {
        dev_t dev = 0;
        ino_t ino = 0;
        mode_t mode = 0;
        uid_t uid = 0;
        gid_t gid = 0;
        timespec ctime{};
        static FileState of(const struct stat& st);
        bool operator==(const FileState& o) const;
    };
    struct Kept {
        int fd = -1;
        std::string path;
        FileState file;
    };
    struct Handle {
        int fd = -1;
        Mode mode = Mode::Read;
        std::string path;
        std::int64_t pos = 0;  // byte offset of the current position
        std::string text;      // text output waiting, or the whole text input
        std::size_t textPos = 0;
        std::uint64_t id = 0;
        std::int64_t openLength = 0;  // of a read open
        FileState file;               // of an open that looked at its file
        timespec mtime{};             // of that file, then
        bool looked = false;
        std::unique_ptr<SaveFile> save;
        std::int64_t end = 0;  // highest byte offset written, for a save
    };
    Handle& get(int h);
    const Handle& get(int h) const;
    void openFd(int h, const std::string& path, int flags, Mode mode, bool look = true);
    void openSaveAs(int h, const std::string& path, SaveMode mode, Links links, Mode as);
    void checkFree(int h) const;
    void flushText(Handle& f);
    bool takeKept(int h, const std::string& path);
    void keep(Handle& f);
    void dropKept() noexcept;
    std::map<int, Handle> open_;
    std::uint64_t lastId_ = 0;
    int keepingReads_ = 0;
    Kept kept_;
};

// While one is alive, a plain read handle that closes keeps its descriptor,
// and the next read open of the same path takes it back once a stat shows
// that the path still names that file, with the same owner, mode and change
// time: the file a fresh open would give, for one system call instead of
// three. For loops that open the same file on every step.
class KeptReads {
public:
    explicit KeptReads(FileHandles& files) : files_(files) { ++files_.keepingReads_; }
    ~KeptReads()
    {
        if (--files_.keepingReads_ == 0)
            files_.dropKept();
    }
    KeptReads(const KeptReads&) = delete;
    KeptReads& operator=(const KeptReads&) = delete;

private:
    FileHandles& files_;
};

// What one run of a handler opened on the shared handles. A yield inside the
// run lets other handlers use the same numbers; each open is told apart by
// its openId, so the run closes only handles that still hold its own opens
// and a nested run that took a handle meanwhile keeps it. Whatever is still
// its own is closed when the guard ends (a save not committed is dropped).
class OwnedHandles {
public:
    explicit OwnedHandles(FileHandles& files) : files_(files) { own_.reserve(4); }
    OwnedHandles(const OwnedHandles&) = delete;
    OwnedHandles& operator=(const OwnedHandles&) = delete;
    ~OwnedHandles() { closeAll(); }

    // Records the open just made on `h` as this run's own.
    void opened(int h);
    // Runs `work`, which may open `h`; an open it made is this run's own,
    // also when `work` fails after making it.
    template <class Work>
    decltype(auto) opening(int h, Work&& work)
    {
        const std::uint64_t before = files_.openId(h);
        struct Record {
            OwnedHandles& self;
            int h;
            std::uint64_t before;
            ~Record()
            {
                if (self.files_.openId(h) != before)
                    self.opened(h);
            }
        } record{*this, h, before};
        return std::forward<Work>(work)();
    }
    // Whether `h` still holds this run's open.
    bool holds(int h) const;
    // Hands `h` back to the caller, who commits or closes it; true when it
    // still held this run's open.
    bool release(int h);
    // Closes `h` if it still holds this run's open; a failure to close is
    // not reported, as the run is ending anyway.
    void close(int h) noexcept;
    // Closes every handle that still holds this run's open, last opened first.
    void closeAll() noexcept;

private:
    FileHandles& files_;
    std::vector<std::pair<int, std::uint64_t>> own_;
};

// A folder path with its separator, then the name.
std::string joinFolder(const std::string& folder, const std::string& name);

// Length of a file by name, without opening it for the caller.
std::int64_t fileLength(const std::string& path);

bool isDirectory(const std::string& path);
bool exists(const std::string& path);

// The names of the plain, non-hidden files of `folder` that match `pattern`,
// in the order the file system gives them.
std::vector<std::string> listFolder(const std::string& folder, const std::string& pattern);

// Subfolders of `folder`, hidden ones left out, in file-system order.
std::vector<std::string> listSubfolders(const std::string& folder);

// Renames, never replacing an existing file (58).
void renameFile(const std::string& from, const std::string& to);

// The path itself when it exists; else the one entry of its folder whose
// name matches without regard to case; else the path unchanged.
std::string resolveCase(const std::string& path);

// Case-insensitive lookup in one folder that lists the folder at most once,
// for callers that resolve many names.
class FolderIndex {
public:
    explicit FolderIndex(std::string folder) : folder_(std::move(folder)) {}
    std::string resolve(const std::string& name);
    // The path `resolve` gives and that file's length, with one look-up
    // where the exact name exists; fails as fileLength does.
    std::string lengthOf(const std::string& name, std::int64_t& length);

private:
    std::string lookUp(const std::string& name);
    std::string folder_;
    bool listed_ = false;
    std::unordered_map<std::string, std::vector<std::string>> byFold_;
};

}  // namespace morvex
