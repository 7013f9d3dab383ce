#include "cli/commands.h"

#include "cli/pattern.h"
#include "cli/source.h"
#include "cli/export.h"
#include "content/kind.h"
#include "cli/tool.h"
#include "engine/directory.h"
#include "engine/format.h"
#include "engine/extract.h"
#include "engine/writer.h"
#include "platform/charset.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unordered_map>

namespace morvex::cli {

using namespace morvex::grp;

namespace {

std::vector<std::string> rest(const std::vector<std::string>& operands)
{
    return {operands.begin() + 1, operands.end()};
}

// Each pattern that matched no entry is an error of its own.
bool allPatternsUsed(const Patterns& p, const std::string& group, Streams& s)
{
    const std::vector<std::string> unused = p.unused();
    for (const std::string& pattern : unused)
        s.error(groupLabel(group), "'" + pattern + "': no entry matches");
    return unused.empty();
}

// Each shown entry's type, from its first bytes and then its name. A group on
// standard input goes by once: each entry is read as it passes, and only its
// first bytes are kept for the detection.
std::vector<std::string_view> entryTypes(GroupSource& src, const std::vector<std::size_t>& shown)
{
    const Directory& dir = src.dir();
    std::vector<std::string_view> types;
    types.reserve(shown.size());
    std::vector<unsigned char> head;
    for (std::size_t k : shown) {
        const DirectoryEntry& e = dir.entries[k];
        if (!src.isStream()) {
            types.push_back(entryType(src.files(), handle::Group, e, dir.fileLength));
            continue;
        }
        head.clear();
        try {
            src.copy(e, [&head](const char* d, std::size_t n) {
                const std::size_t room = static_cast<std::size_t>(content::kDetectBytes) - head.size();
                head.insert(head.end(), d, d + std::min(n, room));
            });
        } catch (const RtError&) {
            types.push_back(content::kindName(content::Kind::Other));
            continue;
        }
        types.push_back(streamedType(head, e));
    }
    return types;
}

void listJson(const Directory& dir, const std::vector<std::size_t>& shownEntries,
              const std::vector<std::string_view>& types, Output& out)
{
    std::string& t = out.text();
    t += shownEntries.empty() ? "[" : "[\n";
    for (std::size_t i = 0; i < shownEntries.size(); ++i) {
        const DirectoryEntry& e = dir.entries[shownEntries[i]];
        t += "  {\"name\": ";
        appendJson(t, e.name);
        t += ", \"size\": ";
        appendNumber(t, e.size);
        t += ", \"position\": ";
        appendNumber(t, e.position);
        t += ", \"offset\": ";
        appendNumber(t, e.position - 1);
        t += ", \"type\": \"";
        t += types[i];
        t += i + 1 < shownEntries.size() ? "\"},\n" : "\"}\n";
        out.line();
    }
    t += "]\n";
}

// Whether the folder of -C, when given, is one; says why not.
bool folderGiven(const Args& a, Streams& s)
{
    if (!a.folder)
        return true;
    struct stat st {};
    const int e = ::stat(a.folder->c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (e == 0)
        return true;
    s.error(*a.folder, e == ENOENT    ? std::string("no such folder")
                       : e == ENOTDIR ? std::string("not a folder")
                                      : plain(errnoError(e, *a.folder).description(), *a.folder));
    return false;
}

}  // namespace

int listCommand(Args& a, Streams& s)
{
    if (a.null && a.json)
        return s.usage(a.command, "-0 is for lines of names; --json has no use with it");
    GroupSource src(a.operands[0], s.in);
    if (!src.read(s) || !src.usable(s))
        return exitcode::Fatal;
    const Directory& dir = src.dir();
    Patterns patterns(rest(a.operands), a.literal);
    std::vector<std::size_t> chosen;
    chosen.reserve(dir.entries.size());
    for (std::size_t k = 0; k < dir.entries.size(); ++k)
        if (patterns.matches(dir.entries[k].name))
            chosen.push_back(k);
    std::vector<std::string_view> types;
    if (a.json)
        types = entryTypes(src, chosen);
    // Read a pipe to its end, as tar does, so that its writer is not cut off.
    src.drain();
    const bool allUsed = allPatternsUsed(patterns, a.operands[0], s);
    if (a.json) {
        listJson(dir, chosen, types, s.out);
        return allUsed ? exitcode::Ok : exitcode::Fatal;
    }
    std::string& t = s.out.text();
    for (std::size_t k : chosen) {
        const DirectoryEntry& e = dir.entries[k];
        if (a.longForm) {
            appendNumber(t, e.size, 10);
            t += ' ';
            appendNumber(t, e.position, 10);
            t += ' ';
        }
        // NUL-ended names need no escapes: they go out as they are, for -T --null.
        if (a.null) {
            t += bytesToUtf8(e.name);
            t += '\0';
        } else {
            appendShown(t, e.name);
            t += '\n';
        }
        s.out.line();
    }
    return allUsed ? exitcode::Ok : exitcode::Fatal;
}

namespace {

struct Extraction {
    GroupSource& src;
    const Args& a;
    Streams& s;
    bool allDone = true;

