#include "content/png_image.h"

#include "content/bytes.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <optional>

namespace morvex::content {

namespace {

Failure damaged(const std::string& why) { return Failure{"This PNG file is damaged: " + why + "."}; }

std::uint32_t u32be(const unsigned char* p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// Where the rows of a picture go as they are read. Once the header is
// known `begin` is called, then `row` for each row in order; either
// returning false stops the reading (the sink keeps why).
class RowSink {
public:
    virtual bool begin(const PngImage& header) = 0;
    virtual bool row(int y, const std::uint8_t* pixels) = 0;

protected:
    ~RowSink() = default;
};

// Everything libpng's reading touches lives here, reached through a
// pointer, so nothing the error jump passes over needs a destructor run.
struct Reading {
    std::span<const unsigned char> bytes;
    std::size_t at = 0;
    char message[200] = {};
    PngImage* image = nullptr;  // the header's facts; its pixels stay empty
    RowSink* sink = nullptr;
    std::vector<unsigned char>* buffer = nullptr;  // one row, or the whole picture when interlaced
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

// The picture's kind and colours into r->image, and the transforms that
// give the rows as PngImage keeps them; returns the bytes a pixel.
int readHeader(png_structp png, png_infop info, Reading* r)
{
    png_set_user_limits(png, kMaxTileSide, kMaxTileSide);
    png_read_info(png, info);
    PngImage& img = *r->image;
    const int type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    img.width = static_cast<int>(png_get_image_width(png, info));
    img.height = static_cast<int>(png_get_image_height(png, info));
    if (type == PNG_COLOR_TYPE_PALETTE) {
        img.indexed = true;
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
        return 1;
    }
    if (type == PNG_COLOR_TYPE_GRAY && depth == 8 && !trns) {
        img.grey = true;
        return 1;
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    return 4;
}

// The rows, one at a time where the picture is not interlaced.
bool readRows(png_structp png, png_infop info, Reading* r, int channels)
{
    const PngImage& img = *r->image;
    const std::size_t rowBytes = static_cast<std::size_t>(img.width) * channels;
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != rowBytes)
        png_error(png, "an unexpected row length");
    if (!r->sink->begin(img))
        return false;
    if (!interlaced) {
        r->buffer->resize(rowBytes);
        for (int y = 0; y < img.height; ++y) {
            png_read_row(png, r->buffer->data(), nullptr);
            if (!r->sink->row(y, r->buffer->data()))
                return false;
        }
    } else {
        r->buffer->resize(rowBytes * img.height);
        r->rows->resize(static_cast<std::size_t>(img.height));
        for (int y = 0; y < img.height; ++y)
            (*r->rows)[y] = r->buffer->data() + rowBytes * y;
        png_read_image(png, r->rows->data());
        for (int y = 0; y < img.height; ++y)
            if (!r->sink->row(y, (*r->rows)[y]))
                return false;
    }
    png_read_end(png, nullptr);
    return true;
}

// libpng's part: returns false with r->message set on a fault, or with it
// empty where the sink stopped the reading.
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
    const int channels = readHeader(png, info, r);
    const bool read = readRows(png, info, r, channels);
    png_destroy_read_struct(&png, &info, nullptr);
    return read;
}

// The sizes are looked at before libpng, which would name them less plainly.
std::optional<Failure> checkSizes(std::span<const unsigned char> bytes)
{
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0)
        return Failure{"This is not a PNG file."};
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
    return std::nullopt;
}

// Reads the picture into `sink`; the failure is the sink's where it
// stopped the reading, else the damage libpng found.
std::optional<Failure> readInto(std::span<const unsigned char> bytes, PngImage& header, RowSink& sink,
                                const std::optional<Failure>& sinkFailure)
{
    if (auto f = checkSizes(bytes))
        return f;
    std::vector<unsigned char> buffer;
    std::vector<png_bytep> rows;
    Reading r;
    r.bytes = bytes;
    r.image = &header;
    r.sink = &sink;
    r.buffer = &buffer;
    r.rows = &rows;
    if (readPng(&r))
        return std::nullopt;
    if (sinkFailure)
        return sinkFailure;
    return damaged(r.message);
}

// Keeps the rows as they are.
class KeepRows final : public RowSink {
public:
    explicit KeepRows(PngImage& image) : image_(image) {}
    bool begin(const PngImage& header) override
    {
        rowBytes_ = static_cast<std::size_t>(header.width) * (header.indexed || header.grey ? 1 : 4);
        image_.pixels.resize(rowBytes_ * header.height);
        return true;
    }
    bool row(int y, const std::uint8_t* pixels) override
    {
        std::memcpy(image_.pixels.data() + rowBytes_ * y, pixels, rowBytes_);
        return true;
    }
    std::optional<Failure> failure;  // never set: nothing here stops the reading

private:
    PngImage& image_;
    std::size_t rowBytes_ = 0;
};

// sRGB to CIE L*a*b* under D65.
const std::array<float, 256>& linearTable()
{
    static const auto table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            t[i] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table;
}

float labF(float t) { return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 16.0f / 116.0f; }
double labF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }

// The RGB cube is cut into cells of 32 values a side, each of those into
// cells of 8, and those into cells of 4: a cell keeps the colours that can
// be nearest to something inside it, worked out from its parent's.
constexpr int kLevelBits[] = {5, 3, 2};
constexpr int kLevels = 3;
constexpr std::size_t kTopCells = (256 >> kLevelBits[0]) * (256 >> kLevelBits[0]) * (256 >> kLevelBits[0]);

std::size_t topCellOf(Rgb c)
{
    constexpr int bits = kLevelBits[0], side = 256 >> bits;
    return (static_cast<std::size_t>(c.r >> bits) * side + (c.g >> bits)) * side + (c.b >> bits);
}

// Which of its parent's children holds the colour.
std::size_t childOf(Rgb c, int level)
{
    const int bits = kLevelBits[level], across = 1 << (kLevelBits[level - 1] - bits), mask = across - 1;
    return (static_cast<std::size_t>((c.r >> bits) & mask) * across + ((c.g >> bits) & mask)) * across +
           ((c.b >> bits) & mask);
}

std::size_t childCount(int level)
{
    const std::size_t across = std::size_t{1} << (kLevelBits[level - 1] - kLevelBits[level]);
    return across * across * across;
}

// The matrix from linear R, G, B to X/Xn, Y, Z/Zn.
constexpr double kToXyz[3][3] = {{0.4124564 / 0.95047, 0.3575761 / 0.95047, 0.1804375 / 0.95047},
                                 {0.2126729, 0.7151522, 0.0721750},
                                 {0.0193339 / 1.08883, 0.1191920 / 1.08883, 0.9503041 / 1.08883}};

// f and its slope at t.
std::pair<double, double> labFAndSlope(double t)
{
    if (t <= 0.008856)
        return {7.787 * t + 16.0 / 116.0, 7.787};
    const double root = std::cbrt(t);
    return {root, 1.0 / (3.0 * root * root)};
}

// A cell of the cube as toLab sees it. X, Y and Z grow with each of R, G
// and B, so over the cell they lie between their values at its lowest and
// highest corners, and so do their roots f(X/Xn), f(Y), f(Z/Zn), of which
// L*, a* and b* are sums.
struct CellBox {
    double lin[2][3];  // linear R, G, B at the two corners
    double t[2][3];    // X/Xn, Y, Z/Zn there
    double f[2][3];    // and their roots
    struct Line {
        double at0, slope;
    };
    Line tangent[3];  // each root's at the middle of the cell's range: above it there
    Line chord[3];    // and its chord over that range: below it there

