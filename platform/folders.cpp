/*
 * Handles folder paths as raw bytes. currentFolder asks getcwd with a growing buffer and falls
 * back to the kernel's link for a removed folder; cleanFolder makes a path absolute and drops "."
 * and ".." by text alone. nearestReadable cleans the folder, then climbs with folderOf until a
 * folder can be listed; shownPath converts each name for display and keeps the separators.
 */
#include "platform/folders.h"

#include "platform/charset.h"
#include "platform/folder_index.h"
#include "platform/paths.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace morvex {

std::string currentFolder()
{
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size()))
            return buf.data();
        // ERANGE means the buffer was too small: 4096 becomes 8192, and so on; any other error
        // goes to the link below.
        if (errno != ERANGE)
            break;
        buf.resize(buf.size() * 2);
    }
    // A removed folder: the kernel still names it, marked as deleted.
    std::string link(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/cwd", link.data(), link.size());
    // readlink writes no terminator; a result that fills the buffer may be cut, so it is treated
    // as unknown.
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size() || link[0] != '/')
        return "/";
    link.resize(static_cast<std::size_t>(n));
    const std::string deleted = " (deleted)";
    if (link.size() > deleted.size() && link.compare(link.size() - deleted.size(), deleted.size(), deleted) == 0)
        link.resize(link.size() - deleted.size());
    return link;
}

std::string cleanFolder(const std::string& path)
{
    // With the current folder "/home/u", "a/../b" becomes "/home/u/a/../b" before the loop.
    const std::string full = !path.empty() && path[0] == '/' ? path : currentFolder() + "/" + path;
    std::vector<std::string> names;
    std::size_t at = 0;
    // The `<=` also takes the name after the last separator. "/x/./y/../z" gives the names x and
    // z, so "/x/z"; a ".." with no name left is dropped.
    while (at <= full.size()) {
        std::size_t slash = full.find('/', at);
        if (slash == std::string::npos)
            slash = full.size();
        const std::string name = full.substr(at, slash - at);
        if (name == "..") {
            if (!names.empty())
                names.pop_back();
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        at = slash + 1;
    }
    std::string out;
    for (const auto& name : names)
        out += "/" + name;
    return out.empty() ? "/" : out;
}

namespace {
// Why `folder` cannot be listed, or nothing when it can.
std::optional<RtError> listingFailure(const std::string& folder)
{
    // A missing path or a plain file gives PathNotFound, not the system's error.
    if (!isDirectory(folder))
        return RtError(err::PathNotFound, describe(err::PathNotFound) + ": " + folder);
    FolderReader reader(folder);
    if (!reader.opened())
        return errnoError(reader.error(), folder);
    return std::nullopt;
}
}  // namespace

ReadableFolder nearestReadable(const std::string& folder)
{
    ReadableFolder out{cleanFolder(folder), std::nullopt};
    out.failure = listingFailure(out.path);
    // Only the folder's own failure is kept; the folders above are just tested, and the climb
    // stops at "/" whether or not it can be listed.
    bool readable = !out.failure;
    while (!readable && out.path != "/") {
        out.path = folderOf(out.path);
        readable = !listingFailure(out.path);
    }
    return out;
}

std::string shownPath(const std::string& path)
{
    std::string out;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        out += nameText(std::string_view(path).substr(at, slash - at));
        // A trailing separator is kept, as its slash lies before the end.
        if (slash < path.size())
            out += '/';
        at = slash + 1;
    }
    return out;
}

}  // namespace morvex
