/*
 * Replaces one entry of a group file on disk, either with another file's bytes or with the entry's
 * ART data after one tile is swapped for an imported PNG. saveChange does the shared work. It
 * locks the group and checks that the lock covers the file it opened. It then reads and checks the
 * directory, finds the entry the caller saw by name, position and size, and rewrites the group. A
 * callback fills in the new entry and may throw Refusal, which stops before anything is written.
 * After the rewrite, the group is read again for the entry's new position and size.
 */
#include "ui/preview/group_change.h"

#include "content/art.h"
#include "content/palette.h"
#include "content/png_image.h"
#include "engine/directory.h"
#include "engine/edit.h"
#include "platform/errors.h"
#include "platform/read_file.h"

#include <cctype>
#include <functional>
#include <optional>

namespace morvex {

namespace {

// The largest picture file read: far past any 64-Mpixel PNG.
constexpr std::int64_t kMaxPngFile = 1ll << 30;

// A refusal worked out before anything was written.
struct Refusal {
    std::string text;
};

std::string asSentence(std::string s)
{
    // For example, "the picture is too large" becomes "The picture is too large."
    if (!s.empty())
        s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    if (!s.empty() && !s.ends_with('.'))
        s += '.';
    return s;
}

std::vector<unsigned char> readRange(const ReadFile& file, std::int64_t offset, std::int64_t size)
{
    // A size of zero gives an empty vector and no read.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    if (!bytes.empty())
        file.readExact(offset, bytes.data(), bytes.size());
    return bytes;
}

// The new entry's place in the list of entries to save: its bytes or the
// file it takes them from. Throws Refusal or RtError.
using MakeEntry = std::function<void(const ReadFile&, const grp::Directory&, std::size_t at, grp::NewEntry& entry)>;

ChangeOutcome saveChange(const EntryChange& change, const LockWait& wait, const MakeEntry& make)
{
    ChangeOutcome out;
    bool saved = false;
    try {
        GroupLock lock(change.group, wait);
        const ReadFile group(change.group, true);
        const FileIdentity& read = group.identityAtOpen();
        // The lock is taken by path. If another file was put at that path between locking and
        // opening, its device and inode differ from those the lock holds.
        if (!lock.holds(read.dev, read.ino)) {
            out.problem = "The group file was replaced while it was being locked; nothing was saved.";
            return out;
        }
        const grp::Directory dir = grp::readDirectory(group.fd(), group.lengthAtOpen(), change.group);
        if (const std::string fault = grp::directoryFault(dir); !fault.empty()) {
            out.problem = "The group cannot be changed: " + fault + ".";
            return out;
        }
        std::optional<std::size_t> at;
        for (std::size_t k = 0; k < dir.entries.size(); ++k) {
            const grp::DirectoryEntry& e = dir.entries[k];
            // Every entry must lie inside the file, not only the one replaced, because the rewrite
            // copies them all.
            if (!grp::entryInside(e, dir.fileLength) || !dir.positionTrusted(k)) {
                out.problem = "Entry " + std::to_string(k + 1) +
                              " of the group lies outside the file, so the group is not changed.";
                return out;
            }
            // The change counts positions from 1 and the directory counts offsets from 0. The
            // first entry that matches on all three is used.
            if (!at && e.name == change.name && e.offset + 1 == change.position && e.size == change.size)
                at = k;
        }
        if (!at) {
            out.problem = "The group has changed since it was opened; open it again. Nothing was saved.";
            return out;
        }
        std::vector<grp::NewEntry> entries;
        entries.reserve(dir.entries.size());
        for (std::size_t k = 0; k < dir.entries.size(); ++k)
            entries.push_back({dir.entries[k].name, static_cast<std::int64_t>(k), {}});
        entries[*at].from = -1;
        try {
            make(group, dir, *at, entries[*at]);
        } catch (const Refusal& r) {
            out.problem = asSentence(r.text) + " Nothing was saved.";
            return out;
        }
        grp::rewriteGroup(group, dir, entries);
        // saved is set before the second read, so a failure there still reports that the change
        // was written.
        saved = true;
        out.saved = true;
        // The lock still holds the older file; the new one is read by name.
        const ReadFile again(change.group, true);
        const grp::Directory now = grp::readDirectory(again.fd(), again.lengthAtOpen(), change.group);
        // The index is checked because the group is read again from the file now at that path.
        if (*at < now.entries.size()) {
            out.position = now.entries[*at].offset + 1;
            out.size = now.entries[*at].size;
        }
    } catch (const RtError& e) {
        out.problem = e.description();
        if (!out.problem.empty() && !out.problem.ends_with('.'))
            out.problem += '.';
        out.problem += saved ? " The change was saved, but the group could not be read again." : " Nothing was saved.";
        out.saved = saved;
    }
    return out;
}

// The group's PALETTE.DAT (letter case ignored), as export and import take
// it; none when the group has no such entry.
std::optional<content::Palette> groupPalette(const ReadFile& group, const grp::Directory& dir)
{
    for (const grp::DirectoryEntry& e : dir.entries) {
        std::string upper = e.name;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper != "PALETTE.DAT")
            continue;
        // The size is checked before reading, so an oversized entry is never loaded.
        if (static_cast<std::uint64_t>(e.size) > content::kMaxPaletteFileBytes)
            throw Refusal{"the group's PALETTE.DAT is too large to be a palette"};
        const std::vector<unsigned char> bytes = readRange(group, e.offset, e.size);
        auto palette = content::decodePalette(content::SpanSource(bytes));
        if (!palette)
            throw Refusal{"the group's PALETTE.DAT cannot be used: " + palette.error()};
        return std::move(*palette);
    }
    return std::nullopt;
}

std::vector<unsigned char> readPicture(const std::string& path)
{
    const ReadFile file(path, true);
    const std::int64_t length = file.length();
    if (length > kMaxPngFile)
        throw Refusal{"the picture is too large to import"};
    return readRange(file, 0, length);
}

}  // namespace

