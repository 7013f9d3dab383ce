// One read descriptor kept after its handle closed, so that the next read
// open of the same path takes it back for one stat instead of an open, a
// stat and a close. Kept only while someone asks for it (see KeptReads in
// files.h).
#pragma once

#include "runtime/handle_table.h"

#include <string>
#include <sys/stat.h>

namespace morvex {

class KeptRead {
public:
    KeptRead() = default;
    KeptRead(const KeptRead&) = delete;
    KeptRead& operator=(const KeptRead&) = delete;
    ~KeptRead() { drop(); }

    // Counts one more user who wants closed reads kept.
    void start() { ++users_; }
    // Counts one user less; with none left, the kept descriptor is closed.
    void stop() noexcept;
    // Whether a closing read handle should be kept.
    bool keeping() const { return users_ > 0; }
    // Whether a descriptor is kept now.
    bool holds() const { return fd_ >= 0; }

    // Keeps `fd`, open on `path` whose file a read open saw as `file`; the
    // descriptor kept before is closed. Takes over `fd` in any case.
    void keep(int fd, std::string path, const FileState& file) noexcept;
    // The kept descriptor, given to the caller, when `path` is the kept path
    // and a stat shows it still names that file with the same owner, mode
    // and change time: the file a fresh open would give. `st` then holds
    // that stat. Otherwise -1, and the kept descriptor is closed; the caller
    // opens the ordinary way, which also gives the failure an open would.
    int take(const std::string& path, struct stat& st);
    // Closes the kept descriptor, if any.
    void drop() noexcept;

private:
    int fd_ = -1;
    std::string path_;
    FileState file_;
    int users_ = 0;
};

}  // namespace morvex
