#include "runtime/archive_view.h"

#include "engine/archive.h"
#include "platform/errors.h"
#include "platform/save.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace morvex::grp {

EntryTable archiveTable(const archive::Archive& a, std::size_t limit)
{
    EntryTable t;
    t.utf8Names = true;
    const auto& entries = a.entries();
    const std::size_t n = std::min(entries.size(), limit);
    t.names.reserve(n);
    t.positions.reserve(n);
    t.sizes.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        t.names.push_back(entries[k].name);
        t.positions.push_back(static_cast<std::int64_t>(entries[k].offset) + 1);
        t.sizes.push_back(static_cast<std::int64_t>(entries[k].size));
    }
    return t;
}

namespace {

// Makes `path` a folder of its own, or finds one there; a link or a file at
// its name refuses it, so that no later part is made through a link.
void makeFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        fail(err::PathFileAccess, describe(err::PathFileAccess) + ": " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        fail(err::PathFileAccess, describe(err::PathFileAccess) + ": " + path + " is not a folder");
}

}  // namespace

void extractArchiveEntry(const archive::Archive& a, std::size_t index, const std::string& folder)
{
    const archive::Entry& e = a.entries().at(index);
    // The engine refuses a ZIP's names that climb out or start at the root
    // when it reads the directory; every name is asked again here, as this
    // is where one would do harm.
    if (const std::string why = archive::nameFault(a.format(), e.name); !why.empty())
        fail(err::BadFileName, describe(err::BadFileName) + ": " + e.name + ": " + why);
    std::string target = folder;
    std::size_t from = 0;
    for (std::size_t slash; (slash = e.name.find('/', from)) != std::string::npos; from = slash + 1) {
        target += e.name.substr(from, slash - from);
        makeFolder(target);
        target += '/';
    }
    target += e.name.substr(from);
    SaveFile out(target, SaveMode::Replace, Links::Replace);
    std::int64_t written = 0;
    try {
        a.read(e, [&](const char* p, std::size_t n) {
            writeAllAt(out.fd(), p, n, written, target);
            written += static_cast<std::int64_t>(n);
        });
    } catch (const archive::Error& damage) {
        out.abandon();
        fail(err::DeviceIO, describe(err::DeviceIO) + ": " + e.name + ": " + damage.what());
    }
    out.commit(written, false);
}

}  // namespace morvex::grp
