/*
 * Reads and rewrites ART tile files laid out as the header describes. decodeArtHeader checks the
 * header and the three tile tables against the entry's size, and records where each tile's pixels
 * start. decodeTile, artSheet and patchArt each take that ArtFile together with the same
 * ByteSource, and rely on those offsets lying inside it. decodeTile turns one tile's
 * column-ordered bytes into rows, artSheet packs the tiles onto one sheet of indices, and toRgba
 * maps indices through a palette. withOffsets and withAnimation edit fields of an attribute word,
 * and patchArt uses them while building a new file with tiles replaced or appended.
 */
#include "content/art.h"

#include "content/bytes.h"

#include <algorithm>

namespace morvex::content {

namespace {

constexpr std::uint64_t kHeaderBytes = 16;
// Per tile there is a 2-byte width, a 2-byte height and a 4-byte attribute word. They are stored
// as three separate arrays, not as one record per tile.
constexpr std::uint64_t kTableBytesPerTile = 2 + 2 + 4;

Failure damaged(const std::string& why) { return Failure{"This ART file is damaged: " + why + "."}; }

std::string tooManyPixels(const std::string& what, std::uint64_t pixels)
{
    return what + " has " + grouped(pixels) + " pixels, more than the 67,108,864 (64 Mpixel) shown at once";
}

}  // namespace

// Unpacks the bit fields listed in TileAttributes and keeps the whole word in raw, so bits 28-31
// survive a rewrite. For word 0x0305FE42 this gives frames 2, animation 1 (oscillating), xOffset
// -2 (byte 0xFE read as signed), yOffset 5 and speed 3.
TileAttributes decodeAttributes(std::uint32_t word)
{
    TileAttributes a;
    a.raw = word;
    a.frames = static_cast<int>(word & 63u);
    a.animation = static_cast<int>((word >> 6) & 3u);
    a.xOffset = static_cast<std::int8_t>((word >> 8) & 255u);
    a.yOffset = static_cast<std::int8_t>((word >> 16) & 255u);
    a.speed = static_cast<int>((word >> 24) & 15u);
    return a;
}

const char* animationName(int animation)
{
    static const char* const names[] = {"none", "oscillating", "forward", "backward"};
    // A type outside 0 to 3 reads as none rather than failing.
    return animation >= 0 && animation < 4 ? names[animation] : "none";
}

// Only the 16-byte header and the tile tables are read here; pixel bytes are located but not
// loaded. Each tile's offset is the running sum of the pixel sizes of the tiles before it.
Result<ArtFile> decodeArtHeader(const ByteSource& src)
{
    auto head = readHeader(src, kHeaderBytes, damaged);
    if (!head)
        return head.failure();
    const std::uint64_t size = src.size();
    ArtFile art;
    art.version = s32le(&head.value()[0]);
    art.unusedCount = s32le(&head.value()[4]);
    art.firstTile = s32le(&head.value()[8]);
    art.lastTile = s32le(&head.value()[12]);
    if (art.version != 1)
        return Failure{"This is not an ART file of version 1 (its version is " + std::to_string(art.version) + ")."};
    if (art.lastTile < art.firstTile)
        return damaged("its last tile number (" + std::to_string(art.lastTile) + ") is below its first (" +
                       std::to_string(art.firstTile) + ")");
    // Subtracting in 64 bits keeps the span exact even when first and last lie at opposite ends of
    // the 32-bit range. For tiles 0 to 255 the count is 256, the tables take 2,048 bytes, and
    // pixels start at byte 2,064.
    const std::uint64_t count = static_cast<std::uint64_t>(static_cast<std::int64_t>(art.lastTile) - art.firstTile) + 1;
    // Checked before the tables are read: the count alone may ask for gigabytes.
    if (count > kMaxTiles)
        return damaged("its tiles " + std::to_string(art.firstTile) + " to " + std::to_string(art.lastTile) + " are " +
                       grouped(count) + ", more than the " + grouped(kMaxTiles) + " one file may hold");
    if (count > (size - kHeaderBytes) / kTableBytesPerTile)
        return damaged("its tiles " + std::to_string(art.firstTile) + " to " + std::to_string(art.lastTile) + " need " +
                       grouped(kHeaderBytes + count * kTableBytesPerTile) +
                       " bytes of header and tile tables but the file has " + grouped(size));
    auto tables = readBytes(src, kHeaderBytes, count * kTableBytesPerTile);
    if (!tables)
        return tables.failure();
    const unsigned char* widths = tables.value().data();
    // All widths come first, then all heights, then all words; each array holds count entries.
    const unsigned char* heights = widths + 2 * count;
    const unsigned char* words = heights + 2 * count;

    std::uint64_t offset = kHeaderBytes + count * kTableBytesPerTile;
    art.tiles.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        TileInfo& t = art.tiles[i];
        t.number = static_cast<int>(art.firstTile + static_cast<std::int64_t>(i));
        t.width = s16le(widths + 2 * i);
        t.height = s16le(heights + 2 * i);
        t.attributes = decodeAttributes(u32le(words + 4 * i));
        if (t.width < 0 || t.height < 0)
            return damaged("tile " + std::to_string(t.number) + " has a negative size (" + std::to_string(t.width) +
                           " x " + std::to_string(t.height) + ")");
        t.offset = offset;
        // Each earlier tile passed this same test, so offset never passes size and the subtraction
        // cannot wrap. Comparing against the remainder, rather than adding offset and pixels,
        // keeps the test itself from overflowing.
        if (t.pixels() > size - offset)
            return damaged("tile " + std::to_string(t.number) + " (" + std::to_string(t.width) + " x " +
                           std::to_string(t.height) + ") reaches past the end of the file");
        offset += t.pixels();
        // patchArt later uses totalPixels to find where the last tile's bytes end.
        art.totalPixels += t.pixels();
    }
    return art;
}

