// One step of the windows' extraction: an entry of the group copied into a
// file of its own on the shared handles, so that work run while the step
// yields meets them busy.
#pragma once

#include "engine/extract.h"
#include "runtime/group_table.h"

#include <cstdint>
#include <functional>
#include <string>

namespace morvex {
class FileHandles;
}

namespace morvex::grp {

// Copies `size` bytes at 1-based `position` of the group at `groupPath` into
// `folder`/`name`, exactly: the group on handle 1, the new file on handle 2.
// The output is saved as a whole (SaveFile): a failure leaves an older file
// as it was, a link at the output's name is replaced rather than written
// through, and the bytes are copied inside the kernel where it can.
// With `table`, the version of the group the position and size were read
// from, a group that is no longer that one fails before any output is made.
// `yield` runs once after the output is complete, while both handles are
// still taken: ending the program there keeps that output. Both handles are
// closed when this returns, whatever the outcome.
// With `ahead` and the number of this copy there, a copy made ahead is
// taken where it fits.
void extractEntry(FileHandles& files, const std::string& groupPath, const std::string& folder, const std::string& name,
                  std::int64_t position, std::int64_t size, const std::function<void()>& yield,
                  const TableOrigin* table = nullptr, ExtractAhead* ahead = nullptr, std::uint64_t aheadNumber = 0);

}  // namespace morvex::grp
