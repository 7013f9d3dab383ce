/*
 * Classifies an entry by trying stronger evidence before weaker: first fixed signatures, then
 * checks that the ART, MAP or palette layout accounts for the entry's exact size, then the name's
 * extension, and last how printable the first bytes are. detectKind reads the first bytes once and
 * passes them to each check. Only the map and palette checks read further, at the positions they
 * need. The first test that matches decides the kind, so the order of the tests is part of the
 * result.
 */
#include "content/kind.h"

#include "content/art.h"
#include "content/bytes.h"
#include "content/map.h"
#include "content/palette.h"
#include "content/text.h"
#include "platform/charset.h"

#include <algorithm>
#include <cstring>

namespace morvex::content {

namespace {

bool startsWith(const std::vector<unsigned char>& b, std::string_view s, std::size_t at = 0)
{
    // The size test comes first, so a short head is never compared past its end. The at argument
    // lets the WAVE tag be found at byte 8.
    return b.size() >= at + s.size() && std::memcmp(b.data() + at, s.data(), s.size()) == 0;
}

// Header, tables and pixels that add up to the entry's size exactly.
bool consistentArt(const ByteSource& src, const std::vector<unsigned char>& head)
{
    if (head.size() < 16 || s32le(head.data()) != 1)
        return false;
    const std::int64_t first = s32le(head.data() + 8), last = s32le(head.data() + 12);
    if (last < first)
        return false;
    // The count is held in 64 bits, so 16 + count * 8 cannot overflow even for a span of 2^32
    // tiles.
    const std::uint64_t count = static_cast<std::uint64_t>(last - first) + 1;
    // With a head of at most 65,536 bytes, a file of more than 8,190 tiles fails this test.
    if (16 + count * 8 > head.size())
        return false;  // tables beyond what detection reads: left to the name
    std::uint64_t pixels = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::int16_t w = s16le(head.data() + 16 + 2 * i), h = s16le(head.data() + 16 + 2 * count + 2 * i);
        if (w < 0 || h < 0)
            return false;
        pixels += static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
    }
    // Unlike decodeArtHeader, this check allows no bytes after the last tile. Tiles 0 to 1, sized
    // 2 x 2 and 3 x 1, need exactly 16 + 16 + 4 + 3 = 39 bytes.
    return 16 + count * 8 + pixels == src.size();
}

// Version 7 to 9 and counts whose lists end exactly at the entry's end.
bool consistentMap(const ByteSource& src, const std::vector<unsigned char>& head)
{
    if (head.size() < 22)
        return false;
    const std::int32_t version = s32le(head.data());
    if (version < 7 || version > 9)
        return false;
    // The first count is at byte 20. Each count is followed by that many records of its list's
    // fixed size, and the next count comes after those records.
    std::uint64_t at = 20;
    for (std::size_t bytes : {kSectorBytes, kWallBytes, kSpriteBytes}) {
        unsigned char c[2];
        // src.size() < 2 is tested first so that size - 2 cannot wrap. The counts are read from
        // the entry itself because they may lie past the head.
        if (src.size() < 2 || at > src.size() - 2 || src.read(at, c))
            return false;
        at += 2 + static_cast<std::uint64_t>(u16le(c)) * bytes;
    }
    return at == src.size();
}

bool consistentPalette(const ByteSource& src, const std::vector<unsigned char>& head)
{
    const std::uint64_t size = src.size();
    if (head.size() < kPaletteBytes)
        return false;
    // Every palette component must fit in 6 bits, that is 0 to 63.
    if (std::any_of(head.begin(), head.begin() + kPaletteBytes, [](unsigned char c) { return c > 63; }))
        return false;
    if (size == kPaletteBytes)
        return true;
    if (head.size() < kPaletteBytes + 2)
        return false;
    // Beyond a bare palette comes a signed table count, then that many 256-byte tables and a
    // translucency table. A negative count means the entry is not a palette.
    const std::int16_t count = s16le(head.data() + kPaletteBytes);
    if (count < 0)
        return false;
    const std::uint64_t withTable = kPaletteBytes + 2 + static_cast<std::uint64_t>(count) * 256 + kTranslucencyBytes;
    if (size < withTable || size - withTable > kMaxTrailingBytes)
        return false;
    // After the translucency table only what a game or port is known to put
    // there: the shipped game's 8,192 bytes, or marked blend tables.
    const std::uint64_t after = size - withTable;
    if (after == 0 || after == kShippedTrailingBytes)
        return true;
    // A tail no longer than the mark cannot be accepted; a longer one must begin with the mark.
    if (after <= kBlendMark.size())
        return false;
    auto mark = readBytes(src, withTable, kBlendMark.size());
    return mark && std::equal(kBlendMark.begin(), kBlendMark.end(), mark.value().begin());
}

std::string extensionOf(std::string_view name)
{
    // Only the part after the last dot counts, uppercased. A name without a dot has no extension
    // and matches none of the extensions tested in detectKind.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    return upperBytes(name.substr(dot + 1));
}

}  // namespace

std::string_view kindName(Kind k)
{
    switch (k) {
    case Kind::Art: return "art";
    case Kind::Palette: return "palette";
    case Kind::Map: return "map";
    case Kind::Voc: return "voc";
    case Kind::Wav: return "wav";
    case Kind::Midi: return "midi";
    case Kind::Text: return "text";
    case Kind::Other: break;
    }
    // Other, and any value outside the enum, falls through to other.
    return "other";
}

Kind detectKind(const ByteSource& src, std::string_view name)
{
    // Reads at most kDetectBytes from the start. A failed read empties head, so the signature, ART
    // and MAP tests below all fail.
    std::vector<unsigned char> head(static_cast<std::size_t>(std::min<std::uint64_t>(src.size(), kDetectBytes)));
    if (src.read(0, head))
        head.clear();

    // Signatures are tested before the layouts, so an entry that starts with one is never taken
    // for ART, MAP or palette.
    if (startsWith(head, "Creative Voice File\x1a"))
        return Kind::Voc;
    if (startsWith(head, "RIFF") && startsWith(head, "WAVE", 8))
        return Kind::Wav;
    if (startsWith(head, "MThd"))
        return Kind::Midi;
    if (consistentArt(src, head))
        return Kind::Art;
    if (consistentMap(src, head))
        return Kind::Map;
    if (consistentPalette(src, head))
        return Kind::Palette;

    const std::string ext = extensionOf(name);
    if (ext == "ART")
        return Kind::Art;
    if (ext == "MAP")
        return Kind::Map;
    if (ext == "VOC")
        return Kind::Voc;
    if (ext == "WAV")
        return Kind::Wav;
    if (ext == "MID" || ext == "MIDI")
        return Kind::Midi;
    // PALETTE.DAT is matched against the whole name, in any case.
    if (ext == "PAL" || upperBytes(name) == "PALETTE.DAT")
        return Kind::Palette;
    if (ext == "CON" || ext == "DEF" || ext == "TXT" || ext == "CFG" || ext == "INI" || ext == "BAT")
        return Kind::Text;
    return mostlyPrintable(head) ? Kind::Text : Kind::Other;
}

}  // namespace morvex::content
