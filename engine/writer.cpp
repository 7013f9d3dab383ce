#include "engine/writer.h"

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

struct LongNameStop {
    std::string name;
};

std::int32_t entrySize(std::int64_t len, const std::string& name)
{
    if (len > std::numeric_limits<std::int32_t>::max())
        fail(err::Overflow, "The file \"" + name + "\" is too large for a group entry (2 GiB at most)");
    return static_cast<std::int32_t>(len);
}

// Gives the path of file k to pack and its length by name.
using Locate = std::function<std::string(std::size_t k, std::int64_t& length)>;

// Header and directory in memory, written with one write.
std::vector<unsigned char> buildDirectory(const std::vector<std::string>& names, const Locate& locate,
                                          std::vector<std::string>& paths, std::vector<std::int32_t>& sizes,
                                          const WriteCallbacks& cb)
{
    const auto n = static_cast<std::int32_t>(names.size());
    std::vector<unsigned char> dir((names.size() + 1) * kRecordSize, 0);
    Record header;
    std::memcpy(header.text.data(), kSignature.data(), kTextWidth);
    header.number = n;
    encode(header, dir.data());
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::string& name = names[k];
        if (cb.entry)
            cb.entry(static_cast<int>(k));
        if (utf8Length(name) > kTextWidth)
            throw LongNameStop{name};
        auto bytes = utf8ToBytes(name);
        if (!bytes)
            fail(err::BadFileName, "The name \"" + name + "\" has a character that a group entry name cannot hold");
        Record rec;
        std::memcpy(rec.text.data(), bytes->data(), bytes->size());
        std::int64_t length = 0;
        paths.push_back(locate(k, length));
        rec.number = entrySize(length, name);
        sizes.push_back(rec.number);
        encode(rec, dir.data() + (k + 1) * kRecordSize);
    }
    return dir;
}

void packFile(FileHandles& files, const std::string& path, const std::string& name, std::int32_t size,
              int index, std::int64_t& position, const WriteCallbacks& cb, OwnedHandles& own)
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

WriteOutcome writeGroupAs(FileHandles& files, const std::vector<std::string>& names, const Locate& locate,
                          const std::string& groupPath, const WriteCallbacks& cb)
{
    WriteOutcome out;
    // A busy handle met on the way belongs to another run: leave it. What is
    // still this build's own at a stop is closed, which drops the unfinished
    // group.
    OwnedHandles own(files);
    try {
        files.openSave(handle::Output, groupPath, SaveMode::Atomic, Links::Follow);
        own.opened(handle::Output);
        std::vector<std::string> paths;
        std::vector<std::int32_t> sizes;
        paths.reserve(names.size());
        sizes.reserve(names.size());
        std::vector<unsigned char> dir = buildDirectory(names, locate, paths, sizes, cb);
        files.writeAt(handle::Output, 1, dir.data(), dir.size());

        std::int64_t position = dataStart(static_cast<std::int64_t>(names.size()));
        for (std::size_t k = 0; k < names.size(); ++k) {
            packFile(files, paths[k], names[k], sizes[k], static_cast<int>(k), position, cb, own);
        }
        if (!own.release(handle::Output))
            fail(err::BadFileName, describe(err::BadFileName) + ": the group's handle was closed");
        files.commit(handle::Output, true);
        out.kind = WriteOutcome::Kind::Done;
    } catch (const LongNameStop& stop) {
        own.closeAll();
        out.kind = WriteOutcome::Kind::LongName;
        out.longName = stop.name;
    } catch (...) {
        RtError e = currentFailure(std::current_exception());
        own.closeAll();
        out.kind = WriteOutcome::Kind::Failed;
        out.error = e.number();
        out.description = e.description();
    }
    return out;
}

}  // namespace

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
    WriteOutcome out;
    OwnedHandles own(files);
    try {
        const std::vector<std::string> names = namesOf(sources);
        std::vector<std::string> paths;
        std::vector<std::int32_t> sizes;
        paths.reserve(names.size());
        sizes.reserve(names.size());
        const std::vector<unsigned char> dir = buildDirectory(names, byPath(sources), paths, sizes, cb);
        sink(reinterpret_cast<const char*>(dir.data()), dir.size());
        constexpr std::size_t piece = 1 << 20;
        std::unique_ptr<char[]> buf;
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (cb.entry)
                cb.entry(static_cast<int>(k));
            files.openReadKnown(handle::Packed, paths[k]);
            own.opened(handle::Packed);
            if (cb.progress)
                cb.progress(static_cast<int>(k), names[k]);
            if (files.length(handle::Packed) != sizes[k])
                fail(err::DeviceIO, "The file \"" + names[k] + "\" changed its size while the group was built");
            if (!buf && sizes[k] > 0)
                buf.reset(new char[piece]);
            for (std::int64_t done = 0; done < sizes[k];) {
                const auto n = static_cast<std::size_t>(std::min<std::int64_t>(sizes[k] - done, piece));
                files.readExact(handle::Packed, done + 1, buf.get(), n);
                sink(buf.get(), n);
                done += static_cast<std::int64_t>(n);
            }
            own.close(handle::Packed);
        }
        out.kind = WriteOutcome::Kind::Done;
    } catch (const LongNameStop& stop) {
        out.kind = WriteOutcome::Kind::LongName;
        out.longName = stop.name;
    } catch (...) {
        RtError e = currentFailure(std::current_exception());
        out.kind = WriteOutcome::Kind::Failed;
        out.error = e.number();
        out.description = e.description();
    }
    own.closeAll();
    return out;
}

}  // namespace morvex::grp
