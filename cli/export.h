// export: one entry of a group turned into a PNG or WAV file, and the type
// of an entry as list --json gives it.
#pragma once

#include "cli/commands.h"
#include "engine/directory.h"

#include <string_view>
#include <vector>

namespace morvex {
class FileHandles;
}

namespace morvex::cli {

int exportCommand(Args& a, Streams& s);

// "art", "palette", "map", "voc", "wav", "midi", "text" or "other", from the
// entry's bytes (read on handle `h`) and then its name; "other" for an entry
// that does not lie inside the group.
std::string_view entryType(FileHandles& files, int h, const grp::DirectoryEntry& e, std::int64_t fileLength);

// The same for an entry seen only as it streamed by, from its first bytes
// `head` (at most content::kDetectBytes of them): what lies past them counts
// as unreadable, so such an entry is typed by what the head shows, then its name.
std::string_view streamedType(const std::vector<unsigned char>& head, const grp::DirectoryEntry& e);

}  // namespace morvex::cli
