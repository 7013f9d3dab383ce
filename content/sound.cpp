/*
 * Reads VOC and WAV sounds into a Sound that lists pieces of its data rather than holding samples:
 * each piece is a run of bytes in the entry, or a stretch of silence. decodeSound picks the format
 * by a leading "RIFF". Each decoder walks its blocks or chunks and feeds a Builder through
 * setFormat, addData and addSilence, in that order for data. The Builder's finish lays the pieces
 * end to end and gives each its start in the output. readPcm later turns a range of the output
 * into segments of the entry, which readSegments fetches in as few reads as it can, and wavHeader
 * writes the 44-byte header that goes in front of those bytes on export.
 */
#include "content/sound.h"

#include "content/bytes.h"

#include <algorithm>
#include <cstring>

namespace morvex::content {

namespace {

constexpr std::uint64_t kVocHeaderBytes = 26;
constexpr std::uint64_t kWavHeaderBytes = 12;  // "RIFF", its size, "WAVE"
constexpr std::string_view kVocSignature = "Creative Voice File\x1a";
// A WAV file's sizes are 32-bit: the data, with its 44-byte header, must fit.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 44;
// VOC block headers are read this much at a time.
constexpr std::uint64_t kHeaderWindow = 64u << 10;

Failure damaged(const char* format, const std::string& why)
{
    return Failure{std::string("This ") + format + " sound is damaged: " + why + "."};
}

std::string codecName(unsigned codec)
{
    switch (codec) {
    case 0: return "8-bit unsigned PCM";
    case 1: return "Creative 4-bit ADPCM";
    case 2: return "Creative 2.6-bit ADPCM";
    case 3: return "Creative 2-bit ADPCM";
    case 4: return "16-bit signed PCM";
    case 6: return "A-law";
    case 7: return "mu-law";
    case 0x200: return "Creative 16-bit ADPCM";
    default: return "codec " + std::to_string(codec);
    }
}

std::string wavFormatName(unsigned format)
{
    switch (format) {
    case 2: return "Microsoft ADPCM";
    case 3: return "IEEE floating point";
    case 6: return "A-law";
    case 7: return "mu-law";
    case 0x11: return "IMA ADPCM";
    case 0x50: return "MPEG audio";
    case 0x55: return "MPEG layer 3";
    default: return "format " + std::to_string(format);
    }
}

Failure unsupported(const std::string& what)
{
    return Failure{"This sound is " + what +
                   ", which is not supported (only 8-bit unsigned and 16-bit signed PCM are)."};
}

std::string formatText(std::uint32_t rate, int bits, int channels)
{
    return std::to_string(rate) + " Hz, " + std::to_string(bits) + "-bit, " + std::to_string(channels) +
           (channels == 1 ? " channel" : " channels");
}

std::string tooFast(std::uint32_t rate)
{
    return "a sample rate of " + grouped(rate) + " Hz, over the " + grouped(kMaxSoundRate) + " Hz a sound may have";
}

// Reads an entry's bytes through a window, so that many small reads close
// together cost one read of the source.
class WindowedReader {
public:
    explicit WindowedReader(const ByteSource& src) : src_(src) {}