ChangeOutcome replaceEntry(const EntryChange& change, const std::string& path, const LockWait& wait)
{
    return saveChange(change, wait, [&](const ReadFile&, const grp::Directory&, std::size_t, grp::NewEntry& entry) {
        entry.path = path;
    });
}

ChangeOutcome replaceTile(const EntryChange& change, int tileNumber, const std::string& pngPath, const LockWait& wait)
{
    // art is declared out here so that it outlives the callback; entry.bytes points at it until
    // rewriteGroup has written it.
    std::vector<unsigned char> art;
    return saveChange(
        change, wait, [&](const ReadFile& group, const grp::Directory& dir, std::size_t at, grp::NewEntry& entry) {
            const grp::DirectoryEntry& e = dir.entries[at];
            const std::vector<unsigned char> old = readRange(group, e.offset, e.size);
            const content::SpanSource oldSource(old);
            auto header = content::decodeArtHeader(oldSource);
            if (!header)
                throw Refusal{"the entry is not an ART file that can be changed: " + header.error()};
            const std::optional<content::Palette> palette = groupPalette(group, dir);
            auto png = content::decodePng(readPicture(pngPath));
            if (!png)
                throw Refusal{"the picture cannot be imported: " + png.error()};
            // Without a palette, pngToTile gets null, and a failure is then blamed on the missing
            // PALETTE.DAT.
            auto image = content::pngToTile(*png, palette ? &*palette : nullptr, content::IndexMode::Colours);
            if (!image)
                throw Refusal{(palette ? "the picture cannot be imported: "
                                       : "the group has no PALETTE.DAT to match the picture's colours to: ") +
                              image.error()};
            content::TilePatch patch;
            patch.number = tileNumber;
            patch.image = std::move(*image);
            auto patched = content::patchArt(oldSource, *header, {patch});
            if (!patched)
                throw Refusal{"the tile cannot be replaced: " + patched.error()};
            art = std::move(*patched);
            entry.bytes = &art;
        });
}

}  // namespace morvex
