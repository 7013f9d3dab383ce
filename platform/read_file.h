// A file opened for reading by its exact name, with reads at byte offsets
// that never move a shared position; closed when this ends.
#pragma once

#include "platform/file_state.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvex {

class ReadFile {
public:
    // Throws RtError for `path`: the system's failure to open it, or 75 for
    // a folder. With `anyCase`, a missing exact name takes the one file of
    // its folder that matches without regard to letter case, as the games'
    // own tools find their groups.
    explicit ReadFile(std::string path, bool anyCase = false);
    ~ReadFile();
    ReadFile(ReadFile&& other) noexcept;
    ReadFile& operator=(ReadFile&&) = delete;
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // The length and identity the file had when it was opened.
    std::int64_t lengthAtOpen() const { return opened_.size; }
    const FileIdentity& identityAtOpen() const { return opened_; }
    // The length now.
    std::int64_t length() const;
    // Up to `n` bytes at `offset`; fewer only at the end of the file.
    std::size_t readAt(std::int64_t offset, void* buf, std::size_t n) const;
    // Exactly `n` bytes at `offset`: a shorter file fails with 62.
    void readExact(std::int64_t offset, void* buf, std::size_t n) const;

private:
    std::string path_;
    int fd_ = -1;
    FileIdentity opened_;
};

}  // namespace morvex