    // `n` bytes (at most kHeaderWindow) from `at`, which must lie within the
    // source; valid until the next call.
    Result<const unsigned char*> bytes(std::uint64_t at, std::uint64_t n)
    {
        // The window is reloaded, starting at `at`, whenever the asked range is not wholly inside
        // it, so each call gives one read of the source at most.
        if (at < start_ || at + n > start_ + window_.size()) {
            // The window runs to the end of the entry when fewer than 64 KiB remain, so a request
            // longer than what is left fails here, before anything is read.
            const std::uint64_t len = std::min<std::uint64_t>(kHeaderWindow, src_.size() - at);
            if (len < n)
                return Failure{"needs " + grouped(n) + " bytes from byte " + grouped(at) + " but the entry has only " +
                               grouped(src_.size()) + " bytes"};
            auto w = readBytes(src_, at, len);
            if (!w)
                return w.failure();
            window_ = std::move(w.value());
            start_ = at;
        }
        return window_.data() + (at - start_);
    }

private:
    const ByteSource& src_;
    std::vector<unsigned char> window_;
    std::uint64_t start_ = 0;
};

// A part of a read: `n` bytes from `src` in the entry to `dst` in the output.
struct Segment {
    std::uint64_t dst, src, n;
};

// Reads the segments, those that lie close together in the entry in one
// read each, so a sound of many small blocks costs few reads. A run reads
// at most twice what it keeps, plus 4 KiB.
std::optional<Failure> readSegments(const ByteSource& src, const std::vector<Segment>& segments, std::uint8_t* out)
{
    std::vector<unsigned char> buffer;
    for (std::size_t i = 0; i < segments.size();) {
        const std::uint64_t begin = segments[i].src;
        std::uint64_t end = begin + segments[i].n, kept = segments[i].n;
        std::size_t j = i + 1;
        // Only a segment that starts at or past the current run's end can join it, so the segments
        // merge only where they come in ascending, non-overlapping order.
        for (; j < segments.size() && segments[j].src >= end; ++j) {
            const std::uint64_t nextEnd = segments[j].src + segments[j].n;
            // The run stops growing once its span would exceed twice the bytes it keeps plus 4096.
            // For example, 1000-byte segments at 0 and 3000 span 4000, within 2 × 2000 + 4096 =
            // 8096, so they are read together; a second one at 10000 would span 11000 and is read
            // on its own.
            if (nextEnd - begin > 2 * (kept + segments[j].n) + 4096)
                break;
            end = nextEnd;
            kept += segments[j].n;
        }
        // A segment that stands alone is read straight into the output, without passing through
        // the buffer.
        if (j == i + 1) {
            if (auto f = src.read(begin, {out + segments[i].dst, static_cast<std::size_t>(segments[i].n)}))
                return f;
        } else {
            buffer.resize(static_cast<std::size_t>(end - begin));
            if (auto f = src.read(begin, buffer))
                return f;
            for (std::size_t k = i; k < j; ++k)
                std::memcpy(out + segments[k].dst, buffer.data() + (segments[k].src - begin),
                            static_cast<std::size_t>(segments[k].n));
        }
        i = j;
    }
    return std::nullopt;
}

// Builds a Sound block by block: the first sound block fixes the format,
// silence waits for it.
class Builder {
public:
    explicit Builder(const char* format) : format_(format) {}

    // The first call takes the format and always succeeds; every later call must give the same
    // rate, bits and channels or fails with a sentence naming the block.
    std::optional<Failure> setFormat(std::uint32_t rate, int bits, int channels, std::size_t block)
    {
        if (!haveFormat_) {
            s_.rate = rate;
            s_.bits = bits;
            s_.channels = channels;
            haveFormat_ = true;
            return std::nullopt;
        }
        if (s_.rate == rate && s_.bits == bits && s_.channels == channels)
            return std::nullopt;
        return Failure{"This sound changes its format at block " + std::to_string(block) + ", from " +
                       formatText(s_.rate, s_.bits, s_.channels) + " to " + formatText(rate, bits, channels) +
                       "; a sound of one format is shown."};
    }
    bool haveFormat() const { return haveFormat_; }

    std::optional<Failure> addData(std::uint64_t offset, std::uint64_t bytes)
    {
        // The frame size comes from the format, so data is added only after setFormat. With a
        // 4-byte frame, 1001 bytes keep 1000, because a part frame is dropped.
        const std::uint64_t frame = static_cast<std::uint64_t>(s_.frameBytes());
        const std::uint64_t whole = bytes - bytes % frame;
        // A block that continues the last run is counted into that run, so it takes no new entry
        // and needs no room check. The second block of a run fixes the step between blocks.
        if (!pending_.empty() && extends(pending_.back(), offset, whole)) {
            Pending& run = pending_.back();
            if (run.blocks == 1)
                run.step = offset - run.offset;
            ++run.blocks;
            return std::nullopt;
        }
        if (auto f = room())
            return f;
        pending_.push_back({offset, whole, false, 0, 1, 0});
        return std::nullopt;
    }
    // `frames` at `rate`, turned into the sound's rate once it is known.
    std::optional<Failure> addSilence(std::uint64_t frames, std::uint32_t rate)
    {
        if (auto f = room())
            return f;
        // Silence keeps its frame count and its own rate; finish converts the count to the sound's
        // rate.
        pending_.push_back({0, frames, true, rate, 1, 0});
        return std::nullopt;
    }

