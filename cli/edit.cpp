// add, remove and rename: a group edited in place, saved whole.
#include "cli/edit.h"

#include "cli/archives.h"
#include "cli/pattern.h"
#include "cli/source.h"
#include "cli/tool.h"
#include "engine/edit.h"
#include "engine/format.h"
#include "engine/writer.h"
#include "platform/charset.h"
#include "platform/errors.h"
#include "platform/paths.h"

#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <unordered_map>

namespace morvex::cli {

using namespace morvex::grp;

// The save replaces the file, so a link would be turned into a file; it is
// refused instead. The lock comes first, so that what is read is what the
// save replaces.
bool openForEdit(const Args& a, GroupSource& src, Streams& s, std::optional<GroupLock>& lock)
{
    // From here the caller's GroupSource and the optional lock are filled in; on true the lock
    // stays held in the caller's optional until the caller returns, so the read, the checks and
    // the save all happen under it.
    const std::string& group = src.name();
    if (group == "-") {
        s.usage(a.command, "a group on standard input cannot be edited in place");
        return false;
    }
    // lstat, not stat, so that a symbolic link is seen as the link itself and refused below rather
    // than followed to its target.
    struct stat st {};
    if (::lstat(group.c_str(), &st) != 0) {
        s.error(group, plain(errnoError(errno, group).description(), group));
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        s.error(group, "a symbolic link; name the group file it points to");
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        s.error(group, plain(errnoError(EISDIR, group).description(), group));
        return false;
    }
    // A pipe or FIFO is never opened: it could wait for a writer forever,
    // and the save could not replace it.
    if (!S_ISREG(st.st_mode)) {
        s.error(group, "not a plain file; only a group file can be edited");
        return false;
    }
    // A dry run takes no lock, so it reads the group while others may change it; the identity
    // check below then does not run.
    if (!a.dryRun) {
        try {
            // Whether this waits for another holder or fails at once comes from --no-wait through
            // lockWaitOf.
            lock.emplace(group, lockWaitOf(a));
        } catch (const RtError& e) {
            reportChangeFailure(s, group, e, "; the group is unchanged");
            return false;
        }
    }
    if (!src.read(s) || !src.usable(s))
        return false;
    // The inode read must be the one the lock holds; if the name was replaced between the lstat
    // and the read, the edit would save over a file other than the one it read.
    if (lock) {
        const FileIdentity& read = src.file().identityAtOpen();
        if (!lock->holds(read.dev, read.ino)) {
            s.error(group, "the file at this name changed while it was locked; not edited");
            return false;
        }
    }
    const Directory& dir = src.dir();
    // Every entry must lie inside the file at a trusted position before any edit, because the
    // rewrite copies kept entries from those offsets.
    for (std::size_t k = 0; k < dir.entries.size(); ++k) {
        const DirectoryEntry& e = dir.entries[k];
        if (!entryInside(e, dir.fileLength) || !dir.positionTrusted(k)) {
            s.error(group, "entry " + std::to_string(k + 1) + " \"" + shown(e.name) + "\" " +
                               (e.size < 0 ? "has a negative size" : "lies outside the file") +
                               "; not edited ('morvex-grp check' tells more)");
            return false;
        }
    }
    return true;
}

namespace {

// Each kept entry points back at its old index through `from` and has no path; the extra reserved
// slot suits an add of one new entry.
std::vector<NewEntry> keepAll(const Directory& dir)
{
    std::vector<NewEntry> out;
    out.reserve(dir.entries.size() + 1);
    for (std::size_t k = 0; k < dir.entries.size(); ++k)
        out.push_back({dir.entries[k].name, static_cast<std::int64_t>(k), {}});
    return out;
}

// The rewrite produces the whole group from `entries`; on failure the message adds that the group
// is unchanged.
bool save(Streams& s, GroupSource& src, const std::vector<NewEntry>& entries)
{
    try {
        rewriteGroup(src.file(), src.dir(), entries);
    } catch (const RtError& e) {
        reportChangeFailure(s, src.name(), e, "; the group is unchanged");
        return false;
    }
    return true;
}

// Saves the edit (unless a dry run), then says what it did or would do.
int saveAndSay(const Args& a, Streams& s, GroupSource& src, const std::vector<NewEntry>& entries,
               const std::vector<std::string>& lines)
{
    // A dry run skips the save but still lists its lines, which then read "would ...".
    if (!a.dryRun && !save(s, src, entries))
        return exitcode::Fatal;
    if (a.verbose || a.dryRun)
        for (const std::string& line : lines)
            s.say(false, line);
    return exitcode::Ok;
}

// A name typed for an entry, as its bytes; why not, when it cannot be one.
std::optional<std::string> entryBytes(const std::string& typed, std::string& why)
{
    // The typed name is checked as text first; only a name without fault is turned into the
    // group's bytes.
    const std::string text = nameText(typed);
    why = entryNameFault(text);
    if (!why.empty())
        return std::nullopt;
    return utf8ToBytes(text);
}

// Whether the path names a file that can be packed; says why not.
bool packable(const std::string& path, std::string& why)
{
    // stat follows links here, unlike the lstat on the group, so a link to a plain file can be
    // packed.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        why = plain(errnoError(errno, path).description(), path);
    else if (S_ISDIR(st.st_mode))
        why = plain(errnoError(EISDIR, path).description(), path);
    else if (!S_ISREG(st.st_mode))
        why = "not a plain file";
    else if (st.st_size > 0x7FFFFFFF)
        why = "over 2 GiB, too large for a group entry";
    else
        return true;
    return false;
}

// Whether the file holds the entry's bytes; a read that fails counts as a
// difference, and the save then reports it.
bool sameAsEntry(GroupSource& src, const DirectoryEntry& e, const std::string& path)
{
    // When SameBytes reports no match before any byte is fed, the entry counts as changed without
    // reading its bytes.
    SameBytes same(path, e.size, true);
    if (!same.matching())
        return false;
    try {
        // A failed read of the entry counts as a difference, so the entry is replaced and the save
        // reports what fails.
        src.copy(e, [&same](const char* d, std::size_t n) { same.feed(d, n); });
    } catch (const RtError&) {
        return false;
    }
    return same.same();
}

}  // namespace

LockWait lockWaitOf(const Args& a)
{
    // Only the wait flag is set; the other fields keep their defaults.
    LockWait how;
    how.wait = !a.noWait;
    return how;
}

void reportChangeFailure(Streams& s, const std::string& group, const RtError& e, const std::string& after)
{
    // A lock held by another run is reported by its own text alone, without the group prefix or
    // the `after` suffix, since that text already names the group.
    if (e.number() == err::FileInUse && e.description() == beingChanged(group)) {
        s.err << "morvex-grp: " << e.description() << '\n';
        return;
    }
    s.error(group, plain(e.description(), group) + after);
}

int addCommand(Args& a, Streams& s)
{
    // Any other archive format goes to its own add.
    if (otherArchive(a.operands[0]))
        return addToArchive(a, s);
    const std::string group = a.operands[0];
    std::vector<std::string> paths = skipOwnOutput({a.operands.begin() + 1, a.operands.end()}, group, s, "added");
    if (paths.empty())
        return s.usage(a.command, "no FILE to add");
    // --as gives one name, so it is refused with several files, whose entries would all share that
    // name.
    if (a.as && paths.size() != 1)
        return s.usage(a.command, "--as names the entry of one FILE only");
    GroupSource src(group, s.in);
    std::optional<GroupLock> lock;
    if (!openForEdit(a, src, s, lock))
        return exitcode::Fatal;

    const Directory& dir = src.dir();
    std::vector<NewEntry> entries = keepAll(dir);
    // Keys are upper-cased bytes, so matching an existing entry ignores case.
    std::unordered_map<std::string, std::size_t> where;  // upper-cased name: entry index
    where.reserve(entries.size() + paths.size());
    for (std::size_t k = 0; k < entries.size(); ++k)
        where.emplace(upperBytes(entries[k].name), k);
    // Two files of this run that fold to one name are refused rather than letting the later one
    // win.
    std::unordered_map<std::string, const std::string*> given;  // upper-cased name: its file
    std::vector<std::string> bad, lines;
    for (const std::string& path : paths) {
        std::string why;
        // The entry name comes from --as when given, else from the file's base name.
        auto name = entryBytes(a.as ? *a.as : baseOf(path), why);
        if (!name) {
            bad.push_back(path + ": " + (a.as ? "'" + *a.as + "': " : std::string()) + why);
            continue;
        }
        if (!packable(path, why)) {
            bad.push_back(path + ": " + why);
            continue;
        }
        const std::string key = upperBytes(*name);
        if (auto [it, fresh] = given.emplace(key, &path); !fresh) {
            bad.push_back(path + ": the name repeats that of " + *it->second);
            continue;
        }
        // A file whose name matches an entry replaces it in place and keeps the stored name:
        // adding tiles000.art to a group holding TILES000.ART keeps TILES000.ART at its old
        // position with the new bytes.
        if (auto it = where.find(key); it != where.end()) {
            // With --if-changed, a file equal to its entry is skipped and adds no line, so an
            // unchanged set leaves `lines` empty.
            if (a.ifChanged && sameAsEntry(src, dir.entries[it->second], path))
                continue;
            NewEntry& e = entries[it->second];
            e.from = -1;
            e.path = path;
            lines.push_back((a.dryRun ? "would replace " : "") + shown(e.name));
        } else {
            where.emplace(key, entries.size());
            entries.push_back({*name, -1, path});
            lines.push_back((a.dryRun ? "would add " : "") + shown(*name));
        }
    }
    // The limit applies only when the count grows past it: a group already over it can still have
    // entries replaced, and --no-limit lifts it.
    if (entries.size() > static_cast<std::size_t>(kMaxEntries) && entries.size() > dir.entries.size() && !a.noLimit)
        bad.push_back(std::to_string(entries.size()) + " entries; a group holds at most " +
                      std::to_string(kMaxEntries) + ", where several games' readers stop (--no-limit adds more)");
    // Adding is all or nothing: one bad file and the group stays untouched.
    if (!bad.empty()) {
        s.error(group, "nothing written; " + std::to_string(bad.size()) + (bad.size() == 1 ? " file" : " files") +
                           " cannot be added:");
        for (const std::string& line : bad)
            s.err << "  " << line << '\n';
        return exitcode::Fatal;
    }
    // Nothing differs: the group is not touched, so make sees no change.
    if (a.ifChanged && lines.empty())
        return exitcode::Ok;
    return saveAndSay(a, s, src, entries, lines);
}

int removeCommand(Args& a, Streams& s)
{
    // Any other archive format goes to its own remove.
    if (otherArchive(a.operands[0]))
        return removeFromArchive(a, s);
    if (a.operands.size() < 2)
        return s.usage(a.command, "no PATTERN given");
    GroupSource src(a.operands[0], s.in);
    std::optional<GroupLock> lock;
    if (!openForEdit(a, src, s, lock))
        return exitcode::Fatal;
    const Directory& dir = src.dir();
    // The patterns after the group are matched against each stored name, literally with --literal.
    Patterns patterns({a.operands.begin() + 1, a.operands.end()}, a.literal);
    std::vector<NewEntry> entries;
    std::vector<std::string> lines;
    // Matching entries are dropped and only reported; the rest keep their order and point back at
    // their old index.
    for (std::size_t k = 0; k < dir.entries.size(); ++k) {
        if (patterns.matches(dir.entries[k].name))
            lines.push_back((a.dryRun ? "would remove " : "") + shown(dir.entries[k].name));
        else
            entries.push_back({dir.entries[k].name, static_cast<std::int64_t>(k), {}});
    }
    bool allUsed = true;
    // Each pattern must match some entry; one unused pattern stops the whole remove even when
    // others matched.
    for (const std::string& p : patterns.unused()) {
        s.error(src.name(), "'" + p + "': no entry matches");
        allUsed = false;
    }
    if (!allUsed) {
        s.error(src.name(), "nothing written");
        return exitcode::Fatal;
    }
    return saveAndSay(a, s, src, entries, lines);
}

int renameCommand(Args& a, Streams& s)
{
    if (a.operands.size() != 3)
        return s.usage(a.command, "needs GROUP OLD NEW");
    if (otherArchive(a.operands[0]))
        return renameInArchive(a, s);
    const std::string& group = a.operands[0];
    const std::string& oldName = a.operands[1];
    const std::string& newName = a.operands[2];
    std::string why;
    // The new name is checked before the group is opened or locked, so a bad name costs no lock.
    const auto bytes = entryBytes(newName, why);
    if (!bytes) {
        s.error(group, "'" + newName + "': " + why);
        return exitcode::Fatal;
    }
    GroupSource src(group, s.in);
    std::optional<GroupLock> lock;
    if (!openForEdit(a, src, s, lock))
        return exitcode::Fatal;
    const Directory& dir = src.dir();
    // An old name that cannot be turned into bytes matches nothing and ends as "no entry of that
    // name".
    const auto oldBytes = utf8ToBytes(nameText(oldName));
    const std::string oldKey = oldBytes ? upperBytes(*oldBytes) : std::string();
    const std::string newKey = upperBytes(*bytes);
    std::vector<std::size_t> found;
    std::size_t clash = dir.entries.size();
    // An entry matching the old name is never counted as a clash, so a change of case alone is
    // allowed: renaming a.art to A.ART finds the entry once and no clash.
    for (std::size_t k = 0; k < dir.entries.size(); ++k) {
        const std::string key = upperBytes(dir.entries[k].name);
        if (oldBytes && key == oldKey)
            found.push_back(k);
        else if (key == newKey)
            clash = k;
    }
    // Exactly one entry must match; a group holding two names that fold alike is refused, since
    // the rename could not tell which is meant.
    if (found.size() != 1) {
        s.error(group,
                "'" + oldName + "': " +
                    (found.empty() ? std::string("no entry of that name")
                                   : std::to_string(found.size()) + " entries have that name; rename needs one"));
        return exitcode::Fatal;
    }
    if (clash < dir.entries.size()) {
        s.error(group, "'" + newName + "': entry " + std::to_string(clash + 1) + " \"" +
                           shown(dir.entries[clash].name) + "\" has that name already");
        return exitcode::Fatal;
    }
    // One row changes: written where it lies, unless the file has other
    // names, which an edit never changes through.
    struct stat st {};
    // With more than one link, the whole group is saved through the same rewrite as the other
    // edits.
    if (::fstat(lock->fd(), &st) == 0 && st.st_nlink > 1) {
        std::vector<NewEntry> entries = keepAll(dir);
        entries[found.front()].name = *bytes;
        return save(s, src, entries) ? exitcode::Ok : exitcode::Fatal;
    }
    try {
        // Only the one directory row is rewritten, through the locked descriptor, at entry index
        // found.front().
        renameInPlace(lock->fd(), group, found.front(), *bytes);
    } catch (const RtError& e) {
        s.error(group, plain(e.description(), group));
        return exitcode::Fatal;
    }
    return exitcode::Ok;
}

}  // namespace morvex::cli
