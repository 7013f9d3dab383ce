// A group to read: a file, or a stream read once from its start, the
// directory first and then the entries' bytes in order. Standard input ("-")
// is a stream, and so is any path that names no plain file (a pipe, a FIFO,
// /dev/stdin, a device). A stream that holds an RFF or a ZIP is copied
// aside, to be read as that archive.
#pragma once

#include "engine/archive.h"
#include "engine/directory.h"
#include "engine/format.h"
#include "platform/read_file.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <vector>
#include <string>

namespace morvex::cli {

struct Streams;

// Where copied bytes go, a piece at a time.
using Sink = std::function<void(const char* data, std::size_t n)>;

class GroupSource {
public:
    // `in` is read when `name` is "-".
    GroupSource(std::string name, std::istream* in);
    ~GroupSource();
    const std::string& name() const { return name_; }
    // Known once the group is open.
    bool isStream() const { return stream_ != nullptr; }
    // The group's file; only of a file once it is open.
    const ReadFile& file() const { return *group_; }
    grp::Directory& dir() { return dir_; }

    // For a stream whose first bytes start an RFF or a ZIP: the whole
    // stream copied into an unnamed temporary file, a piece at a time, to be
    // read as that archive. Null for a file, and for a stream of any other
    // bytes, which is then read as a group from its first byte (the bytes
    // looked at are given again). Throws RtError.
    std::shared_ptr<const archive::ByteSource> spoolArchive();

    // Opens the group and reads its directory;
    // gives why not when it cannot be read.
    std::optional<std::string> open();
    // The same, with the error reported: false when it cannot be read.
    bool read(Streams& s);
    // Whether the directory is fit to list or extract from; reports why not.
    bool usable(Streams& s) const;

    // Opens the group and reads its header only, reporting why not; the rows
    // then come one at a time from nextRow and are held nowhere. dir() holds
    // the figures, without entries, once nextRow has given false.
    bool readRows(Streams& s);
    // The next row; false at the end of the directory. Throws RtError.
    bool nextRow(grp::DirectoryEntry& e);
    // The header's figures while the rows come (a count too large for the
    // file is known from the start).
    const grp::Directory& figures() const;

    // Gives the entry's bytes to `sink`. A stream can only go forward: an
    // entry behind what it has given fails, and so does one past its end.
    void copy(const grp::DirectoryEntry& e, const Sink& sink);
    // Whether the next read would find bytes at once (always, for a file):
    // work that waits on a slow stream does what it can before reading on.
    bool bytesWaiting() const;
    // Reads a stream to its end, so that its length is known.
    void drain();

private:
    void openInput();
    grp::ReadNext reader();
    std::size_t next(unsigned char* buf, std::size_t n);
    char* buffer();  // one piece, made at first need
    std::string name_;
    std::istream* stream_ = nullptr;
    std::int64_t offset_ = 0;  // bytes of the stream read so far
    std::optional<ReadFile> group_;
    grp::Directory dir_;
    std::unique_ptr<char[]> buf_;
    std::unique_ptr<std::istream> owned_;  // a stream opened by name
    std::istream* in_ = nullptr;
    std::int64_t fileOffset_ = 0;
    std::unique_ptr<grp::RowReader> rows_;
    std::string head_;  // a stream's first bytes, read to tell its format
    std::size_t headGiven_ = 0;
};

// Whether a file holds exactly the bytes fed to it, for writing only what
// changed: the length is compared at once, then the bytes as they pass by.
// A file that is missing, not a plain file or cannot be read differs.
class SameBytes {
public:
    // `follow`: a symbolic link at `path` is compared by its target; else
    // it differs.
    SameBytes(const std::string& path, std::int64_t size, bool follow);
    ~SameBytes();
    SameBytes(const SameBytes&) = delete;
    SameBytes& operator=(const SameBytes&) = delete;
    void feed(const char* data, std::size_t n);
    // After every byte was fed: whether they were the file's bytes.
    bool same() const { return same_ && fed_ == size_; }
    // Whether the bytes fed so far still match.
    bool matching() const { return same_; }

private:
    int fd_ = -1;
    bool same_ = false;
    std::int64_t size_ = 0;
    std::int64_t fed_ = 0;
    std::unique_ptr<char[]> buf_;
};

// The platform's descriptions end in the path; the message names it already.
std::string plain(std::string description, const std::string& path);

// How a group is named in messages: standard input by that name.
std::string groupLabel(const std::string& name);

// The files less any that is the output itself (the same path, or the same
// file through another name): each skipped one is said on standard error,
// "file is the group; not WHAT", as tar says of its archive.
std::vector<std::string> skipOwnOutput(std::vector<std::string> files, const std::string& output, Streams& s,
                                       const std::string& what);

}  // namespace morvex::cli
