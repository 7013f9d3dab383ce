// export: one entry of a group turned into a PNG or WAV file, and the type
// of an entry as list --json gives it.
#pragma once

#include "cli/args.h"
#include "content/palette.h"
#include "engine/directory.h"
#include "platform/file_state.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvex {
class ReadFile;
}

namespace morvex::cli {

int exportCommand(Args& a, Streams& s);
int importCommand(Args& a, Streams& s);

// The colours for ART tiles: the file --palette names, else the group's
// PALETTE.DAT (of `group`, whose directory is `dir`).
// Without either, `palette` is empty and `absent` set; a file that cannot
// be read or decoded gives `subject` and `problem` instead.
struct PaletteChoice {
    std::optional<content::Palette> palette;
    bool absent = false;
    std::string subject;
    std::string problem;
};
PaletteChoice choosePalette(const ReadFile& group, const grp::Directory& dir, const Args& a);
// The colours of the palette file at `path`.
PaletteChoice paletteFile(const std::string& path);

// export of an entry of another archive than a group, whose bytes are `src`
// and name `name` (as its format keeps it), named `subject` in messages:
// `palette` finds the colours for ART tiles, and `own` is the archive's
// file, which no output may replace.
int exportArchiveEntry(Args& a, Streams& s, const content::ByteSource& src, std::string_view name,
                       const std::string& subject, const std::function<PaletteChoice()>& palette,
                       const FileIdentity& own);

// "TILE0042.png": the file name export --each gives tile 42.
std::string tileFileName(int number);

// Where an entry lies in its group: a window shows one entry of several
// that share a name, and exports that one.
struct EntrySpot {
    std::int64_t offset = 0;  // of its first byte in the group
    std::int64_t size = 0;
};

// export as the command runs it, for the windows: entry `entry` of `group`
// (its name as UTF-8) to the file `out`, or with `out` empty to `bytes`;
// `tile` as --tile takes it. With `at`, only the entry of that name lying
// there. Gives the failure as "SUBJECT: text", or an empty string when it
// worked.
std::string exportEntry(const std::string& group, const std::string& entry, const std::string& out,
                        const std::optional<std::string>& tile, std::string* bytes = nullptr,
                        const std::optional<EntrySpot>& at = std::nullopt);

// "art", "palette", "map", "voc", "wav", "midi", "text" or "other", from the
// entry's bytes (read from `group`) and then its name; "other" for an entry
// that does not lie inside the group.
std::string_view entryType(const ReadFile& group, const grp::DirectoryEntry& e, std::int64_t fileLength);

// The same for an entry seen only as it streamed by, from its first bytes
// `head` (at most content::kDetectBytes of them): what lies past them counts
// as unreadable, so such an entry is typed by what the head shows, then its name.
std::string_view streamedType(const std::vector<unsigned char>& head, const grp::DirectoryEntry& e);

}  // namespace morvex::cli
