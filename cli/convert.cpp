#include "cli/convert.h"

#include "cli/archives.h"
#include "cli/edit.h"
#include "cli/source.h"
#include "cli/text.h"
#include "cli/tool.h"
#include "engine/archive.h"
#include "platform/charset.h"
#include "platform/errors.h"
#include "platform/group_lock.h"
#include "platform/save.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace morvex::cli {

using archive::Format;

namespace {

// The names OUT will hold, entry by entry: each entry's own where the
// format holds it; with --rename a short one for each that it cannot, said
// in `renamed` (entry, new name). Without --rename, `refused` says why not.
struct Names {
    std::vector<std::string> names;
    std::vector<std::pair<std::size_t, std::string>> renamed;
    std::vector<std::string> refused;  // lines: NAME: why
};

Names planNames(const archive::Archive& in, Format f, bool rename)
{
    Names plan;
    const auto& entries = in.entries();
    plan.names.reserve(entries.size());
    std::vector<std::size_t> misfits;
    std::unordered_set<std::string> taken;  // folded
    for (std::size_t k = 0; k < entries.size(); ++k) {
        plan.names.push_back(entries[k].name);
        if (std::string why = archive::nameFault(f, entries[k].name); !why.empty()) {
            misfits.push_back(k);
            plan.refused.push_back(shownText(entries[k].name) + ": " + why);
        } else {
            taken.insert(foldCase(entries[k].name));
        }
    }
    if (!rename)
        return plan;
    plan.refused.clear();
    // Names that fit stay as they are; the others get what is left free.
    for (const std::size_t k : misfits) {
        std::string fitted = archive::fittingName(
            f, entries[k].name, [&taken](const std::string& n) { return taken.count(foldCase(n)) > 0; });
        taken.insert(foldCase(fitted));
        plan.names[k] = fitted;
        plan.renamed.emplace_back(k, std::move(fitted));
    }
    return plan;
}

std::vector<archive::NewEntry> newEntries(const archive::Archive& in, const Names& plan, Format f)
{
    std::vector<archive::NewEntry> out;
    out.reserve(in.entries().size());
    const bool rffToRff = in.format() == Format::Rff && f == Format::Rff;
    for (std::size_t k = 0; k < in.entries().size(); ++k) {
        const archive::Entry& e = in.entries()[k];
        archive::NewEntry n;
        n.name = plan.names[k];
        n.size = e.size;
        n.bytes = [&in, &e](const archive::Sink& sink) { in.read(e, sink); };
        n.range = in.plainRange(e);
        n.time = e.time;
        // An id and flags mean something only to the game that reads an RFF.
        if (rffToRff) {
            n.rffId = e.rffId;
            n.rffFlags = e.rffFlags;
        }
        out.push_back(std::move(n));
    }
    return out;
}

// Writes OUT whole through the save primitive, under the lock an older file
// at its name gets as any group does; false once the failure is said.
bool save(const std::string& out, Format f, const std::vector<archive::NewEntry>& entries,
          const archive::WriteOptions& options, const Args& a, Streams& s)
{
    try {
        const GroupLock lock(out, lockWaitOf(a), LockMissing::Allow);
        SaveFile file(out, SaveMode::Atomic, Links::Follow);
        if (lock.held() && !file.replaces(lock.dev(), lock.ino()))
            fail(err::PathFileAccess, "the file at this name changed while it was locked");
        const std::uint64_t length = archive::write(f, entries, file, options);
        file.commit(static_cast<std::int64_t>(length), true);
        return true;
    } catch (const archive::Error& e) {
        s.error(out, std::string(e.what()) + "; nothing written");
    } catch (...) {
        reportChangeFailure(s, out, currentFailure(std::current_exception()));
    }
    return false;
}

}  // namespace

int convertCommand(Args& a, Streams& s)
{
    if (a.operands.size() != 2)
        return s.usage(a.command, a.operands.size() < 2 ? "no OUT given" : "give one IN and one OUT");
    const std::string& in = a.operands[0];
    const std::string& out = a.operands[1];
    if (in == "-" || out == "-")
        return s.usage(a.command, "IN and OUT are files: an archive is read at any place and saved whole");
    std::optional<Format> format;
    if (a.format) {
        format = archive::formatFromWord(*a.format);
        if (!format)
            return s.usage(a.command, "unknown format '" + *a.format + "'; give grp, rff or zip");
    } else {
        format = archive::formatFromName(out);
        if (!format)
            return s.usage(a.command, "cannot tell the format of OUT from its name; give --format grp, rff or zip");
    }
    std::optional<archive::Archive> source = openArchive(in, s);
    if (!source)
        return exitcode::Fatal;
    const Names plan = planNames(*source, *format, a.rename);
    if (!plan.refused.empty()) {
        const std::size_t n = plan.refused.size();
        s.error(out, "nothing written; " + std::to_string(n) + (n == 1 ? " name does" : " names do") + " not fit " +
                         (*format == Format::Rff ? "an " : "a ") + std::string(archive::formatName(*format)) +
                         " file (--rename gives each one that does):");
        for (const std::string& line : plan.refused)
            s.err << "  " << line << '\n';
        return exitcode::Fatal;
    }
    archive::WriteOptions options;
    // An RFF of version 2.0 stays one; any other is written as 3.1.
    if (source->format() == Format::Rff && source->rffVersion() == rff::Version::V2_0)
        options.rffVersion = rff::Version::V2_0;
    if (!save(out, *format, newEntries(*source, plan, *format), options, a, s))
        return exitcode::Fatal;
    for (const auto& [k, name] : plan.renamed) {
        s.out.text() += shownText(source->entries()[k].name) + " -> " + shownText(name) + "\n";
        s.out.line();
    }
    return exitcode::Ok;
}

}  // namespace morvex::cli
