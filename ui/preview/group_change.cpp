#include "ui/preview/group_change.h"

#include "engine/directory.h"
#include "engine/edit.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <optional>

namespace morvex {

ChangeOutcome replaceEntry(const EntryChange& change, const std::string& path, const LockWait& wait)
{
    ChangeOutcome out;
    FileHandles files;
    bool saved = false;
    try {
        GroupLock lock(change.group, wait);
        files.openRead(handle::Group, change.group);
        const FileIdentity read = files.identity(handle::Group);
        if (!lock.holds(read.dev, read.ino)) {
            out.problem = "The group file was replaced while it was being locked; nothing was saved.";
            return out;
        }
        const grp::Directory dir = grp::readDirectory(files, handle::Group);
        if (const std::string fault = grp::directoryFault(dir); !fault.empty()) {
            out.problem = "The group cannot be changed: " + fault + ".";
            return out;
        }
        std::optional<std::size_t> at;
        for (std::size_t k = 0; k < dir.entries.size(); ++k) {
            const grp::DirectoryEntry& e = dir.entries[k];
            if (!grp::entryInside(e, dir.fileLength) || !dir.positionTrusted(k)) {
                out.problem = "Entry " + std::to_string(k + 1) +
                              " of the group lies outside the file, so the group is not changed.";
                return out;
            }
            if (!at && e.name == change.name && e.position == change.position && e.size == change.size)
                at = k;
        }
        if (!at) {
            out.problem = "The group has changed since it was opened; open it again. Nothing was saved.";
            return out;
        }
        std::vector<grp::NewEntry> entries;
        entries.reserve(dir.entries.size());
        for (std::size_t k = 0; k < dir.entries.size(); ++k)
            entries.push_back({dir.entries[k].name, static_cast<std::int64_t>(k), {}});
        entries[*at].from = -1;
        entries[*at].path = path;
        grp::rewriteGroup(files, change.group, dir, entries);
        files.closeAll();
        saved = true;
        out.saved = true;
        // The lock still holds the older file; the new one is read by name.
        files.openRead(handle::Group, change.group);
        const grp::Directory now = grp::readDirectory(files, handle::Group);
        files.closeAll();
        if (*at < now.entries.size()) {
            out.position = now.entries[*at].position;
            out.size = now.entries[*at].size;
        }
    } catch (const RtError& e) {
        files.closeAll();
        out.problem = e.description();
        if (!out.problem.empty() && !out.problem.ends_with('.'))
            out.problem += '.';
        out.problem += saved ? " The change was saved, but the group could not be read again." : " Nothing was saved.";
        out.saved = saved;
    }
    return out;
}

}  // namespace morvex
