// The commands over archives other than groups, Blood's RFF and ZIP (PK3),
// read and written through the archive interface. A group keeps the paths
// of its own.
#pragma once

#include "cli/args.h"
#include "engine/archive.h"

#include <optional>
#include <string>

namespace morvex::cli {

// The format of the plain file at `path` when its first bytes say it is an
// archive other than a group. Nothing for a group, a stream, or a file that
// cannot be read, which the group's own path then reports.
std::optional<archive::Format> otherArchive(const std::string& path);

// Opens the archive at `path`; says why not, naming it, when it cannot.
std::optional<archive::Archive> openArchive(const std::string& path, Streams& s);

// The commands as they run on such an archive, the first operand; their
// options checked as for a group.
int listArchive(Args& a, Streams& s);
int extractArchive(Args& a, Streams& s, unsigned workers);
int addToArchive(Args& a, Streams& s);
int removeFromArchive(Args& a, Streams& s);
int renameInArchive(Args& a, Streams& s);
// create of an archive of format `f` at the first operand, the files being
// the others.
int createArchive(Args& a, Streams& s, archive::Format f);

// check of one archive: its lines (or, with --json, its object, followed by
// a comma unless `last`) on standard output; the exit code it asks for.
int checkArchive(const std::string& path, const Args& a, Streams& s, bool last);

// diff where either operand is an archive other than a group: both are
// read through the archive interface.
int diffArchives(Args& a, Streams& s);

// export of an entry of such an archive.
int exportFromArchive(Args& a, Streams& s);

}  // namespace morvex::cli