// The pixel limit is checked before any bytes are read, so an oversized tile is refused without
// allocating for it.
Result<TileImage> decodeTile(const ByteSource& src, const ArtFile& art, std::size_t index)
{
    if (index >= art.tiles.size())
        return Failure{"There is no tile at index " + std::to_string(index) + "."};
    const TileInfo& t = art.tiles[index];
    if (t.pixels() > kMaxPixels)
        return Failure{tooManyPixels("Tile " + std::to_string(t.number), t.pixels()) + "."};
    auto columns = readBytes(src, t.offset, t.pixels());
    if (!columns)
        return columns.failure();
    TileImage img;
    img.width = t.width;
    img.height = t.height;
    img.pixels.resize(static_cast<std::size_t>(t.pixels()));
    const auto& c = columns.value();
    const std::size_t w = static_cast<std::size_t>(t.width), h = static_cast<std::size_t>(t.height);
    // The file holds each column from top to bottom, and this loop writes rows. For a 2 x 3 tile,
    // file byte 3 (column 1, row 0) becomes pixels[1].
    for (std::size_t x = 0; x < w; ++x)
        for (std::size_t y = 0; y < h; ++y)
            img.pixels[y * w + x] = c[x * h + y];
    return img;
}

// Each index becomes four bytes in the same order, so the output is four times the input's length.
// Index 255 never looks up the palette.
std::vector<std::uint8_t> toRgba(const std::vector<std::uint8_t>& indices, const Palette& palette)
{
    std::vector<std::uint8_t> out(indices.size() * 4);
    std::uint8_t* o = out.data();
    for (std::uint8_t i : indices) {
        if (i == kTransparentIndex) {
            o[0] = o[1] = o[2] = o[3] = 0;
        } else {
            const Rgb c = palette.colours[i];
            o[0] = c.r;
            o[1] = c.g;
            o[2] = c.b;
            o[3] = 255;
        }
        o += 4;
    }
    return out;
}

