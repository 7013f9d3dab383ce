/*
 * Checks a Standard MIDI file and plays it. `decodeMidi` checks the header, then walks the chunks
 * until it has as many MTrk chunks as the header counts. `TrackReader` parses each MTrk chunk,
 * counting notes, finding the end tick and name, and appending tempo changes to one list shared by
 * every track. `secondsTo` then turns the longest track's end tick into seconds through those
 * tempos. `MidiRenderer::open` decodes the song first and hands the same bytes to a FluidSynth
 * player. `render` then pulls frames a piece at a time until `totalFrames_` are given. In a build
 * without FluidSynth, both `open` and `render` fail.
 */
#include "content/midi.h"

#include "content/bytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unistd.h>

#ifdef MORVEX_HAVE_FLUIDSYNTH
#include <fluidsynth.h>
#endif

namespace morvex::content {

namespace {

// 4 + 4 + 2 + 2 + 2 = 14 bytes.
constexpr std::size_t kHeaderBytes = 14;         // "MThd", its length 6, format, tracks, division
// 60,000,000 / 500,000 = 120 beats a minute, the tempo before any tempo event.
constexpr std::uint32_t kDefaultTempo = 500000;  // microseconds a beat: 120 beats a minute

Failure damaged(const std::string& why) { return Failure{"This MIDI file is damaged: " + why + "."}; }

// Reads big-endian, as MIDI stores its numbers: bytes 00 00 00 06 give 6.
std::uint32_t u32be(const unsigned char* p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}
std::uint16_t u16be(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Two uppercase hex digits from the low eight bits: 0xF4 gives "F4".
std::string hexByte(unsigned v)
{
    static const char digits[] = "0123456789ABCDEF";
    return {digits[(v >> 4) & 15], digits[v & 15]};
}

// `tick` counts from the start of its track, so changes from different tracks can be merged on one
// timeline.
struct TempoChange {
    std::uint64_t tick;
    std::uint32_t microsPerBeat;
};

// One MTrk chunk's events, bytes [at, end) of the file; `number` counts from 1
// in descriptions.
class TrackReader {
public:
    // `at` and `end` are offsets into `file`. The caller has already checked that `end` lies
    // within it.
    TrackReader(std::span<const unsigned char> file, std::size_t at, std::size_t end, std::size_t number)
        : b_(file), at_(at), end_(end), number_(number)
    {
    }

    // Walks the events of one track until the chunk ends or an end-of-track event comes. Each
    // delta adds to `tick`, and the tick reached becomes `track.endTick`.
    std::optional<Failure> read(MidiTrack& track, std::vector<TempoChange>& tempos)
    {
        std::uint64_t tick = 0;
        // Status bytes are all 0x80 or above, so 0 can mark that no running status is set.
        unsigned running = 0;  // none
        while (at_ < end_) {
            const std::size_t eventAt = at_;
            std::uint32_t delta = 0;
            if (auto f = number(delta, eventAt))
                return f;
            tick += delta;
            // A status or data byte must follow the delta.
            if (at_ >= end_)
                return pastEnd(eventAt);
            unsigned status = b_[at_];
            // A data byte where a status should be reuses the last channel status. `at_` stays put
            // because that byte is the event's first data byte.
            if (status < 0x80) {
                if (running == 0)
                    return damage("the event at byte " + grouped(eventAt) +
                                  " has no status byte and no running status to take");
                status = running;
            } else {
                ++at_;
            }
            // Only channel messages set running status.
            if (status < 0xF0) {
                running = status;
                const unsigned kind = status & 0xF0;
                // Program change (C0) and channel pressure (D0) take one data byte. Every other
                // channel message takes two.
                const std::size_t data = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
                if (end_ - at_ < data)
                    return pastEnd(eventAt);
                // A note-on with velocity 0 acts as a note-off and is not counted. The length
                // check above makes the velocity byte readable.
                if (kind == 0x90 && b_[at_ + 1] != 0)
                    ++track.notes;
                at_ += data;
            } else if (status == 0xF0) {
                running = 0;
                std::uint32_t length = 0;
                if (auto f = number(length, eventAt))
                    return f;
                if (end_ - at_ < length)
                    return pastEnd(eventAt);
                at_ += length;
            } else if (status == 0xFF) {
                running = 0;
                if (at_ >= end_)
                    return pastEnd(eventAt);
                const unsigned type = b_[at_++];
                std::uint32_t length = 0;
                if (auto f = number(length, eventAt))
                    return f;
                if (end_ - at_ < length)
                    return pastEnd(eventAt);
                const unsigned char* data = b_.data() + at_;
                at_ += length;
                if (auto f = meta(type, data, length, eventAt, tick, track, tempos))
                    return f;
                // The end tick is that of this event. Any later bytes in the chunk are not read.
                if (type == 0x2F)
                    break;  // the end of the track; the rest of its chunk is passed over
            } else if (status == 0xF7) {
                return Failure{"This MIDI file holds an escaped event (F7) at byte " + grouped(eventAt) + " of track " +
                               std::to_string(number_) + ", which is not played."};
            } else {
                // This is reached for F1 to FE other than FF: system common and real-time
                // messages, which a file does not hold.
                return damage("byte " + grouped(eventAt) + " holds status " + hexByte(status) +
                              ", which no event in a file has");
            }
        }
        track.endTick = tick;
        return std::nullopt;
    }

private:
    Failure damage(const std::string& why) const { return damaged("track " + std::to_string(number_) + ": " + why); }
    Failure pastEnd(std::size_t eventAt) const
    {
        return damage("the event at byte " + grouped(eventAt) + " runs past the end of the track");
    }

    // A variable-length number: seven bits a byte, at most four bytes.
    std::optional<Failure> number(std::uint32_t& v, std::size_t eventAt)
    {
        v = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_ >= end_)
                return pastEnd(eventAt);
            const unsigned c = b_[at_++];
            v = (v << 7) | (c & 0x7F);
            if (c < 0x80)
                return std::nullopt;
        }
        return damage("the event at byte " + grouped(eventAt) + " has a number longer than 4 bytes");
    }

