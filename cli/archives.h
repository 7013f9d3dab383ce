// The commands over archives other than groups, Blood's RFF and ZIP (PK3),
// read and written through the archive interface. A group keeps the paths
// of its own.
#pragma once

#include "cli/args.h"
#include "engine/archive.h"

#include <memory>
#include <optional>
#include <string>

namespace morvex::cli {

// The format of the plain file at `path` when its first bytes say it is an
// archive other than a group. Nothing for a group, a stream, or a file that
// cannot be read, which the group's own path then reports.
std::optional<archive::Format> otherArchive(const std::string& path);

class GroupSource;

// Bytes of an archive that came on a stream, copied aside; null for a file.
using Spooled = std::shared_ptr<const archive::ByteSource>;

// `src`'s stream copied aside when it holds an RFF or a ZIP (see
// GroupSource::spoolArchive); false, said naming it, when it cannot be read
// or copied.
bool spoolArchive(GroupSource& src, Streams& s, Spooled& out);

// Opens the archive at `path`, or in `spooled` when given; says why not,
// naming it `path`, when it cannot.
std::optional<archive::Archive> openArchive(const std::string& path, Streams& s, const Spooled& spooled = {});

// The commands as they run on such an archive, the first operand (its
// bytes in `spooled` when it came on a stream); their options checked as
// for a group.
int listArchive(Args& a, Streams& s, const Spooled& spooled = {});
int extractArchive(Args& a, Streams& s, unsigned workers, const Spooled& spooled = {});
int addToArchive(Args& a, Streams& s);
int removeFromArchive(Args& a, Streams& s);
int renameInArchive(Args& a, Streams& s);
// create of an archive of format `f` at the first operand, the files being
// the others.
int createArchive(Args& a, Streams& s, archive::Format f);

// check of one archive: its lines (or, with --json, its object, followed by
// a comma unless `last`) on standard output; the exit code it asks for.
int checkArchive(const std::string& path, const Args& a, Streams& s, bool last, const Spooled& spooled = {});

// diff where either operand is an archive other than a group: both are
// read through the archive interface.
int diffArchives(Args& a, Streams& s);

// export of an entry of such an archive.
int exportFromArchive(Args& a, Streams& s);

}  // namespace morvex::cli
