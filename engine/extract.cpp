#include "engine/extract.h"

#include "platform/buffer.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex::grp {

bool safeEntryName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

std::string siblingTempPath(const std::string& target)
{
    static std::atomic<unsigned> counter{0};
    auto slash = target.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
    if (folder.empty())
        folder = "/";
    return joinFolder(folder, ".morvex-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(counter.fetch_add(1)) + ".part");
}

namespace {
bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
}  // namespace

void extractEntry(FileHandles& files, const std::string& groupPath, const std::string& folder,
                  const std::string& name, std::int64_t position, std::int64_t size,
                  const std::function<void()>& yield)
{
    std::string temp, group;
    auto closeOwn = [&](int h, const std::string& path) {
        // Only a handle this copy opened: a nested copy that met a busy
        // handle must not close the files of the copy it interrupted.
        if (!path.empty() && files.isOpen(h) && files.pathOf(h) == path) {
            try {
                files.close(h);
            } catch (const RtError&) {
            }
        }
    };
    try {
        if (!safeEntryName(name))
            fail(err::BadFileName, "The entry name \"" + name + "\" is not a plain file name");
        const std::string output = joinFolder(folder, name);

        files.openRead(handle::Group, groupPath);
        group = files.pathOf(handle::Group);
        if (output == group || sameFile(output, group))
            fail(err::PathFileAccess, "The entry \"" + name + "\" would overwrite its own group");
        if (size < 0)
            fail(err::InvalidArgument, "The entry \"" + name + "\" has a negative size");
        if (position < 1 || position - 1 > files.length(handle::Group) - size)
            fail(err::InputPastEnd, "The entry \"" + name + "\" reaches past the end of the group");

        auto buffer = std::make_unique<ByteBuffer>(static_cast<std::size_t>(size));
        if (size > 0)
            files.readExact(handle::Group, position, buffer->data(), buffer->size());

        temp = siblingTempPath(output);
        files.openWrite(handle::Output, temp);
        if (size > 0)
            files.writeAt(handle::Output, 1, buffer->data(), buffer->size());
        buffer.reset();
        if (yield)
            yield();
        if (files.isOpen(handle::Output) && files.pathOf(handle::Output) == temp)
            files.close(handle::Output);
        if (::rename(temp.c_str(), output.c_str()) != 0)
            throw errnoError(errno, output);
        temp.clear();
        closeOwn(handle::Group, group);
    } catch (...) {
        RtError e = currentFailure(std::current_exception());
        closeOwn(handle::Output, temp);
        if (!temp.empty())
            ::unlink(temp.c_str());
        closeOwn(handle::Group, group);
        throw e;
    }
}

}  // namespace morvex::grp