Result<Sheet> artSheet(const ByteSource& src, const ArtFile& art, std::uint64_t maxPixels)
{
    // Rows as wide as the square root of the pixels suggest (at least the
    // widest tile), so a sheet of many small tiles stays near square.
    std::uint64_t widest = 1;
    for (const TileInfo& t : art.tiles)
        widest = std::max<std::uint64_t>(widest, static_cast<std::uint64_t>(t.width));
    // target is the smallest power of two whose square reaches totalPixels. For 100 tiles of 32 x
    // 32 (102,400 pixels) it grows to 512, so each row is 512 wide and holds 16 tiles.
    std::uint64_t target = 1;
    while (target * target < art.totalPixels)
        target *= 2;
    const std::uint64_t rowWidth = std::max(widest, target);

    struct Place {
        std::uint64_t x, y;
    };
    std::vector<Place> places(art.tiles.size());
    std::uint64_t x = 0, y = 0, rowHeight = 0, sheetWidth = 0;
    // Tiles are placed in file order, left to right. Empty tiles take no space, and their entry in
    // places is never used.
    for (std::size_t i = 0; i < art.tiles.size(); ++i) {
        const TileInfo& t = art.tiles[i];
        if (t.pixels() == 0)
            continue;
        // A tile that would cross rowWidth starts a new row below the tallest tile of the current
        // row. The x > 0 test keeps a tile on an empty row even when it is as wide as the row. In
        // the example above, the 17th tile would end at 544, so it starts row 2; the 100 tiles
        // fill 7 rows, giving a 512 x 224 sheet.
        if (x > 0 && x + t.width > rowWidth) {
            y += rowHeight;
            x = 0;
            rowHeight = 0;
        }
        places[i] = {x, y};
        x += t.width;
        sheetWidth = std::max(sheetWidth, x);
        rowHeight = std::max<std::uint64_t>(rowHeight, t.height);
    }
    const std::uint64_t sheetHeight = y + rowHeight;
    // The limit applies to the whole rectangle, gaps included, and is checked before the sheet is
    // allocated.
    if (sheetWidth * sheetHeight > maxPixels)
        return Failure{"The sheet of all tiles has " + grouped(sheetWidth * sheetHeight) + " pixels, more than the " +
                       grouped(maxPixels) + " shown at once; export one tile at a time with --tile."};

    Sheet sheet;
    sheet.width = static_cast<int>(sheetWidth);
    sheet.height = static_cast<int>(sheetHeight);
    sheet.indices.assign(static_cast<std::size_t>(sheetWidth * sheetHeight), kTransparentIndex);
    for (std::size_t i = 0; i < art.tiles.size(); ++i) {
        if (art.tiles[i].pixels() == 0)
            continue;
        // Each tile is decoded on its own, and a tile over kMaxPixels still fails whatever
        // maxPixels allows.
        auto tile = decodeTile(src, art, i);
        if (!tile)
            return tile.failure();
        const std::size_t w = static_cast<std::size_t>(tile->width);
        for (int ty = 0; ty < tile->height; ++ty)
            std::copy_n(tile->pixels.data() + ty * w, w,
                        sheet.indices.data() + (places[i].y + ty) * sheetWidth + places[i].x);
    }
    return sheet;
}

}  // namespace morvex::content