    CellBox(Rgb c, int level)
    {
        const auto& table = linearTable();
        const int side = 1 << kLevelBits[level];
        const int low[3] = {c.r & -side, c.g & -side, c.b & -side};
        for (int k = 0; k < 2; ++k) {
            for (int i = 0; i < 3; ++i)
                lin[k][i] = table[low[i] + k * (side - 1)];
            for (int i = 0; i < 3; ++i) {
                t[k][i] = kToXyz[i][0] * lin[k][0] + kToXyz[i][1] * lin[k][1] + kToXyz[i][2] * lin[k][2];
                f[k][i] = labF(t[k][i]);
            }
        }
        for (int i = 0; i < 3; ++i) {
            const double t0 = t[0][i], t1 = t[1][i], m = (t0 + t1) / 2;
            const auto [fm, slopeM] = labFAndSlope(m);
            tangent[i] = {fm - slopeM * m, slopeM};
            const double slope = t1 > t0 ? (f[1][i] - f[0][i]) / (t1 - t0) : labFAndSlope(t0).second;
            chord[i] = {f[0][i] - slope * t0, slope};
        }
    }

    // The box in L*a*b* around the cell.
    void labBounds(double lo[3], double hi[3]) const
    {
        lo[0] = 116.0 * f[0][1] - 16.0;
        hi[0] = 116.0 * f[1][1] - 16.0;
        lo[1] = 500.0 * (f[0][0] - f[1][1]);
        hi[1] = 500.0 * (f[1][0] - f[0][1]);
        lo[2] = 200.0 * (f[0][1] - f[1][2]);
        hi[2] = 200.0 * (f[1][1] - f[0][2]);
    }

