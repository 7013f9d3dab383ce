// import: PNG pictures put into tiles of an ART entry, the group saved as
// every edit is.
#include "cli/edit.h"
#include "cli/export.h"
#include "cli/source.h"
#include "cli/tool.h"
#include "content/art.h"
#include "content/bytes.h"
#include "content/png_image.h"
#include "engine/edit.h"
#include "platform/charset.h"
#include "platform/errors.h"
#include "platform/read_file.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace morvex::cli {

using namespace morvex::content;
using morvex::grp::Directory;
using morvex::grp::DirectoryEntry;
using morvex::grp::NewEntry;

namespace {

// The largest picture file read: far past any 64-Mpixel PNG.
constexpr std::int64_t kMaxPngFile = 1ll << 30;

// Thrown to abandon the import: subject names what the message is about (the group, the group and
// entry, a picture file or a folder) and text gives the reason, which importCommand prints with ";
// nothing written" after it.
struct Refused {
    std::string subject;
    std::string text;
};

// Whole numbers separated by `separator`, each within int.
std::optional<std::vector<int>> numbers(const std::string& text, char separator, std::size_t count)
{
    std::vector<int> out;
    const char* p = text.data();
    const char* end = p + text.size();
    // Each number must begin right where the previous separator ended, so a space or '+' fails
    // while a leading '-' parses. For example "32x32" with 'x' gives {32, 32}, "32x" fails because
    // from_chars finds no digits at the end, and empty text fails at once.
    while (true) {
        int v = 0;
        const auto [next, ec] = std::from_chars(p, end, v);
        if (ec != std::errc())
            return std::nullopt;
        out.push_back(v);
        p = next;
        if (p == end)
            break;
        if (*p != separator)
            return std::nullopt;
        ++p;
    }
    // Too many or too few numbers fail only here, after all of them parsed: "1,2,3" with count 2
    // is refused.
    if (out.size() != count)
        return std::nullopt;
    return out;
}

std::vector<unsigned char> readWhole(const std::string& path)
{
    try {
        const ReadFile file(path, true);
        const std::int64_t length = file.length();
        // This Refused is not an RtError, so it passes the catch below untouched; any RtError from
        // opening or reading becomes a Refused naming the path.
        if (length > kMaxPngFile) {
            throw Refused{
                path, "too large for a picture to import (" + grouped(static_cast<std::uint64_t>(length)) + " bytes)"};
        }
        std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
        // An empty file gives an empty vector with no read attempted.
        if (length > 0)
            file.readExact(0, bytes.data(), bytes.size());
        return bytes;
    } catch (const RtError& e) {
        throw Refused{path, plain(e.description(), path)};
    }
}

// "TILE0042.png" (any letter case) gives 42.
std::optional<int> tileNumberOf(const std::string& name)
{
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    // At least nine characters are needed, four for "TILE", one digit and four for ".PNG". Only
    // ASCII letters are upper-cased for this check, and the caller keeps the name as it was found.
    if (upper.size() < 9 || upper.compare(0, 4, "TILE") != 0 || upper.compare(upper.size() - 4, 4, ".PNG") != 0)
        return std::nullopt;
    int n = 0;
    const char* first = upper.data() + 4;
    const char* last = upper.data() + upper.size() - 4;
    const auto [end, ec] = std::from_chars(first, last, n);
    // The digits must fill all of the gap between "TILE" and ".PNG"; an explicit sign is refused,
    // so "TILE-1.PNG" gives nothing. A number too large for int fails in from_chars.
    if (ec != std::errc() || end != last || *first == '-' || *first == '+')
        return std::nullopt;
    return n;
}

// Gathers one TilePatch per picture and applies them all at once to the ART entry's old bytes; it
// writes nothing itself and reports every problem by throwing Refused.
class Importer {
public:
    Importer(Args& a, GroupSource& src) : a_(a), src_(src), dir_(src.dir()) {}

    // Throws Refused; on success the new ART bytes are in `art()`.
    void run()
    {
        const std::string& group = a_.operands[0];
        const std::string& wanted = a_.operands[1];
        const std::string folded = foldCase(wanted);
        // Names are compared as case-folded UTF-8, so "tiles000.art" finds "TILES000.ART"; the
        // first match wins.
        for (std::size_t k = 0; k < dir_.entries.size(); ++k)
            if (foldCase(bytesToUtf8(dir_.entries[k].name)) == folded) {
                index_ = k;
                break;
            }
        if (index_ == dir_.entries.size())
            throw Refused{group, "'" + wanted + "': no such entry"};
        const DirectoryEntry& e = dir_.entries[index_];
        subject_ = group + ": " + shown(e.name);
        // The whole entry is read into memory; a read failure is reported under the group's name.
        std::vector<unsigned char> old(static_cast<std::size_t>(e.size));
        try {
            if (!old.empty())
                src_.file().readExact(e.offset, old.data(), old.size());
        } catch (const RtError& x) {
            throw Refused{group, plain(x.description(), group)};
        }
        const SpanSource bytes(old);
        const ArtFile art = value(decodeArtHeader(bytes));

        // Attributes come first so that a bad --offset or --anim is refused before any PNG is
        // read, and because add copies offsets_ and animation_ into every patch.
        attributes();
        // With --sheet only two operands exist, so operands[2] is read only on the other two
        // paths.
        if (a_.sheet)
            fromSheet(art);
        else if (isFolder(a_.operands[2]))
            fromFolder();
        else
            fromPicture(a_.operands[2]);
        newArt_ = value(patchArt(bytes, art, patches_));
    }