namespace morvex::content {

// When a value is out of range, the failure names x if x is the bad one, else y. Each value is
// stored as the low byte of its two's complement, so x = -2 puts 0xFE in bits 8-15.
Result<std::uint32_t> withOffsets(std::uint32_t word, int x, int y)
{
    if (x < -128 || x > 127 || y < -128 || y > 127)
        return Failure{"A centre offset is -128 to 127, not " + std::to_string(x < -128 || x > 127 ? x : y) + "."};
    // Clears bits 8-23 only, keeping bits 0-7 and 24-31.
    word &= ~0x00FFFF00u;
    word |= (static_cast<std::uint32_t>(x) & 255u) << 8;
    word |= (static_cast<std::uint32_t>(y) & 255u) << 16;
    return word;
}

Result<std::uint32_t> withAnimation(std::uint32_t word, int type, int frames, int speed)
{
    // Type, frames and speed are checked in that order, and the first one out of range is the one
    // reported.
    if (type < 0 || type > 3)
        return Failure{"An animation type is none, oscillating, forward or backward (0 to 3), not " +
                       std::to_string(type) + "."};
    if (frames < 0 || frames > 63)
        return Failure{"An animation has 0 to 63 frames, not " + std::to_string(frames) + "."};
    if (speed < 0 || speed > 15)
        return Failure{"An animation speed is 0 to 15, not " + std::to_string(speed) + "."};
    // Clears bits 0-7 and 24-27, leaving the offsets and bits 28-31 as they were.
    word &= ~0x0F0000FFu;
    word |= static_cast<std::uint32_t>(frames) | (static_cast<std::uint32_t>(type) << 6) |
            (static_cast<std::uint32_t>(speed) << 24);
    return word;
}

Result<std::vector<std::uint8_t>> patchArt(const ByteSource& src, const ArtFile& art,
                                           const std::vector<TilePatch>& patches)
{
    // The new range is the old one widened to take in every patch number. Patches inside the old
    // range replace tiles; patches outside it add tiles.
    std::int64_t first = art.firstTile, last = art.lastTile;
    for (const TilePatch& p : patches) {
        first = std::min<std::int64_t>(first, p.number);
        last = std::max<std::int64_t>(last, p.number);
    }
    const std::string range =
        " (the tiles are " + std::to_string(art.firstTile) + " to " + std::to_string(art.lastTile) + ")";
    if (first < 0)
        return Failure{"There is no tile " + std::to_string(first) + range + "; tile numbers start at 0."};
    const std::uint64_t count = static_cast<std::uint64_t>(last - first) + 1;
    // The widened range can pass kMaxTiles even when the old one did not.
    if (count > kMaxTiles)
        return Failure{"Tiles " + std::to_string(first) + " to " + std::to_string(last) + " are more than the " +
                       grouped(kMaxTiles) + " one file may hold."};
    // Each slot's patch, if any; a slot outside the old range must get one.
    std::vector<const TilePatch*> patchOf(static_cast<std::size_t>(count), nullptr);
    for (const TilePatch& p : patches) {
        if (p.image.width > kMaxTileSide || p.image.height > kMaxTileSide || p.image.width < 0 || p.image.height < 0)
            return Failure{"Tile " + std::to_string(p.number) + " would be " + std::to_string(p.image.width) + " x " +
                           std::to_string(p.image.height) + " pixels; a tile is at most 32,767 on a side."};
        // When two patches share a number, the later one in the list wins.
        patchOf[static_cast<std::size_t>(p.number - first)] = &p;
    }
    // Every number outside the old range needs its own patch, so added tiles must join the old
    // ones without a gap. With tiles 0 to 9, patches 10 and 11 give tiles 0 to 11. Patches 10 and
    // 12 fail, because tile 11 would have no pixels.
    for (std::int64_t n = first; n <= last; ++n)
        if ((n < art.firstTile || n > art.lastTile) && !patchOf[static_cast<std::size_t>(n - first)])
            return Failure{"There is no tile " + std::to_string(n < art.firstTile ? first : last) + range +
                           "; a new tile must follow the last or come just before the first."};

    struct Slot {
        int width = 0, height = 0;
        std::uint32_t word = 0;
        const TileInfo* old = nullptr;
        const TilePatch* patch = nullptr;
    };
    std::vector<Slot> slots(static_cast<std::size_t>(count));
    std::uint64_t pixelBytes = 0;
    // Each slot starts from the old tile's size and word, or from zeros for a new number. A patch
    // replaces the size. It either replaces the whole word or edits it, applying the offsets first
    // and then the animation.
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Slot& s = slots[i];
        const std::int64_t n = first + static_cast<std::int64_t>(i);
        if (n >= art.firstTile && n <= art.lastTile) {
            s.old = &art.tiles[static_cast<std::size_t>(n - art.firstTile)];
            s.width = s.old->width;
            s.height = s.old->height;
            s.word = s.old->attributes.raw;
        }
        if ((s.patch = patchOf[i])) {
            s.width = s.patch->image.width;
            s.height = s.patch->image.height;
            if (s.patch->attributes) {
                s.word = *s.patch->attributes;
            } else {
                if (s.patch->offsets) {
                    auto w = withOffsets(s.word, s.patch->offsets->first, s.patch->offsets->second);
                    if (!w)
                        return w.failure();
                    s.word = *w;
                }
                if (s.patch->animation) {
                    const auto& a = *s.patch->animation;
                    auto w = withAnimation(s.word, a[0], a[1], a[2]);
                    if (!w)
                        return w.failure();
                    s.word = *w;
                }
            }
        }
        // pixelBytes is the new file's pixel area, at one byte per pixel.
        pixelBytes += static_cast<std::uint64_t>(s.width) * static_cast<std::uint64_t>(s.height);
    }

