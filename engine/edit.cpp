/*
 * Rewrites a group with a new list of entries, and renames one entry in place. rewriteGroup first
 * works out every entry's size and the full directory bytes, so bad names and oversized entries
 * fail before any output is opened. It then writes the directory at byte 0 of an atomic SaveFile
 * and lays each entry's data after it. Data comes from bytes in memory, from a file named by path,
 * or from old entries, and old entries lying back to back are copied as one run. OldFields lets
 * kept rows reuse their stored name fields through a sliding read window.
 */
#include "engine/edit.h"

#include "engine/format.h"
#include "platform/errors.h"
#include "platform/read_file.h"
#include "platform/share.h"
#include "platform/save.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex::grp {

namespace {

// The name fields of the old group's entries as stored, all 12 bytes, read
// through a window over its directory: kept entries come mostly in their old
// order, so the old directory is read once, in pieces.
class OldFields {
public:
    explicit OldFields(const ReadFile& group) : group_(group), buf_(kWindow) {}
    const unsigned char* of(std::int64_t index)
    {
        // Record index + 1, since the header takes the first record's place.
        const std::int64_t pos = recordOffset(index + 1);
        // A record outside the window slides the window to start at it, reading up to 4096 records
        // from there.
        if (pos < start_ || pos + static_cast<std::int64_t>(kRecordSize) > start_ + static_cast<std::int64_t>(len_)) {
            start_ = pos;
            len_ = group_.readAt(pos, buf_.data(), buf_.size());
            // Less than one whole record back means the group ended inside its directory.
            if (len_ < kRecordSize)
                fail(err::InputPastEnd, describe(err::InputPastEnd));
        }
        return buf_.data() + (pos - start_);
    }

private:
    static constexpr std::size_t kWindow = 4096 * kRecordSize;
    const ReadFile& group_;
    std::vector<unsigned char> buf_;
    std::int64_t start_ = 0;
    std::size_t len_ = 0;
};

// The bytes of header and directory for entries of these names and sizes.
// An entry that keeps an old entry under that entry's own name keeps its
// name field byte for byte, bytes after a zero byte and an empty name
// included: an edit changes only the rows it is asked to.
std::vector<unsigned char> directoryBytes(const ReadFile& group, const Directory& old,
                                          const std::vector<NewEntry>& entries, const std::vector<std::int32_t>& sizes)
{
    std::vector<unsigned char> dir((entries.size() + 1) * kRecordSize, 0);
    Record header;
    std::memcpy(header.text.data(), kSignature.data(), kTextWidth);
    header.number = static_cast<std::int32_t>(entries.size());
    encode(header, dir.data());
    OldFields fields(group);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const NewEntry& e = entries[k];
        unsigned char* rec = dir.data() + (k + 1) * kRecordSize;
        // The name is compared as text up to its first zero byte: a kept entry under its old name
        // copies all 12 stored bytes, while a renamed one is checked and written afresh.
        if (e.from >= 0 && e.name == old.entries[static_cast<std::size_t>(e.from)].name) {
            std::memcpy(rec, fields.of(e.from), kTextWidth);
            putInt32(rec + kNumberOffset, sizes[k]);
            continue;
        }
        // A name must be 1 to 12 bytes with no zero byte; the record was zeroed, so a shorter name
        // is padded with zeros.
        if (e.name.empty() || e.name.size() > kTextWidth || e.name.find('\0') != std::string::npos)
            fail(err::BadFileName, "Bad file name: the entry name \"" + e.name + "\" does not fit a group");
        std::memcpy(rec, e.name.data(), e.name.size());
        putInt32(rec + kNumberOffset, sizes[k]);
    }
    return dir;
}

std::int32_t fileSize(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw errnoError(errno, path);
    if (S_ISDIR(st.st_mode))
        throw errnoError(EISDIR, path);
    // stat follows links, so a link to a plain file passes; a directory gets EISDIR, anything else
    // a path error.
    if (!S_ISREG(st.st_mode))
        fail(err::PathFileAccess, "Path/File access error: not a plain file: " + path);
    if (st.st_size > std::numeric_limits<std::int32_t>::max())
        fail(err::Overflow, "The file \"" + path + "\" is too large for a group entry (2 GiB at most)");
    return static_cast<std::int32_t>(st.st_size);
}

}  // namespace