    Result<Sound> finish()
    {
        if (!haveFormat_) {
            if (pending_.empty())
                return damaged(format_, "it holds no sound data");
            // Only silence: 8-bit mono at the first silence's rate.
            s_.rate = pending_.front().silenceRate;
            s_.bits = 8;
            s_.channels = 1;
        }
        const std::uint64_t frame = static_cast<std::uint64_t>(s_.frameBytes());
        for (Pending& p : pending_) {
            std::uint64_t bytes = p.amount * p.blocks;
            if (p.silence) {
                const std::uint64_t frames =
                    p.silenceRate == s_.rate ? p.amount : (p.amount * s_.rate + p.silenceRate / 2) / p.silenceRate;
                bytes = frames * frame;
            }
            // The check is written as a subtraction from the limit, so the running total cannot
            // wrap.
            if (bytes > kMaxDataBytes - s_.dataBytes)
                return damaged(format_, "its sound data come to more than 4 GiB");
            // A piece of no bytes is left out, but the total still advances by its zero.
            if (bytes > 0)
                s_.pieces.push_back({p.offset, bytes, p.silence, s_.dataBytes, p.blocks, p.step});
            s_.dataBytes += bytes;
        }
        return std::move(s_);
    }

private:
    struct Pending {
        std::uint64_t offset;
        std::uint64_t amount;  // bytes of data (each block's), or frames of silence
        bool silence;
        std::uint32_t silenceRate;
        std::uint64_t blocks;  // of data, `step` bytes apart
        std::uint64_t step;
    };

    // Whether data of `bytes` at `offset` is the next block of the run `p`:
    // as long as each of its blocks, and as far on as its blocks are apart.
    static bool extends(const Pending& p, std::uint64_t offset, std::uint64_t bytes)
    {
        // A silence entry, an empty block or a block of another length never joins a run, nor does
        // one that starts inside the run's first block.
        if (p.silence || bytes == 0 || p.amount != bytes || offset < p.offset + bytes)
            return false;
        // With one block, any later offset joins, and addData takes the step from it. After that a
        // block must land exactly `blocks × step` past the first: with 40-byte blocks at 100 and
        // 150 the step is 50, so the third must be at 200.
        return p.blocks == 1 || offset == p.offset + p.blocks * p.step;
    }

    std::optional<Failure> room() const
    {
        // Caps the pending entries, and so the pieces of the Sound, at kMaxSoundPieces.
        if (pending_.size() < kMaxSoundPieces)
            return std::nullopt;
        return damaged(format_, "it has more than " + grouped(kMaxSoundPieces) + " blocks of sound");
    }

