#include "cli/commands.h"
#include "cli/archives.h"
#include "cli/edit.h"

#include "cli/pattern.h"
#include "cli/source.h"
#include "cli/export.h"
#include "cli/extraction.h"
#include "content/kind.h"
#include "cli/tool.h"
#include "engine/directory.h"
#include "engine/format.h"
#include "engine/extract.h"
#include "engine/writer.h"
#include "platform/charset.h"
#include "platform/errors.h"
#include "platform/folder_index.h"
#include "platform/paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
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

// The types of entries held from a stream, from their first bytes and then
// their names: the group goes by once, each entry is read as it passes, and
// only its first bytes are kept for the detection.
std::vector<std::string_view> streamedTypes(GroupSource& src, const std::deque<DirectoryEntry>& held)
{
    std::vector<std::string_view> types;
    types.reserve(held.size());
    std::vector<unsigned char> head;
    for (const DirectoryEntry& e : held) {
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

void appendJsonRow(std::string& t, const DirectoryEntry& e, std::string_view type, bool first)
{
    t += first ? "\n  {\"name\": " : ",\n  {\"name\": ";
    appendJson(t, e.name);
    t += ", \"size\": ";
    appendNumber(t, e.size);
    t += ", \"position\": ";
    appendNumber(t, e.offset + 1);
    t += ", \"offset\": ";
    appendNumber(t, e.offset);
    t += ", \"type\": \"";
    t += type;
    t += "\"}";
}

void appendRow(std::string& t, const DirectoryEntry& e, const Args& a)
{
    if (a.longForm) {
        appendNumber(t, e.size, 10);
        t += ' ';
        appendNumber(t, e.offset + 1, 10);  // counted from 1, as the windows show it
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
}

// The rows a pattern chooses, each printed as it arrives and then dropped;
// only JSON of a stream holds the chosen rows, whose types come from bytes
// behind the directory.
void listRows(GroupSource& src, Patterns& patterns, const Args& a, Output& out)
{
    std::string& t = out.text();
    const bool holdRows = a.json && src.isStream();
    std::deque<DirectoryEntry> held;
    bool first = true;
    if (a.json)
        t += "[";
    for (DirectoryEntry e; src.nextRow(e);) {
        if (!patterns.matches(e.name))
            continue;
        if (holdRows) {
            held.push_back(e);
        } else if (a.json) {
            appendJsonRow(t, e, entryType(src.file(), e, src.figures().fileLength), first);
        } else {
            appendRow(t, e, a);
        }
        first = false;
        out.line();
    }
    if (holdRows) {
        const std::vector<std::string_view> types = streamedTypes(src, held);
        for (std::size_t i = 0; i < held.size(); ++i) {
            appendJsonRow(t, held[i], types[i], i == 0);
            out.line();
        }
    }
    if (a.json)
        t += first ? "]\n" : "\n]\n";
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
    if (otherArchive(a.operands[0]))
        return listArchive(a, s);
    GroupSource src(a.operands[0], s.in);
    Spooled spooled;
    if (!spoolArchive(src, s, spooled))
        return exitcode::Fatal;
    if (spooled)
        return listArchive(a, s, spooled);
    if (!src.readRows(s) || !src.usable(s))
        return exitcode::Fatal;
    Patterns patterns(rest(a.operands), a.literal);
    try {
        listRows(src, patterns, a, s.out);
    } catch (const RtError& e) {
        s.error(groupLabel(src.name()), plain(e.description(), src.name()));
        return exitcode::Fatal;
    }
    // A stream that ended inside its directory.
    if (!src.usable(s))
        return exitcode::Fatal;
    // Read a pipe to its end, as tar does, so that its writer is not cut off.
    src.drain();
    return allPatternsUsed(patterns, a.operands[0], s) ? exitcode::Ok : exitcode::Fatal;
}

namespace {

unsigned onlineCores()
{
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(std::min(n, 64L)) : 1;
}

// -j N, or one worker per online core; false for an N out of range.
bool workersOf(const Args& a, unsigned& workers)
{
    workers = onlineCores();
    if (!a.jobs)
        return true;
    const std::string& n = *a.jobs;
    if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos || std::stoi(n) < 1 ||
        std::stoi(n) > 1024)
        return false;
    workers = static_cast<unsigned>(std::stoi(n));
    return true;
}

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
    unsigned workers = 0;
    if (!workersOf(a, workers))
        return s.usage(a.command, "-j needs a number of workers from 1 to 1024");
    if (otherArchive(group))
        return extractArchive(a, s, workers);
    GroupSource src(group, s.in);
    Spooled spooled;
    if (!spoolArchive(src, s, spooled))
        return exitcode::Fatal;
    if (spooled)
        return extractArchive(a, s, workers, spooled);
    if (!src.read(s) || !src.usable(s))
        return exitcode::Fatal;
    const Directory& dir = src.dir();

    Extraction x{src, a, s};
    // Into files, the copies run on workers and every line waits for its turn.
    std::optional<FileExtraction> out;
    if (!a.dryRun && !a.toStdout)
        out.emplace(src, a, s, workers);
    const auto refuse = [&](const std::string& name, const std::string& text) {
        if (out)
            out->refuse(name, text);
        else
            x.refuse(name, text);
    };
    Patterns patterns(rest(a.operands), a.literal);
    // Files are written under the chosen names that are plain file names;
    // of those that name one file, only the first is written.
    const auto written = [&](std::size_t k) {
        return !a.toStdout && patterns.matches(dir.entries[k].name) && safeEntryName(bytesToUtf8(dir.entries[k].name));
    };
    const NameIndex names(dir, written);
    for (std::size_t k = 0; k < dir.entries.size(); ++k) {
        const DirectoryEntry& e = dir.entries[k];
        if (!patterns.matches(e.name) || (out && out->stopped()))
            continue;
        const std::string name = bytesToUtf8(e.name);
        if (!a.toStdout) {
            if (!safeEntryName(name)) {
                refuse(e.name, "refused: not a plain file name");
                continue;
            }
            if (const std::size_t first = names.firstOf(k); first != k) {
                refuse(e.name, "entry " + std::to_string(k + 1) + " repeats the name of entry " +
                                   std::to_string(first + 1) + "; not extracted");
                continue;
            }
        }
        if (e.size < 0) {
            refuse(e.name, "negative size " + std::to_string(e.size) + "; not extracted");
        } else if (!dir.positionTrusted(k) && !a.force) {
            refuse(e.name, "entry " + std::to_string(k + 1) + " follows the negative size of entry " +
                               std::to_string(dir.firstNegative) +
                               ": its position is unreliable; not extracted (--force extracts it)");
        } else if (dir.lengthKnown && !entryInside(e, dir.fileLength)) {
            refuse(e.name, "reaches past the end of the group; not extracted");
        } else if (a.dryRun && a.ifChanged) {
            if (!x.unchanged(e, name))
                s.say(false, "would extract " + shown(e.name));
        } else if (a.dryRun) {
            if (!a.toStdout && !a.overwrite && exists(x.target(name)))
                refuse(e.name, x.target(shown(e.name)) + " exists; kept (--overwrite replaces it)");
            else
                s.say(a.toStdout, "would extract " + shown(e.name));
        } else if (a.toStdout) {
            x.toStdout(e);
            if (a.verbose)
                s.say(true, shown(e.name));
        } else {
            out->save(e, x.target(name));
        }
    }
    if (out && !out->finish())
        x.allDone = false;
    out.reset();
    src.drain();
    if (!allPatternsUsed(patterns, group, s))
        x.allDone = false;
    return x.allDone ? exitcode::Ok : exitcode::Fatal;
}

namespace {

// What the look at one file found: whether its name can be an entry's, and
// the file by its path (nothing where there is no file to look at: the
// build then fails on it in its turn).
struct Look {
    std::string folded;  // the entry name without regard to case, when it can be one
    bool named = false;
    bool found = false;
    mode_t mode = 0;
    std::int64_t size = 0;
};

// Takes each file's entry name (into `sources`) and looks at the file,
// spread over `workers` threads: each look is a walk of the path in the
// kernel, and there is one per file.
std::vector<Look> lookAt(std::vector<PackedFile>& sources, unsigned workers)
{
    std::vector<Look> looks(sources.size());
    constexpr std::size_t batch = 512;
    std::atomic<std::size_t> next{0};
    const auto run = [&] {
        for (std::size_t from = next.fetch_add(batch); from < sources.size(); from = next.fetch_add(batch))
            for (std::size_t k = from; k < std::min(from + batch, sources.size()); ++k) {
                PackedFile& file = sources[k];
                Look& look = looks[k];
                // A name that is not UTF-8 came from an old disk: its bytes are Windows-1252.
                file.name = nameText(baseOf(file.path));
                look.named = !file.name.empty() && entryNameFault(file.name).empty();
                if (look.named)
                    look.folded = foldCase(file.name);
                struct stat st {};
                if (::stat(file.path.c_str(), &st) == 0) {
                    look.found = true;
                    look.mode = st.st_mode;
                    look.size = static_cast<std::int64_t>(st.st_size);
                }
            }
    };
    std::vector<std::thread> threads;
    const std::size_t more = std::min<std::size_t>(workers, (sources.size() + batch - 1) / batch);
    try {
        for (std::size_t t = 1; t < more; ++t)
            threads.emplace_back(run);
    } catch (const std::system_error&) {
        // Fewer threads: those there look at the rest.
    }
    run();
    for (std::thread& t : threads)
        t.join();
    return looks;
}

// Every reason the files cannot be packed, one line each; empty when they
// can. The paths move into `sources`.
std::vector<std::string> badNames(std::vector<std::string>& paths, const Args& a, unsigned workers,
                                  std::vector<PackedFile>& sources)
{
    std::vector<std::string> bad;
    const std::size_t n = paths.size();
    if (n > static_cast<std::size_t>(kMaxEntries) && !a.noLimit)
        bad.push_back(std::to_string(n) + " files; a group holds at most " + std::to_string(kMaxEntries) +
                      ", where several games' readers stop (--no-limit packs more)");
    sources.resize(n);
    for (std::size_t k = 0; k < n; ++k)
        sources[k].path = std::move(paths[k]);
    std::vector<Look> looks = lookAt(sources, workers);
    std::unordered_map<std::string, std::size_t> seen;  // folded name: its first file
    seen.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        PackedFile& file = sources[k];
        Look& look = looks[k];
        // A pipe or device would pack as an empty entry, or never end.
        if (look.found && !S_ISREG(look.mode) && !S_ISDIR(look.mode))
            bad.push_back(file.path + ": not a plain file");
        else if (file.name.empty())
            bad.push_back(file.path + ": no file name");
        else if (!look.named)
            bad.push_back(file.path + ": " + entryNameFault(file.name));
        else if (auto [it, fresh] = seen.emplace(std::move(look.folded), k); !fresh && !a.allowDuplicates)
            bad.push_back(file.path + ": the name repeats that of " + sources[it->second].path);
        // The build takes a plain file's length from this look, not another.
        if (look.found && S_ISREG(look.mode))
            file.length = look.size;
    }
    return bad;
}

}  // namespace

int createCommand(Args& a, Streams& s)
{
    const std::string group = a.operands[0];
    if (!folderGiven(a, s))
        return exitcode::Fatal;
    unsigned workers = 0;
    if (!workersOf(a, workers))
        return s.usage(a.command, "-j needs a number of workers from 1 to 1024");
    // The output's name or --format may ask for another archive than a group.
    std::optional<archive::Format> format;
    if (a.format) {
        format = archive::formatFromWord(*a.format);
        if (!format)
            return s.usage(a.command, "unknown format '" + *a.format + "'; give grp, rff or zip");
    } else {
        format = archive::formatFromName(group);
    }
    if (format && *format != archive::Format::Grp)
        return createArchive(a, s, *format);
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
    const std::vector<std::string> bad = badNames(paths, a, workers, sources);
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
    cb.workers = workers;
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
    try {
        const WriteOutcome out = toStdout ? WriteGroup(
                                                sources, [&](const char* d, std::size_t n) { s.out.bytes(d, n); }, cb)
                                          : WriteGroup(sources, group, cb);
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
    std::size_t problems = 0;
    std::vector<Finding> notes;  // about the group's folder, after the group's own findings
};

// Part files beside the group are no fault of the group, but a sign of a
// save that did not finish (or has not yet): worth a note.
std::vector<Finding> partFileNotes(const std::string& group)
{
    std::vector<Finding> notes;
    for (const PartFile& p : partFilesIn(folderOf(group))) {
        Finding f;
        f.fault = false;
        f.kind = "part-file";
        f.text = "part file " + shown(p.name) + " beside the group: ";
        switch (p.owner) {
        case PartFile::Owner::Running: f.text += "a save in progress"; break;
        case PartFile::Owner::Gone:
            f.text += "left by a save that was cut short; the next save into this folder removes it";
            break;
        case PartFile::Owner::Unknown:
            f.text +=
                "left by a save on another machine, in another container or by an older version; remove it "
                "when no save is running";
            break;
        }
        notes.push_back(std::move(f));
    }
    return notes;
}

// Each finding is printed as it is found: a directory of any size holds none.
void checkText(Checked& c, const Directory& dir, Output& out)
{
    std::string& t = out.text();
    const std::string label = groupLabel(c.group);
    auto print = [&](const Finding& f) {
        c.problems += f.fault;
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
    };
    inspect(dir, print);
    for (const Finding& f : c.notes)
        print(f);
    t += label + ": " + std::to_string(c.count) + (c.count == 1 ? " entry, " : " entries, ") +
         (c.problems == 0 ? std::string("no problems")
                          : std::to_string(c.problems) + (c.problems == 1 ? " problem" : " problems")) +
         "\n";
}

// The count of problems comes before the findings: they are found twice
// rather than held.
void checkJson(Checked& c, const Directory* dir, Output& out, bool last)
{
    std::string& t = out.text();
    t += "  {\"group\": ";
    appendJsonPath(t, c.group);
    if (!c.readable) {
        t += ", \"error\": ";
        appendJsonText(t, c.error);
    } else {
        inspect(*dir, [&c](const Finding& f) { c.problems += f.fault; });
        t += ", \"entries\": ";
        appendNumber(t, c.count);
        t += ", \"problems\": ";
        appendNumber(t, static_cast<std::int64_t>(c.problems));
        t += ", \"findings\": [";
        bool first = true;
        auto print = [&](const Finding& f) {
            t += first ? "\n" : ",\n";
            first = false;
            t += "    {\"entry\": ";
            appendNumber(t, f.entry);
            t += ", \"kind\": \"" + f.kind + "\", \"problem\": ";
            t += f.fault ? "true" : "false";
            t += ", \"text\": ";
            appendJsonText(t, f.text);
            t += "}";
            out.line();
        };
        inspect(*dir, print);
        for (const Finding& f : c.notes)
            print(f);
        t += first ? "]" : "\n  ]";
    }
    t += last ? "}\n" : "},\n";
    out.line();
}

// Reads the group whole; why not, when it cannot be read or its count is
// larger than the file has room for.
std::optional<std::string> readToCheck(GroupSource& src)
{
    std::optional<std::string> error = src.open();
    if (error)
        return error;
    try {
        src.drain();
    } catch (const RtError& e) {
        return e.description();
    }
    if (src.dir().cutShort())
        return directoryFault(src.dir());
    return std::nullopt;
}

}  // namespace

int checkCommand(Args& a, Streams& s)
{
    int code = exitcode::Ok;
    if (a.json)
        s.out.text() += "[\n";
    bool stdinRead = false;
    for (std::size_t i = 0; i < a.operands.size(); ++i) {
        Checked c;
        c.group = a.operands[i];
        if (otherArchive(c.group)) {
            const int r = checkArchive(c.group, a, s, i + 1 == a.operands.size());
            if (r == exitcode::Fatal || (r == exitcode::Problems && code == exitcode::Ok))
                code = r;
            continue;
        }
        GroupSource src(c.group, s.in);
        std::optional<std::string> error;
        Spooled spooled;
        if (c.group == "-" && stdinRead) {
            error = "named again; standard input is read once and was checked above";
        } else {
            try {
                spooled = src.spoolArchive();
            } catch (const RtError& e) {
                error = plain(e.description(), c.group);
            }
        }
        stdinRead = stdinRead || c.group == "-";
        if (spooled) {
            const int r = checkArchive(c.group, a, s, i + 1 == a.operands.size(), spooled);
            if (r == exitcode::Fatal || (r == exitcode::Problems && code == exitcode::Ok))
                code = r;
            continue;
        }
        if (!error)
            error = readToCheck(src);
        c.readable = !error;
        if (error) {
            c.error = *error;
            s.error(groupLabel(c.group), c.error);
            code = exitcode::Fatal;
        } else {
            c.count = src.dir().count;
            if (!src.isStream())
                c.notes = partFileNotes(c.group);
        }
        if (a.json)
            checkJson(c, c.readable ? &src.dir() : nullptr, s.out, i + 1 == a.operands.size());
        else if (c.readable)
            checkText(c, src.dir(), s.out);
        if (c.problems > 0 && code == exitcode::Ok)
            code = exitcode::Problems;
    }
    if (a.json)
        s.out.text() += "]\n";
    return code;
}

}  // namespace morvex::cli
