// The browser's view of an RFF or ZIP archive: the same entry table a group
// gives, its name search and its extraction, over the engine's archive
// interface rather than the numbered files. The name search is the
// window's own: it folds letter case as the lists show names.
#pragma once

#include "runtime/group_table.h"

#include <cstddef>
#include <string>

namespace morvex::archive {
class Archive;
}

namespace morvex::grp {

// Names as UTF-8 (utf8Names set), positions counted from 1 as the lists show
// them (where the stored bytes begin), sizes as the entries unpack; at most
// `limit` rows, as a group's table holds.
EntryTable archiveTable(const archive::Archive& a, std::size_t limit);

// Writes entry `index` under `folder` (which ends with '/') by its name
// through the save primitive; a ZIP's folders are made inside `folder` one
// at a time, and a part that is a link or no folder refuses the entry (75),
// so nothing is written outside `folder`. Damage met while reading (a CRC
// that does not match, a method not read) fails as 57 with its cause.
void extractArchiveEntry(const archive::Archive& a, std::size_t index, const std::string& folder);

}  // namespace morvex::grp