    const char* format_;
    Sound s_;
    bool haveFormat_ = false;
    std::vector<Pending> pending_;
};

}  // namespace

Result<Sound> decodeVoc(const ByteSource& src)
{
    auto head = readHeader(src, kVocHeaderBytes, [](const std::string& why) { return damaged("VOC", why); });
    if (!head)
        return head.failure();
    const std::uint64_t size = src.size();
    const unsigned char* h = head.value().data();
    if (std::memcmp(h, kVocSignature.data(), kVocSignature.size()) != 0)
        return Failure{"This is not a VOC sound (its first bytes are not \"Creative Voice File\")."};
    const std::uint16_t dataStart = u16le(h + 20);
    const std::uint16_t version = u16le(h + 22);
    const std::uint16_t check = u16le(h + 24);
    // The check word must equal the version's complement plus 0x1234, kept to 16 bits.
    if (check != static_cast<std::uint16_t>(~version + 0x1234))
        return damaged("VOC", "its check word does not match its version");
    // The first block may not begin inside the 26-byte header or past the end of the file.
    if (dataStart < kVocHeaderBytes || dataStart > size)
        return damaged("VOC", "its blocks start at byte " + grouped(dataStart) + ", outside the file");

    Builder b("VOC");
    WindowedReader reader(src);
    std::uint64_t at = dataStart;
    std::size_t block = 0;
    // A block 8 gives the rate and channels for the block 1 that follows it, and those override
    // that block's own time constant.
    bool extended = false;  // a block 8 gave the format of the next block 1
    std::uint32_t extRate = 0;
    int extChannels = 1;
    while (at < size) {
        ++block;
        // Counts every block, including those that carry no samples, so a file made of endless
        // empty blocks still ends.
        if (block > kMaxSoundPieces)
            return damaged("VOC", "it has more than " + grouped(kMaxSoundPieces) + " blocks");
        auto typeByte = reader.bytes(at, 1);
        if (!typeByte)
            return typeByte.failure();
        const unsigned type = *typeByte.value();
        // A block of type 0 ends the blocks, and anything after it is ignored.
        if (type == 0)
            break;
        // Every other block needs its type byte and a 3-byte length.
        if (size - at < 4)
            return damaged("VOC", "block " + std::to_string(block) + " at byte " + grouped(at) +
                                      " is cut off by the end of the file");
        auto lenBytes = reader.bytes(at + 1, 3);
        if (!lenBytes)
            return lenBytes.failure();
        const std::uint64_t len = u24le(lenBytes.value());
        const std::uint64_t body = at + 4;
        // The length is compared with what follows the header by subtraction, so a huge length
        // cannot wrap the sum.
        if (len > size - body)
            return damaged("VOC", "block " + std::to_string(block) + " (type " + std::to_string(type) + ") at byte " +
                                      grouped(at) + " runs past the end of the file");
        // The bytes of fixed fields that each sample-bearing type reads from its body: type 2 and
        // the types that carry no samples read none.
        const std::uint64_t needs = type == 1 ? 2 : type == 3 ? 3 : type == 8 ? 4 : type == 9 ? 12 : 0;
        if (len < needs)
            return damaged("VOC", "block " + std::to_string(block) + " (type " + std::to_string(type) +
                                      ") is shorter than its fields");
        auto fields = reader.bytes(body, needs);
        if (!fields)
            return fields.failure();
        const unsigned char* f = fields.value();

        std::optional<Failure> problem;
        switch (type) {
        case 1: {
            // The rate comes from the block's time constant: a constant of 156 gives 1,000,000 /
            // 100 = 10,000 Hz.
            std::uint32_t rate = 1000000u / (256u - f[0]);
            int channels = 1, bits = 8;
            // After a block 8, this block's codec byte is not looked at, because block 8 has
            // already checked its own codec, and the sound stays 8-bit.
            if (extended) {
                rate = extRate;
                channels = extChannels;
                extended = false;
            } else if (f[1] == 4) {
                bits = 16;
            } else if (f[1] != 0) {
                return unsupported(codecName(f[1]));
            }
            problem = b.setFormat(rate, bits, channels, block);
            if (!problem)
                problem = b.addData(body + 2, len - 2);
            break;
        }
        case 2:
            if (!b.haveFormat())
                return damaged("VOC", "block " + std::to_string(block) + " continues a sound that has not begun");
            problem = b.addData(body, len);
            break;
        // Silence lasts its 16-bit count plus one frames, at the rate of its own time constant.
        case 3: problem = b.addSilence(static_cast<std::uint64_t>(u16le(f)) + 1, 1000000u / (256u - f[2])); break;
        case 8: {
            const std::uint16_t tc = u16le(f);
            if (f[2] != 0)
                return unsupported(codecName(f[2]));
            // Any nonzero mode byte means stereo.
            extChannels = f[3] == 0 ? 1 : 2;
            // The 16-bit time constant covers every channel, so the rate is divided by the channel
            // count: a constant of 65536 − 1000 gives 256,000 Hz in mono and 128,000 Hz in stereo.
            extRate = 256000000u / (65536u - tc) / static_cast<std::uint32_t>(extChannels);
            if (extRate == 0)
                return damaged("VOC", "block " + std::to_string(block) + " gives a sample rate of 0");
            if (extRate > kMaxSoundRate)
                return damaged("VOC", "block " + std::to_string(block) + " gives " + tooFast(extRate));
            extended = true;
            break;
        }
        case 9: {
            const std::uint32_t rate = u32le(f);
            const int bits = f[4];
            const int channels = f[5];
            const unsigned codec = u16le(f + 6);
            if (codec != 0 && codec != 4)
                return unsupported(codecName(codec));
            if (rate == 0)
                return damaged("VOC", "block " + std::to_string(block) + " gives a sample rate of 0");
            if (rate > kMaxSoundRate)
                return damaged("VOC", "block " + std::to_string(block) + " gives " + tooFast(rate));
            if (channels < 1 || channels > 2)
                return damaged("VOC", "block " + std::to_string(block) + " gives " +
                                          counted(static_cast<std::uint64_t>(channels), "channel", "channels"));
            // Codec 0 must come with 8 bits a sample and codec 4 with 16.
            if (bits != (codec == 0 ? 8 : 16))
                return damaged("VOC", "block " + std::to_string(block) + " gives " + std::to_string(bits) +
                                          " bits a sample for " + codecName(codec));
            problem = b.setFormat(rate, bits, channels, block);
            if (!problem)
                problem = b.addData(body + 12, len - 12);
            break;
        }
        default:  // markers, text, repeats and blocks of later versions carry no samples
            break;
        }
        if (problem)
            return *problem;
        // The next block starts right after this one's body, whatever its type.
        at = body + len;
    }
    return b.finish();
}

Result<Sound> decodeWav(const ByteSource& src)
{
    auto head = readHeader(src, kWavHeaderBytes, [](const std::string& why) { return damaged("WAV", why); });
    if (!head)
        return head.failure();
    const std::uint64_t size = src.size();
    const unsigned char* h = head.value().data();
    if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0)
        return Failure{"This is not a WAV sound (its first bytes are not RIFF ... WAVE)."};

