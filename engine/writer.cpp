#include "engine/writer.h"

#include "engine/extract.h"
#include "engine/format.h"
#include "platform/buffer.h"
#include "platform/charset.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <unistd.h>

namespace morvex::grp {

namespace {

struct LongNameStop {
    std::string name;
};

std::int32_t entrySize(const std::string& path, const std::string& name)
{
    std::int64_t len = fileLength(path);
    if (len > std::numeric_limits<std::int32_t>::max())
        fail(err::Overflow, "The file \"" + name + "\" is too large for a group entry (2 GiB at most)");
    return static_cast<std::int32_t>(len);
}

// Header and directory in memory, written with one write.
std::vector<unsigned char> buildDirectory(const std::vector<std::string>& names, const std::vector<std::string>& paths,
                                          std::vector<std::int32_t>& sizes, const WriteCallbacks& cb)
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
        rec.number = entrySize(paths[k], name);
        sizes.push_back(rec.number);
        encode(rec, dir.data() + (k + 1) * kRecordSize);
    }
    return dir;
}

void packFile(FileHandles& files, const std::string& path, const std::string& name, std::int32_t size,
              int index, std::int64_t& position, const WriteCallbacks& cb)
{
    if (cb.entry)
        cb.entry(index);
    files.openRead(handle::Packed, path);
    if (cb.yield)
        cb.yield();
    if (cb.progress)
        cb.progress(index, name);
    if (files.length(handle::Packed) != size)
        fail(err::DeviceIO, "The file \"" + name + "\" changed its size while the group was built");
    ByteBuffer buffer(static_cast<std::size_t>(size));
    if (size > 0)
        files.readExact(handle::Packed, 1, buffer.data(), buffer.size());
    if (cb.yield)
        cb.yield();
    if (size > 0)
        files.writeAt(handle::Output, position, buffer.data(), buffer.size());
    position += size;
    files.close(handle::Packed);
}

}  // namespace

WriteOutcome WriteGroup(FileHandles& files, const std::string& folder, const std::vector<std::string>& names,
                        const std::string& groupName, const WriteCallbacks& cb)
{
    WriteOutcome out;
    std::string temp;
    bool ownOutput = false, ownPacked = false;
    auto closeQuietly = [&](int h) {
        try {
            files.close(h);
        } catch (const RtError&) {
        }
    };
    auto cleanUp = [&] {
        if (ownPacked)
            closeQuietly(handle::Packed);
        if (ownOutput && files.isOpen(handle::Output) && files.pathOf(handle::Output) == temp)
            closeQuietly(handle::Output);
        if (!temp.empty())
            ::unlink(temp.c_str());
    };
    try {
        const std::string target = joinFolder(folder, groupName);
        if (groupName.empty() || isDirectory(target))
            throw errnoError(EISDIR, target);
        FolderIndex index(folder);
        std::vector<std::string> paths;
        paths.reserve(names.size());
        for (const auto& name : names)
            paths.push_back(index.resolve(name));

        temp = siblingTempPath(target);
        files.openReadWrite(handle::Output, temp);
        ownOutput = true;
        std::vector<std::int32_t> sizes;
        std::vector<unsigned char> dir = buildDirectory(names, paths, sizes, cb);
        files.writeAt(handle::Output, 1, dir.data(), dir.size());

        std::int64_t position = dataStart(static_cast<std::int64_t>(names.size()));
        for (std::size_t k = 0; k < names.size(); ++k) {
            ownPacked = true;
            packFile(files, paths[k], names[k], sizes[k], static_cast<int>(k), position, cb);
            ownPacked = false;
        }
        files.sync(handle::Output);
        files.close(handle::Output);
        ownOutput = false;
        if (::rename(temp.c_str(), target.c_str()) != 0)
            throw errnoError(errno, target);
        temp.clear();
        out.kind = WriteOutcome::Kind::Done;
    } catch (const LongNameStop& stop) {
        cleanUp();
        out.kind = WriteOutcome::Kind::LongName;
        out.longName = stop.name;
    } catch (...) {
        RtError e = currentFailure(std::current_exception());
        cleanUp();
        out.kind = WriteOutcome::Kind::Failed;
        out.error = e.number();
        out.description = e.description();
    }
    return out;
}

}  // namespace morvex::grp
