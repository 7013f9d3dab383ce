#include "cli/commands.h"

#include "cli/export.h"
#include "cli/tool.h"
#include "engine/directory.h"
#include "engine/extract.h"
#include "engine/writer.h"
#include "platform/charset.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <unordered_map>

namespace morvex::cli {

using namespace morvex::grp;

namespace {

// The platform's descriptions end in the path; the message names it already.
std::string plain(std::string d, const std::string& path)
{
    const std::string tail = ": " + path;
    if (d.size() > tail.size() && d.compare(d.size() - tail.size(), tail.size(), tail) == 0)
        d.resize(d.size() - tail.size());
    return d;
}

// Opens the group on handle 1 and reads a directory fit to list or extract.
bool openGroup(FileHandles& files, const std::string& group, Directory& dir, Streams& s)
{
    try {
        files.openRead(handle::Group, group);
        dir = readDirectory(files, handle::Group);
    } catch (const RtError& e) {
        s.error(group, plain(e.description(), group));
        return false;
    }
    std::string fault = directoryFault(dir);
    if (!fault.empty())
        s.error(group, fault + " ('morvex-grp check' tells more)");
    return fault.empty();
}

bool oneGroup(const Args& a, Streams& s, const char* command)
{
    if (a.operands.size() == 1)
        return true;
    s.err << "morvex-grp: " << command << ": one GROUP only\nTry 'morvex-grp --help'.\n";
    return false;
}

void listJson(FileHandles& files, const Directory& dir, Output& out)
{
    std::string& t = out.text();
    t += dir.entries.empty() ? "[" : "[\n";
    for (std::size_t k = 0; k < dir.entries.size(); ++k) {
        const DirectoryEntry& e = dir.entries[k];
        t += "  {\"name\": ";
        appendJson(t, e.name);
        t += ", \"size\": ";
        appendNumber(t, e.size);
        t += ", \"position\": ";
        appendNumber(t, e.position);
        t += ", \"type\": \"";
        t += entryType(files, handle::Group, e, dir.fileLength);
        t += '"';
        t += k + 1 < dir.entries.size() ? "},\n" : "}\n";
        out.line();
    }
    t += "]\n";
}

}  // namespace

int listCommand(Args& a, Streams& s)
{
    if (!oneGroup(a, s, "list"))
        return exitcode::Fatal;
    FileHandles files;
    Directory dir;
    if (!openGroup(files, a.operands[0], dir, s))
        return exitcode::Fatal;
    if (a.json) {
        listJson(files, dir, s.out);
        return exitcode::Ok;
    }
    std::string& t = s.out.text();
    for (const DirectoryEntry& e : dir.entries) {
        if (a.longForm) {
            appendNumber(t, e.size, 10);
            t += ' ';
            appendNumber(t, e.position, 10);
            t += ' ';
        }
        appendShown(t, e.name);
        t += '\n';
        s.out.line();
    }
    return exitcode::Ok;
}

namespace {

struct Extraction {
    FileHandles& files;
    const std::string& group;
    std::optional<std::string> folder;
    SaveMode mode;
    Streams& s;
    bool allDone = true;

    void refuse(const std::string& name, const std::string& text)
    {
        s.error(group, shown(name) + ": " + text);
        allDone = false;
    }