    Builder b("WAV");
    bool haveFormat = false;
    std::uint64_t dataOffset = 0, dataBytes = 0;
    bool haveData = false;
    std::uint64_t at = 12;
    std::size_t chunks = 0;
    // The chunks are walked while a whole 8-byte chunk header still fits. The break at the end of
    // the loop keeps `at` within the file, so the subtraction cannot wrap.
    while (size - at >= 8) {
        if (++chunks > kMaxSoundPieces)
            return damaged("WAV", "it has more than " + grouped(kMaxSoundPieces) + " chunks");
        auto ch = readBytes(src, at, 8);
        if (!ch)
            return ch.failure();
        const unsigned char* c = ch.value().data();
        const std::uint64_t len = u32le(c + 4);
        const std::uint64_t body = at + 8;
        const std::string id(reinterpret_cast<const char*>(c), 4);
        if (len > size - body)
            return damaged("WAV", "its \"" + id + "\" chunk at byte " + grouped(at) + " runs past the end of the file");
        // Only the first format chunk and the first data chunk count, and later ones are skipped.
        if (id == "fmt " && !haveFormat) {
            if (len < 16)
                return damaged("WAV", "its format chunk is shorter than 16 bytes");
            // At most 26 bytes are read, enough to reach the extensible format's subformat at byte
            // 24.
            auto fmt = readBytes(src, body, std::min<std::uint64_t>(len, 26));
            if (!fmt)
                return fmt.failure();
            const unsigned char* f = fmt.value().data();
            unsigned format = u16le(f);
            const int channels = u16le(f + 2);
            const std::uint32_t rate = u32le(f + 4);
            const int bits = u16le(f + 14);
            if (format == 0xFFFE && len >= 26)
                format = u16le(f + 24);  // the extensible format's subformat
            if (format != 1)
                return unsupported(wavFormatName(format));
            if (bits != 8 && bits != 16)
                return unsupported(std::to_string(bits) + "-bit PCM");
            if (rate == 0)
                return damaged("WAV", "its sample rate is 0");
            if (rate > kMaxSoundRate)
                return damaged("WAV", "it gives " + tooFast(rate));
            if (channels < 1 || channels > 8)
                return damaged("WAV",
                               "it gives " + counted(static_cast<std::uint64_t>(channels), "channel", "channels"));
            if (auto f2 = b.setFormat(rate, bits, channels, chunks))
                return *f2;
            haveFormat = true;
        } else if (id == "data" && !haveData) {
            dataOffset = body;
            dataBytes = len;
            haveData = true;
        }
        // A chunk of odd length is followed by a pad byte, so the next chunk starts at an even
        // distance.
        at = body + len + (len & 1);
        // A pad byte that would lie past the end of the file ends the walk.
        if (at > size)
            break;
    }
    if (!haveFormat)
        return damaged("WAV", "it has no format chunk");
    if (!haveData)
        return damaged("WAV", "it has no data chunk");
    // The data is added only after all chunks have been walked, so a data chunk that comes before
    // the format chunk still finds its format.
    if (auto f = b.addData(dataOffset, dataBytes))
        return *f;
    return b.finish();
}