    // At least the greatest over the cell of q . w, q its colours in
    // L*a*b*, and close to it. q . w is a sum of k f(t) over the three
    // roots; f is concave (its two pieces meet within 3.3e-7), so k f(t)
    // lies under f's tangent at the middle where k > 0 and under its chord
    // where k < 0. That sum is linear in X, Y, Z and so in linear R, G, B,
    // whose greatest over the cell is at a corner for each of them.
    double most(const double w[3]) const
    {
        const double k[3] = {500.0 * w[1], 116.0 * w[0] - 500.0 * w[1] + 200.0 * w[2], -200.0 * w[2]};
        double sum = -16.0 * w[0];
        double perT[3];  // the linear bound's slope along X/Xn, Y, Z/Zn
        for (int i = 0; i < 3; ++i) {
            const Line& line = k[i] >= 0 ? tangent[i] : chord[i];
            sum += k[i] * line.at0 + std::abs(k[i]) * 1e-6;  // the margin: where f's pieces meet
            perT[i] = k[i] * line.slope;
        }
        for (int j = 0; j < 3; ++j) {
            const double along = perT[0] * kToXyz[0][j] + perT[1] * kToXyz[1][j] + perT[2] * kToXyz[2][j];
            sum += std::max(along * lin[0][j], along * lin[1][j]);
        }
        return sum;
    }
};

// How far a float distance the search computes may lie from the exact
// distance to the exact colour, for distances up to `squared`: toLab's
// floats are within 1e-4 of the exact L*a*b* (7.6e-5 at most, over every
// colour), and the sum of squares rounds three times.
double slack(double squared) { return 1e-3 * std::sqrt(squared) + 1e-5 * squared + 1e-4; }

}  // namespace