    // The lengths are checked before any data is read, so the tempo branch reads exactly its 3
    // bytes.
    std::optional<Failure> meta(unsigned type, const unsigned char* data, std::uint32_t length, std::size_t eventAt,
                                std::uint64_t tick, MidiTrack& track, std::vector<TempoChange>& tempos) const
    {
        struct Fixed {
            unsigned type;
            std::uint32_t length;
            const char* name;
        };
        static constexpr Fixed kFixed[] = {{0x2F, 0, "end of track"},
                                           {0x51, 3, "tempo"},
                                           {0x54, 5, "SMPTE offset"},
                                           {0x58, 4, "time signature"},
                                           {0x59, 2, "key signature"}};
        for (const Fixed& f : kFixed)
            if (f.type == type && f.length != length)
                return damage(std::string("the ") + f.name + " at byte " + grouped(eventAt) + " has " +
                              counted(length, "byte", "bytes") + ", not " + std::to_string(f.length));
        if (type == 0x51) {
            // Bytes 07 A1 20 give 500,000 microseconds a beat.
            const std::uint32_t micros = (static_cast<std::uint32_t>(data[0]) << 16) | (data[1] << 8) | data[2];
            if (micros == 0)
                return damage("the tempo at byte " + grouped(eventAt) + " is 0 microseconds a beat");
            tempos.push_back({tick, micros});
        } else if (type == 0x03 && track.name.empty()) {
            track.name.assign(reinterpret_cast<const char*>(data), length);
        }
        return std::nullopt;
    }

    std::span<const unsigned char> b_;
    std::size_t at_, end_;
    std::size_t number_;
};

// Seconds from the start to `end`: each stretch between tempo changes at
// its own tempo.
double secondsTo(std::uint64_t end, std::vector<TempoChange> tempos, int division)
{
    // The tempos arrive grouped by track. A stable sort keeps their order at equal ticks, so the
    // last one listed at a tick is the one that lasts.
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    double micros = 0;
    std::uint64_t at = 0;
    std::uint32_t tempo = kDefaultTempo;
    for (const TempoChange& t : tempos) {
        // Changes at or after `end` add no time.
        if (t.tick >= end)
            break;
        micros += static_cast<double>(t.tick - at) * tempo;
        at = t.tick;
        tempo = t.microsPerBeat;
    }
    micros += static_cast<double>(end - at) * tempo;
    // For example, 960 ticks at division 480 with no tempos give 960 × 500,000 / 480 / 1e6 = 1
    // second. `decodeMidi` has ruled out a division of 0.
    return micros / division / 1e6;
}

}  // namespace