    std::size_t index() const { return index_; }
    const std::vector<unsigned char>& art() const { return newArt_; }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    // Unwraps a Result, or throws its error as Refused under `subject`, or under subject_ when
    // that is empty.
    template <class T>
    T value(Result<T> r, const std::string& subject = {})
    {
        if (!r)
            throw Refused{subject.empty() ? subject_ : subject, r.error()};
        return std::move(r).value();
    }

    static bool isFolder(const std::string& path)
    {
        // stat follows symbolic links; a path that cannot be stat'ed counts as no folder, so
        // reading it as a picture reports the problem.
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    void attributes()
    {
        if (a_.offset) {
            const auto v = numbers(*a_.offset, ',', 2);
            if (!v)
                throw Refused{subject_, "--offset takes X,Y, not '" + *a_.offset + "'"};
            // Called only for its check: the result is dropped, and a rejection becomes Refused.
            value(withOffsets(0, (*v)[0], (*v)[1]));
            offsets_ = std::make_pair((*v)[0], (*v)[1]);
        }
        if (a_.anim) {
            const std::string& text = *a_.anim;
            const auto comma = text.find(',');
            static const char* const names[] = {"none", "oscillating", "forward", "backward"};
            int type = -1;
            const std::string first = text.substr(0, comma);
            // TYPE matches a name in any letter case or its digit, so "forward,8,4" and "2,8,4"
            // both give {2, 8, 4}; text without a comma leaves rest empty and is refused.
            for (int i = 0; i < 4; ++i)
                if (foldCase(first) == foldCase(names[i]) || first == std::to_string(i))
                    type = i;
            const auto rest = comma == std::string::npos ? std::nullopt : numbers(text.substr(comma + 1), ',', 2);
            if (type < 0 || !rest)
                throw Refused{
                    subject_,
                    "--anim takes TYPE,FRAMES,SPEED (TYPE none, oscillating, forward or backward), not '" + text + "'"};
            value(withAnimation(0, type, (*rest)[0], (*rest)[1]));
            animation_ = std::array<int, 3>{type, (*rest)[0], (*rest)[1]};
        }
    }

    const Palette* palette()
    {
        if (a_.raw)
            return nullptr;
        // Chosen once and cached for every later picture; with --raw no palette is sought and
        // pixel indices are taken as they are.
        if (!palette_) {
            PaletteChoice c = choosePalette(src_.file(), dir_, a_);
            if (c.absent)
                throw Refused{subject_,
                              "no palette to match colours to: the group holds no PALETTE.DAT; name a "
                              "palette file with --palette FILE, or give indices with --raw"};
            if (!c.palette)
                throw Refused{c.subject, c.problem};
            palette_ = std::move(c.palette);
        }
        return &*palette_;
    }

    TileImage picture(const std::string& path)
    {
        // The file is read before the palette is sought, so a missing or oversized picture is
        // reported ahead of any palette problem.
        const std::vector<unsigned char> bytes = readWhole(path);
        const Palette* colours = palette();
        return value(decodePngTile(bytes, colours, a_.raw ? IndexMode::Raw : IndexMode::Colours), path);
    }

    void add(int number, TileImage image, const std::string& from)
    {
        TilePatch p;
        p.number = number;
        p.image = std::move(image);
        p.offsets = offsets_;
        p.animation = animation_;
        patches_.push_back(std::move(p));
        // These lines are printed only under --verbose or --dry-run, and only after the group was
        // written.
        lines_.push_back(std::string(a_.dryRun ? "would replace" : "replaced") + " tile " + std::to_string(number) +
                         " from " + from);
    }

    int tileNumber()
    {
        long long n = 0;
        const std::string& text = *a_.tile;
        // Parsed as long long so that a value past int still parses and is refused by the range
        // check (0 to 0x7FFFFFFF) rather than by from_chars; "-3" fails through n < 0.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec != std::errc() || end != text.data() + text.size() || n < 0 || n > 0x7FFFFFFF)
            throw Refused{subject_, "--tile takes a tile number, not '" + text + "'"};
        return static_cast<int>(n);
    }

    void fromPicture(const std::string& path)
    {
        if (!a_.tile)
            throw Refused{subject_, "which tile? name it with --tile N"};
        add(tileNumber(), picture(path), path);
    }

    void fromFolder()
    {
        const std::string& folder = a_.operands[2];
        if (a_.tile)
            throw Refused{subject_, "a folder's pictures are placed by their names (TILE0042.png); it takes no --tile"};
        DIR* d = ::opendir(folder.c_str());
        if (!d)
            throw Refused{folder, plain(errnoError(errno, folder).description(), folder)};
        std::vector<std::pair<int, std::string>> found;
        // Names that are not tile names, including "." and "..", are skipped without a word.
        while (const dirent* ent = ::readdir(d))
            if (const auto n = tileNumberOf(ent->d_name))
                found.emplace_back(*n, ent->d_name);
        ::closedir(d);
        // readdir gives no order, so the pairs are sorted by tile number and then name; this also
        // puts files naming the same tile next to each other, as "TILE42.png" and "tile0042.PNG"
        // both give 42.
        std::sort(found.begin(), found.end());
        if (found.empty())
            throw Refused{folder, "no pictures named as tiles are (TILE0042.png) in this folder"};
        for (std::size_t i = 1; i < found.size(); ++i)
            if (found[i].first == found[i - 1].first)
                throw Refused{folder, found[i - 1].second + " and " + found[i].second + " are both tile " +
                                          std::to_string(found[i].first)};
        const std::string dirPath = folder + (folder.ends_with('/') ? "" : "/");
        for (const auto& [n, name] : found)
            add(n, picture(dirPath + name), dirPath + name);
    }

    void fromSheet(const ArtFile& art)
    {
        if (a_.operands.size() != 2)
            throw Refused{subject_, "--sheet names the picture; give no PNG or folder besides it"};
        if (!a_.grid)
            throw Refused{subject_, "--sheet needs the size of its cells with --grid WxH"};
        auto size = numbers(*a_.grid, 'x', 2);
        // The separator may be 'x' or 'X', but one kind throughout.
        if (!size)
            size = numbers(*a_.grid, 'X', 2);
        if (!size)
            throw Refused{subject_, "--grid takes WxH, such as 32x32, not '" + *a_.grid + "'"};
        const int first = a_.tile ? tileNumber() : art.firstTile;
        const std::string& path = *a_.sheet;
        const TileImage whole = picture(path);
        const auto cells = value(cutSheet(whole, (*size)[0], (*size)[1]), path);
        int number = first;
        // Numbers advance for every cell, even a skipped one: with the first tile at 100 and cell
        // 1 clear, cell 2 replaces tile 101. Cells are numbered from 1 in the lines.
        for (std::size_t i = 0; i < cells.size(); ++i, ++number) {
            // A cell with no pixel to show leaves its tile alone.
            if (std::all_of(cells[i].pixels.begin(), cells[i].pixels.end(),
                            [](std::uint8_t p) { return p == kTransparentIndex; }))
                continue;
            add(number, cells[i], path + " (cell " + std::to_string(i + 1) + ")");
        }
        if (patches_.empty())
            throw Refused{path, "every cell is clear; there is no tile to import"};
    }

    Args& a_;
    GroupSource& src_;
    const Directory& dir_;
    std::size_t index_ = static_cast<std::size_t>(-1);
    std::string subject_;
    std::optional<Palette> palette_;
    std::optional<std::pair<int, int>> offsets_;
    std::optional<std::array<int, 3>> animation_;
    std::vector<TilePatch> patches_;
    std::vector<unsigned char> newArt_;
    std::vector<std::string> lines_;
};

}  // namespace

int importCommand(Args& a, Streams& s)
{
    // --sheet takes the picture from the option, so only GROUP and ENTRY remain as operands.
    if (a.operands.size() != (a.sheet ? 2u : 3u))
        return s.usage(a.command,
                       a.sheet ? "needs GROUP ENTRY --sheet PNG --grid WxH" : "needs GROUP ENTRY PNG or DIR");
    GroupSource src(a.operands[0], s.in);
    std::optional<GroupLock> lock;
    if (!openForEdit(a, src, s, lock))
        return exitcode::Fatal;
    Importer imp(a, src);
    try {
        imp.run();
    } catch (const Refused& r) {
        std::string text = r.text;
        // A trailing full stop is removed so that "; nothing written" reads as one sentence.
        if (!text.empty() && text.back() == '.')
            text.pop_back();
        s.error(r.subject, text + "; nothing written");
        return exitcode::Fatal;
    }
    if (!a.dryRun) {
        const Directory& dir = src.dir();
        std::vector<NewEntry> entries;
        entries.reserve(dir.entries.size());
        // Every entry keeps its name and is copied from its old position k; only the changed one
        // below takes new bytes instead (from -1), pointing into imp, which outlives the rewrite.
        for (std::size_t k = 0; k < dir.entries.size(); ++k)
            entries.push_back({dir.entries[k].name, static_cast<std::int64_t>(k), {}});
        NewEntry& changed = entries[imp.index()];
        changed.from = -1;
        changed.bytes = &imp.art();
        try {
            grp::rewriteGroup(src.file(), dir, entries);
        } catch (const RtError& e) {
            reportChangeFailure(s, src.name(), e, "; the group is unchanged");
            return exitcode::Fatal;
        }
    }
    // Lines come after the rewrite, so "replaced" is printed only once the group was actually
    // written.
    if (a.verbose || a.dryRun)
        for (const std::string& line : imp.lines())
            s.say(false, line);
    return exitcode::Ok;
}

}  // namespace morvex::cli
