#include "ui/preview/entry_source.h"

#include "platform/errors.h"
#include "runtime/files.h"

namespace morvex {

EntrySource::EntrySource(FileHandles& files, int handle, EntryPlace place)
    : files_(files), handle_(handle), place_(std::move(place))
{
}

EntrySource::~EntrySource() { closeOwn(); }

std::uint64_t EntrySource::size() const { return place_.size > 0 ? static_cast<std::uint64_t>(place_.size) : 0; }

bool EntrySource::holdsOpen() const { return openId_ != 0 && files_.openId(handle_) == openId_; }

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
    if (offset > size() || out.size() > size() - offset)
        return content::Failure{"the entry ends before byte " + std::to_string(offset + out.size())};
    try {
        if (!holdsOpen()) {
            files_.openRead(handle_, place_.group);
            openId_ = files_.openId(handle_);
        }
        files_.readExact(handle_, place_.position + static_cast<std::int64_t>(offset), out.data(), out.size());
        bytesRead_ += out.size();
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

EntrySource::Batch::Batch(const EntrySource& src) : src_(src) { ++src_.batches_; }

EntrySource::Batch::~Batch()
{
    if (--src_.batches_ == 0)
        src_.closeOwn();
}

}  // namespace morvex
