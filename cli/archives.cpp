/*
 * Runs the command-line verbs on archives that are not groups: listing, extracting, checking,
 * adding, removing, renaming, creating, exporting and comparing. Each verb opens an
 * archive::Archive from its path or from a spooled copy, walks its entries, and writes text or
 * JSON through Streams. Each failure is said through s.error and becomes an exit code.
 * Whole-archive reads go through readAll, which makes one readEach pass and resumes after an entry
 * that fails. Edits open the file through openToEdit, which locks it and checks that the lock
 * covers the file read; they then build the full list of entries and rewrite the archive whole
 * through saveArchive, while kept entries read their bytes from the archive that is still open.
 */
#include "cli/archives.h"

#include "cli/diff.h"
#include "cli/edit.h"
#include "cli/export.h"
#include "cli/extraction.h"
#include "cli/pattern.h"
#include "cli/source.h"
#include "cli/text.h"
#include "cli/tool.h"
#include "content/kind.h"
#include "content/result.h"
#include "engine/directory.h"
#include "platform/charset.h"
#include "platform/errors.h"
#include "platform/folder_index.h"
#include "platform/group_lock.h"
#include "platform/paths.h"
#include "platform/save.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace morvex::cli {

using archive::Format;

// Standard input, a file whose format is not detected and one detected as a group all give
// nothing, so the caller goes on as with a group.
std::optional<Format> otherArchive(const std::string& path)
{
    if (path == "-")
        return std::nullopt;
    const std::optional<Format> f = archive::detectFileFormat(path);
    if (!f || *f == Format::Grp)
        return std::nullopt;
    return f;
}

bool spoolArchive(GroupSource& src, Streams& s, Spooled& out)
{
    try {
        // On failure `out` is left as it was, and the error is said under the group's label.
        out = src.spoolArchive();
    } catch (const RtError& e) {
        s.error(groupLabel(src.name()), plain(e.description(), src.name()));
        return false;
    }
    return true;
}

std::optional<archive::Archive> openArchive(const std::string& path, Streams& s, const Spooled& spooled)
{
    try {
        // A spooled copy, when there is one, is read in place of the path.
        return spooled ? archive::Archive(spooled) : archive::Archive::open(path);
    } catch (const archive::Error& e) {
        s.error(path, e.what());
    } catch (const RtError& e) {
        s.error(path, plain(e.description(), path));
    }
    return std::nullopt;
}

