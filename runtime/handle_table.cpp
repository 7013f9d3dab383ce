/*
 * Maps handle numbers to Handle records and does positioned reads, writes and copies on their
 * descriptors. Every access goes through get, which fails with 52 for a number not open. Reads,
 * writes and copies then check the mode and that each position is at least 1, turn it into a
 * 0-based offset, and move the current position (and, for writes, the end).
 */
#include "runtime/handle_table.h"

#include "platform/errors.h"
#include "platform/share.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace morvex {

void badFileMode(int h, const char* why)
{
    fail(err::BadFileMode, "Bad file mode: handle " + std::to_string(h) + " " + why);
}

namespace {

// Positions come from group directories, so a crafted group can ask for one
// below 1; the number is that of a bad file name, which the preview and the
// boxes show for it.
[[noreturn]] void badPosition(std::int64_t pos)
{
    fail(err::BadFileName, "Bad record number: position " + std::to_string(pos));
}

// ReadWrite passes both checks, so one handle can both read and write.
bool reads(HandleMode m) { return m == HandleMode::Read || m == HandleMode::ReadWrite; }
bool writes(HandleMode m) { return m == HandleMode::Write || m == HandleMode::ReadWrite; }

}  // namespace

std::uint64_t HandleTable::openId(int h) const
{
    auto it = open_.find(h);
    // add pre-increments lastId_, so real ids start at 1 and 0 is free to mean not open.
    return it == open_.end() ? 0 : it->second.id;
}

Handle& HandleTable::get(int h)
{
    auto it = open_.find(h);
    if (it == open_.end())
        fail(err::BadFileName, "Bad file name or number: handle " + std::to_string(h) + " is not open");
    return it->second;
}

// Reuses the non-const lookup so both overloads fail the same way; nothing is changed.
const Handle& HandleTable::get(int h) const { return const_cast<HandleTable*>(this)->get(h); }

void HandleTable::checkFree(int h) const
{
    if (isOpen(h))
        fail(err::FileAlreadyOpen, describe(err::FileAlreadyOpen) + ": handle " + std::to_string(h));
}

Handle& HandleTable::add(int h, Handle handle)
{
    // Each add takes a new id, even on a number used before, so openId tells a reopen of the same
    // number apart.
    handle.id = ++lastId_;
    return open_.insert_or_assign(h, std::move(handle)).first->second;
}

std::optional<Handle> HandleTable::take(int h)
{
    auto it = open_.find(h);
    if (it == open_.end())
        return std::nullopt;
    std::optional<Handle> out(std::move(it->second));
    open_.erase(it);
    return out;
}

std::size_t HandleTable::readAt(int h, std::int64_t pos, void* buf, std::size_t n)
{
    Handle& f = get(h);
    if (!reads(f.mode))
        badFileMode(h, "is not open for reading");
    if (pos < 1)
        badPosition(pos);
    auto* p = static_cast<char*>(buf);
    const std::int64_t off = pos - 1;
    const std::size_t got = readAllAt(f.fd, p, n, off, f.path);
    // Zero-fills what the file did not give: 16 bytes at position 1 of a 10-byte file return 10,
    // with bytes 10 to 15 set to zero.
    std::memset(p + got, 0, n - got);
    // Moves by n, not by got, as if all n bytes had been read.
    f.pos = off + static_cast<std::int64_t>(n);
    return got;
}

void HandleTable::readExact(int h, std::int64_t pos, void* buf, std::size_t n)
{
    // Compares the count that came from the file, so real zero bytes and zero fill are told apart.
    if (readAt(h, pos, buf, n) != n)
        fail(err::InputPastEnd, describe(err::InputPastEnd) + ": " + get(h).path);
}

void HandleTable::writeAt(int h, std::int64_t pos, const void* data, std::size_t n)
{
    Handle& f = get(h);
    if (!writes(f.mode))
        badFileMode(h, "is not open for writing");
    if (pos < 1)
        badPosition(pos);
    writeAllAt(f.fd, static_cast<const char*>(data), n, pos - 1, f.path);
    f.pos = pos - 1 + static_cast<std::int64_t>(n);
    f.end = std::max(f.end, f.pos);
}

void HandleTable::copy(int from, std::int64_t fromPos, int to, std::int64_t toPos, std::int64_t n, bool share)
{
    Handle& in = get(from);
    Handle& out = get(to);
    if (!reads(in.mode))
        badFileMode(from, "is not open for reading");
    if (!writes(out.mode))
        badFileMode(to, "is not open for writing");
    // One check covers both positions and the count; the error names the lower position.
    if (fromPos < 1 || toPos < 1 || n < 0)
        badPosition(std::min(fromPos, toPos));
    if (share)
        copySharing(in.fd, fromPos - 1, out.fd, toPos - 1, n, in.path, out.path);
    else
        copyBytes(in.fd, fromPos - 1, out.fd, toPos - 1, n, in.path, out.path);
    in.pos = fromPos - 1 + n;
    out.pos = toPos - 1 + n;
    out.end = std::max(out.end, out.pos);
}

std::int64_t HandleTable::length(int h) const
{
    const Handle& f = get(h);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0)
        throw errnoError(errno, f.path);
    // Output still waiting in a TextOut handle's buffer is added to the size on disk.
    const std::size_t waiting = f.mode == HandleMode::TextOut && f.text ? f.text->waiting() : 0;
    return static_cast<std::int64_t>(st.st_size) + static_cast<std::int64_t>(waiting);
}

FileIdentity HandleTable::identity(int h) const
{
    const Handle& f = get(h);
    // A read open that looked at its file, and is not a save, answers with what it saw then
    // instead of a new fstat, so later changes on disk do not show.
    if (f.looked && !f.save)
        return {f.looked->file.dev, f.looked->file.ino, f.looked->length, f.looked->mtime};
    struct stat st {};
    if (::fstat(f.fd, &st) != 0)
        throw errnoError(errno, f.path);
    return {st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size), st.st_mtim};
}

}  // namespace morvex