    std::string label() const { return groupLabel(src.name()); }
    std::string target(const std::string& name) const { return a.folder ? joinFolder(*a.folder, name) : name; }

    void refuse(const std::string& name, const std::string& text)
    {
        s.error(label(), shown(name) + ": " + text);
        allDone = false;
    }

    void toStdout(const DirectoryEntry& e)
    {
        try {
            src.copy(e, [this](const char* d, std::size_t n) { s.out.bytes(d, n); });
        } catch (const RtError& x) {
            refuse(e.name, plain(x.description(), src.name()));
        }
    }

    // With --if-changed: whether the output holds the entry's bytes already.
    // The entry is read to compare; from standard input that uses it up, so
    // only a dry run asks this there (a save compares as it writes).
    bool unchanged(const DirectoryEntry& e, const std::string& name)
    {
        SameBytes same(target(name), e.size, false);
        if (!same.matching())
            return false;
        try {
            src.copy(e, [&same](const char* d, std::size_t n) { same.feed(d, n); });
        } catch (const RtError& x) {
            refuse(e.name, plain(x.description(), src.name()));
            return true;
        }
        return same.same();
    }

    // One save; from a file, one copy inside the kernel, the group kept open.
    void save(const DirectoryEntry& e, const std::string& name)
    {
        FileHandles& files = src.files();
        const std::string path = target(name);
        if (a.ifChanged && !src.isStream() && unchanged(e, name))
            return;
        try {
            const bool replace = a.overwrite || a.ifChanged;
            files.openSave(handle::Output, path, replace ? SaveMode::Replace : SaveMode::CreateNew, Links::Replace);
            if (src.isStream() && a.ifChanged) {
                SameBytes same(path, e.size, false);
                src.copy(e, [&](const char* d, std::size_t n) {
                    files.write(handle::Output, d, n);
                    same.feed(d, n);
                });
                if (same.same()) {
                    files.close(handle::Output);  // drops the copy: the file holds these bytes
                    return;
                }
            } else if (src.isStream()) {
                src.copy(e, [&](const char* d, std::size_t n) { files.write(handle::Output, d, n); });
            } else {
                if (files.savesOver(handle::Output, handle::Group))
                    fail(err::PathFileAccess, "it would overwrite its own group");
                files.copy(handle::Group, e.position, handle::Output, 1, e.size);
            }
            files.commit(handle::Output, false);
        } catch (const RtError& x) {
            files.close(handle::Output);  // drops what was written
            if (x.number() == err::FileExists)
                refuse(e.name, target(shown(e.name)) + " exists; kept (--overwrite replaces it)");
            else
                refuse(e.name, plain(x.description(), path));
            return;
        }
        if (a.verbose)
            s.say(false, shown(e.name));
    }
};

}  // namespace

int extractCommand(Args& a, Streams& s)
{
    const std::string& group = a.operands[0];
    if (a.toStdout && a.folder)
        return s.usage(a.command, "-O writes to standard output; -C has no use with it");
    if (a.toStdout && a.ifChanged)
        return s.usage(a.command, "-O writes to standard output; --if-changed has no use with it");
    if (!folderGiven(a, s))
        return exitcode::Fatal;
    GroupSource src(group, s.in);
    if (!src.read(s) || !src.usable(s))
        return exitcode::Fatal;
    const Directory& dir = src.dir();

    Extraction x{src, a, s};
    Patterns patterns(rest(a.operands), a.literal);
    std::unordered_map<std::string, std::size_t> taken;  // upper-cased name bytes: entry number
    for (std::size_t k = 0; k < dir.entries.size(); ++k) {
        const DirectoryEntry& e = dir.entries[k];
        if (!patterns.matches(e.name))
            continue;
        const std::string name = bytesToUtf8(e.name);
        if (!a.toStdout) {
            if (!safeEntryName(name)) {
                x.refuse(e.name, "refused: not a plain file name");
                continue;
            }
            // Upper-casing the bytes folds exactly as foldCase folds their characters.
            auto [it, fresh] = taken.emplace(upperBytes(e.name), k + 1);
            if (!fresh) {
                x.refuse(e.name, "entry " + std::to_string(k + 1) + " repeats the name of entry " +
                                     std::to_string(it->second) + "; not extracted");
                continue;
            }
        }
        if (e.size < 0) {
            x.refuse(e.name, "negative size " + std::to_string(e.size) + "; not extracted");
        } else if (!dir.positionTrusted(k) && !a.force) {
            x.refuse(e.name, "entry " + std::to_string(k + 1) + " follows the negative size of entry " +
                                 std::to_string(dir.firstNegative) +
                                 ": its position is unreliable; not extracted (--force extracts it)");
        } else if (dir.lengthKnown && !entryInside(e, dir.fileLength)) {
            x.refuse(e.name, "reaches past the end of the group; not extracted");
        } else if (a.dryRun && a.ifChanged) {
            if (!x.unchanged(e, name))
                s.say(false, "would extract " + shown(e.name));
        } else if (a.dryRun) {
            if (!a.toStdout && !a.overwrite && exists(x.target(name)))
                x.refuse(e.name, x.target(shown(e.name)) + " exists; kept (--overwrite replaces it)");
            else
                s.say(a.toStdout, "would extract " + shown(e.name));
        } else if (a.toStdout) {
            x.toStdout(e);
            if (a.verbose)
                s.say(true, shown(e.name));
        } else {
            x.save(e, name);
        }
    }
    src.drain();
    if (!allPatternsUsed(patterns, group, s))
        x.allDone = false;
    return x.allDone ? exitcode::Ok : exitcode::Fatal;
}

namespace {

// Every reason the files cannot be packed, one line each; empty when they
// can. The paths move into `sources`.
std::vector<std::string> badNames(std::vector<std::string>& paths, const Args& a, std::vector<PackedFile>& sources)
{
    std::vector<std::string> bad;
    const std::size_t n = paths.size();
    if (n > static_cast<std::size_t>(kMaxEntries) && !a.noLimit)
        bad.push_back(std::to_string(n) + " files; a group holds at most " + std::to_string(kMaxEntries) +
                      ", where several games' readers stop (--no-limit packs more)");
    std::unordered_map<std::string, std::size_t> seen;  // folded name: its first file
    seen.reserve(n);
    sources.reserve(n);
    for (std::string& path : paths) {
        // A name that is not UTF-8 came from an old disk: its bytes are Windows-1252.
        std::string name = nameText(baseOf(path));
        if (name.empty())
            bad.push_back(path + ": no file name");
        else if (std::string why = entryNameFault(name); !why.empty())
            bad.push_back(path + ": " + why);
        else if (auto [it, fresh] = seen.emplace(foldCase(name), sources.size()); !fresh && !a.allowDuplicates)
            bad.push_back(path + ": the name repeats that of " + sources[it->second].path);
        sources.push_back({std::move(path), std::move(name)});
    }
    return bad;
}

}  // namespace

int createCommand(Args& a, Streams& s)
{
    const std::string group = a.operands[0];
    if (!folderGiven(a, s))
        return exitcode::Fatal;
    // As tar -C: the files are found in the folder, the group where it was named.
    if (a.folder)
        for (std::size_t k = 1; k < a.operands.size(); ++k)
            if (a.operands[k].empty() || a.operands[k].front() != '/')
                a.operands[k] = joinFolder(*a.folder, a.operands[k]);
    std::vector<std::string> paths = skipOwnOutput(rest(a.operands), group, s, "packed");
    a.operands.clear();
    a.operands.shrink_to_fit();
    // As tar does: a forgotten group name must not turn the one file into an empty group.
    if (paths.empty())
        return s.usage(a.command, "no FILE to pack");
    std::vector<PackedFile> sources;
    const std::vector<std::string> bad = badNames(paths, a, sources);
    if (!bad.empty()) {
        s.error(groupLabel(group), "nothing written; " + std::to_string(bad.size()) +
                                       (bad.size() == 1 ? " name" : " names") + " cannot be packed:");
        for (const std::string& line : bad)
            s.err << "  " << line << '\n';
        return exitcode::Fatal;
    }
    const bool toStdout = group == "-";
    WriteCallbacks cb;
    cb.lockWait = lockWaitOf(a);
    // Each name is said once its entry is packed: when the next one starts,
    // and the last when the group is done.
    std::optional<std::string> packing;
    const auto packed = [&] {
        if (packing)
            s.say(toStdout, shown(*utf8ToBytes(*packing)));
        packing.reset();
    };
    if (a.verbose)
        cb.progress = [&](int, const std::string& name) {
            packed();
            packing = name;
        };
    FileHandles files;
    try {
        const WriteOutcome out = toStdout
                                     ? WriteGroup(
                                           files, sources, [&](const char* d, std::size_t n) { s.out.bytes(d, n); }, cb)
                                     : WriteGroup(files, sources, group, cb);
        if (out.done()) {
            packed();
            return exitcode::Ok;
        }
        s.error(groupLabel(group), *out.longName + ": the name is over 12 characters");
    } catch (...) {
        reportChangeFailure(s, groupLabel(group), currentFailure(std::current_exception()));
    }
    return exitcode::Fatal;
}

namespace {

struct Checked {
    std::string group;
    bool readable = false;
    std::string error;
    std::int32_t count = 0;
    std::vector<Finding> findings;
    std::size_t problems = 0;
};

void checkText(const Checked& c, const Directory& dir, Output& out)
{
    std::string& t = out.text();
    const std::string label = groupLabel(c.group);
    for (const Finding& f : c.findings) {
        t += label;
        t += ": ";
        if (f.entry > 0) {
            t += "entry " + std::to_string(f.entry) + " \"";
            appendShown(t, dir.entries[static_cast<std::size_t>(f.entry - 1)].name);
            t += "\": ";
        }
        t += f.fault ? "" : "note: ";
        t += f.text;
        t += '\n';
        out.line();
    }
    t += label + ": " + std::to_string(c.count) + (c.count == 1 ? " entry, " : " entries, ") +
         (c.problems == 0 ? std::string("no problems")
                          : std::to_string(c.problems) + (c.problems == 1 ? " problem" : " problems")) +
         "\n";
}

void checkJson(const Checked& c, Output& out, bool last)
{
    std::string& t = out.text();
    t += "  {\"group\": ";
    appendJsonPath(t, c.group);
    if (!c.readable) {
        t += ", \"error\": ";
        appendJsonText(t, c.error);
    } else {
        t += ", \"entries\": ";
        appendNumber(t, c.count);
        t += ", \"problems\": ";
        appendNumber(t, static_cast<std::int64_t>(c.problems));
        t += ", \"findings\": [";
        for (std::size_t i = 0; i < c.findings.size(); ++i) {
            const Finding& f = c.findings[i];
            t += i == 0 ? "\n" : ",\n";
            t += "    {\"entry\": ";
            appendNumber(t, f.entry);
            t += ", \"kind\": \"" + f.kind + "\", \"problem\": ";
            t += f.fault ? "true" : "false";
            t += ", \"text\": ";
            appendJsonText(t, f.text);
            t += "}";
            out.line();
        }
        t += c.findings.empty() ? "]" : "\n  ]";
    }
    t += last ? "}\n" : "},\n";
    out.line();
}

}  // namespace

int checkCommand(Args& a, Streams& s)
{
    int code = exitcode::Ok;
    if (a.json)
        s.out.text() += "[\n";
    for (std::size_t i = 0; i < a.operands.size(); ++i) {
        Checked c;
        c.group = a.operands[i];
        GroupSource src(c.group, s.in);
        std::optional<std::string> error = src.open();
        if (!error) {
            try {
                src.drain();
            } catch (const RtError& e) {
                error = e.description();
            }
        }
        c.readable = !error;
        if (error) {
            c.error = *error;
            s.error(groupLabel(c.group), c.error);
            code = exitcode::Fatal;
        } else {
            c.count = src.dir().count;
            c.findings = inspect(src.dir());
            for (const Finding& f : c.findings)
                c.problems += f.fault;
            if (c.problems > 0 && code == exitcode::Ok)
                code = exitcode::Problems;
        }
        if (a.json)
            checkJson(c, s.out, i + 1 == a.operands.size());
        else if (c.readable)
            checkText(c, src.dir(), s.out);
    }
    if (a.json)
        s.out.text() += "]\n";
    return code;
}

}  // namespace morvex::cli