namespace {

std::vector<std::string> rest(const std::vector<std::string>& operands)
{
    // Everything after the archive operand; the operands must not be empty.
    return {operands.begin() + 1, operands.end()};
}

bool allPatternsUsed(const Patterns& p, const std::string& path, Streams& s)
{
    // Each pattern that no entry matched is an error line of its own.
    const std::vector<std::string> unused = p.unused();
    for (const std::string& pattern : unused)
        s.error(path, "'" + pattern + "': no entry matches");
    return unused.empty();
}

// What went wrong while an archive was read, in its words.
std::string readFailure(std::exception_ptr p, const std::string& path)
{
    try {
        // Rethrown to tell the kinds apart: an archive error gives its text as it is, a runtime
        // error is made plain with the path, and anything else goes through currentFailure.
        std::rethrow_exception(p);
    } catch (const archive::Error& e) {
        return e.what();
    } catch (const RtError& e) {
        return plain(e.description(), path);
    } catch (...) {
        return plain(currentFailure(std::current_exception()).description(), path);
    }
}

// Reads every entry in one pass, `sinkFor(k)` choosing which (an empty sink
// passes one by). A failure inside entry k goes to `failed(k, text)` and the
// pass goes on after it; one before any entry ends the pass, said to
// `failed(npos, text)`.
void readAll(const archive::Archive& ar, const std::string& path,
             const std::function<archive::Sink(std::size_t)>& sinkFor,
             const std::function<void(std::size_t, const std::string&)>& failed)
{
    constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // `from` is the first entry not yet dealt with, and `current` the last one handed a sink; each
    // resume is a new readEach from the start that passes by the entries before `from`.
    std::size_t from = 0;
    std::size_t current = npos;
    while (from < ar.entries().size()) {
        try {
            ar.readEach([&](std::size_t k) -> archive::Sink {
                if (k < from)
                    return {};
                // Set before the sink is asked for, so a throw from sinkFor itself counts against
                // entry k.
                current = k;
                return sinkFor(k);
            });
            return;
        } catch (...) {
            const std::string text = readFailure(std::current_exception(), path);
            // A throw with no new entry handed out lies in the archive's structure or in the
            // entries being passed by; going on would repeat it, so the pass ends. Example: entry
            // 2 of 5 fails and `from` becomes 3; if the next pass throws while skipping entry 1,
            // `current` is still 2 and the pass ends.
            if (current == npos || current < from) {
                failed(npos, text);
                return;
            }
            failed(current, text);
            // The pass starts over, so each failing entry costs a reread of every entry before it.
            from = current + 1;
        }
    }
}

// The first bytes of an entry, for its type; what lies past them is not read.
class HeadSource final : public content::ByteSource {
public:
    // size() reports the entry's full size, so a decoder sees its true length, but reads are
    // served only from the gathered head.
    HeadSource(std::vector<unsigned char> head, std::uint64_t size) : head_(std::move(head)), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::optional<content::Failure> read(std::uint64_t offset, std::span<unsigned char> out) const override
    {
        // Offset is checked first and then compared with what is left, so nothing can overflow.
        // With 10 bytes held, 2 bytes at offset 8 are served and 3 fail.
        if (offset > head_.size() || out.size() > head_.size() - offset)
            return content::Failure{"past the bytes read for the entry's type"};
        std::copy_n(head_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return std::nullopt;
    }

private:
    std::vector<unsigned char> head_;
    std::uint64_t size_;
};

}  // namespace

// An entry's bytes for the content decoders: read where they lie when they
// lie as they are, else gathered whole as the archive gives them.
class EntryBytes final : public content::ByteSource {
public:
    EntryBytes(const archive::Archive& ar, const archive::Entry& e) : size_(e.size)
    {
        // A range means the bytes lie unchanged in a file, so reads go there on demand and nothing
        // is held in memory.
        if (const auto r = ar.plainRange(e)) {
            range_ = *r;
            return;
        }
        // Otherwise the whole entry is unpacked into memory now, taking as much memory as the
        // entry is large; a read failure throws out of the constructor.
        bytes_.reserve(static_cast<std::size_t>(e.size));
        ar.read(e, [this](const char* d, std::size_t n) { bytes_.insert(bytes_.end(), d, d + n); });
    }
    std::uint64_t size() const override { return size_; }
    std::optional<content::Failure> read(std::uint64_t offset, std::span<unsigned char> out) const override
    {
        // The same overflow-free form as in HeadSource: a read must end at or before size_.
        if (offset > size_ || out.size() > size_ - offset)
            return content::Failure{"a read reaches past the end of the entry"};
        if (!range_) {
            std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
            return std::nullopt;
        }
        try {
            // A file shorter than the directory claims gives a short count, which is said as
            // reading past the end; runtime errors are returned as failures instead of escaping.
            const std::size_t got = readAllAt(range_->fd, reinterpret_cast<char*>(out.data()), out.size(),
                                              static_cast<std::int64_t>(range_->offset + offset), range_->path);
            if (got < out.size())
                return content::Failure{describe(err::InputPastEnd)};
        } catch (const RtError& e) {
            return content::Failure{e.description()};
        }
        return std::nullopt;
    }

private:
    std::uint64_t size_;
    std::optional<archive::ByteRange> range_;
    std::vector<unsigned char> bytes_;
};

namespace {

// The name as list --json types it by: a group's and an RFF's by their bytes.
std::string typedName(const archive::Entry& e) { return e.rawName.empty() ? e.name : e.rawName; }

std::string_view entryKind(const archive::Archive& ar, const archive::Entry& e)
{
    try {
        // For an entry stored as it is, the detector reads what it needs straight from the file.
        if (ar.plainRange(e)) {
            const EntryBytes src(ar, e);
            return content::kindName(content::detectKind(src, typedName(e)));
        }
        // Stored otherwise: typed by its first bytes, read until there are enough.
        struct Enough {};
        std::vector<unsigned char> head;
        // At most kDetectBytes, fewer for a shorter entry; an entry of 0 bytes wants none.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(e.size, content::kDetectBytes));
        try {
            ar.read(e, [&](const char* d, std::size_t n) {
                // Enough is no std::exception. Throwing it stops the unpacking as soon as the head
                // is full, so a large entry is not read to its end.
                head.insert(head.end(), d, d + std::min(n, want - head.size()));
                if (head.size() == want)
                    throw Enough{};
            });
        } catch (const Enough&) {
        }
        const HeadSource src(std::move(head), e.size);
        return content::kindName(content::detectKind(src, typedName(e)));
    } catch (const std::exception&) {
        // Any failure while reading or typing makes the entry "other" rather than ending the
        // listing.
        return content::kindName(content::Kind::Other);
    }
}

}  // namespace

int listArchive(Args& a, Streams& s, const Spooled& spooled)
{
    const std::string& path = a.operands[0];
    const std::optional<archive::Archive> ar = openArchive(path, s, spooled);
    if (!ar)
        return exitcode::Fatal;
    Patterns patterns(rest(a.operands), a.literal);
    std::string& t = s.out.text();
    // `first` stays true until a matching entry is written; it picks the separators, so a listing
    // with no match gives "[]".
    bool first = true;
    if (a.json)
        t += "[";
    for (const archive::Entry& e : ar->entries()) {
        if (!patterns.matchesText(e.name))
            continue;
        if (a.json) {
            t += first ? "\n  {\"name\": " : ",\n  {\"name\": ";
            appendJsonText(t, e.name);
            t += ", \"size\": ";
            appendNumber(t, static_cast<std::int64_t>(e.size));
            t += ", \"position\": ";
            // "position" is the entry's place counted from 1, and "offset" the same place counted
            // from 0.
            appendNumber(t, static_cast<std::int64_t>(e.offset) + 1);
            t += ", \"offset\": ";
            appendNumber(t, static_cast<std::int64_t>(e.offset));
            t += ", \"type\": \"";
            t += entryKind(*ar, e);
            t += "\"}";
        } else {
            if (a.longForm) {
                appendNumber(t, static_cast<std::int64_t>(e.size), 10);
                t += ' ';
                appendNumber(t, static_cast<std::int64_t>(e.offset) + 1, 10);
                t += ' ';
            }
            if (a.null) {
                // With --null the raw name is written and ended by a NUL byte.
                t += e.name;
                t += '\0';
            } else {
                t += shownText(e.name);
                t += '\n';
            }
        }
        first = false;
        s.out.line();
    }
    if (a.json)
        t += first ? "]\n" : "\n]\n";
    // A pattern that matched nothing makes the exit fatal, even though the matching entries were
    // listed.
    return allPatternsUsed(patterns, path, s) ? exitcode::Ok : exitcode::Fatal;
}

namespace {

// The parts of an entry's path, split at either slash as ZIP's readers
// split it; empty parts and "." dropped.
std::vector<std::string> pathParts(const std::string& name)
{
    std::vector<std::string> parts;
    std::string part;
    // Running on to `at == name.size()` closes the last part as a slash would. "a\\b//./c/" gives
    // a, b and c; ".." is kept as a part.
    for (std::size_t at = 0; at <= name.size(); ++at) {
        if (at == name.size() || name[at] == '/' || name[at] == '\\') {
            if (!part.empty() && part != ".")
                parts.push_back(part);
            part.clear();
        } else {
            part += name[at];
        }
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count)
{
    // Joins the first `count` parts with "/"; a count of 0 gives "".
    std::string out;
    for (std::size_t k = 0; k < count; ++k)
        out += (k ? "/" : "") + parts[k];
    return out;
}

// Folders inside the output folder for a ZIP's paths, made one part at a
// time: each part is opened without following a link, so that no link
// standing at a folder's name leads an entry outside.
class Folders {
public:
    explicit Folders(std::string base) : base_(std::move(base)) {}
    ~Folders()
    {
        if (baseFd_ >= 0)
            ::close(baseFd_);
    }
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;

    // Makes the first `count` parts inside the output folder; why not, when
    // they cannot be made or something else stands at a name.
    std::string make(const std::vector<std::string>& parts, std::size_t count)
    {
        // made_ holds each prefix already opened or made, so later entries in the same folders
        // cost nothing.
        if (count == 0 || made_.count(joined(parts, count)))
            return {};
        if (baseFd_ < 0) {
            // The base is opened once, at the first need, and kept open until destruction; a
            // missing output folder is reported here.
            baseFd_ = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (baseFd_ < 0)
                return plain(errnoError(errno, base_).description(), base_);
        }
        int at = baseFd_;
        std::string why;
        for (std::size_t k = 0; k < count && why.empty(); ++k) {
            const char* part = parts[k].c_str();
            // Each part is opened relative to the part before it and never through a link.
            int fd = ::openat(at, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A missing part is made, or taken as made when it already exists (EEXIST), and is
            // then opened again under the same rules.
            if (fd < 0 && errno == ENOENT && (::mkdirat(at, part, 0777) == 0 || errno == EEXIST))
                fd = ::openat(at, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                const int e = errno;
                const std::string rel = joined(parts, k + 1);
                // ELOOP or ENOTDIR means a link or a file stands at that name, and the entry is
                // not let through.
                why = e == ELOOP || e == ENOTDIR ? rel + " is not a folder (a link or a file stands there)"
                                                 : plain(errnoError(e, rel).description(), rel);
            } else {
                made_.insert(joined(parts, k + 1));
            }
            // The previous part's descriptor is closed once the next one is open, while the base
            // stays open. A failed open leaves -1, and the loop stops because `why` is set.
            if (at != baseFd_)
                ::close(at);
            at = fd;
        }
        // The last part's descriptor is closed too; only the result of the check and made_ remain.
        if (at >= 0 && at != baseFd_)
            ::close(at);
        return why;
    }

private:
    std::string base_;
    int baseFd_ = -1;
    std::unordered_set<std::string> made_;
};

}  // namespace

int extractArchive(Args& a, Streams& s, unsigned workers, const Spooled& spooled)
{
    const std::string& path = a.operands[0];
    const std::optional<archive::Archive> ar = openArchive(path, s, spooled);
    if (!ar)
        return exitcode::Fatal;
    const auto& entries = ar->entries();
    Patterns patterns(rest(a.operands), a.literal);
    // Files are written only when neither a dry run nor standard output is asked for; every use of
    // `out` below lies past the branches for those two.
    std::optional<FileExtraction> out;
    if (!a.dryRun && !a.toStdout)
        out.emplace(path, a, s, workers);
    bool allDone = true;
    // While files are being written, FileExtraction records the refusal; otherwise the refusal is
    // said here and the run fails.
    const auto refuse = [&](const archive::Entry& e, const std::string& text) {
        if (out) {
            out->refuse(e.name, text);
        } else {
            s.error(path, shownText(e.name) + ": " + text);
            allDone = false;
        }
    };
    Folders folders(a.folder.value_or("."));
    // What is left to do once an entry's bytes have all been given.
    std::function<void(const std::optional<std::string>&)> after;
    // readEach shows that an entry's bytes are done only by asking for the next sink, by a failure
    // or by returning. What must wait for an entry's end is therefore kept in `after` and run
    // once, at whichever of these comes first.
    const auto settle = [&](const std::optional<std::string>& failure) {
        if (after)
            after(failure);
        after = nullptr;
    };
    const auto sinkFor = [&](std::size_t k) -> archive::Sink {
        // A new entry being asked for means the entry before it gave all its bytes.
        settle(std::nullopt);
        const archive::Entry& e = entries[k];
        // An empty sink lets the archive pass the entry by.
        if (!patterns.matchesText(e.name) || (out && out->stopped()))
            return {};
        if (a.toStdout) {
            if (a.dryRun) {
                s.say(true, "would extract " + shownText(e.name));
                return {};
            }
            // When the entry's bytes end, a failure refuses the entry; otherwise --verbose names
            // it.
            after = [&, ep = &e](const std::optional<std::string>& failure) {
                if (failure)
                    refuse(*ep, *failure);
                else if (a.verbose)
                    s.say(true, shownText(ep->name));
            };
            // Bytes go straight to standard output as they are unpacked.
            return [&s](const char* d, std::size_t n) { s.out.bytes(d, n); };
        }
        // Unsafe names are refused before any path is formed from them.
        if (const std::string why = archive::nameFault(ar->format(), e.name); !why.empty()) {
            refuse(e, "refused: " + why);
            return {};
        }
        const std::vector<std::string> parts = pathParts(e.name);
        // A name of only slashes and dots leaves no parts. Past this check the name is not empty,
        // so the folder test below may read its last character.
        if (parts.empty()) {
            refuse(e, "refused: not a plain file name");
            return {};
        }
        const std::string rel = joined(parts, parts.size());
        const std::string target = a.folder ? joinFolder(*a.folder, rel) : rel;
        // A ZIP's folder entry makes its folder and holds no bytes.
        const bool folder = ar->format() == Format::Zip && (e.name.back() == '/' || e.name.back() == '\\');
        if (a.dryRun) {
            if (folder)
                return {};
            if (a.ifChanged) {
                // The would-be target is compared with the entry's bytes as they stream; "would
                // extract" is said only when they differ.
                auto same = std::make_shared<SameBytes>(target, static_cast<std::int64_t>(e.size), false);
                after = [&, same, ep = &e](const std::optional<std::string>& failure) {
                    if (failure)
                        refuse(*ep, *failure);
                    else if (!same->same())
                        s.say(false, "would extract " + shownText(ep->name));
                };
                return [same](const char* d, std::size_t n) { same->feed(d, n); };
            }
            if (!a.overwrite && exists(target))
                refuse(e, shownText(target) + " exists; kept (--overwrite replaces it)");
            else
                s.say(false, "would extract " + shownText(e.name));
            return {};
        }
        // A file needs every part but its last made, and a folder entry all of its parts.
        // "a/b/c.txt" makes "a" and "a/b".
        if (const std::string why = folders.make(parts, folder ? parts.size() : parts.size() - 1); !why.empty()) {
            refuse(e, why + "; not extracted");
            return {};
        }
        if (folder) {
            if (a.verbose)
                s.say(false, shownText(e.name));
            return {};
        }
        if (const std::optional<archive::ByteRange> range = ar->plainRange(e)) {
            if (ar->format() != Format::Zip) {
                // The stored bytes of an archive other than a ZIP are copied from where they lie,
                // and the empty sink keeps the archive from reading them.
                out->save(e, *range, target);
                return {};
            }
            // A ZIP's stored bytes are checked against their CRC-32 as they
            // are read, then copied where they lie.
            after = [&, ep = &e, r = *range, target](const std::optional<std::string>& failure) {
                if (failure)
                    refuse(*ep, *failure);
                else
                    out->save(*ep, r, target);
            };
            // The bytes are read only for the check and then dropped.
            return [](const char*, std::size_t) {};
        }
        // Unpacked bytes go to the file FileExtraction begins, and end() closes that file with the
        // entry's outcome.
        after = [&](const std::optional<std::string>& failure) { out->end(failure); };
        return out->begin(e, target);
    };
    readAll(*ar, path, sinkFor, [&](std::size_t k, const std::string& text) {
        // A failure inside an entry with pending work goes to that work, which refuses the entry
        // or ends its file. Other failures are said here with the entry's name, or alone when no
        // entry is known.
        if (k < entries.size() && after) {
            settle(text);
            return;
        }
        s.error(path, k < entries.size() ? shownText(entries[k].name) + ": " + text : text);
        allDone = false;
    });
    // No further sink call follows the last entry, so it is settled here.
    settle(std::nullopt);
    // A false finish() fails the run.
    if (out && !out->finish())
        allDone = false;
    // The extraction is ended before unmatched patterns are reported.
    out.reset();
    if (!allPatternsUsed(patterns, path, s))
        allDone = false;
    return allDone ? exitcode::Ok : exitcode::Fatal;
}

int checkArchive(const std::string& path, const Args& a, Streams& s, bool last, const Spooled& spooled)
{
    std::string& t = s.out.text();
    std::optional<archive::Archive> ar;
    std::string error;
    try {
        // Opened as in openArchive, but the error text is kept so it can also go into the JSON
        // record.
        ar.emplace(spooled ? archive::Archive(spooled) : archive::Archive::open(path));
    } catch (const archive::Error& e) {
        error = e.what();
    } catch (const RtError& e) {
        error = plain(e.description(), path);
    }
    if (!ar) {
        s.error(path, error);
        if (a.json) {
            t += "  {\"group\": ";
            appendJsonPath(t, path);
            t += ", \"error\": ";
            appendJsonText(t, error);
            // `last` decides the trailing comma, so the caller can join each archive's record into
            // one list.
            t += last ? "}\n" : "},\n";
        }
        return exitcode::Fatal;
    }
    std::vector<grp::Finding> findings;
    const auto& entries = ar->entries();
    // Entry numbers in findings count from 1; 0 stands for the archive as a whole.
    for (std::size_t k = 0; k < entries.size(); ++k)
        if (const std::string why = archive::nameFault(ar->format(), entries[k].name); !why.empty())
            findings.push_back({true, static_cast<std::int64_t>(k + 1), "unsafe-name", "unsafe name: " + why});
    // Every entry is read whole: a damaged one (its check sum, its packed
    // bytes, bytes past the end) is found only so.
    readAll(
        *ar, path, [](std::size_t) -> archive::Sink { return [](const char*, std::size_t) {}; },
        [&](std::size_t k, const std::string& text) {
            // The sink above drops the bytes, so readEach unpacks and checks every entry; a
            // failure before any entry goes under entry 0.
            findings.push_back({true, k < entries.size() ? static_cast<std::int64_t>(k + 1) : 0, "unreadable",
                                "cannot be read: " + text});
        });
    // Sorted by entry number, so findings about the whole archive come first.
    std::sort(findings.begin(), findings.end(),
              [](const grp::Finding& x, const grp::Finding& y) { return x.entry < y.entry; });
    // Every finding is a problem, so the count is the length of the list.
    const std::size_t problems = findings.size();
    if (a.json) {
        t += "  {\"group\": ";
        appendJsonPath(t, path);
        t += ", \"entries\": ";
        appendNumber(t, static_cast<std::int64_t>(entries.size()));
        t += ", \"problems\": ";
        appendNumber(t, static_cast<std::int64_t>(problems));
        t += ", \"findings\": [";
        for (std::size_t i = 0; i < findings.size(); ++i) {
            const grp::Finding& f = findings[i];
            t += i ? ",\n" : "\n";
            t += "    {\"entry\": ";
            appendNumber(t, f.entry);
            t += ", \"kind\": \"" + f.kind + "\", \"problem\": true, \"text\": ";
            appendJsonText(t, f.text);
            t += "}";
            s.out.line();
        }
        t += findings.empty() ? "]" : "\n  ]";
        t += last ? "}\n" : "},\n";
    } else {
        for (const grp::Finding& f : findings) {
            t += path + ": ";
            if (f.entry > 0)
                t += "entry " + std::to_string(f.entry) + " \"" +
                     shownText(entries[static_cast<std::size_t>(f.entry - 1)].name) + "\": ";
            t += f.text + "\n";
            s.out.line();
        }
        // For example "x.zip: 3 entries, 1 problem".
        t += path + ": " + std::to_string(entries.size()) + (entries.size() == 1 ? " entry, " : " entries, ") +
             (problems == 0 ? std::string("no problems")
                            : std::to_string(problems) + (problems == 1 ? " problem" : " problems")) +
             "\n";
    }
    s.out.line();
    // An archive that opened but has findings exits with Problems; one that could not be opened
    // exits with Fatal.
    return problems == 0 ? exitcode::Ok : exitcode::Problems;
}

namespace {

// An archive opened to be changed where it is: a plain file, locked before
// it is read unless the edit is a dry run.
struct Edit {
    // Members are destroyed in reverse order, so the archive closes before the lock is let go.
    std::optional<GroupLock> lock;
    std::optional<archive::Archive> ar;
};

bool openToEdit(const Args& a, const std::string& path, Streams& s, Edit& ed)
{
    struct stat st {};
    // lstat, not stat, so that a link is seen rather than followed.
    if (::lstat(path.c_str(), &st) != 0) {
        s.error(path, plain(errnoError(errno, path).description(), path));
        return false;
    }
    // The save replaces the file: a link would be turned into a file.
    if (S_ISLNK(st.st_mode)) {
        s.error(path, "a symbolic link; name the archive it points to");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        s.error(path, "not a plain file; only an archive file can be edited");
        return false;
    }
    if (!a.dryRun) {
        try {
            // A dry run changes nothing and takes no lock.
            ed.lock.emplace(path, lockWaitOf(a));
        } catch (const RtError& e) {
            reportChangeFailure(s, path, e, "; the archive is unchanged");
            return false;
        }
    }
    std::shared_ptr<const archive::ByteSource> source;
    try {
        source = archive::fileSource(path);
    } catch (const RtError& e) {
        s.error(path, plain(e.description(), path));
        return false;
    }
    if (ed.lock) {
        struct stat read {};
        // The descriptor actually read must carry the locked file's device and inode, so a file
        // renamed into place between locking and opening is refused.
        if (::fstat(source->fd(), &read) != 0 || !ed.lock->holds(read.st_dev, read.st_ino)) {
            s.error(path, "the file at this name changed while it was locked; not edited");
            return false;
        }
    }
    try {
        ed.ar.emplace(source);
    } catch (const archive::Error& e) {
        s.error(path, std::string(e.what()) + "; not edited");
        return false;
    } catch (const RtError& e) {
        s.error(path, plain(e.description(), path));
        return false;
    }
    return true;
}

// An entry kept as it is: its bytes, time, and an RFF's id and flags.
archive::NewEntry kept(const archive::Archive& ar, const archive::Entry& e)
{
    archive::NewEntry n;
    n.name = e.name;
    n.size = e.size;
    // The archive and the entry are taken by reference, so the archive must stay open until the
    // new one is written.
    n.bytes = [&ar, &e](const archive::Sink& sink) { ar.read(e, sink); };
    // The entry's stored range is passed on with it.
    n.range = ar.plainRange(e);
    n.time = e.time;
    n.rffId = e.rffId;
    n.rffFlags = e.rffFlags;
    return n;
}

// The bytes of the file at `path`, as they are when the archive is written.
void fileBytes(const std::string& path, const archive::Sink& sink)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw errnoError(errno, path);
    // The file is read 64 KiB at a time at growing offsets until a read gives 0 bytes; the
    // descriptor is closed whether or not a read throws.
    std::vector<char> buf(1 << 16);
    try {
        for (std::int64_t at = 0;;) {
            const std::size_t n = readAllAt(fd, buf.data(), buf.size(), at, path);
            if (n == 0)
                break;
            sink(buf.data(), n);
            at += static_cast<std::int64_t>(n);
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

archive::NewEntry fromFile(const std::string& path, std::string name, const struct stat& st)
{
    archive::NewEntry n;
    n.name = std::move(name);
    // Size and time come from the stat taken when the file was checked, and the bytes only when
    // the archive is written.
    n.size = static_cast<std::uint64_t>(st.st_size);
    n.bytes = [path](const archive::Sink& sink) { fileBytes(path, sink); };
    n.time = static_cast<std::int64_t>(st.st_mtime);
    return n;
}

archive::WriteOptions optionsFor(const archive::Archive& ar)
{
    archive::WriteOptions o;
    // An RFF of version 2.0 stays one; any other is written as 3.1.
    if (ar.format() == Format::Rff && ar.rffVersion() == rff::Version::V2_0)
        o.rffVersion = rff::Version::V2_0;
    return o;
}

// Writes the archive whole under the name it has, through the save
// primitive; false once the failure is said.
bool saveArchive(const std::string& path, Format f, const std::vector<archive::NewEntry>& entries,
                 const archive::WriteOptions& options, Streams& s)
{
    try {
        SaveFile file(path, SaveMode::Atomic, Links::Follow);
        // archive::write returns the number of bytes it wrote, and commit is given that number as
        // the file's length.
        const std::uint64_t length = archive::write(f, entries, file, options);
        file.commit(static_cast<std::int64_t>(length), true);
        return true;
    } catch (const archive::Error& e) {
        s.error(path, std::string(e.what()) + "; the archive is unchanged");
    } catch (...) {
        reportChangeFailure(s, path, currentFailure(std::current_exception()), "; the archive is unchanged");
    }
    return false;
}

int saveAndSay(const Args& a, Streams& s, const std::string& path, const archive::Archive& ar,
               const std::vector<archive::NewEntry>& entries, const std::vector<std::string>& lines)
{
    // A dry run writes nothing but still says every line; otherwise lines are said only with
    // --verbose and only after the save succeeded.
    if (!a.dryRun && !saveArchive(path, ar.format(), entries, optionsFor(ar), s))
        return exitcode::Fatal;
    if (a.verbose || a.dryRun)
        for (const std::string& line : lines)
            s.say(false, line);
    return exitcode::Ok;
}

// Whether the file holds the entry's bytes; a read that fails counts as a
// difference, and the save then reports it.
bool sameAsEntry(const archive::Archive& ar, const archive::Entry& e, const std::string& path)
{
    SameBytes same(path, static_cast<std::int64_t>(e.size), true);
    // When SameBytes already finds no match, none of the entry's bytes are read.
    if (!same.matching())
        return false;
    try {
        ar.read(e, [&same](const char* d, std::size_t n) { same.feed(d, n); });
    } catch (const std::exception&) {
        return false;
    }
    return same.same();
}

// Why the file at `path` cannot be packed, or nothing; its facts in `st`.
std::optional<std::string> unpackable(const std::string& path, struct stat& st)
{
    // stat follows links, so a link to a plain file is packed with its target's bytes.
    if (::stat(path.c_str(), &st) != 0)
        return plain(errnoError(errno, path).description(), path);
    // A folder gets the system's is-a-directory message, and any other file that is not plain gets
    // a short one.
    if (S_ISDIR(st.st_mode))
        return plain(errnoError(EISDIR, path).description(), path);
    if (!S_ISREG(st.st_mode))
        return std::string("not a plain file");
    return std::nullopt;
}

// How names are told apart: a ZIP's exactly, as it keeps them; the others'
// without regard to letter case, as the games look them up.
std::string nameKey(Format f, const std::string& name) { return f == Format::Zip ? name : foldCase(name); }

void sayRefusals(Streams& s, const std::string& path, const std::vector<std::string>& bad, const char* what)
{
    // Each refused file goes on its own line, indented two spaces, under a count such as "2
    // files".
    s.error(path, "nothing written; " + std::to_string(bad.size()) + (bad.size() == 1 ? " file" : " files") +
                      " cannot be " + what + ":");
    for (const std::string& line : bad)
        s.err << "  " << line << '\n';
}

}  // namespace

int addToArchive(Args& a, Streams& s)
{
    const std::string path = a.operands[0];
    std::vector<std::string> paths = skipOwnOutput(rest(a.operands), path, s, "added");
    if (paths.empty())
        return s.usage(a.command, "no FILE to add");
    // --as names a single entry, so it is allowed with only one FILE.
    if (a.as && paths.size() != 1)
        return s.usage(a.command, "--as names the entry of one FILE only");
    Edit ed;
    if (!openToEdit(a, path, s, ed))
        return exitcode::Fatal;
    const archive::Archive& ar = *ed.ar;
    std::vector<archive::NewEntry> entries;
    entries.reserve(ar.entries().size() + paths.size());
    // Every existing entry is kept in place first; `where` finds an entry by its name key so it
    // can be replaced where it stands.
    std::unordered_map<std::string, std::size_t> where;  // name key: entry index
    for (const archive::Entry& e : ar.entries()) {
        where.emplace(nameKey(ar.format(), e.name), entries.size());
        entries.push_back(kept(ar, e));
    }
    std::unordered_map<std::string, const std::string*> given;  // name key: its file
    std::vector<std::string> bad, lines;
    for (const std::string& file : paths) {
        // The entry is named by --as, else by the file's base name.
        const std::string name = nameText(a.as ? *a.as : baseOf(file));
        if (const std::string why = archive::nameFault(ar.format(), name); !why.empty()) {
            bad.push_back(file + ": " + (a.as ? "'" + *a.as + "': " : std::string()) + why);
            continue;
        }
        struct stat st {};
        if (const auto why = unpackable(file, st)) {
            bad.push_back(file + ": " + *why);
            continue;
        }
        const std::string key = nameKey(ar.format(), name);
        // Two given files with the same name key are refused: in a ZIP only when the names match
        // exactly, in the other formats regardless of letter case.
        if (auto [it, fresh] = given.emplace(key, &file); !fresh) {
            bad.push_back(file + ": the name repeats that of " + *it->second);
            continue;
        }
        if (auto it = where.find(key); it != where.end()) {
            const archive::Entry& old = ar.entries()[it->second];
            // With --if-changed, a file that matches its entry's bytes is skipped and says
            // nothing.
            if (a.ifChanged && sameAsEntry(ar, old, file))
                continue;
            // The entry keeps its name, and an RFF's id and flags.
            archive::NewEntry& n = entries[it->second];
            archive::NewEntry fresh = fromFile(file, n.name, st);
            fresh.rffId = n.rffId;
            fresh.rffFlags = n.rffFlags;
            n = std::move(fresh);
            lines.push_back((a.dryRun ? "would replace " : "") + shownText(n.name));
        } else {
            where.emplace(key, entries.size());
            entries.push_back(fromFile(file, name, st));
            lines.push_back((a.dryRun ? "would add " : "") + shownText(name));
        }
    }
    // Any refusal means nothing is written, even for the files that were fine.
    if (!bad.empty()) {
        sayRefusals(s, path, bad, "added");
        return exitcode::Fatal;
    }
    // With --if-changed and nothing different, the archive is left as it was and not saved.
    if (a.ifChanged && lines.empty())
        return exitcode::Ok;
    return saveAndSay(a, s, path, ar, entries, lines);
}

int removeFromArchive(Args& a, Streams& s)
{
    if (a.operands.size() < 2)
        return s.usage(a.command, "no PATTERN given");
    const std::string& path = a.operands[0];
    Edit ed;
    if (!openToEdit(a, path, s, ed))
        return exitcode::Fatal;
    const archive::Archive& ar = *ed.ar;
    Patterns patterns(rest(a.operands), a.literal);
    std::vector<archive::NewEntry> entries;
    std::vector<std::string> lines;
    // Matching entries are dropped and the rest kept in their order; dropping every entry writes
    // an empty archive.
    for (const archive::Entry& e : ar.entries()) {
        if (patterns.matchesText(e.name))
            lines.push_back((a.dryRun ? "would remove " : "") + shownText(e.name));
        else
            entries.push_back(kept(ar, e));
    }
    // A pattern that matched nothing stops the save, so a mistyped pattern never removes only part
    // of what was meant.
    if (!allPatternsUsed(patterns, path, s)) {
        s.error(path, "nothing written");
        return exitcode::Fatal;
    }
    return saveAndSay(a, s, path, ar, entries, lines);
}

int renameInArchive(Args& a, Streams& s)
{
    if (a.operands.size() != 3)
        return s.usage(a.command, "needs GROUP OLD NEW");
    const std::string& path = a.operands[0];
    const std::string oldName = nameText(a.operands[1]);
    const std::string newName = nameText(a.operands[2]);
    Edit ed;
    if (!openToEdit(a, path, s, ed))
        return exitcode::Fatal;
    const archive::Archive& ar = *ed.ar;
    if (const std::string why = archive::nameFault(ar.format(), newName); !why.empty()) {
        s.error(path, "'" + a.operands[2] + "': " + why);
        return exitcode::Fatal;
    }
    // OLD is the entry of that very name, else the one alike without regard
    // to letter case; NEW may be OLD in other letters.
    std::vector<std::size_t> exact, alike;
    std::optional<std::size_t> clash;
    std::vector<archive::NewEntry> entries;
    // Example: with "Music.voc" and "MUSIC.VOC" in the archive, OLD "music.voc" has no exact match
    // and two alike, so the rename is refused.
    for (std::size_t k = 0; k < ar.entries().size(); ++k) {
        const archive::Entry& e = ar.entries()[k];
        if (e.name == oldName)
            exact.push_back(k);
        else if (foldCase(e.name) == foldCase(oldName))
            alike.push_back(k);
        entries.push_back(kept(ar, e));
    }
    const std::vector<std::size_t>& found = exact.empty() ? alike : exact;
    if (found.size() != 1) {
        s.error(path, "'" + a.operands[1] + "': " +
                          (found.empty() ? std::string("no entry of that name")
                                         : std::to_string(found.size()) + " entries have that name; rename needs one"));
        return exitcode::Fatal;
    }
    // The entry being renamed is left out of the search, so NEW may be OLD in other letters; in a
    // ZIP only an exact name clashes. When several entries clash, the last one is named.
    for (std::size_t k = 0; k < ar.entries().size(); ++k)
        if (k != found.front() && nameKey(ar.format(), ar.entries()[k].name) == nameKey(ar.format(), newName))
            clash = k;
    if (clash) {
        s.error(path, "'" + a.operands[2] + "': entry " + std::to_string(*clash + 1) + " \"" +
                          shownText(ar.entries()[*clash].name) + "\" has that name already");
        return exitcode::Fatal;
    }
    // Only the name changes; the entry keeps its place, its bytes and its RFF fields.
    entries[found.front()].name = newName;
    return saveArchive(path, ar.format(), entries, optionsFor(ar), s) ? exitcode::Ok : exitcode::Fatal;
}

int createArchive(Args& a, Streams& s, Format f)
{
    const std::string out = a.operands[0];
    // "an" goes before an RFF, and "a" before the other format names.
    const std::string kind = std::string(f == Format::Rff ? "an " : "a ") + std::string(archive::formatName(f));
    if (out == "-")
        return s.usage(a.command, kind + " is written to a file, not to standard output");
    if (a.allowDuplicates)
        return s.usage(a.command, "--allow-duplicates is for groups; " + kind + " holds each name once");
    // With --folder, each FILE that does not start with "/" is taken inside that folder.
    if (a.folder)
        for (std::size_t k = 1; k < a.operands.size(); ++k)
            if (a.operands[k].empty() || a.operands[k].front() != '/')
                a.operands[k] = joinFolder(*a.folder, a.operands[k]);
    std::vector<std::string> paths = skipOwnOutput(rest(a.operands), out, s, "packed");
    if (paths.empty())
        return s.usage(a.command, "no FILE to pack");
    std::vector<archive::NewEntry> entries;
    entries.reserve(paths.size());
    std::unordered_map<std::string, const std::string*> seen;  // name key: its file
    std::vector<std::string> bad;
    for (const std::string& file : paths) {
        const std::string name = nameText(baseOf(file));
        struct stat st {};
        // Each file is checked before anything is written, so all refusals are reported together.
        if (const auto why = unpackable(file, st))
            bad.push_back(file + ": " + *why);
        else if (const std::string fault = archive::nameFault(f, name); !fault.empty())
            bad.push_back(file + ": " + fault);
        else if (auto [it, fresh] = seen.emplace(nameKey(f, name), &file); !fresh)
            bad.push_back(file + ": the name repeats that of " + *it->second);
        else
            entries.push_back(fromFile(file, name, st));
    }
    if (!bad.empty()) {
        s.error(out, "nothing written; " + std::to_string(bad.size()) + (bad.size() == 1 ? " name" : " names") +
                         " cannot be packed:");
        for (const std::string& line : bad)
            s.err << "  " << line << '\n';
        return exitcode::Fatal;
    }
    try {
        // The lock is taken even when nothing exists at the name yet; when a lock is held, the
        // file being replaced must be the one it locked.
        const GroupLock lock(out, lockWaitOf(a), LockMissing::Allow);
        SaveFile file(out, SaveMode::Atomic, Links::Follow);
        if (lock.held() && !file.replaces(lock.dev(), lock.ino()))
            fail(err::PathFileAccess, "the file at this name changed while it was locked");
        const std::uint64_t length = archive::write(f, entries, file);
        file.commit(static_cast<std::int64_t>(length), true);
    } catch (const archive::Error& e) {
        s.error(out, std::string(e.what()) + "; nothing written");
        return exitcode::Fatal;
    } catch (...) {
        reportChangeFailure(s, out, currentFailure(std::current_exception()));
        return exitcode::Fatal;
    }
    if (a.verbose)
        for (const archive::NewEntry& e : entries)
            s.say(false, shownText(e.name));
    return exitcode::Ok;
}

int exportFromArchive(Args& a, Streams& s)
{
    const std::string& path = a.operands[0];
    const std::string& wanted = a.operands[1];
    const std::optional<archive::Archive> ar = openArchive(path, s);
    if (!ar)
        return exitcode::Fatal;
    const auto& entries = ar->entries();
    const std::string folded = foldCase(nameText(wanted));
    const auto byName = [&](const std::string& key) -> const archive::Entry* {
        for (const archive::Entry& e : entries)
            if (foldCase(e.name) == key)
                return &e;
        return nullptr;
    };
    const archive::Entry* e = nullptr;
    // The first entry of exactly that name is taken, else the first one alike without regard to
    // letter case.
    for (const archive::Entry& x : entries)
        if (x.name == wanted && !e)
            e = &x;
    if (!e)
        e = byName(folded);
    if (!e) {
        s.error(path, "'" + wanted + "': no such entry");
        return exitcode::Fatal;
    }
    struct stat st {};
    FileIdentity own;
    // The archive file's identity is passed on to the export, and stays unset when stat fails.
    if (::stat(path.c_str(), &st) == 0)
        own = FileIdentity::of(st);
    // The colours: the file --palette names, else the archive's PALETTE.DAT.
    const auto palette = [&]() -> PaletteChoice {
        // A lambda, so PALETTE.DAT is read only when the export calls it for colours.
        if (a.palette)
            return paletteFile(*a.palette);
        PaletteChoice c;
        const archive::Entry* p = byName(foldCase("PALETTE.DAT"));
        if (!p) {
            // A missing PALETTE.DAT is marked absent, not reported as a problem.
            c.absent = true;
            return c;
        }
        try {
            const EntryBytes src(*ar, *p);
            auto decoded = content::decodePalette(src);
            if (decoded) {
                c.palette = std::move(decoded.value());
                return c;
            }
            c.problem = decoded.error();
        } catch (const std::exception&) {
            c.problem = readFailure(std::current_exception(), path);
        }
        // A decode or read failure carries what went wrong and which entry it came from.
        c.subject = path + ": PALETTE.DAT";
        return c;
    };
    const std::string subject = path + ": " + shownText(e->name);
    try {
        const EntryBytes src(*ar, *e);
        // The entry is typed by typedName, as list --json types it.
        return exportArchiveEntry(a, s, src, typedName(*e), subject, palette, own);
    } catch (const std::exception&) {
        s.error(subject, readFailure(std::current_exception(), path));
        return exitcode::Fatal;
    }
}

namespace {

// Whether two entries hold the same bytes, their sizes being equal. Bytes
// that lie as they are are read where they lie; an entry stored otherwise
// is given by its archive, the other compared as it comes.
bool sameEntryBytes(const archive::Archive& ar1, const archive::Entry& e1, const archive::Archive& ar2,
                    const archive::Entry& e2)
{
    // The two entries' sizes are equal on entry to this function.
    const auto r1 = ar1.plainRange(e1), r2 = ar2.plainRange(e2);
    std::vector<char> other(1 << 16);
    // Compares what `ar` gives of `e` against the bytes `at(offset, n)` fills.
    const auto against = [&other](const archive::Archive& ar, const archive::Entry& e,
                                  const std::function<void(std::uint64_t, char*, std::size_t)>& at) {
        // Differs stops the read at the first unequal piece; `done == e.size` then catches an
        // archive that gave fewer bytes than its entry declares.
        struct Differs {};
        std::uint64_t done = 0;
        try {
            ar.read(e, [&](const char* d, std::size_t n) {
                while (n > 0) {
                    const std::size_t k = std::min(n, other.size());
                    // The other side is fetched in pieces of at most 64 KiB, matching each span
                    // the archive hands over.
                    at(done, other.data(), k);
                    if (std::memcmp(d, other.data(), k) != 0)
                        throw Differs{};
                    d += k;
                    n -= k;
                    done += k;
                }
            });
        } catch (const Differs&) {
            return false;
        }
        return done == e.size;
    };
    const auto fromRange = [](const archive::ByteRange& r) {
        return [r](std::uint64_t offset, char* buf, std::size_t n) {
            // A short read from the stored range is thrown as a read past the end and reaches the
            // catch in diffArchives.
            if (readAllAt(r.fd, buf, n, static_cast<std::int64_t>(r.offset + offset), r.path) < n)
                fail(err::InputPastEnd, describe(err::InputPastEnd) + ": " + r.path);
        };
    };
    // The second entry's range is preferred as the side read at offsets; otherwise the first
    // entry's range is used and the second entry streams.
    if (r2)
        return against(ar1, e1, fromRange(*r2));
    if (r1)
        return against(ar2, e2, fromRange(*r1));
    // Both stored otherwise: the first is held while the second is read.
    std::string held;
    // When neither entry is stored as it is, the first is held whole in memory, e1.size bytes,
    // while the second streams against it.
    held.reserve(static_cast<std::size_t>(e1.size));
    ar1.read(e1, [&held](const char* d, std::size_t n) { held.append(d, n); });
    return against(ar2, e2, [&held](std::uint64_t offset, char* buf, std::size_t n) {
        std::memcpy(buf, held.data() + offset, n);
    });
}

struct ArchiveChange {
    // A string literal naming the change: "only-in-1", "only-in-2", "name", "order", "size" or
    // "bytes".
    const char* kind;
    // The first archive's entry, or the second archive's entry for "only-in-2".
    const archive::Entry* entry = nullptr;
    // The paired entry in the second archive, or null for an "only-in" change.
    const archive::Entry* entry2 = nullptr;
    // Indexes count from 0 and are kNone on the side an entry is missing from.
    std::size_t index1 = 0, index2 = 0;
};

}  // namespace

int diffArchives(Args& a, Streams& s)
{
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const std::optional<archive::Archive> ar1 = openArchive(a.operands[0], s);
    if (!ar1)
        return exitcode::Fatal;
    const std::optional<archive::Archive> ar2 = openArchive(a.operands[1], s);
    if (!ar2)
        return exitcode::Fatal;
    const auto& d1 = ar1->entries();
    const auto& d2 = ar2->entries();
    // Names are paired alike first, then alike without regard to case;
    // neither archive holds a name twice.
    std::vector<std::size_t> to2(d1.size(), kNone), to1(d2.size(), kNone);
    // Pass 0 pairs exact names, and pass 1 pairs names alike without letter case among those still
    // unpaired; a used name is erased so that no entry pairs twice.
    for (int pass = 0; pass < 2; ++pass) {
        const auto key = [pass](const std::string& name) { return pass == 0 ? name : foldCase(name); };
        std::unordered_map<std::string, std::size_t> in2;
        for (std::size_t j = 0; j < d2.size(); ++j)
            if (to1[j] == kNone)
                in2.emplace(key(d2[j].name), j);
        for (std::size_t i = 0; i < d1.size(); ++i) {
            if (to2[i] != kNone)
                continue;
            if (auto it = in2.find(key(d1[i].name)); it != in2.end()) {
                to2[i] = it->second;
                to1[it->second] = i;
                in2.erase(it);
            }
        }
    }
    // A false kept[i] marks entry i as out of order; the vector is not computed with
    // --ignore-order.
    const std::vector<char> kept = a.ignoreOrder ? std::vector<char>() : keptOrder(to2);
    std::vector<ArchiveChange> changes;
    try {
        for (std::size_t i = 0; i < d1.size(); ++i) {
            const std::size_t j = to2[i];
            if (j == kNone) {
                changes.push_back({"only-in-1", &d1[i], nullptr, i, kNone});
                continue;
            }
            const ArchiveChange pair{"", &d1[i], &d2[j], i, j};
            // Paired names can differ only in letter case, which --ignore-case lets pass.
            if (d1[i].name != d2[j].name && !a.ignoreCase)
                changes.emplace_back(pair).kind = "name";
            if (!a.ignoreOrder && !kept[i])
                changes.emplace_back(pair).kind = "order";
            // One pair may give up to three changes: name, order, and size or bytes. Bytes are
            // compared only when the sizes agree.
            if (d1[i].size != d2[j].size)
                changes.emplace_back(pair).kind = "size";
            else if (!sameEntryBytes(*ar1, d1[i], *ar2, d2[j]))
                changes.emplace_back(pair).kind = "bytes";
        }
    } catch (const std::exception&) {
        // Any read failure ends the whole comparison as fatal, said under both archive names.
        s.error(a.operands[0] + ", " + a.operands[1], readFailure(std::current_exception(), a.operands[0]));
        return exitcode::Fatal;
    }
    // Entries found only in the second archive are listed after every change to the first
    // archive's entries.
    for (std::size_t j = 0; j < d2.size(); ++j)
        if (to1[j] == kNone)
            changes.push_back({"only-in-2", &d2[j], nullptr, kNone, j});
    std::string& t = s.out.text();
    if (a.json)
        t += changes.empty() ? "[" : "[\n";
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const ArchiveChange& c = changes[i];
        const std::string_view kind = c.kind;
        if (a.json) {
            t += "  {\"name\": ";
            appendJsonText(t, c.entry->name);
            if (kind == "name") {
                t += ", \"name2\": ";
                appendJsonText(t, c.entry2->name);
            }
            t += ", \"change\": \"";
            t += kind;
            t += "\", \"size1\": ";
            const bool in1 = c.index1 != kNone, in2 = c.index2 != kNone;
            // For "only-in-2", `entry` is itself the second archive's entry.
            const archive::Entry* second = c.entry2 ? c.entry2 : c.entry;
            if (in1)
                appendNumber(t, static_cast<std::int64_t>(c.entry->size));
            else
                t += "null";
            t += ", \"size2\": ";
            if (in2)
                appendNumber(t, static_cast<std::int64_t>(second->size));
            else
                t += "null";
            t += ", \"entry1\": ";
            if (in1)
                appendNumber(t, static_cast<std::int64_t>(c.index1) + 1);
            else
                t += "null";
            t += ", \"entry2\": ";
            if (in2)
                appendNumber(t, static_cast<std::int64_t>(c.index2) + 1);
            else
                t += "null";
            t += i + 1 < changes.size() ? "},\n" : "}\n";
        } else {
            const std::string name = shownText(c.entry->name);
            // The last character of the kind picks which archive to name.
            if (kind == "only-in-1" || kind == "only-in-2")
                t += "only in " + (kind.back() == '1' ? a.operands[0] : a.operands[1]) + ": " + name;
            else if (kind == "name")
                t += "name differs: " + name + " -> " + shownText(c.entry2->name);
            else if (kind == "order")
                t += "order differs: " + name + " (entry " + std::to_string(c.index1 + 1) + " -> " +
                     std::to_string(c.index2 + 1) + ")";
            else if (kind == "size")
                t += "size differs: " + name + " (" + std::to_string(c.entry->size) + " -> " +
                     std::to_string(c.entry2->size) + " bytes)";
            else
                t += "bytes differ: " + name;
            t += '\n';
        }
        s.out.line();
    }
    if (a.json)
        t += "]\n";
    // Problems when anything differs, Ok when the archives match.
    return changes.empty() ? exitcode::Ok : exitcode::Problems;
}

}  // namespace morvex::cli