LabColour toLab(Rgb c)
{
    const auto& lin = linearTable();
    const float r = lin[c.r], g = lin[c.g], b = lin[c.b];
    const float x = (0.4124564f * r + 0.3575761f * g + 0.1804375f * b) / 0.95047f;
    const float y = 0.2126729f * r + 0.7151522f * g + 0.0721750f * b;
    const float z = (0.0193339f * r + 0.1191920f * g + 0.9503041f * b) / 1.08883f;
    const float fx = labF(x), fy = labF(y), fz = labF(z);
    return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

Result<PngImage> decodePng(std::span<const unsigned char> bytes)
{
    PngImage image;
    KeepRows keep(image);
    if (auto f = readInto(bytes, image, keep, keep.failure))
        return *f;
    return image;
}

ColourMatcher::ColourMatcher(const Palette& palette) : cells_(kTopCells)
{
    candidates_.reserve(1024);
    for (int i = 0; i < 255; ++i) {
        const LabColour v = toLab(palette.colours[i]);
        candidates_.push_back({v.l, v.a, v.b, static_cast<std::uint8_t>(i)});
    }
}

void ColourMatcher::fill(std::size_t at, Rgb c, int level, std::uint32_t first, std::uint32_t count)
{
    const CellBox box(c, level);
    std::array<Candidate, 255> from;
    std::copy_n(candidates_.begin() + first, count, from.begin());
    double lo[3], hi[3];
    box.labBounds(lo, hi);
    // First by distances to the box: a colour whose least distance to it is
    // more than another's greatest is nearest to nothing inside it.
    std::array<double, 255> least, most;
    double bound = INFINITY;
    for (std::uint32_t i = 0; i < count; ++i) {
        const double v[3] = {from[i].l, from[i].a, from[i].b};
        double nearSum = 0, farSum = 0;
        for (int k = 0; k < 3; ++k) {
            const double below = lo[k] - v[k], above = v[k] - hi[k];
            const double outside = std::max(below, above);
            const double near = std::max(0.0, outside), far = hi[k] - lo[k] + outside;
            nearSum += near * near;
            farSum += far * far;
        }
        least[i] = nearSum;
        most[i] = farSum;
        bound = std::min(bound, farSum);
    }
    bound += 2 * slack(bound);
    std::array<std::uint8_t, 255> kept;
    std::array<double, 255> room;  // the rounding of distances to a kept colour
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        if (least[i] <= bound) {
            room[i] = slack(most[i]);
            kept[n++] = static_cast<std::uint8_t>(i);
        }
    // Then colour against colour: the difference of two squared distances
    // is linear in the colour asked for, so its least over the box is found
    // exactly; where it exceeds the rounding everywhere, the first colour is
    // never nearest. The few colours nearest the box's centre are the rivals.
    constexpr std::uint32_t kRivals = 4;
    std::array<std::uint8_t, kRivals> rivals{};
    std::array<double, kRivals> rivalCentre{};
    std::uint32_t rivalCount = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
        const Candidate& e = from[kept[j]];
        const double v[3] = {e.l, e.a, e.b};
        double centre = 0;
        for (int k = 0; k < 3; ++k)
            centre += (v[k] - (lo[k] + hi[k]) / 2) * (v[k] - (lo[k] + hi[k]) / 2);
        std::uint32_t r = rivalCount < kRivals ? rivalCount++ : kRivals;
        for (; r > 0 && rivalCentre[r - 1] > centre; --r)
            if (r < kRivals) {
                rivals[r] = rivals[r - 1];
                rivalCentre[r] = rivalCentre[r - 1];
            }
        if (r < kRivals) {
            rivals[r] = kept[j];
            rivalCentre[r] = centre;
        }
    }
    cell(at).first = static_cast<std::uint32_t>(candidates_.size());
    for (std::uint32_t j = 0; j < n; ++j) {
        const Candidate& p = from[kept[j]];
        const double pp = double{p.l} * p.l + double{p.a} * p.a + double{p.b} * p.b;
        bool never = false;
        for (std::uint32_t r = 0; r < rivalCount && !never; ++r) {
            if (rivals[r] == kept[j])
                continue;
            const Candidate& e = from[rivals[r]];
            const double w[3] = {double{p.l} - e.l, double{p.a} - e.a, double{p.b} - e.b};
            const double ee = double{e.l} * e.l + double{e.a} * e.a + double{e.b} * e.b;
            never = pp - ee - 2 * box.most(w) > room[kept[j]] + room[rivals[r]];
        }
        if (!never)
            candidates_.push_back(p);
    }
    cell(at).count = static_cast<std::uint16_t>(candidates_.size() - cell(at).first);
}

std::uint8_t ColourMatcher::nearest(Rgb c)
{
    std::size_t at = topCellOf(c);
    if (cells_[at].count == 0)
        fill(at, c, 0, 0, 255);
    for (int level = 1; level < kLevels && cells_[at].count > 1; ++level) {
        if (cells_[at].children == 0) {
            cells_[at].children = static_cast<std::uint32_t>(cells_.size());
            cells_.resize(cells_.size() + childCount(level));
        }
        const std::size_t child = cells_[at].children + childOf(c, level);
        if (cells_[child].count == 0)
            fill(child, c, level, cells_[at].first, cells_[at].count);
        at = child;
    }
    const Cell& k = cells_[at];
    const Candidate* p = candidates_.data() + k.first;
    if (k.count == 1)
        return p->index;
    // In index order and only a strictly nearer one taken, so a palette
    // that repeats a colour gives its first.
    const LabColour q = toLab(c);
    float best = INFINITY;
    std::uint8_t bestIndex = p->index;
    for (int i = 0; i < k.count; ++i) {
        const float dl = p[i].l - q.l, da = p[i].a - q.a, db = p[i].b - q.b;
        const float d = dl * dl + da * da + db * db;
        if (d < best) {
            best = d;
            bestIndex = p[i].index;
        }
    }
    return bestIndex;
}

namespace {

// Turns rows, as decodePng keeps them, into a tile's indices.
class ToIndices final : public RowSink {
public:
    ToIndices(const Palette* palette, IndexMode mode) : palette_(palette), mode_(mode) {}

