// Numbered file handles shared by every window, with 1-based positions, and
// the by-name file services. Failures are thrown as RtError.
#pragma once

#include "runtime/handle_table.h"
#include "runtime/kept_read.h"
#include "runtime/number_text.h"
#include "platform/save.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvex {

// The numbered file handles every window shares, with 1-based positions:
// the opens and closes, over the table of handles (HandleTable), the text
// format (NumberText) and the kept reads (KeptRead). Failures are thrown as
// RtError; a failed open leaves the handle closed.
class FileHandles {
public:
    FileHandles() = default;
    FileHandles(const FileHandles&) = delete;
    FileHandles& operator=(const FileHandles&) = delete;
    // Closes every handle, as closeAll does.
    ~FileHandles();

    // Opens `path` on `h` for raw reads. A missing exact name takes the one
    // file of the folder that matches without regard to case. Throws 55 when
    // `h` is open, 52 for an empty path, 75 for a folder, or the system's
    // failure.
    void openRead(int h, const std::string& path);
    // A read open of a path just looked up as a plain file: it is opened as
    // it stands and not looked at again (its length is asked when needed).
    void openReadKnown(int h, const std::string& path);
    // Opens `path` on `h` for a whole-file save (see SaveFile): raw writes go
    // to the save, `commit` makes it the file's content, and closing the
    // handle any other way drops it, as ending the program does. Throws 55
    // when `h` is open, or what SaveFile throws.
    void openSave(int h, const std::string& path, SaveMode mode, Links links);
    // Opens on `h` a save made elsewhere whose `length` bytes are all
    // written (`path` as openSave would be given it): it is then committed
    // or dropped as one openSave made. Throws 55 when `h` is open.
    void adoptSave(int h, const std::string& path, SaveFile save, std::int64_t length);
    // Tells the save open on `h` the whole length it will get, before any
    // write: a target written in place reserves it (SaveFile::reserve).
    // Throws 52 when `h` is not open, or what SaveFile::reserve throws.
    void reserve(int h, std::int64_t length);
    // Closes a save handle and makes what was written the file's content, as
    // long as the highest byte written; `durable` forces it to the disk first.
    // Throws 52 when `h` is not open, 54 when it holds no save, or what
    // SaveFile::commit throws; `h` is closed in every case.
    void commit(int h, bool durable);
    // Commits as commit does, and keeps `h` taken, with no file, until it is
    // closed: work that yields once its output is complete still holds its
    // handle, so what runs in the yield meets it busy (55).
    void commitAndHold(int h, bool durable);
    // Takes `h`, with no file, for work that writes `path` through its own
    // descriptors: work run while it yields meets `h` busy (55), as it
    // would meet a handle with a file. Closing it closes nothing.
    void hold(int h, const std::string& path);
    // Whether the save open on `save` would replace the file open on `other`.
    // Throws 52 when either is not open.
    bool savesOver(int save, int other) const;

    // Opens `path` on `h` for text output: the file is created or emptied
    // through a save that closing commits; a link at the name is written
    // through, as the name is the user's. Throws as openSave.
    void openTextOut(int h, const std::string& path);
    // Opens `path` on `h` for text input and reads it whole. Throws as
    // openRead; a failure to read leaves `h` closed.
    void openTextIn(int h, const std::string& path);

    // Closes `h`; closing a closed handle does nothing. Text output is
    // written and committed first; a failure to do so, or to close, is
    // thrown after the handle is closed. A save not committed is dropped.
    void close(int h);
    // Closes every handle, ignoring failures.
    void closeAll() noexcept;
    bool isOpen(int h) const { return table_.isOpen(h); }
    // A number that tells this open apart from every other open of the
    // handle, so that a caller closes only what it opened itself; 0 if closed.
    std::uint64_t openId(int h) const { return table_.openId(h); }
    // The path `h` was opened with; throws 52 when `h` is not open.
    const std::string& pathOf(int h) const { return table_.get(h).path; }

    // The file's length now, text waiting to be written counted in.
    std::int64_t length(int h) const { return table_.length(h); }
    // The length the file had when openRead opened it, without asking again;
    // 0 for other opens.
    std::int64_t lengthAtOpen(int h) const;
    // The file open on `h` as it was when a read open looked at it.
    FileIdentity identity(int h) const { return table_.identity(h); }

    // Raw reads and writes at 1-based positions: see HandleTable.
    std::size_t readAt(int h, std::int64_t pos, void* buf, std::size_t n) { return table_.readAt(h, pos, buf, n); }
    void readExact(int h, std::int64_t pos, void* buf, std::size_t n) { table_.readExact(h, pos, buf, n); }
    void writeAt(int h, std::int64_t pos, const void* data, std::size_t n) { table_.writeAt(h, pos, data, n); }
    // Writes at the current position and moves it on; throws as writeAt.
    void write(int h, const void* data, std::size_t n);
    // Copies `n` bytes at 1-based `fromPos` of `from` to `toPos` of `to`,
    // inside the kernel where possible; fails with 62 when `from` is shorter.
    void copy(int from, std::int64_t fromPos, int to, std::int64_t toPos, std::int64_t n)
    {
        table_.copy(from, fromPos, to, toPos, n, false);
    }
    // As copy, but sharing the file system's blocks where it can
    // (copySharing): for a file rewritten beside itself.
    void copyShared(int from, std::int64_t fromPos, int to, std::int64_t toPos, std::int64_t n)
    {
        table_.copy(from, fromPos, to, toPos, n, true);
    }

    // Text output (see NumberText): `text` as it is, or a number line.
    // Throws 52 when `h` is not open, 54 when it is not open for text
    // output, or the system's failure to write what waits.
    void writeText(int h, std::string_view text);
    void writeNumberLine(int h, long long n) { writeText(h, NumberText::numberLine(n)); }
    // Text input: the next number (see NumberText::readNumber). Throws 52
    // when `h` is not open, 54 when it is not open for text input.
    long long readNumber(int h);
    // Whether the text input is read to its end, or a raw handle's current
    // position stands at or past the file's end.
    bool eof(int h) const;

    // The table itself, for opens that this class does not offer.
    HandleTable& table() { return table_; }

private:
    friend class KeptReads;
    void openFd(int h, const std::string& path, int flags, HandleMode mode, bool look);
    bool takeKept(int h, const std::string& path);
    void openSaveAs(int h, const std::string& path, SaveMode mode, Links links, HandleMode as);
    void flushText(Handle& f);
    Handle& textHandle(int h, HandleMode mode, const char* openFor);

    HandleTable table_;
    KeptRead kept_;
};

// While one is alive, a plain read handle that closes keeps its descriptor,
// and the next read open of the same path takes it back once a stat shows
// that the path still names that file, with the same owner, mode and change
// time: the file a fresh open would give, for one system call instead of
// three. For loops that open the same file on every step.
class KeptReads {
public:
    explicit KeptReads(FileHandles& files) : files_(files) { files_.kept_.start(); }
    ~KeptReads() { files_.kept_.stop(); }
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

// Renames, never replacing an existing file: throws 58 when `to` exists,
// or the system's failure; nothing is renamed then.
void renameFile(const std::string& from, const std::string& to);

}  // namespace morvex
