/*
 * Turns one entry of a group, or of another archive, into a PNG or WAV file, and names an entry's
 * kind for listings. runExport opens the group and reads its directory, then Exporter finds the
 * entry, checks that it lies inside the file and wraps its bytes in a RangeSource. runOn detects
 * the kind, checks options and the output's extension, then either encodes a PNG into bytes_ or
 * keeps a decoded Sound whose PCM is read only while the output is written. Every failure travels
 * as a thrown Failed (subject and text) up to runExport or exportArchiveEntry, which print it and
 * return Fatal; exportEntry runs the same path with in-memory streams and gives back the error
 * line.
 */
#include "cli/export.h"

#include "cli/archives.h"
#include "cli/text.h"
#include "cli/tool.h"
#include "content/art.h"
#include "content/kind.h"
#include "content/map.h"
#include "content/palette.h"
#include "content/picture.h"
#include "content/sound.h"
#include "platform/charset.h"
#include "platform/errors.h"
#include "platform/read_file.h"
#include "platform/save.h"

#include <png.h>

#include <csetjmp>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <sstream>
#include <sys/stat.h>

namespace morvex::cli {

using namespace morvex::content;
using morvex::grp::Directory;
using morvex::grp::DirectoryEntry;

namespace {

// A stretch of an open file as an entry's bytes, from byte `offset` on.
class RangeSource final : public ByteSource {
public:
    // Holds a reference to `file`, so it must not outlive it; callers check that the size is not
    // negative before the unsigned cast.
    RangeSource(const ReadFile& file, std::int64_t offset, std::int64_t size)
        : file_(file), offset_(offset), size_(static_cast<std::uint64_t>(size))
    {
    }
    std::uint64_t size() const override { return size_; }
    std::optional<Failure> read(std::uint64_t offset, std::span<unsigned char> out) const override
    {
        // Written as a subtraction so offset plus length cannot overflow: with size 100, a read of
        // 20 bytes at offset 90 fails because 20 > 10.
        if (offset > size_ || out.size() > size_ - offset)
            return Failure{"a read reaches past the end of the entry"};
        // An empty read succeeds without touching the file, even at offset == size.
        if (out.empty())
            return std::nullopt;
        try {
            file_.readExact(offset_ + static_cast<std::int64_t>(offset), out.data(), out.size());
        } catch (const RtError& e) {
            // Decoders see a Failure value, never the platform's exception.
            return Failure{e.description()};
        }
        return std::nullopt;
    }

private:
    const ReadFile& file_;
    std::int64_t offset_;
    std::uint64_t size_;
};

// A signed copy of the limit, for comparing with ReadFile::length().
constexpr std::int64_t kMaxPaletteFile = static_cast<std::int64_t>(kMaxPaletteFileBytes);

// Thrown inside Exporter and caught at the command's top, where it is printed as the subject
// followed by its text.
struct Failed {
    std::string subject;
    std::string text;
};

// The platform's descriptions end in the path; the subject names it already.
Failed failed(const std::string& path, const RtError& e)
{
    // A description ending in ": " plus the path loses that ending, but only when something is
    // left before it, so a description that is nothing but the tail stays whole.
    std::string d = e.description();
    const std::string tail = ": " + path;
    if (d.size() > tail.size() && d.compare(d.size() - tail.size(), tail.size(), tail) == 0)
        d.resize(d.size() - tail.size());
    return {path, d};
}

// libpng's write callback: every chunk of output is appended to the vector passed as the io
// pointer.
void pngWrite(png_structp png, png_bytep data, png_size_t n)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Nothing to flush: the bytes are already in memory.
void pngFlush(png_structp) {}

// Rows to PNG bytes: RGBA, colour indices with `palette` (index 255 as
// clear black), or with `grey` the indices as grey values and no colours.
// libpng reports failure by longjmp, so nothing here owns memory across the
// jump but the vector, which the caller holds.
bool encodePng(const std::uint8_t* pixels, int width, int height, const Palette* palette,
               std::vector<std::uint8_t>& out, bool grey = false)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    // setjmp returns nonzero when libpng jumps back after a later failure; the struct is then
    // freed here and the caller gets false.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 grey      ? PNG_COLOR_TYPE_GRAY
                 : palette ? PNG_COLOR_TYPE_PALETTE
                           : PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    png_byte alpha[256];
    // All 256 palette slots are written; kTransparentIndex becomes black with alpha 0 in tRNS, and
    // every other index is opaque.
    if (palette && !grey) {
        for (int i = 0; i < 256; ++i) {
            const Rgb c = i == kTransparentIndex ? Rgb{} : palette->colours[i];
            colours[i] = {c.r, c.g, c.b};
            alpha[i] = i == kTransparentIndex ? 0 : 255;
        }
        png_set_PLTE(png, info, colours, 256);
        png_set_tRNS(png, info, alpha, 256, nullptr);
    }
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    // One byte a pixel for indexed or grey rows, four for RGBA: a row 64 pixels wide spans 64 or
    // 256 bytes.
    const std::size_t stride = static_cast<std::size_t>(width) * (palette || grey ? 1 : 4);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(pixels + y * stride));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The extension counts only if its dot follows the last slash: "a.d/out" gives "", "OUT.PNG" gives
// "png".
std::string lowerExtension(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

const char* kindWords(Kind k)
{
    switch (k) {
    case Kind::Art: return "an ART tile file";
    case Kind::Palette: return "a palette";
    case Kind::Map: return "a map";
    case Kind::Voc: return "a VOC sound";
    case Kind::Wav: return "a WAV sound";
    case Kind::Midi: return "MIDI music";
    case Kind::Text: return "text";
    case Kind::Other: break;
    }
    return "data of no known kind";
}

class Exporter {
public:
    // For a group: palette_ stays empty, so palette() falls back to the group's own PALETTE.DAT or
    // --palette.
    Exporter(Args& a, const ReadFile& group, const Directory& dir, Output& out, const std::optional<EntrySpot>& at)
        : a_(a), group_(&group), dir_(&dir), out_(out), at_(at), own_(group.identityAtOpen())
    {
    }
    // For an entry of another archive: `palette` finds the colours for ART
    // tiles, and `own` is the archive's file, which no output may replace.
    Exporter(Args& a, Output& out, std::function<PaletteChoice()> palette, const FileIdentity& own)
        : a_(a), out_(out), palette_(std::move(palette)), own_(own)
    {
    }

    // The output's bytes (a PNG), or a WAV streamed by save(); throws Failed.
    void run()
    {
        const std::string& group = a_.operands[0];
        const std::string& wanted = a_.operands[1];
        const DirectoryEntry* e = find(wanted);
        // With at_, a missing match means no entry of that name lies at the remembered offset and
        // size any more.
        if (!e && at_)
            throw Failed{group, "'" + wanted + "' is no longer where it was; the group has changed"};
        if (!e)
            throw Failed{group, "'" + wanted + "': no such entry"};
        // Set before the bounds check so that every later message names the entry, not just the
        // group.
        subject_ = group + ": " + shown(e->name);
        if (e->size < 0 || !grp::entryInside(*e, dir_->fileLength))
            throw Failed{subject_, "the entry reaches past the end of the group"};
        RangeSource src(*group_, e->offset, e->size);
        runOn(src, e->name);
    }

    // The entry whose bytes are `src` and name `name` (as the format keeps
    // it), named `subject` in messages.
    void run(const ByteSource& src, std::string_view name, std::string subject)
    {
        subject_ = std::move(subject);
        runOn(src, name);
    }

private:
    void runOn(const ByteSource& src, std::string_view name)
    {
        const Kind kind = detectKind(src, name);
        const bool art = kind == Kind::Art, sound = kind == Kind::Voc || kind == Kind::Wav;
        if (!art && !sound && kind != Kind::Palette && kind != Kind::Map)
            throw Failed{subject_, std::string("the entry is ") + kindWords(kind) +
                                       "; export turns ART, palettes and maps into PNG and sounds into WAV"};
        // The first of --tile, --raw and --each that was given is the one named in the refusal.
        const char* tileOption = a_.tile ? "--tile" : a_.raw ? "--raw" : a_.each ? "--each" : nullptr;
        if (!art && tileOption)
            throw Failed{subject_, std::string(tileOption) + " is for ART entries; the entry is " + kindWords(kind)};
        // --each has no OUT operand, so it returns before the extension check.
        if (a_.each) {
            exportEach(src);
            return;
        }
        const char* wantedExt = sound ? "wav" : "png";
        // On standard output the entry alone chooses the format.
        if (lowerExtension(a_.operands[2]) != wantedExt && a_.operands[2] != "-")
            throw Failed{subject_,
                         std::string("the entry is ") + kindWords(kind) + "; it exports to a ." + wantedExt + " file"};

        // Each branch leaves either bytes_ (a finished PNG) or sound_; a sound's PCM is read from
        // src later, in produce(), which is why source_ is kept.
        if (art)
            exportArt(src);
        else if (kind == Kind::Palette)
            picture(paletteGrid(value(decodePalette(src))));
        else if (kind == Kind::Map)
            picture(drawMap(value(decodeMap(src))));
        else
            sound_ = value(decodeSound(src));
        // src lives in the caller's frame, which outlasts save() below.
        if (sound_)
            source_ = &src;
        save();
    }

    // Unwraps a decoder's Result, turning its error into a Failed about the current subject.
    template <class T>
    T value(Result<T> r)
    {
        if (!r)
            throw Failed{subject_, r.error()};
        return std::move(r).value();
    }

    // Names match after case folding of their UTF-8 form; the first match wins, and with at_ it
    // must also lie at the same offset and size, which picks one of several entries sharing a
    // name.
    const DirectoryEntry* find(const std::string& wanted) const
    {
        const std::string folded = foldCase(wanted);
        for (const DirectoryEntry& e : dir_->entries)
            if (foldCase(bytesToUtf8(e.name)) == folded && (!at_ || (e.offset == at_->offset && e.size == at_->size)))
                return &e;
        return nullptr;
    }

    // palette_ when it is set, else --palette or the group's PALETTE.DAT; an absent palette and an
    // unreadable one give different messages.
    Palette palette()
    {
        PaletteChoice c = palette_ ? palette_() : choosePalette(*group_, *dir_, a_);
        if (c.palette)
            return *c.palette;
        if (c.absent)
            throw Failed{subject_,
                         "no palette: the group holds no PALETTE.DAT; name a palette file with --palette FILE"};
        throw Failed{c.subject, c.problem};
    }

    // Every tile that is not empty as a file of its own in the folder.
    void exportEach(const ByteSource& src)
    {
        // --raw writes grey indices and needs no palette, so none is looked up.
        const ArtFile art = value(decodeArtHeader(src));
        std::optional<Palette> pal;
        if (!a_.raw)
            pal = palette();
        const std::string folder = *a_.each;
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw Failed{folder, "not a folder that exists"};
        for (std::size_t i = 0; i < art.tiles.size(); ++i) {
            // Tiles with no pixels get no file.
            if (art.tiles[i].pixels() == 0)
                continue;
            const TileImage tile = value(decodeTile(src, art, i));
            // pngWrite appends, so without this each tile's file would begin with the tiles before
            // it.
            bytes_.clear();
            png(tile.pixels, tile.width, tile.height, pal ? &*pal : nullptr, a_.raw);
            // "out" and "out/" both give "out/TILE0042.png" for tile 42.
            write(folder + (folder.ends_with('/') ? "" : "/") + tileFileName(art.tiles[i].number));
        }
    }

    void exportArt(const ByteSource& src)
    {
        const ArtFile art = value(decodeArtHeader(src));
        std::optional<Palette> pal;
        if (!a_.raw)
            pal = palette();
        const Palette* colours = pal ? &*pal : nullptr;
        if (!a_.tile) {
            // One byte a pixel with the palette beside it: the same pixels
            // as RGBA, a quarter of the bytes to compress.
            const Sheet sheet = value(artSheet(src, art));
            if (sheet.width == 0 || sheet.height == 0)
                throw Failed{subject_, "every tile is empty; there is no picture to export"};
            png(sheet.indices, sheet.width, sheet.height, colours, a_.raw);
            return;
        }
        const std::string& text = *a_.tile;
        long long n = 0;
        // The whole text must parse: "12x" is refused, while "-3" parses and meets the range check
        // next.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec != std::errc() || end != text.data() + text.size())
            throw Failed{subject_, "--tile takes a tile number, not '" + text + "'"};
        if (n < art.firstTile || n > art.lastTile)
            throw Failed{subject_, "there is no tile " + text + " (the tiles are " + std::to_string(art.firstTile) +
                                       " to " + std::to_string(art.lastTile) + ")"};
        // Tile numbers start at firstTile: with firstTile 100, tile 142 is index 42.
        const auto index = static_cast<std::size_t>(n - art.firstTile);
        if (art.tiles[index].pixels() == 0)
            throw Failed{subject_, "tile " + text + " is empty (" + std::to_string(art.tiles[index].width) + " x " +
                                       std::to_string(art.tiles[index].height) + ")"};
        // Indices with the palette beside them, as the sheet: a palette
        // that repeats a colour still gives each pixel its own index back.
        const TileImage tile = value(decodeTile(src, art, index));
        png(tile.pixels, tile.width, tile.height, colours, a_.raw);
    }

    // Palettes and maps are drawn as RGBA, so no palette and no grey.
    void picture(const Picture& p) { png(p.rgba, p.width, p.height); }

    void png(const std::vector<std::uint8_t>& pixels, int width, int height, const Palette* palette = nullptr,
             bool grey = false)
    {
        // A guess at the compressed size, to spare some regrowth while libpng appends.
        bytes_.reserve(pixels.size() / 2);
        if (!encodePng(pixels.data(), width, height, palette, bytes_, grey))
            throw Failed{subject_, "the PNG could not be made"};
    }

    // The length produce gives, known before a byte is made.
    std::int64_t outputLength() const
    {
        // Used to reserve the output's space before writing; a sound's length is its header plus
        // its PCM bytes.
        if (sound_)
            return static_cast<std::int64_t>(wavHeader(*sound_).size() + sound_->dataBytes);
        return static_cast<std::int64_t>(bytes_.size());
    }

    // The output's bytes, a piece at a time, to `put`.
    template <class Put>
    void produce(const Put& put)
    {
        if (sound_) {
            const auto header = wavHeader(*sound_);
            put(header.data(), header.size());
            // PCM is converted a MiB at a time: 2.5 MiB of data gives reads at 0, 1 MiB and 2 MiB.
            constexpr std::uint64_t kChunk = 1 << 20;
            for (std::uint64_t at = 0; at < sound_->dataBytes; at += kChunk) {
                auto pcm = readPcm(*source_, *sound_, at, kChunk);
                if (!pcm)
                    throw Failed{subject_, pcm.error()};
                put(pcm->data(), pcm->size());
            }
            // RIFF pads a chunk of odd length to an even one.
            const std::uint8_t pad[1] = {0};
            if (wavPadBytes(*sound_) != 0)
                put(pad, wavPadBytes(*sound_));
        } else {
            put(bytes_.data(), bytes_.size());
        }
    }

    // Written through a part file: OUT changes only once it is complete.
    void save() { write(a_.operands[2]); }

    void write(const std::string& out)
    {
        // "-" streams to standard output with no part file and no self-overwrite check.
        if (out == "-") {
            produce([this](const auto* d, std::size_t n) { out_.bytes(reinterpret_cast<const char*>(d), n); });
            return;
        }
        try {
            // Dropped, and OUT left as it was, unless committed.
            SaveFile save(out, SaveMode::Replace, Links::Follow);
            // Compares device and inode, so a path that reaches the group through another name or
            // a followed link is still refused.
            if (save.replaces(own_.dev, own_.ino))
                fail(err::PathFileAccess, "it would overwrite its own group");
            save.reserve(outputLength());
            std::int64_t at = 0;
            // Pieces are written at increasing offsets, and `at` ends as the total length handed
            // to commit.
            produce([&](const auto* d, std::size_t n) {
                writeAllAt(save.fd(), reinterpret_cast<const char*>(d), n, at, out);
                at += static_cast<std::int64_t>(n);
            });
            save.commit(at, false);
        } catch (const RtError& x) {
            throw failed(out, x);
        }
    }

    Args& a_;
    // Null for an archive's entry, whose palette comes through palette_ instead.
    const ReadFile* group_ = nullptr;
    const Directory* dir_ = nullptr;
    Output& out_;
    std::function<PaletteChoice()> palette_;
    std::string subject_;
    std::vector<std::uint8_t> bytes_;
    std::optional<Sound> sound_;
    const ByteSource* source_ = nullptr;
    std::optional<EntrySpot> at_;
    FileIdentity own_;
};

}  // namespace

// Never throws: a read failure or a bad palette comes back as subject and problem.
PaletteChoice paletteFile(const std::string& path)
{
    PaletteChoice out;
    {
        try {
            const ReadFile file(path, true);
            const std::int64_t length = file.length();
            // The size is checked before any decoding, so a huge file is rejected without being
            // read.
            if (length > kMaxPaletteFile) {
                out.subject = path;
                out.problem = "too large to be a palette (" + std::to_string(length) + " bytes)";
                return out;
            }
            RangeSource src(file, 0, length);
            auto p = decodePalette(src);
            if (!p) {
                out.subject = path;
                out.problem = p.error();
                return out;
            }
            out.palette = std::move(p.value());
        } catch (const RtError& e) {
            const Failed f = failed(path, e);
            out.subject = f.subject;
            out.problem = f.text;
        }
        return out;
    }
}

PaletteChoice choosePalette(const ReadFile& group, const Directory& dir, const Args& a)
{
    PaletteChoice out;
    // --palette wins even when the group holds a PALETTE.DAT.
    if (a.palette)
        return paletteFile(*a.palette);
    for (const DirectoryEntry& e : dir.entries)
        if (upperBytes(e.name) == "PALETTE.DAT" && e.size >= 0 && grp::entryInside(e, dir.fileLength)) {
            RangeSource src(group, e.offset, e.size);
            auto p = decodePalette(src);
            if (!p) {
                out.subject = a.operands[0] + ": PALETTE.DAT";
                out.problem = p.error();
                return out;
            }
            out.palette = std::move(p.value());
            return out;
        }
    out.absent = true;
    return out;
}

std::string tileFileName(int number)
{
    char name[32];
    // At least four digits: 42 gives "TILE0042.png", 12345 gives "TILE12345.png".
    std::snprintf(name, sizeof name, "TILE%04d.png", number);
    return name;
}

namespace {

int runExport(Args& a, Streams& s, const std::optional<EntrySpot>& at)
{
    // --each takes GROUP ENTRY, everything else GROUP ENTRY OUT.
    if (a.operands.size() != (a.each ? 2u : 3u)) {
        s.err << "morvex-grp: export: needs GROUP ENTRY OUT, or GROUP ENTRY --each DIR\nTry 'morvex-grp export "
                 "--help'.\n";
        return exitcode::Fatal;
    }
    if (a.each && a.tile)
        return s.usage(a.command, "--each writes every tile; it takes no --tile");
    const std::string& group = a.operands[0];
    // at is given only for groups, so only a plain export checks for other archive formats.
    if (!at && otherArchive(group))
        return exportFromArchive(a, s);
    std::optional<ReadFile> file;
    Directory dir;
    try {
        file.emplace(group, true);
        dir = grp::readDirectory(file->fd(), file->lengthAtOpen(), group);
    } catch (const RtError& e) {
        const Failed f = failed(group, e);
        s.error(f.subject, f.text);
        return exitcode::Fatal;
    }
    // A faulty directory stops the export before any entry is looked up.
    if (const std::string fault = grp::directoryFault(dir); !fault.empty()) {
        s.error(group, fault + " ('morvex-grp check' tells more)");
        return exitcode::Fatal;
    }
    try {
        Exporter(a, *file, dir, s.out, at).run();
    } catch (const Failed& f) {
        s.error(f.subject, f.text);
        return exitcode::Fatal;
    }
    return exitcode::Ok;
}

}  // namespace

int exportCommand(Args& a, Streams& s) { return runExport(a, s, std::nullopt); }

int exportArchiveEntry(Args& a, Streams& s, const ByteSource& src, std::string_view name, const std::string& subject,
                       const std::function<PaletteChoice()>& palette, const FileIdentity& own)
{
    try {
        Exporter(a, s.out, palette, own).run(src, name, subject);
    } catch (const Failed& f) {
        s.error(f.subject, f.text);
        return exitcode::Fatal;
    }
    return exitcode::Ok;
}

// Builds the Args the command would have, so a window's export takes the command's own checks and
// messages.
std::string exportEntry(const std::string& group, const std::string& entry, const std::string& out,
                        const std::optional<std::string>& tile, std::string* bytes, const std::optional<EntrySpot>& at)
{
    Args a;
    a.command = "export";
    // An empty out becomes "-", sending the bytes to `data` instead of a file.
    a.operands = {group, entry, out.empty() ? std::string("-") : out};
    a.tile = tile;
    std::ostringstream data, err;
    int rc = 0;
    {
        Streams s{Output(data), err};
        rc = runExport(a, s, at);
    }
    if (rc != exitcode::Ok) {
        // "morvex-grp: g.grp: text\n" becomes "g.grp: text"; an empty error stream gives a generic
        // line.
        std::string line = err.str();
        const std::string prefix = "morvex-grp: ";
        if (line.starts_with(prefix))
            line.erase(0, prefix.size());
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
        return line.empty() ? std::string("the export failed") : line;
    }
    // Filled only on success and only when asked; when exporting to a file the stream holds
    // nothing.
    if (bytes)
        *bytes = std::move(data).str();
    return {};
}

std::string_view entryType(const ReadFile& group, const grp::DirectoryEntry& e, std::int64_t fileLength)
{
    // An entry outside the group is "other" without a byte being read.
    if (e.size < 0 || !grp::entryInside(e, fileLength))
        return kindName(Kind::Other);
    RangeSource src(group, e.offset, e.size);
    return kindName(detectKind(src, e.name));
}

namespace {

// Reports the entry's full size but serves only the bytes in head_: with a 64-byte head, read(60,
// 8) fails, so detection works from what the head shows.
class HeadSource final : public ByteSource {
public:
    HeadSource(const std::vector<unsigned char>& head, std::uint64_t size) : head_(head), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::optional<Failure> read(std::uint64_t offset, std::span<unsigned char> out) const override
    {
        if (offset > head_.size() || out.size() > head_.size() - offset)
            return Failure{"the entry went by on standard input"};
        std::copy_n(head_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return std::nullopt;
    }

private:
    const std::vector<unsigned char>& head_;
    std::uint64_t size_;
};

}  // namespace

std::string_view streamedType(const std::vector<unsigned char>& head, const grp::DirectoryEntry& e)
{
    // A negative size cannot become a ByteSource size, so such an entry is "other".
    if (e.size < 0)
        return kindName(Kind::Other);
    HeadSource src(head, static_cast<std::uint64_t>(e.size));
    return kindName(detectKind(src, e.name));
}

}  // namespace morvex::cli
