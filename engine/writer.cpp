#include "engine/writer.h"

#include "engine/extract.h"
#include "engine/format.h"
#include "platform/charset.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex::grp {

namespace {

std::int32_t entrySize(std::int64_t len, const std::string& name)
{
    if (len > std::numeric_limits<std::int32_t>::max())
        fail(err::Overflow, "The file \"" + name + "\" is too large for a group entry (2 GiB at most)");
    return static_cast<std::int32_t>(len);
}

// Gives the path of file k to pack and its length by name.
using Locate = std::function<std::string(std::size_t k, std::int64_t& length)>;

// The directory pass: header and directory in memory, written with one
// write, and where each file is and how long it is by name.
struct DirectoryPass {
    std::vector<unsigned char> bytes;
    std::vector<std::string> paths;
    std::vector<std::int32_t> sizes;
    // The first name over 12 characters: the pass stops there.
    std::optional<std::string> longName;
};

DirectoryPass buildDirectory(const std::vector<std::string>& names, const Locate& locate, const WriteCallbacks& cb)
{
    DirectoryPass pass;
    pass.bytes.assign((names.size() + 1) * kRecordSize, 0);
    pass.paths.reserve(names.size());
    pass.sizes.reserve(names.size());
    Record header;
    std::memcpy(header.text.data(), kSignature.data(), kTextWidth);
    header.number = static_cast<std::int32_t>(names.size());
    encode(header, pass.bytes.data());
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::string& name = names[k];
        if (cb.entry)
            cb.entry(static_cast<int>(k));
        if (utf8Length(name) > kTextWidth) {
            pass.longName = name;
            return pass;
        }
        auto bytes = utf8ToBytes(name);
        if (!bytes)
            fail(err::BadFileName, "The name \"" + name + "\" has a character that a group entry name cannot hold");
        Record rec;
        std::memcpy(rec.text.data(), bytes->data(), bytes->size());
        std::int64_t length = 0;
        pass.paths.push_back(locate(k, length));
        rec.number = entrySize(length, name);
        pass.sizes.push_back(rec.number);
        encode(rec, pass.bytes.data() + (k + 1) * kRecordSize);
    }
    return pass;
}

void packFile(FileHandles& files, const std::string& path, const std::string& name, std::int32_t size, int index,
              std::int64_t& position, const WriteCallbacks& cb, OwnedHandles& own)
{
    if (cb.entry)
        cb.entry(index);
    files.openReadKnown(handle::Packed, path);
    own.opened(handle::Packed);
    if (cb.yield)
        cb.yield();
    if (cb.progress)
        cb.progress(index, name);
    if (files.length(handle::Packed) != size)
        fail(err::DeviceIO, "The file \"" + name + "\" changed its size while the group was built");
    if (cb.yield)
        cb.yield();
    files.copy(handle::Packed, 1, handle::Output, position, size);
    position += size;
    own.release(handle::Packed);
    files.close(handle::Packed);
}

// Whether the save on handle 2 replaces the file the lock holds, and no other.
bool replacesLocked(FileHandles& files, const GroupLock& lock)
{
    const Handle& out = files.table().get(handle::Output);
    return out.save && out.save->replaces(lock.dev(), lock.ino());
}

WriteOutcome writeGroupAs(FileHandles& files, const std::vector<std::string>& names, const Locate& locate,
                          const std::string& groupPath, const WriteCallbacks& cb)
{
    // A busy handle met on the way belongs to another run: leave it. What is
    // still this build's own when it stops is closed, which drops the
    // unfinished group.
    const GroupLock lock(groupPath, cb.lockWait, LockMissing::Allow);
    OwnedHandles own(files);
    files.openSave(handle::Output, groupPath, SaveMode::Atomic, Links::Follow);
    own.opened(handle::Output);
    if (lock.held() && !replacesLocked(files, lock))
        fail(err::PathFileAccess, "Path/File access error: the group changed while it was locked: " + groupPath);
    const DirectoryPass pass = buildDirectory(names, locate, cb);
    if (pass.longName)
        return {pass.longName};
    files.writeAt(handle::Output, 1, pass.bytes.data(), pass.bytes.size());

    std::int64_t position = dataStart(static_cast<std::int64_t>(names.size()));
    for (std::size_t k = 0; k < names.size(); ++k)
        packFile(files, pass.paths[k], names[k], pass.sizes[k], static_cast<int>(k), position, cb, own);
    if (!own.release(handle::Output))
        fail(err::BadFileName, describe(err::BadFileName) + ": the group's handle was closed");
    files.commit(handle::Output, true);
    return {};
}

}  // namespace

std::string entryNameFault(const std::string& name)
{
    if (name.empty())
        return "an entry name cannot be empty";
    if (!utf8ToBytes(name))
        return "the name has a character that Windows-1252 cannot hold";
    if (utf8Length(name) > kTextWidth)
        return "the name is over 12 characters";
    if (!safeEntryName(name))
        return "not a plain file name";
    return {};
}

WriteOutcome WriteGroup(FileHandles& files, const std::string& folder, const std::vector<std::string>& names,
                        const std::string& groupName, const WriteCallbacks& cb)
{
    FolderIndex index(folder);
    auto locate = [&](std::size_t k, std::int64_t& length) { return index.lengthOf(names[k], length); };
    return writeGroupAs(files, names, locate, joinFolder(folder, groupName), cb);
}

namespace {

std::vector<std::string> namesOf(const std::vector<PackedFile>& sources)
{
    std::vector<std::string> names;
    names.reserve(sources.size());
    for (const PackedFile& s : sources)
        names.push_back(s.name);
    return names;
}

Locate byPath(const std::vector<PackedFile>& sources)
{
    return [&sources](std::size_t k, std::int64_t& length) {
        const std::string& path = sources[k].path;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            throw errnoError(errno, path);
        if (S_ISDIR(st.st_mode))
            throw errnoError(EISDIR, path);
        length = static_cast<std::int64_t>(st.st_size);
        return path;
    };
}

}  // namespace

WriteOutcome WriteGroup(FileHandles& files, const std::vector<PackedFile>& sources, const std::string& groupPath,
                        const WriteCallbacks& cb)
{
    return writeGroupAs(files, namesOf(sources), byPath(sources), groupPath, cb);
}

WriteOutcome WriteGroup(FileHandles& files, const std::vector<PackedFile>& sources, const GroupSink& sink,
                        const WriteCallbacks& cb)
{
    OwnedHandles own(files);
    const std::vector<std::string> names = namesOf(sources);
    const DirectoryPass pass = buildDirectory(names, byPath(sources), cb);
    if (pass.longName)
        return {pass.longName};
    sink(reinterpret_cast<const char*>(pass.bytes.data()), pass.bytes.size());
    constexpr std::size_t piece = 1 << 20;
    std::unique_ptr<char[]> buf;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::int32_t size = pass.sizes[k];
        if (cb.entry)
            cb.entry(static_cast<int>(k));
        files.openReadKnown(handle::Packed, pass.paths[k]);
        own.opened(handle::Packed);
        if (cb.progress)
            cb.progress(static_cast<int>(k), names[k]);
        if (files.length(handle::Packed) != size)
            fail(err::DeviceIO, "The file \"" + names[k] + "\" changed its size while the group was built");
        if (!buf && size > 0)
            buf.reset(new char[piece]);
        for (std::int64_t done = 0; done < size;) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - done, piece));
            files.readExact(handle::Packed, done + 1, buf.get(), n);
            sink(buf.get(), n);
            done += static_cast<std::int64_t>(n);
        }
        own.close(handle::Packed);
    }
    return {};
}

}  // namespace morvex::grp