void rewriteGroup(const ReadFile& group, const Directory& old, const std::vector<NewEntry>& entries)
{
    const std::string& groupPath = group.path();
    // The directory's byte count must fit in 32 bits: at 16 bytes a record, at most 134,217,727
    // entries.
    if (entries.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) / kRecordSize)
        fail(err::Overflow, describe(err::Overflow));
    std::vector<std::int32_t> sizes;
    sizes.reserve(entries.size());
    for (const NewEntry& e : entries) {
        if (e.from < 0 && e.bytes) {
            if (e.bytes->size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
                fail(err::Overflow, "The entry \"" + e.name + "\" is too large for a group (2 GiB at most)");
            sizes.push_back(static_cast<std::int32_t>(e.bytes->size()));
            continue;
        }
        if (e.from < 0) {
            sizes.push_back(fileSize(e.path));
            continue;
        }
        const DirectoryEntry& o = old.entries.at(static_cast<std::size_t>(e.from));
        // An old entry must lie wholly inside the old file before its bytes are copied.
        if (!entryInside(o, old.fileLength))
            fail(err::InputPastEnd, "The entry \"" + std::string(o.name) + "\" lies outside the group");
        sizes.push_back(o.size);
    }
    const std::vector<unsigned char> dir = directoryBytes(group, old, entries, sizes);

    SaveFile out(groupPath, SaveMode::Atomic, Links::Follow);
    // The save must replace the very file that was read (same device and inode); otherwise old
    // entries would be copied from a different group.
    if (!out.replaces(group.identityAtOpen().dev, group.identityAtOpen().ino))
        fail(err::PathFileAccess, "Path/File access error: the group open is not the one saved: " + groupPath);
    writeAllAt(out.fd(), reinterpret_cast<const char*>(dir.data()), dir.size(), 0, groupPath);

    // Data starts right after the directory, in the same order as the directory's sizes.
    std::int64_t position = dataOffset(static_cast<std::int64_t>(entries.size()));
    for (std::size_t k = 0; k < entries.size();) {
        const NewEntry& e = entries[k];
        if (e.from < 0 && e.bytes) {
            if (!e.bytes->empty())
                writeAllAt(out.fd(), reinterpret_cast<const char*>(e.bytes->data()), e.bytes->size(), position,
                           groupPath);
            position += sizes[k];
            ++k;
            continue;
        }
        if (e.from < 0) {
            const ReadFile packed(e.path);
            // The size stood in the directory already written, so a file that changed size since
            // stat fails rather than shifting every later entry.
            if (packed.length() != sizes[k])
                fail(err::DeviceIO, "The file \"" + e.path + "\" changed its size while the group was saved");
            copyBytes(packed.fd(), 0, out.fd(), position, sizes[k], e.path, groupPath);
            position += sizes[k];
            ++k;
            continue;
        }
        // Old entries that lie back to back go in one copy.
        const std::int64_t start = old.entries[static_cast<std::size_t>(e.from)].offset;
        std::int64_t length = 0;
        std::size_t j = k;
        // The run grows while each next kept entry starts where the previous one ended: old
        // entries at 100 (20 bytes) and 120 (30 bytes) become one 50-byte copy from 100.
        while (j < entries.size() && entries[j].from >= 0 &&
               old.entries[static_cast<std::size_t>(entries[j].from)].offset == start + length) {
            length += sizes[j];
            ++j;
        }
        copySharing(group.fd(), start, out.fd(), position, length, groupPath, groupPath);
        position += length;
        k = j;
    }
    out.commit(position, true);
}

void renameInPlace(int fd, const std::string& groupPath, std::size_t k, const std::string& name)
{
    if (name.empty() || name.size() > kTextWidth || name.find('\0') != std::string::npos)
        fail(err::BadFileName, "Bad file name: the entry name \"" + name + "\" does not fit a group");
    std::array<char, kTextWidth> field{};
    std::memcpy(field.data(), name.data(), name.size());
    // Record k + 1 holds entry k; only its name field is overwritten, and the size after it is
    // left as it is.
    const std::int64_t at = static_cast<std::int64_t>(k + 1) * kRecordSize;
    // With the record size dividing 512 and the name field within a record, the 12 bytes written
    // never cross a 512-byte boundary.
    static_assert(512 % kRecordSize == 0 && kTextWidth <= kRecordSize);
    writeAllAt(fd, field.data(), field.size(), at, groupPath);
    // The row is in the file by now: a failed sync must not read as if
    // nothing had changed.
    if (::fdatasync(fd) != 0) {
        RtError e = errnoError(errno, groupPath);
        fail(e.number(),
             e.description() + " syncing the group: the new name is in place but may not survive a power loss");
    }
}

}  // namespace morvex::grp