Result<Sound> decodeSound(const ByteSource& src)
{
    unsigned char first[4] = {};
    // A file shorter than 4 bytes, or one that does not begin with "RIFF", goes to the VOC reader,
    // which names its own failure.
    if (src.size() >= 4) {
        if (auto f = src.read(0, first))
            return *f;
        if (std::memcmp(first, "RIFF", 4) == 0)
            return decodeWav(src);
    }
    return decodeVoc(src);
}

Result<std::vector<std::uint8_t>> readPcm(const ByteSource& src, const Sound& sound, std::uint64_t first,
                                          std::uint64_t count)
{
    // A start at or past the end of the data gives no bytes, and a count that runs past the end is
    // cut short.
    if (first >= sound.dataBytes)
        return std::vector<std::uint8_t>{};
    count = std::min(count, sound.dataBytes - first);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count));
    // Silence is written as the middle value of the sample type: 128 for unsigned 8-bit and 0 for
    // signed 16-bit.
    const std::uint8_t quiet = sound.bits == 8 ? 128 : 0;
    // The last piece that starts at or before `first`.
    auto it = std::upper_bound(sound.pieces.begin(), sound.pieces.end(), first,
                               [](std::uint64_t at, const SoundPiece& p) { return at < p.start; });
    if (it != sound.pieces.begin())
        --it;
    std::vector<Segment> segments;
    std::uint64_t done = 0;
    for (; it != sound.pieces.end() && done < count; ++it) {
        const SoundPiece& p = *it;
        // A piece that ends at or before the next byte wanted is skipped; this only happens to the
        // first piece found.
        if (p.start + p.bytes <= first + done)
            continue;
        const std::uint64_t from = first + done - p.start;
        const std::uint64_t n = std::min(p.bytes - from, count - done);
        if (p.silence) {
            std::fill_n(out.data() + done, static_cast<std::size_t>(n), quiet);
            done += n;
            continue;
        }
        // A piece's bytes are checked against the entry's size only when they are about to be
        // read.
        if (p.end() > src.size())
            return Failure{"The sound's data reach past the end of the entry."};
        // Block by block: one division for the first, then whole blocks.
        const std::uint64_t each = p.blockBytes();
        // With 400-byte blocks and `from` at 1000, the read begins 200 bytes into block 2: its
        // last 200 bytes are taken first, and then whole blocks follow.
        std::uint64_t block = from / each, within = from % each;
        for (std::uint64_t left = n; left > 0; ++block, within = 0) {
            const std::uint64_t take = std::min(each - within, left);
            segments.push_back({done, p.blockOffset(block) + within, take});
            done += take;
            left -= take;
        }
    }
    // If the pieces leave a gap, the output would have unfilled bytes, so this counts as damage.
    if (done != count)
        return Failure{"The sound's pieces do not account for its data."};
    if (auto f = readSegments(src, segments, out.data()))
        return *f;
    return out;
}

std::vector<std::uint8_t> wavHeader(const Sound& sound)
{
    std::vector<std::uint8_t> h(44);
    // The data size is clamped to the most a 32-bit RIFF size can hold together with the header.
    const auto data = static_cast<std::uint32_t>(std::min<std::uint64_t>(sound.dataBytes, kMaxDataBytes));
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: 36 bytes of header, the data, and the
    // pad byte when the data is odd in length.
    put32le(&h[4], data + 36 + (data & 1));
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put32le(&h[16], 16);
    put16le(&h[20], 1);
    put16le(&h[22], static_cast<std::uint16_t>(sound.channels));
    put32le(&h[24], sound.rate);
    // Bytes a second, followed by the bytes of one frame at byte 32.
    put32le(&h[28], sound.rate * static_cast<std::uint32_t>(sound.frameBytes()));
    put16le(&h[32], static_cast<std::uint16_t>(sound.frameBytes()));
    put16le(&h[34], static_cast<std::uint16_t>(sound.bits));
    std::memcpy(&h[36], "data", 4);
    put32le(&h[40], data);
    return h;
}

// One pad byte follows data of odd length, matching the RIFF size written by wavHeader.
std::size_t wavPadBytes(const Sound& sound) { return std::min<std::uint64_t>(sound.dataBytes, kMaxDataBytes) & 1; }

}  // namespace morvex::content
