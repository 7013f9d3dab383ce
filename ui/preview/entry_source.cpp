/*
 * Reads an entry's bytes on demand, either from a group file through shared FileHandles or from an
 * archive. For a group entry, a read opens the group unless this source already holds the open. It
 * then reads at the entry's position plus the offset, and closes again unless a Batch is alive.
 * Batches nest by count, and the last one to end closes. openId_ records which open of the shared
 * handle this source made, so an open made by someone else is neither reused nor closed. Failures
 * come back as content::Failure values, never as exceptions.
 */
#include "ui/preview/entry_source.h"

#include "engine/archive.h"
#include "platform/errors.h"
#include "platform/save.h"
#include "runtime/files.h"

#include <cstring>

namespace morvex {

EntrySource::EntrySource(FileHandles& files, int handle, EntryPlace place)
    : files_(files), handle_(handle), place_(std::move(place))
{
}

EntrySource::~EntrySource() { closeOwn(); }

// A negative size in the table reads as an empty entry.
std::uint64_t EntrySource::size() const { return place_.size > 0 ? static_cast<std::uint64_t>(place_.size) : 0; }

// The handle is shared, so matching open ids shows the current open is still the one this source
// made.
bool EntrySource::holdsOpen() const { return openId_ != 0 && files_.openId(handle_) == openId_; }

// This runs from destructors, so errors from close are swallowed. openId_ is cleared either way,
// so the source will open afresh next time.
void EntrySource::closeOwn() const noexcept
{
    if (holdsOpen()) {
        try {
            files_.close(handle_);
        } catch (...) {
        }
    }
    openId_ = 0;
}

std::optional<content::Failure> EntrySource::read(std::uint64_t offset, std::span<unsigned char> out) const
{
    if (out.empty())
        return std::nullopt;
    // The check is written so that offset + size cannot overflow. An offset of 10 with 8 bytes in
    // a 16-byte entry fails, since 8 > 16 - 10.
    if (offset > size() || out.size() > size() - offset)
        return content::Failure{"the entry ends before byte " + std::to_string(offset + out.size())};
    if (place_.archive)
        return readArchived(offset, out);
    try {
        if (!holdsOpen()) {
            files_.openRead(handle_, place_.group);
            openId_ = files_.openId(handle_);
        }
        files_.readExact(handle_, place_.position + static_cast<std::int64_t>(offset), out.data(), out.size());
        bytesRead_ += out.size();
        // Outside a Batch, nothing stays open after a read, whether it succeeded or failed.
        if (batches_ == 0)
            closeOwn();
        return std::nullopt;
    } catch (const RtError& e) {
        if (batches_ == 0)
            closeOwn();
        return content::Failure{std::to_string(e.number()) + ", " + e.description()};
    } catch (const std::bad_alloc&) {
        if (batches_ == 0)
            closeOwn();
        return content::Failure{"out of memory"};
    }
}

std::optional<content::Failure> EntrySource::readArchived(std::uint64_t offset, std::span<unsigned char> out) const
{
    const archive::Archive& a = *place_.archive;
    try {
        const archive::Entry& e = a.entries().at(place_.index);
        // An entry stored as it is reads straight from the archive's file at its offset. A short
        // read is reported as a failure.
        if (const auto range = a.plainRange(e)) {
            if (readAllAt(range->fd, reinterpret_cast<char*>(out.data()), out.size(),
                          static_cast<std::int64_t>(range->offset + offset), range->path) < out.size())
                return content::Failure{"the archive ends before byte " + std::to_string(offset + out.size()) +
                                        " of the entry"};
        } else {
            if (!unpacked_) {
                // The stored size is checked before unpacking, and the sink checks again as bytes
                // arrive, because unpacking may yield more than the directory states.
                if (e.size > kMaxUnpacked)
                    return content::Failure{"the entry is stored packed and is too large to show (" +
                                            std::to_string(e.size) + " bytes)"};
                std::string bytes;
                bytes.reserve(e.size);
                a.read(e, [&](const char* p, std::size_t n) {
                    if (bytes.size() + n > kMaxUnpacked)
                        throw archive::Error("the entry unpacks past its size");
                    bytes.append(p, n);
                });
                // The unpacked bytes are kept, so later reads of this entry copy from memory.
                unpacked_ = std::move(bytes);
            }
            if (offset > unpacked_->size() || out.size() > unpacked_->size() - offset)
                return content::Failure{"the entry ends before byte " + std::to_string(offset + out.size())};
            std::memcpy(out.data(), unpacked_->data() + offset, out.size());
        }
        bytesRead_ += out.size();
        return std::nullopt;
    } catch (const archive::Error& e) {
        return content::Failure{e.what()};
    } catch (const RtError& e) {
        return content::Failure{std::to_string(e.number()) + ", " + e.description()};
    } catch (const std::bad_alloc&) {
        return content::Failure{"out of memory"};
    } catch (const std::out_of_range&) {
        return content::Failure{"the archive has no such entry"};
    }
}

EntrySource::Batch::Batch(const EntrySource& src) : src_(src) { ++src_.batches_; }

EntrySource::Batch::~Batch()
{
    if (--src_.batches_ == 0)
        src_.closeOwn();
}

}  // namespace morvex
