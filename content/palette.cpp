/*
 * Turns the bytes of a palette file into a Palette. The size is checked first, and then only the
 * colours and the two-byte shade count are read. Each 6-bit component is checked and widened to 8
 * bits. The count then fixes where the shade tables, the translucency table and any trailing bytes
 * lie before they are read. trailingDescription names what those trailing bytes hold, and
 * greyPalette stands in where there is no file.
 */
#include "content/palette.h"

#include "content/bytes.h"

#include <cstring>

namespace morvex::content {

namespace {

// Bytes in one shade table, in 64 bits so that count times this cannot overflow: 32,767 tables
// take 8,388,352 bytes.
constexpr std::uint64_t kShadeRow = 256;
constexpr std::size_t kBlendMarkBytes = kBlendMark.size();

Failure damaged(const std::string& why) { return Failure{"This palette is damaged: " + why + "."}; }

}  // namespace

Result<Palette> decodePalette(const ByteSource& src)
{
    const std::uint64_t size = src.size();
    if (size < kPaletteBytes)
        return damaged("it has " + counted(size, "byte", "bytes") + ", fewer than the 768 of its 256 colours");
    // Only 768 bytes, or at least 770, get past here: a 769-byte file has one stray byte, too few
    // for the two-byte count.
    if (size < kPaletteBytes + 2 && size != kPaletteBytes)
        return damaged("it has " + grouped(size) + " bytes, too few for the count of shade tables after its colours");
    auto head = readBytes(src, 0, size == kPaletteBytes ? kPaletteBytes : kPaletteBytes + 2);
    if (!head)
        return head.failure();
    const auto& b = head.value();

    Palette p;
    for (std::size_t i = 0; i < kPaletteBytes; ++i) {
        // Every component is checked before any is widened; 63 is the top 6-bit value, which
        // expandComponent maps to (63 * 255 + 31) / 63 = 255.
        if (b[i] > 63)
            return damaged("colour " + std::to_string(i / 3) + " has a component of " + std::to_string(b[i]) +
                           ", over the largest, 63");
    }
    for (std::size_t i = 0; i < 256; ++i)
        p.colours[i] = {expandComponent(b[3 * i]), expandComponent(b[3 * i + 1]), expandComponent(b[3 * i + 2])};
    if (size == kPaletteBytes)
        return p;

    // A negative count is refused because the cast below would turn it into an enormous number of
    // tables.
    const std::int16_t count = s16le(&b[kPaletteBytes]);
    if (count < 0)
        return damaged("its count of shade tables is negative (" + std::to_string(count) + ")");
    const std::uint64_t shadeBytes = static_cast<std::uint64_t>(count) * kShadeRow;
    const std::uint64_t afterShades = kPaletteBytes + 2 + shadeBytes;
    if (afterShades > size)
        return damaged("its " + counted(static_cast<std::uint64_t>(count), "shade table needs", "shade tables need") +
                       " " + grouped(afterShades) + " bytes but the file has " + grouped(size));
    // For example, 32 tables end at 770 + 8,192 = 8,962, so a 74,498-byte file leaves rest at
    // 65,536: a translucency table and nothing after it.
    const std::uint64_t rest = size - afterShades;
    if (rest != 0 && rest < kTranslucencyBytes)
        return damaged("after its shade tables come " + counted(rest, "byte", "bytes") +
                       ", where the translucency table has 65,536");
    const std::uint64_t trailing = rest == 0 ? 0 : rest - kTranslucencyBytes;
    if (trailing > kMaxTrailingBytes)
        return damaged("after its translucency table come " + counted(trailing, "byte", "bytes") + ", more than the " +
                       grouped(kMaxTrailingBytes) + " of the longest known layout");

    auto shades = readBytes(src, kPaletteBytes + 2, shadeBytes);
    if (!shades)
        return shades.failure();
    p.shadeCount = count;
    p.shades = std::move(shades.value());
    // When rest is zero, translucency and trailing both stay empty.
    if (rest >= kTranslucencyBytes) {
        auto table = readBytes(src, afterShades, kTranslucencyBytes);
        if (!table)
            return table.failure();
        p.translucency = std::move(table.value());
    }
    if (trailing > 0) {
        auto tail = readBytes(src, afterShades + kTranslucencyBytes, trailing);
        if (!tail)
            return tail.failure();
        p.trailing = std::move(tail.value());
    }
    return p;
}

std::string trailingDescription(const Palette& p)
{
    const auto& t = p.trailing;
    if (t.empty())
        return {};
    const std::string lead =
        counted(t.size(), "byte", "bytes") + (t.size() == 1 ? " follows" : " follow") + " the translucency table";
    // The trailer must be longer than the mark, not just as long, so that the count byte read at
    // t[kBlendMarkBytes] exists.
    const bool marked = t.size() > kBlendMarkBytes && std::memcmp(t.data(), kBlendMark.data(), kBlendMarkBytes) == 0;
    // An unmarked trailer of exactly kShippedTrailingBytes is taken as the shipped layout; an
    // unmarked trailer of any other length is unknown.
    if (!marked && t.size() == kShippedTrailingBytes)
        return lead +
               ", as in the palette Duke Nukem 3D shipped with (copies of the table's end, which the game "
               "does not read).";
    if (!marked)
        return lead + ", of no known layout; they are kept as they are.";
    // The mark, a count, then per table its number and 65,536 bytes.
    const std::size_t count = t[kBlendMarkBytes];
    // Each table takes its one-byte number and 65,536 bytes, so two tables need 12 + 1 + 2 *
    // 65,537 = 131,087 bytes, counting the 12-byte mark.
    const std::size_t need = kBlendMarkBytes + 1 + count * (1 + kTranslucencyBytes);
    if (need > t.size())
        return lead + ": " + counted(count, "more blend table is", "more blend tables are") +
               " announced but cut short.";
    std::string numbers;
    for (std::size_t i = 0; i < count; ++i)
        numbers += (i ? ", " : "") + std::to_string(t[kBlendMarkBytes + 1 + i * (1 + kTranslucencyBytes)]);
    std::string s = lead + ": " + counted(count, "more blend table", "more blend tables");
    if (count > 0)
        s += " (numbered " + numbers + ")";
    // Bytes past the last announced table are counted but not described.
    if (need < t.size())
        s += ", then " + counted(t.size() - need, "byte", "bytes");
    return s + ".";
}

Palette greyPalette()
{
    Palette p;
    // Colours here are already 8-bit, so index i takes the value i directly; the shade and
    // translucency tables stay empty.
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        p.colours[i] = {v, v, v};
    }
    return p;
}

}  // namespace morvex::content