Result<MidiSong> decodeMidi(std::span<const unsigned char> b)
{
    if (b.size() < 4 || std::memcmp(b.data(), "MThd", 4) != 0)
        return damaged("it does not start with MThd");
    if (b.size() < kHeaderBytes)
        return damaged("it has " + grouped(b.size()) + " bytes, fewer than the 14 of its header");
    const std::uint32_t headerLength = u32be(b.data() + 4);
    if (headerLength != 6)
        return damaged("its header is " + grouped(headerLength) + " bytes long, not 6");
    MidiSong song;
    song.format = u16be(b.data() + 8);
    const std::uint16_t trackCount = u16be(b.data() + 10);
    const std::uint16_t division = u16be(b.data() + 12);
    if (song.format > 2)
        return Failure{"This MIDI file has format " + std::to_string(song.format) + "; formats 0, 1 and 2 are played."};
    // The high bit of the division marks time counted in SMPTE frames.
    if (division & 0x8000)
        return Failure{"This MIDI file counts time in SMPTE frames; only files that count it in beats are played."};
    if (division == 0)
        return damaged("it counts 0 ticks a beat");
    if (trackCount == 0)
        return damaged("its header counts no tracks");
    song.division = division;

    std::vector<TempoChange> tempos;
    std::size_t at = kHeaderBytes;
    // Only MTrk chunks count toward `trackCount`. Chunks of other names are skipped without
    // counting.
    while (song.tracks.size() < trackCount) {
        if (b.size() - at < 8)
            return damaged("it ends after " + std::to_string(song.tracks.size()) + " of the " +
                           std::to_string(trackCount) + " tracks its header counts");
        const unsigned char* id = b.data() + at;
        if (std::any_of(id, id + 4, [](unsigned char c) { return c < 0x20 || c > 0x7E; }))
            return damaged("the chunk at byte " + grouped(at) + " has no name of four letters");
        const std::uint32_t length = u32be(id + 4);
        // Compared with what remains, not as `at + 8 + length`, so a huge length cannot wrap the
        // sum.
        if (length > b.size() - at - 8)
            return damaged("the chunk at byte " + grouped(at) + " needs " + grouped(length) +
                           " bytes but the file has " + grouped(b.size() - at - 8) + " after its head");
        if (std::memcmp(id, "MTrk", 4) == 0) {
            MidiTrack track;
            TrackReader reader(b, at + 8, at + 8 + length, song.tracks.size() + 1);
            if (auto f = reader.read(track, tempos))
                return *f;
            song.notes += track.notes;
            song.endTick = std::max(song.endTick, track.endTick);
            song.tracks.push_back(std::move(track));
        }
        // The check above keeps `at` within the file.
        at += 8 + static_cast<std::size_t>(length);
    }
    song.seconds = secondsTo(song.endTick, std::move(tempos), song.division);
    return song;
}

// The size is checked before reading, so an oversized entry is never loaded.
Result<std::vector<unsigned char>> readMidi(const ByteSource& src)
{
    if (src.size() > kMaxMidiBytes)
        return Failure{"This MIDI file has " + grouped(src.size()) + " bytes; at most " + grouped(kMaxMidiBytes) +
                       " are played."};
    return readBytes(src, 0, src.size());
}

Result<MidiSong> decodeMidi(const ByteSource& src)
{
    auto bytes = readMidi(src);
    if (!bytes)
        return bytes.failure();
    return decodeMidi(*bytes);
}

// ---- Rendering -----------------------------------------------------------------

#ifdef MORVEX_HAVE_FLUIDSYNTH

struct MidiRenderer::Synth {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    fluid_player_t* player = nullptr;
    // Frees in the reverse order of creation: player, then synth, then settings. A handle left
    // null by a failed `open` is skipped.
    ~Synth()
    {
        if (player) {
            fluid_player_stop(player);
            delete_fluid_player(player);
        }
        if (synth)
            delete_fluid_synth(synth);
        if (settings)
            delete_fluid_settings(settings);
    }
};

bool midiSynthBuilt() { return true; }

#else

struct MidiRenderer::Synth {};

bool midiSynthBuilt() { return false; }

#endif

// For 2.5 seconds of song, (2.5 + 1) × 44,100 = 154,350 frames.
MidiRenderer::MidiRenderer(MidiSong song, std::unique_ptr<Synth> synth)
    : song_(std::move(song)), synth_(std::move(synth))
{
    totalFrames_ = static_cast<std::uint64_t>(std::llround((song_.seconds + kTailSeconds) * kRate));
}