    // art must have been decoded from this same src; then oldEnd is at most its size. trailing is
    // whatever followed the last tile, and it is copied unchanged after the new pixels.
    const std::uint64_t oldEnd = kHeaderBytes + art.tiles.size() * kTableBytesPerTile + art.totalPixels;
    const std::uint64_t trailing = src.size() - oldEnd;
    const std::uint64_t tableBytes = count * kTableBytesPerTile;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(kHeaderBytes + tableBytes + pixelBytes + trailing));
    put32le(out.data(), static_cast<std::uint32_t>(art.version));
    // The unused count is rewritten only when it matched the old number of tiles. For example, 256
    // with 256 tiles becomes 257 after one tile is appended; any other value is copied as it was.
    const bool countFollows =
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(art.unusedCount)) == art.tiles.size();
    put32le(out.data() + 4,
            countFollows ? static_cast<std::uint32_t>(count) : static_cast<std::uint32_t>(art.unusedCount));
    put32le(out.data() + 8, static_cast<std::uint32_t>(first));
    put32le(out.data() + 12, static_cast<std::uint32_t>(last));
    // The tables use the same three-array layout that decodeArtHeader reads.
    unsigned char* widths = out.data() + kHeaderBytes;
    unsigned char* heights = widths + 2 * count;
    unsigned char* words = heights + 2 * count;
    unsigned char* pixels = out.data() + kHeaderBytes + tableBytes;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const Slot& s = slots[i];
        put16le(widths + 2 * i, static_cast<std::uint16_t>(s.width));
        put16le(heights + 2 * i, static_cast<std::uint16_t>(s.height));
        put32le(words + 4 * i, s.word);
        const std::size_t w = static_cast<std::size_t>(s.width), h = static_cast<std::size_t>(s.height);
        // Patched pixels arrive as rows and are written column by column, the reverse of what
        // decodeTile does.
        if (s.patch) {
            // Rows to the file's columns.
            const std::uint8_t* rows = s.patch->image.pixels.data();
            for (std::size_t x = 0; x < w; ++x)
                for (std::size_t y = 0; y < h; ++y)
                    pixels[x * h + y] = rows[y * w + x];
        } else if (s.old && s.old->pixels() > 0) {
            // Unpatched tiles are copied byte for byte from their old offset. A read that returns
            // a failure stops the whole patch.
            if (auto f = src.read(s.old->offset, {pixels, static_cast<std::size_t>(s.old->pixels())}))
                return *f;
        }
        // The cursor moves by the slot's new size, so the next slot's pixels follow directly.
        pixels += w * h;
    }
    if (trailing > 0)
        if (auto f = src.read(oldEnd, {pixels, static_cast<std::size_t>(trailing)}))
            return *f;
    return out;
}

}  // namespace morvex::content
