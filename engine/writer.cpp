#include "engine/writer.h"

#include "engine/extract.h"
#include "engine/format.h"
#include "platform/charset.h"
#include "platform/errors.h"
#include "platform/folder_index.h"
#include "platform/paths.h"
#include "platform/read_file.h"
#include "platform/save.h"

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

void packFile(const std::string& path, const std::string& name, std::int32_t size, int index, std::int64_t& offset,
              const WriteCallbacks& cb, SaveFile& out)
{
    if (cb.entry)
        cb.entry(index);
    const ReadFile packed(path);
    if (cb.yield)
        cb.yield();
    if (cb.progress)
        cb.progress(index, name);
    if (packed.length() != size)
        fail(err::DeviceIO, "The file \"" + name + "\" changed its size while the group was built");
    if (cb.yield)
        cb.yield();
    copyBytes(packed.fd(), 0, out.fd(), offset, size, path, out.target());
    offset += size;
}

WriteOutcome writeGroupAs(const std::vector<std::string>& names, const Locate& locate, const std::string& groupPath,
                          const WriteCallbacks& cb)
{
    // Until it is committed the new group has no name: a failure or a long
    // name drops it with the save.
    const GroupLock lock(groupPath, cb.lockWait, LockMissing::Allow);
    SaveFile out(groupPath, SaveMode::Atomic, Links::Follow);
    if (lock.held() && !out.replaces(lock.dev(), lock.ino()))
        fail(err::PathFileAccess, "Path/File access error: the group changed while it was locked: " + groupPath);
    const DirectoryPass pass = buildDirectory(names, locate, cb);
    if (pass.longName)
        return {pass.longName};
    writeAllAt(out.fd(), reinterpret_cast<const char*>(pass.bytes.data()), pass.bytes.size(), 0, groupPath);

    std::int64_t offset = dataOffset(static_cast<std::int64_t>(names.size()));
    for (std::size_t k = 0; k < names.size(); ++k)
        packFile(pass.paths[k], names[k], pass.sizes[k], static_cast<int>(k), offset, cb, out);
    out.commit(offset, true);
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

WriteOutcome WriteGroup(const std::string& folder, const std::vector<std::string>& names, const std::string& groupName,
                        const WriteCallbacks& cb)
{
    FolderIndex index(folder);
    auto locate = [&](std::size_t k, std::int64_t& length) { return index.lengthOf(names[k], length); };
    return writeGroupAs(names, locate, joinFolder(folder, groupName), cb);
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

WriteOutcome WriteGroup(const std::vector<PackedFile>& sources, const std::string& groupPath, const WriteCallbacks& cb)
{
    return writeGroupAs(namesOf(sources), byPath(sources), groupPath, cb);
}

WriteOutcome WriteGroup(const std::vector<PackedFile>& sources, const GroupSink& sink, const WriteCallbacks& cb)
{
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
        const ReadFile packed(pass.paths[k]);
        if (cb.progress)
            cb.progress(static_cast<int>(k), names[k]);
        if (packed.length() != size)
            fail(err::DeviceIO, "The file \"" + names[k] + "\" changed its size while the group was built");
        if (!buf && size > 0)
            buf.reset(new char[piece]);
        for (std::int64_t done = 0; done < size;) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - done, piece));
            packed.readExact(done, buf.get(), n);
            sink(buf.get(), n);
            done += static_cast<std::int64_t>(n);
        }
    }
    return {};
}

}  // namespace morvex::grp