    // One save and one copy inside the kernel; the group stays open.
    void save(const DirectoryEntry& e, const std::string& name)
    {
        const std::string target = folder ? joinFolder(*folder, name) : name;
        try {
            files.openSave(handle::Output, target, mode);
            if (files.savesOver(handle::Output, handle::Group))
                fail(err::PathFileAccess, "it would overwrite its own group");
            files.copy(handle::Group, e.position, handle::Output, 1, e.size);
            files.commit(handle::Output, false);
        } catch (const RtError& x) {
            files.close(handle::Output);  // drops what was written
            if (x.number() == err::FileExists)
                refuse(e.name, (folder ? joinFolder(*folder, shown(e.name)) : shown(e.name)) +
                                   " exists; kept (--overwrite replaces it)");
            else
                refuse(e.name, plain(x.description(), target));
        }
    }
};

bool matches(const std::vector<std::string>& patterns, std::size_t first, const std::string& name,
             std::vector<char>& used)
{
    bool any = false;
    for (std::size_t i = first; i < patterns.size(); ++i)
        if (wildcardMatch(patterns[i], name)) {
            used[i] = 1;
            any = true;
        }
    return any;
}

}  // namespace

int extractCommand(Args& a, Streams& s)
{
    const std::string& group = a.operands[0];
    if (a.folder && !isDirectory(*a.folder)) {
        s.error(*a.folder, "no such folder");
        return exitcode::Fatal;
    }
    FileHandles files;
    Directory dir;
    if (!openGroup(files, group, dir, s))
        return exitcode::Fatal;

    Extraction x{files, group, a.folder, a.overwrite ? SaveMode::Replace : SaveMode::CreateNew, s};
    const bool all = a.operands.size() == 1;
    std::vector<char> used(a.operands.size(), 0);
    std::unordered_map<std::string, std::size_t> taken;  // upper-cased name bytes: entry number
    for (std::size_t k = 0; k < dir.entries.size(); ++k) {
        const DirectoryEntry& e = dir.entries[k];
        const std::string name = bytesToUtf8(e.name);
        if (!all && !matches(a.operands, 1, name, used))
            continue;
        if (!safeEntryName(name)) {
            x.refuse(e.name, "refused: not a plain file name");
            continue;
        }
        // Upper-casing the bytes folds exactly as foldCase folds their characters.
        auto [it, fresh] = taken.emplace(upperBytes(e.name), k + 1);
        if (!fresh) {
            x.refuse(e.name, "entry " + std::to_string(k + 1) + " repeats the name of entry " +
                                 std::to_string(it->second) + "; not extracted");
        } else if (e.size < 0) {
            x.refuse(e.name, "negative size " + std::to_string(e.size) + "; not extracted");
        } else if (!entryInside(e, dir.fileLength)) {
            x.refuse(e.name, "reaches past the end of the group; not extracted");
        } else {
            x.save(e, name);
        }
    }
    for (std::size_t i = 1; i < a.operands.size(); ++i)
        if (!used[i]) {
            s.error(group, "'" + a.operands[i] + "': no entry matches");
            x.allDone = false;
        }
    return x.allDone ? exitcode::Ok : exitcode::Fatal;
}

namespace {

std::string baseName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Every reason the files cannot be packed, one line each; empty when they
// can. The paths move into `sources`.
std::vector<std::string> badNames(std::vector<std::string>& operands, bool allowDuplicates,
                                  std::vector<PackedFile>& sources)
{
    std::vector<std::string> bad;
    const std::size_t n = operands.size() - 1;
    if (n > static_cast<std::size_t>(kMaxEntries))
        bad.push_back(std::to_string(n) + " files; a group holds at most " + std::to_string(kMaxEntries));
    std::unordered_map<std::string, std::size_t> seen;  // folded name: its first file
    seen.reserve(n);
    sources.reserve(n);
    for (std::size_t i = 1; i < operands.size(); ++i) {
        std::string path = std::move(operands[i]);
        std::string name = baseName(path);
        if (name.empty())
            bad.push_back(path + ": no file name");
        else if (!utf8ToBytes(name))
            bad.push_back(path + ": the name has a character that Windows-1252 cannot hold");
        else if (utf8Length(name) > 12)
            bad.push_back(path + ": the name is over 12 characters");
        else if (auto [it, fresh] = seen.emplace(foldCase(name), sources.size()); !fresh && !allowDuplicates)
            bad.push_back(path + ": the name repeats that of " + sources[it->second].path);
        sources.push_back({std::move(path), std::move(name)});
    }
    return bad;
}

}  // namespace

int createCommand(Args& a, Streams& s)
{
    const std::string group = a.operands[0];
    if (a.operands.size() == 1) {
        // As tar does: a forgotten group name must not turn the one file into an empty group.
        s.err << "morvex-grp: create: no FILE to pack\nTry 'morvex-grp --help'.\n";
        return exitcode::Fatal;
    }
    std::vector<PackedFile> sources;
    const std::vector<std::string> bad = badNames(a.operands, a.allowDuplicates, sources);
    a.operands.clear();
    a.operands.shrink_to_fit();
    if (!bad.empty()) {
        s.error(group, "nothing written; " + std::to_string(bad.size()) +
                           (bad.size() == 1 ? " name" : " names") + " cannot be packed:");
        for (const std::string& line : bad)
            s.err << "  " << line << '\n';
        return exitcode::Fatal;
    }
    FileHandles files;
    const WriteOutcome out = WriteGroup(files, sources, group, WriteCallbacks{});
    if (out.kind == WriteOutcome::Kind::Done)
        return exitcode::Ok;
    s.error(group, out.kind == WriteOutcome::Kind::LongName ? out.longName + ": the name is over 12 characters"
                                                            : plain(out.description, group));
    return exitcode::Fatal;
}

int checkCommand(Args& a, Streams& s)
{
    if (!oneGroup(a, s, "check"))
        return exitcode::Fatal;
    const std::string& group = a.operands[0];
    FileHandles files;
    Directory dir;
    try {
        files.openRead(handle::Group, group);
        dir = readDirectory(files, handle::Group);
    } catch (const RtError& e) {
        s.error(group, plain(e.description(), group));
        return exitcode::Fatal;
    }
    std::size_t faults = 0;
    std::string& t = s.out.text();
    for (const Finding& f : inspect(dir)) {
        t += group;
        t += ": ";
        if (f.entry > 0) {
            t += "entry " + std::to_string(f.entry) + " \"";
            appendShown(t, dir.entries[static_cast<std::size_t>(f.entry - 1)].name);
            t += "\": ";
        }
        t += f.fault ? "" : "note: ";
        t += f.text;
        t += '\n';
        s.out.line();
        faults += f.fault;
    }
    t += group + ": " + std::to_string(dir.count) + (dir.count == 1 ? " entry, " : " entries, ") +
         (faults == 0 ? std::string("no problems") : std::to_string(faults) + (faults == 1 ? " problem" : " problems")) +
         "\n";
    return faults == 0 ? exitcode::Ok : exitcode::Problems;
}

}  // namespace morvex::cli