    bool begin(const PngImage& header) override
    {
        tile_.width = header.width;
        tile_.height = header.height;
        if (mode_ == IndexMode::Raw) {
            if (!header.grey)
                return stop(
                    Failure{"The picture is not an 8-bit grey picture without transparency, whose values would be "
                            "the indices."});
            how_ = How::Copy;
        } else if (!palette_) {
            return stop(
                Failure{"There is no palette to match the picture's colours to; name one with --palette FILE."});
        } else if (header.indexed) {
            mapColours(header);
            how_ = How::Map;
        } else if (header.grey) {
            for (int g = 0; g < 256; ++g) {
                const auto v = static_cast<std::uint8_t>(g);
                map_[g] = matcher().nearest({v, v, v});
            }
            colours_ = 256;
            how_ = How::Map;
        } else {
            lastIndex_ = matcher().nearest(last_);
            how_ = How::Match;
        }
        tile_.pixels.resize(static_cast<std::size_t>(header.width) * header.height);
        return true;
    }

    bool row(int y, const std::uint8_t* px) override
    {
        std::uint8_t* out = tile_.pixels.data() + static_cast<std::size_t>(y) * tile_.width;
        const int width = tile_.width;
        switch (how_) {
        case How::Copy: std::memcpy(out, px, static_cast<std::size_t>(width)); break;
        case How::Map:
            for (int x = 0; x < width; ++x) {
                if (px[x] >= colours_)
                    return stop(damaged("a pixel has index " + std::to_string(px[x]) + " but the picture has only " +
                                        std::to_string(colours_) + (colours_ == 1 ? " colour" : " colours")));
                out[x] = map_[px[x]];
            }
            break;
        case How::Match:
            for (int x = 0; x < width; ++x, px += 4) {
                if (px[3] < 128) {
                    out[x] = kTransparentIndex;
                    continue;
                }
                const Rgb c{px[0], px[1], px[2]};
                if (!(c == last_)) {
                    last_ = c;
                    lastIndex_ = matcher().nearest(c);
                }
                out[x] = lastIndex_;
            }
            break;
        }
        return true;
    }

    std::optional<Failure> failure;
    TileImage take() { return std::move(tile_); }

private:
    enum class How { Copy, Map, Match };

    bool stop(Failure f)
    {
        failure = std::move(f);
        return false;
    }

    ColourMatcher& matcher()
    {
        if (!matcher_)
            matcher_.emplace(*palette_);
        return *matcher_;
    }

    void mapColours(const PngImage& header)
    {
        colours_ = header.colours.size();
        // The palette's own colours (index 255 aside, which export writes
        // as clear black): every index stays as it is.
        bool same = true;
        for (std::size_t i = 0; i < colours_ && same; ++i)
            same = i == kTransparentIndex || header.colours[i] == palette_->colours[i];
        for (std::size_t i = 0; i < colours_; ++i)
            map_[i] = header.alpha[i] < 128 ? kTransparentIndex
                      : same                ? static_cast<std::uint8_t>(i)
                                            : matcher().nearest(header.colours[i]);
    }

    const Palette* palette_;
    IndexMode mode_;
    How how_ = How::Copy;
    std::array<std::uint8_t, 256> map_{};
    std::size_t colours_ = 0;
    std::optional<ColourMatcher> matcher_;
    Rgb last_{};
    std::uint8_t lastIndex_ = 0;
    TileImage tile_;
};

}  // namespace

Result<TileImage> pngToTile(const PngImage& png, const Palette* palette, IndexMode mode)
{
    ToIndices to(palette, mode);
    if (!to.begin(png))
        return *to.failure;
    const std::size_t rowBytes = static_cast<std::size_t>(png.width) * (png.indexed || png.grey ? 1 : 4);
    for (int y = 0; y < png.height; ++y)
        if (!to.row(y, png.pixels.data() + rowBytes * y))
            return *to.failure;
    return to.take();
}

Result<TileImage> decodePngTile(std::span<const unsigned char> bytes, const Palette* palette, IndexMode mode)
{
    PngImage header;
    ToIndices to(palette, mode);
    if (auto f = readInto(bytes, header, to, to.failure))
        return *f;
    return to.take();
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
