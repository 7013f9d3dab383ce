#include "content/palette.h"

#include "content/bytes.h"

namespace morvex::content {

namespace {

constexpr std::uint64_t kShadeRow = 256;

Failure damaged(const std::string& why) { return Failure{"This palette is damaged: " + why + "."}; }

}  // namespace

Result<Palette> decodePalette(const ByteSource& src)
{
    const std::uint64_t size = src.size();
    if (size < kPaletteBytes)
        return damaged("it has " + grouped(size) + " bytes, fewer than the 768 of its 256 colours");
    if (size < kPaletteBytes + 2 && size != kPaletteBytes)
        return damaged("it has " + grouped(size) + " bytes, too few for the count of shade tables after its colours");
    auto head = readBytes(src, 0, size == kPaletteBytes ? kPaletteBytes : kPaletteBytes + 2);
    if (!head)
        return head.failure();
    const auto& b = head.value();

    Palette p;
    for (std::size_t i = 0; i < kPaletteBytes; ++i) {
        if (b[i] > 63)
            return damaged("colour " + std::to_string(i / 3) + " has a component of " + std::to_string(b[i]) +
                           ", over the largest, 63");
    }
    for (std::size_t i = 0; i < 256; ++i)
        p.colours[i] = {expandComponent(b[3 * i]), expandComponent(b[3 * i + 1]), expandComponent(b[3 * i + 2])};
    if (size == kPaletteBytes)
        return p;

    const std::int16_t count = s16le(&b[kPaletteBytes]);
    if (count < 0)
        return damaged("its count of shade tables is negative (" + std::to_string(count) + ")");
    const std::uint64_t shadeBytes = static_cast<std::uint64_t>(count) * kShadeRow;
    const std::uint64_t afterShades = kPaletteBytes + 2 + shadeBytes;
    if (afterShades > size)
        return damaged("its " + std::to_string(count) + " shade tables need " + grouped(afterShades) +
                       " bytes but the file has " + grouped(size));
    const std::uint64_t rest = size - afterShades;
    if (rest != 0 && rest != kTranslucencyBytes)
        return damaged("after its shade tables come " + grouped(rest) +
                       " bytes, where the translucency table has 65,536");

    auto shades = readBytes(src, kPaletteBytes + 2, shadeBytes);
    if (!shades)
        return shades.failure();
    p.shadeCount = count;
    p.shades = std::move(shades.value());
    if (rest == kTranslucencyBytes) {
        auto table = readBytes(src, afterShades, kTranslucencyBytes);
        if (!table)
            return table.failure();
        p.translucency = std::move(table.value());
    }
    return p;
}

Palette greyPalette()
{
    Palette p;
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        p.colours[i] = {v, v, v};
    }
    return p;
}

}  // namespace morvex::content