MidiRenderer::~MidiRenderer() = default;

// The song is decoded before anything else, so a damaged file fails with the decoder's message. On
// each later failure, `s` is destroyed and frees whatever it already holds.
Result<std::unique_ptr<MidiRenderer>> MidiRenderer::open(std::span<const unsigned char> bytes, const std::string& font)
{
    auto song = decodeMidi(bytes);
    if (!song)
        return song.failure();
#ifdef MORVEX_HAVE_FLUIDSYNTH
    // Checks that the font file exists and is readable, so its absence gets its own message.
    if (::access(font.c_str(), R_OK) != 0)
        return Failure{"The General MIDI sound font " + font + " is missing; the package " + kGeneralMidiFontPackage +
                       " installs it."};
    auto s = std::make_unique<Synth>();
    s->settings = new_fluid_settings();
    if (!s->settings)
        return Failure{"FluidSynth could not start."};
    // Rendered here a piece at a time, never to a sound card of its own: the
    // song's clock is the samples written, and only the samples the song
    // plays are read from the font.
    fluid_settings_setnum(s->settings, "synth.sample-rate", kRate);
    fluid_settings_setstr(s->settings, "player.timing-source", "sample");
    fluid_settings_setint(s->settings, "synth.dynamic-sample-loading", 1);
    // FluidSynth's own 0.2 leaves a lone note at a twentieth of full scale.
    fluid_settings_setnum(s->settings, "synth.gain", 0.5);
    s->synth = new_fluid_synth(s->settings);
    if (!s->synth)
        return Failure{"FluidSynth could not start."};
    if (fluid_synth_sfload(s->synth, font.c_str(), 1) == FLUID_FAILED)
        return Failure{"FluidSynth could not load the sound font " + font + "."};
    // The player is given the same bytes that were just decoded.
    s->player = new_fluid_player(s->synth);
    if (!s->player || fluid_player_add_mem(s->player, bytes.data(), bytes.size()) != FLUID_OK ||
        fluid_player_play(s->player) != FLUID_OK)
        return Failure{"FluidSynth could not take this MIDI file."};
    return std::unique_ptr<MidiRenderer>(new MidiRenderer(std::move(*song), std::move(s)));
#else
    (void)font;
    return Failure{"This build of Morvex plays no MIDI music: it was built without FluidSynth."};
#endif
}

// Writes as many frames as both fit in `out` and remain. It returns 0 when all frames are given,
// or when `out` holds less than one frame.
Result<std::size_t> MidiRenderer::render(std::span<unsigned char> out)
{
#ifdef MORVEX_HAVE_FLUIDSYNTH
    // A piece at a time, so what is held stays small whatever `out` asks.
    constexpr std::uint64_t kPieceFrames = 4096;
    std::uint64_t frames = std::min<std::uint64_t>(out.size() / kFrameBytes, totalFrames_ - doneFrames_);
    std::size_t written = 0;
    while (frames > 0) {
        const int n = static_cast<int>(std::min(frames, kPieceFrames));
        piece_.resize(static_cast<std::size_t>(n) * kChannels);
        // Left samples go to offset 0 and right samples to offset 1, each with a stride of 2, into
        // one buffer. This interleaves them left then right.
        if (fluid_synth_write_s16(synth_->synth, n, piece_.data(), 0, 2, piece_.data(), 1, 2) != FLUID_OK)
            return Failure{"FluidSynth stopped rendering this MIDI file."};
        // The player reads the file at the first piece; one it cannot read
        // ends at once, long before the song would.
        if (doneFrames_ == 0 && fluid_player_get_status(synth_->player) == FLUID_PLAYER_DONE &&
            song_.seconds * kRate > 2.0 * n)
            return Failure{"FluidSynth could not read this MIDI file."};
        // `n` frames of two int16 samples are n × 4 bytes.
        std::memcpy(out.data() + written, piece_.data(), static_cast<std::size_t>(n) * kFrameBytes);
        written += static_cast<std::size_t>(n) * kFrameBytes;
        doneFrames_ += static_cast<std::uint64_t>(n);
        frames -= static_cast<std::uint64_t>(n);
    }
    return written;
#else
    (void)out;
    return Failure{"This build of Morvex plays no MIDI music: it was built without FluidSynth."};
#endif
}

}  // namespace morvex::content
