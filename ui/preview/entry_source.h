// An entry's bytes read where they lie: through the shared file handles, at
// the position and size the browser's table gives, and only as far as a view
// asks. An entry of an RFF or ZIP archive stored as it is reads the same way
// from the archive's file; one stored otherwise is unpacked once, whole, up
// to kMaxUnpacked bytes.
#pragma once

#include "content/result.h"
#include "ui/common/windows_seam.h"

#include <cstdint>
#include <string>

namespace morvex {

class FileHandles;

class EntrySource final : public content::ByteSource {
public:
    static constexpr std::uint64_t kMaxUnpacked = 64u << 20;

    EntrySource(FileHandles& files, int handle, EntryPlace place);
    ~EntrySource() override;

    std::uint64_t size() const override;
    std::optional<content::Failure> read(std::uint64_t offset, std::span<unsigned char> out) const override;

    // While one is alive, reads share one open of the group; without one,
    // each read opens and closes it, so nothing stays open between events.
    class Batch {
    public:
        explicit Batch(const EntrySource& src);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        const EntrySource& src_;
    };

    // Bytes read since the source was made (for the tests and the bench).
    std::uint64_t bytesRead() const { return bytesRead_; }

private:
    std::optional<content::Failure> readArchived(std::uint64_t offset, std::span<unsigned char> out) const;
    bool holdsOpen() const;
    void closeOwn() const noexcept;
    FileHandles& files_;
    int handle_;
    EntryPlace place_;
    mutable std::uint64_t openId_ = 0;
    mutable int batches_ = 0;
    mutable std::uint64_t bytesRead_ = 0;
    mutable std::optional<std::string> unpacked_;
};

}  // namespace morvex
