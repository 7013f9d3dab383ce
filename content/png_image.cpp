#include "content/png_image.h"

#include "content/bytes.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

namespace morvex::content {

namespace {

Failure damaged(const std::string& why) { return Failure{"This PNG file is damaged: " + why + "."}; }

std::uint32_t u32be(const unsigned char* p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// Everything libpng's reading touches lives here, reached through a
// pointer, so nothing the error jump passes over needs a destructor run.
struct Reading {
    std::span<const unsigned char> bytes;
    std::size_t at = 0;
    char message[200] = {};
    PngImage* image = nullptr;
    std::vector<png_bytep>* rows = nullptr;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t n)
{
    auto* r = static_cast<Reading*>(png_get_io_ptr(png));
    if (n > r->bytes.size() - r->at)
        png_error(png, "the file ends early");
    std::memcpy(out, r->bytes.data() + r->at, n);
    r->at += n;
}

void onError(png_structp png, png_const_charp message)
{
    auto* r = static_cast<Reading*>(png_get_error_ptr(png));
    std::snprintf(r->message, sizeof r->message, "%s", message ? message : "unknown fault");
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// libpng's part: returns false with r->message set on a fault.
bool readPng(Reading* r)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r, onError, onWarning);
    if (!png) {
        std::snprintf(r->message, sizeof r->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (!r->message[0])
            std::snprintf(r->message, sizeof r->message, "out of memory");
        return false;
    }
    png_set_read_fn(png, r, readFromMemory);
    png_set_user_limits(png, kMaxTileSide, kMaxTileSide);
    png_read_info(png, info);
    PngImage& img = *r->image;
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    img.width = static_cast<int>(width);
    img.height = static_cast<int>(height);
    int channels = 4;
    if (type == PNG_COLOR_TYPE_PALETTE) {
        img.indexed = true;
        channels = 1;
        png_colorp colours = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &colours, &count) == 0 || count <= 0)
            png_error(png, "an indexed picture without colours");
        img.colours.resize(static_cast<std::size_t>(count));
        img.alpha.assign(static_cast<std::size_t>(count), 255);
        for (int i = 0; i < count; ++i)
            img.colours[i] = {colours[i].red, colours[i].green, colours[i].blue};
        if (trns) {
            png_bytep alpha = nullptr;
            int n = 0;
            png_get_tRNS(png, info, &alpha, &n, nullptr);
            for (int i = 0; i < n && i < count; ++i)
                img.alpha[i] = alpha[i];
        }
        if (depth < 8)
            png_set_packing(png);
    } else if (type == PNG_COLOR_TYPE_GRAY && depth == 8 && !trns) {
        img.grey = true;
        channels = 1;
    } else {
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * channels)
        png_error(png, "an unexpected row length");
    img.pixels.resize(static_cast<std::size_t>(width) * height * channels);
    r->rows->resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        (*r->rows)[y] = img.pixels.data() + static_cast<std::size_t>(y) * width * channels;
    png_read_image(png, r->rows->data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// sRGB to CIE L*a*b* under D65.
struct LabValue {
    float l, a, b;
};

float linear(std::uint8_t c)
{
    static const auto table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            t[i] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table[c];
}

float labF(float t) { return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 16.0f / 116.0f; }

LabValue toLab(Rgb c)
{
    const float r = linear(c.r), g = linear(c.g), b = linear(c.b);
    const float x = (0.4124564f * r + 0.3575761f * g + 0.1804375f * b) / 0.95047f;
    const float y = 0.2126729f * r + 0.7151522f * g + 0.0721750f * b;
    const float z = (0.0193339f * r + 0.1191920f * g + 0.9503041f * b) / 1.08883f;
    const float fx = labF(x), fy = labF(y), fz = labF(z);
    return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

std::uint32_t key(Rgb c) { return 0x1000000u | (static_cast<std::uint32_t>(c.r) << 16) | (c.g << 8) | c.b; }

}  // namespace

Result<PngImage> decodePng(std::span<const unsigned char> bytes)
{
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0)
        return Failure{"This is not a PNG file."};
    // The sizes are looked at before libpng, which would name them less plainly.
    if (bytes.size() < 33 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
        return damaged("it does not begin with its header chunk");
    const std::uint32_t width = u32be(bytes.data() + 16), height = u32be(bytes.data() + 20);
    if (width == 0 || height == 0)
        return Failure{"The picture has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")."};
    if (width > static_cast<std::uint32_t>(kMaxTileSide) || height > static_cast<std::uint32_t>(kMaxTileSide))
        return Failure{"The picture is " + grouped(width) + " x " + grouped(height) +
                       " pixels; a tile is at most 32,767 pixels on a side."};
    if (static_cast<std::uint64_t>(width) * height > kMaxPixels)
        return Failure{"The picture has " + grouped(static_cast<std::uint64_t>(width) * height) +
                       " pixels, more than the 67,108,864 (64 Mpixel) read at once."};
    PngImage image;
    std::vector<png_bytep> rows;
    Reading r;
    r.bytes = bytes;
    r.image = &image;
    r.rows = &rows;
    if (!readPng(&r))
        return damaged(r.message);
    return image;
}

ColourMatcher::ColourMatcher(const Palette& palette)
{
    byLightness_.reserve(255);
    for (int i = 0; i < 255; ++i) {
        const LabValue v = toLab(palette.colours[i]);
        byLightness_.push_back({v.l, v.a, v.b, static_cast<std::uint8_t>(i)});
    }
    std::stable_sort(byLightness_.begin(), byLightness_.end(), [](const Lab& x, const Lab& y) { return x.l < y.l; });
    keys_.assign(1u << 12, 0);
    values_.assign(keys_.size(), 0);
}

std::uint8_t ColourMatcher::search(Rgb c) const
{
    const LabValue q = toLab(c);
    // Out from the nearest lightness both ways; a side stops once its
    // lightness alone is farther than the best found. Ties go to the lower
    // index, so a palette that repeats a colour gives its first.
    const auto mid =
        std::lower_bound(byLightness_.begin(), byLightness_.end(), q.l, [](const Lab& e, float l) { return e.l < l; });
    float best = INFINITY;
    int bestIndex = 256;
    auto consider = [&](const Lab& e) {
        const float dl = e.l - q.l, da = e.a - q.a, db = e.b - q.b;
        const float d = dl * dl + da * da + db * db;
        if (d < best || (d == best && e.index < bestIndex)) {
            best = d;
            bestIndex = e.index;
        }
    };
    for (auto it = mid; it != byLightness_.end(); ++it) {
        const float dl = it->l - q.l;
        if (dl * dl > best)
            break;
        consider(*it);
    }
    for (auto it = mid; it != byLightness_.begin();) {
        --it;
        const float dl = it->l - q.l;
        if (dl * dl > best)
            break;
        consider(*it);
    }
    return static_cast<std::uint8_t>(bestIndex);
}

std::uint8_t ColourMatcher::nearest(Rgb c)
{
    const std::uint32_t k = key(c);
    std::size_t mask = keys_.size() - 1;
    std::size_t slot = (k * 2654435761u) & mask;
    while (keys_[slot] != 0) {
        if (keys_[slot] == k)
            return values_[slot];
        slot = (slot + 1) & mask;
    }
    const std::uint8_t v = search(c);
    if (2 * (used_ + 1) > keys_.size()) {
        // Grown at half full, so a probe stays short.
        std::vector<std::uint32_t> oldKeys(keys_.size() * 2, 0);
        std::vector<std::uint8_t> oldValues(oldKeys.size(), 0);
        oldKeys.swap(keys_);
        oldValues.swap(values_);
        mask = keys_.size() - 1;
        for (std::size_t i = 0; i < oldKeys.size(); ++i)
            if (oldKeys[i] != 0) {
                std::size_t s = (oldKeys[i] * 2654435761u) & mask;
                while (keys_[s] != 0)
                    s = (s + 1) & mask;
                keys_[s] = oldKeys[i];
                values_[s] = oldValues[i];
            }
        slot = (k * 2654435761u) & mask;
        while (keys_[slot] != 0)
            slot = (slot + 1) & mask;
    }
    keys_[slot] = k;
    values_[slot] = v;
    ++used_;
    return v;
}

Result<TileImage> pngToTile(const PngImage& png, const Palette* palette, IndexMode mode)
{
    TileImage tile;
    tile.width = png.width;
    tile.height = png.height;
    if (mode == IndexMode::Raw) {
        if (!png.grey)
            return Failure{
                "The picture is not an 8-bit grey picture without transparency, whose values would be "
                "the indices."};
        tile.pixels = png.pixels;
        return tile;
    }
    if (!palette)
        return Failure{"There is no palette to match the picture's colours to; name one with --palette FILE."};
    if (png.indexed) {
        const std::size_t n = png.colours.size();
        // The palette's own colours (index 255 aside, which export writes
        // as clear black): every index stays as it is.
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i)
            same = i == kTransparentIndex || png.colours[i] == palette->colours[i];
        std::array<std::uint8_t, 256> map{};
        ColourMatcher matcher(*palette);
        for (std::size_t i = 0; i < n; ++i)
            map[i] = png.alpha[i] < 128 ? kTransparentIndex
                     : same             ? static_cast<std::uint8_t>(i)
                                        : matcher.nearest(png.colours[i]);
        tile.pixels.resize(png.pixels.size());
        for (std::size_t p = 0; p < png.pixels.size(); ++p) {
            if (png.pixels[p] >= n)
                return damaged("a pixel has index " + std::to_string(png.pixels[p]) + " but the picture has only " +
                               std::to_string(n) + (n == 1 ? " colour" : " colours"));
            tile.pixels[p] = map[png.pixels[p]];
        }
        return tile;
    }
    ColourMatcher matcher(*palette);
    const std::size_t count = static_cast<std::size_t>(png.width) * png.height;
    tile.pixels.resize(count);
    if (png.grey) {
        std::array<std::uint8_t, 256> map{};
        for (int g = 0; g < 256; ++g) {
            const auto v = static_cast<std::uint8_t>(g);
            map[g] = matcher.nearest({v, v, v});
        }
        for (std::size_t p = 0; p < count; ++p)
            tile.pixels[p] = map[png.pixels[p]];
        return tile;
    }
    const std::uint8_t* px = png.pixels.data();
    Rgb last{};
    std::uint8_t lastIndex = matcher.nearest(last);
    for (std::size_t p = 0; p < count; ++p, px += 4) {
        if (px[3] < 128) {
            tile.pixels[p] = kTransparentIndex;
            continue;
        }
        const Rgb c{px[0], px[1], px[2]};
        if (!(c == last)) {
            last = c;
            lastIndex = matcher.nearest(c);
        }
        tile.pixels[p] = lastIndex;
    }
    return tile;
}

Result<std::vector<TileImage>> cutSheet(const TileImage& sheet, int cellWidth, int cellHeight)
{
    if (cellWidth <= 0 || cellHeight <= 0 || cellWidth > kMaxTileSide || cellHeight > kMaxTileSide)
        return Failure{"A cell is 1 to 32,767 pixels on a side."};
    if (sheet.width % cellWidth != 0 || sheet.height % cellHeight != 0)
        return Failure{"The sheet is " + std::to_string(sheet.width) + " x " + std::to_string(sheet.height) +
                       " pixels, not a whole number of " + std::to_string(cellWidth) + " x " +
                       std::to_string(cellHeight) + " cells."};
    std::vector<TileImage> cells;
    const int across = sheet.width / cellWidth, down = sheet.height / cellHeight;
    cells.reserve(static_cast<std::size_t>(across) * down);
    for (int row = 0; row < down; ++row)
        for (int col = 0; col < across; ++col) {
            TileImage t;
            t.width = cellWidth;
            t.height = cellHeight;
            t.pixels.resize(static_cast<std::size_t>(cellWidth) * cellHeight);
            for (int y = 0; y < cellHeight; ++y)
                std::copy_n(sheet.pixels.data() + static_cast<std::size_t>(row * cellHeight + y) * sheet.width +
                                static_cast<std::size_t>(col) * cellWidth,
                            cellWidth, t.pixels.data() + static_cast<std::size_t>(y) * cellWidth);
            cells.push_back(std::move(t));
        }
    return cells;
}

}  // namespace morvex::content
