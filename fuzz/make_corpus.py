#!/usr/bin/env python3
"""Writes the seed inputs of each fuzz target into fuzz/corpus/<target>/.

Seeds are small group images built here byte by byte: valid groups and the
damaged ones a reader meets (bad signature, wild counts, cut-off files,
negative sizes, names that are not plain file names).
"""
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
SIG = b"KenSilverman"
GROUP_NAME = b"FUZZ.GRP"  # what the extract target calls the group it reads


def record(text, number):
    return text[:12].ljust(12, b"\0") + struct.pack("<i", number)


def group(entries, count=None, signature=SIG):
    """entries: (name bytes, data bytes[, size the directory claims])."""
    out = record(signature, len(entries) if count is None else count)
    for e in entries:
        out += record(e[0], e[2] if len(e) > 2 else len(e[1]))
    return out + b"".join(e[1] for e in entries)


THREE = group([(b"A.ART", b"0123456789"), (b"B.MAP", b""), (b"C.VOC", b"abcde")])

GROUPS = {
    "empty": group([]),
    "three": THREE,
    "bad_signature": group([(b"A", b"x")], signature=b"kensilverman"),
    "short_signature": group([(b"A", b"x")], signature=b"Ken"),
    "count_minus_one": group([], count=-1),
    "count_int_min": group([], count=-(2**31)),
    "count_huge": group([(b"A", b"x")], count=134217727),
    "count_over_list": group([(b"A", b"x")], count=32768),
    "count_past_end": group([(b"A", b"x")], count=5),
    "truncated_header": THREE[:10],
    "truncated_record": THREE[:40],
    "truncated_data": THREE[:-3],
    "zero_bytes": b"",
    "negative_size": group([(b"A", b"", -4), (b"B", b"bb")]),
    "size_past_end": group([(b"A", b"abc", 1000)]),
    "size_int_max": group([(b"BIG", b"", 2**31 - 1), (b"ONE", b"x")]),
    "name_with_zero": group([(b"A\0HIDDEN", b"12"), (b"\0Z", b"3")]),
    "name_slash": group([(b"../ESCAPE", b"bad"), (b"/tmp/x", b"bad"), (b"a/b", b"bad")]),
    "name_dots": group([(b".", b"d"), (b"..", b"dd"), (b"", b"e")]),
    "name_backslash": group([(b"..\\UP", b"up")]),
    "name_own_group": group([(GROUP_NAME, b"overwrite"), (GROUP_NAME.lower(), b"lower")]),
    "name_twice": group([(b"SAME", b"first"), (b"SAME", b"second!")]),
    "name_high_bytes": group([(b"\xe9\x80\x8c\xff.DAT", b"latin")]),
    "name_part_file": group([(b".morvex-1.part", b"p")]),
    "twelve_byte_name": group([(b"ABCDEFGHIJKL", b"x")]),
    "trailing_bytes": group([(b"A", b"aa")]) + b"left over",
}


# ---- Content seeds: tiles, palettes, maps and sounds, sound and damaged.

def art(first, tiles):
    """tiles: (width, height, attribute word, column-order pixels)."""
    out = struct.pack("<4i", 1, len(tiles), first, first + len(tiles) - 1)
    out += b"".join(struct.pack("<h", t[0]) for t in tiles)
    out += b"".join(struct.pack("<h", t[1]) for t in tiles)
    out += b"".join(struct.pack("<I", t[2]) for t in tiles)
    return out + b"".join(t[3] for t in tiles)


TWO_TILES = art(10, [(2, 3, 0x0703FE85, bytes([1, 2, 3, 4, 5, 6])), (2, 1, 0, b"\x07\xff")])
ART_SEEDS = {
    "two_tiles": TWO_TILES,
    "empty_slots": art(0, [(0, 0, 0, b""), (0, 5, 0, b""), (1, 1, 0, b"\x01")]),
    "cut_pixels": TWO_TILES[:-1],
    "cut_tables": TWO_TILES[:20],
    "huge_tile": art(0, [(32767, 32767, 0, b"")]),
    "negative_size": art(0, [(-1, 4, 0, b"")]),
    "range_wide": struct.pack("<4i", 1, 0, -(2**31), 2**31 - 1),
    "reversed": struct.pack("<4i", 1, 0, 5, 4),
    "version_2": struct.pack("<4i", 2, 0, 0, 0) + b"\0" * 8,
    "wide_and_tall": art(0, [(1, 40, 0, b"\x01" * 40), (40, 1, 0, b"\x02" * 40)]),
}


def palette(shades, translucency=True, components=None):
    out = bytes(components if components is not None else [(i * 7) % 64 for i in range(768)])
    out += struct.pack("<h", shades) + b"".join(bytes([r]) * 256 for r in range(shades))
    return out + (bytes(range(256)) * 256 if translucency else b"")


PALETTE_SEEDS = {
    "full": palette(4),
    "no_translucency": palette(2, translucency=False),
    "bare": palette(0, translucency=False)[:768],
    "size_700": palette(0)[:700],
    "hot_component": palette(1, components=[64] + [0] * 767),
    "negative_count": palette(0, translucency=False)[:768] + struct.pack("<h", -1),
    "count_past_end": palette(0, translucency=False)[:768] + struct.pack("<h", 200) + b"\0" * 10,
    "cut_count": palette(0)[:769],
    "shipped": palette(32) + palette(32)[-8192:],
    "blend_tables": palette(1) + b"MoreBlendTab" + bytes([1, 7]) + bytes(range(256)) * 256 + b"\x03",
    "blend_cut": palette(1) + b"MoreBlendTab" + bytes([2, 7]) + b"\0" * 100,
}


def map_file(version, walls, sprites, sectors=1, start=(512, 512, 0, 0)):
    """walls: (x, y, point2, nextwall); sprites: (x, y)."""
    out = struct.pack("<4ihh", version, start[0], start[1], start[2], start[3], 0)
    out += struct.pack("<H", sectors) + (struct.pack("<hh", 0, len(walls)) + b"\0" * 36) * sectors
    out += struct.pack("<H", len(walls))
    out += b"".join(struct.pack("<iihhh", *w, -1 if w[3] < 0 else 0) + b"\0" * 18 for w in walls)
    out += struct.pack("<H", len(sprites))
    return out + b"".join(struct.pack("<iii", x, y, 0) + b"\0" * 32 for x, y in sprites)


SQUARE = [(0, 0, 1, -1), (1024, 0, 2, -1), (1024, 1024, 3, -1), (0, 1024, 0, -1)]
MAP_SEEDS = {
    "square_v7": map_file(7, SQUARE, [(512, 512)]),
    "square_v9": map_file(9, SQUARE, []),
    "two_sided": map_file(8, [(0, 0, 1, 1), (10, 0, 0, 0)], []),
    "point2_outside": map_file(7, [(0, 0, 1, -1), (5, 5, 2, -1)], []),
    "point2_negative": map_file(7, [(0, 0, -1, -1)], []),
    "counts_past_end": map_file(7, SQUARE, [(1, 1)])[:-50],
    "walls_65535": map_file(7, [], [])[:22 + 2 + 40] + struct.pack("<H", 65535),
    "version_6": map_file(6, SQUARE, []),
    "short": map_file(7, [], [])[:19],
}


def voc(blocks, terminator=True, check_word=None):
    version = 0x010A
    out = b"Creative Voice File\x1a" + struct.pack("<HHH", 26, version,
                                                    (~version + 0x1234) & 0xFFFF if check_word is None else check_word)
    for t, body in blocks:
        out += bytes([t]) + struct.pack("<I", len(body))[:3] + body
    return out + (b"\0" if terminator else b"")


def new_data(rate, bits, channels, codec, samples):
    return struct.pack("<IBBH4x", rate, bits, channels, codec) + samples


EVERY_BLOCK = voc([(1, b"\x9c\x00\x01\x02\x03"), (2, b"\x04\x05"), (3, b"\x02\x00\x9c"), (4, b"\x01\x00"),
                   (5, b"hi\0"), (6, b"\x02\x00"), (7, b""), (8, struct.pack("<HBB", 39936, 0, 0)),
                   (1, b"\x00\x00\x06\x07"), (9, new_data(10000, 8, 1, 0, b"\x08\x09"))])


def wav(fmt, bits, channels, rate, data, fmt_extra=b""):
    body = struct.pack("<HHIIHH", fmt, channels, rate, rate * channels * bits // 8, channels * bits // 8, bits)
    body += fmt_extra
    out = b"WAVE" + b"fmt " + struct.pack("<I", len(body)) + body
    out += b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(out)) + out


SOUND_SEEDS = {
    "every_block": EVERY_BLOCK,
    "stereo_16": voc([(9, new_data(44100, 16, 2, 4, b"\x01\x00\xff\xff\x02\x00\xfe\xff"))]),
    "extended_stereo": voc([(8, struct.pack("<HBB", 65536 - 256000000 // 44100, 0, 1)), (1, b"\0\0abcd")]),
    "no_terminator": voc([(1, b"\x9c\x00\x80\x81")], terminator=False),
    "block_past_end": voc([(1, b"\x9c\x00\x80\x81")], terminator=False)[:-1],
    "rate_zero": voc([(9, new_data(0, 8, 1, 0, b"x"))]),
    "adpcm": voc([(1, b"\x9c\x01\x01")]),
    "check_word": voc([(1, b"\x9c\x00\x01")], check_word=0),
    "format_change": voc([(1, b"\x9c\x00\x01"), (9, new_data(8000, 8, 1, 0, b"x"))]),
    "long_silence": voc([(3, b"\xff\xff\x00")] * 4),
    "wav_8": wav(1, 8, 1, 11025, b"\x80\x81\x82"),
    "wav_16_stereo": wav(1, 16, 2, 22050, b"\x01\x00\x02\x00"),
    "wav_float": wav(3, 32, 1, 8000, b"\0" * 8),
    # cbSize 22, valid bits, channel mask, then the PCM subformat's GUID.
    "wav_extensible": wav(0xFFFE, 16, 1, 8000, b"\x01\x00",
                          fmt_extra=struct.pack("<HHI", 22, 16, 4) + b"\x01\x00" + b"\0" * 14),
    "wav_cut": wav(1, 8, 1, 8000, b"abcdef")[:-2],
}


def png(width, height, colour_type, depth, rows, extra=b"", interlace=0):
    """rows: the filtered scanlines (each with its filter byte), as bytes."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    head = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + extra + chunk(b"IDAT", zlib.compress(rows)) +
            chunk(b"IEND", b""))


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


PNG_SEEDS = {
    "rgba_2x2": png(2, 2, 6, 8, b"\0" + bytes([255, 0, 0, 255, 0, 255, 0, 100]) + b"\0" + bytes(8)),
    "rgb_2x1": png(2, 1, 2, 8, b"\0" + bytes([1, 2, 3, 200, 100, 50])),
    "grey_3x1": png(3, 1, 0, 8, b"\0\x00\x80\xff"),
    "grey_alpha_16": png(1, 1, 4, 16, b"\0\x12\x34\xff\xff"),
    "indexed_4bit": png(3, 2, 3, 4, b"\0\x01\x20\0\x33\x10",
                        png_chunk(b"PLTE", bytes(range(12))) + png_chunk(b"tRNS", b"\xff\x00")),
    "indexed_past_colours": png(2, 1, 3, 8, b"\0\x00\x05", png_chunk(b"PLTE", bytes(6))),
    "indexed_255": png(1, 1, 3, 8, b"\0\xff", png_chunk(b"PLTE", bytes(768))),
    "interlaced": png(3, 3, 2, 8, b"\0" + bytes(9) + b"\0" + bytes(9) + b"\0" + bytes(9), interlace=1),
    "cut": png(2, 2, 6, 8, b"\0" + bytes(8) + b"\0" + bytes(8))[:-30],
    "zero": png(0, 0, 6, 8, b""),
    "wide": png(40000, 1, 0, 8, b"\0"),
}

LOOKUP_SEEDS = {
    "two": b"\x02" + b"\x01" + bytes(range(256)) + b"\x15" + bytes(255 - i for i in range(256)) + bytes(768),
    "none": b"\x00",
    "past_end": b"\x03" + b"\x01" + bytes(256),
}


def midi_number(v):
    out = bytes([v & 0x7F])
    v >>= 7
    while v:
        out = bytes([0x80 | (v & 0x7F)]) + out
        v >>= 7
    return out


def midi_chunk(kind, body):
    return kind + struct.pack(">I", len(body)) + body


def midi(fmt, division, tracks, count=None):
    """tracks: lists of (delta, event bytes)."""
    head = midi_chunk(b"MThd", struct.pack(">HHH", fmt, len(tracks) if count is None else count, division))
    return head + b"".join(midi_chunk(b"MTrk", b"".join(midi_number(d) + e for d, e in t)) for t in tracks)


END_OF_TRACK = b"\xff\x2f\x00"
MIDI_MELODY = [(0, b"\xc0\x00"), (0, b"\x90\x3c\x64"), (96, b"\x3e\x64"), (96, b"\x80\x3c\x00"), (0, b"\x3e\x00"),
               (0, END_OF_TRACK)]
MIDI_SEEDS = {
    "one_track": midi(0, 96, [MIDI_MELODY]),
    "tempo_track": midi(1, 480, [[(0, b"\xff\x03\x05Tempo"), (0, b"\xff\x51\x03\x07\xa1\x20"),
                                  (960, b"\xff\x51\x03\x03\xd0\x90"), (0, END_OF_TRACK)], MIDI_MELODY]),
    "sysex_and_meta": midi(2, 96, [[(0, b"\xf0\x05\x7e\x7f\x09\x01\xf7"), (0, b"\xff\x58\x04\x04\x02\x18\x08"),
                                    (0, b"\xff\x59\x02\x00\x00"), (10, END_OF_TRACK)]]),
    "track_missing": midi(1, 96, [MIDI_MELODY], count=2),
    "smpte": midi(0, 0xE728, [MIDI_MELODY]),
    "long_delta": midi(0, 1, [[(0x0FFFFFFF, b"\xff\x51\x03\xff\xff\xff"), (0x0FFFFFFF, END_OF_TRACK)]]),
}


def search_input(text, image):
    # First byte: text length mod 13 (0xFF: no text), then the text.
    if text is None:
        return b"\xff" + image
    return bytes([len(text)]) + text + image


def roundtrip_input(files):
    """files: (name as alphabet indexes, content). Mirrors the target's cutting."""
    out = bytes([len(files)])
    for chars, content in files:
        out += bytes([len(chars) - 1]) + bytes(chars)
        out += struct.pack("<H", len(content)) + content
    return out


def rff(version, members, count=None):
    """An RFF archive: header, data, directory at the end; from 3.0 on the
    directory enciphered with its offset as the key (twice it in 3.1), and a
    flagged entry's first 256 bytes with key 0."""
    out = bytearray(b"RFF\x1a" + struct.pack("<HH", version, 0) + bytes(24))
    offsets = []
    for ext, name, data, flags in members:
        offsets.append(len(out))
        data = bytearray(data)
        if flags & 0x10:
            for i in range(min(256, len(data))):
                data[i] ^= (i >> 1) & 0xFF
        out += data
    directory = len(out)
    struct.pack_into("<II", out, 8, directory, len(members) if count is None else count)
    rows = bytearray()
    for (ext, name, data, flags), offset in zip(members, offsets):
        rows += bytes(16) + struct.pack("<IIIIB", offset, len(data), 0, 1700000000, flags)
        rows += ext.ljust(3, b"\0") + name.ljust(8, b"\0") + struct.pack("<I", len(rows) // 48)
    if version != 0x0200:
        key = directory if version == 0x0300 else 2 * directory
        for i in range(len(rows)):
            rows[i] ^= ((key + i) >> 1) & 0xFF
    return bytes(out + rows)


RFF_MEMBERS = [(b"MAP", b"E1M1", bytes(range(256)) * 2, 0x10), (b"RAW", b"GUNSHOT1", b"pcm", 0), (b"", b"README", b"", 0)]
RFF_SEEDS = {
    "v20": rff(0x0200, RFF_MEMBERS),
    "v30": rff(0x0300, RFF_MEMBERS),
    "v31": rff(0x0301, RFF_MEMBERS),
    "empty": rff(0x0301, []),
    "count_past_end": rff(0x0301, RFF_MEMBERS, count=4),
}


def zip_archive(members, comment=b""):
    """members: dicts of name (bytes), data, and optionally deflate, utf8,
    system (made by: 0 DOS, 3 Unix), method, size (declared), crc_xor,
    unix_time, descriptor (sizes in a data descriptor after the data)."""
    out, rows = b"", b""
    for m in members:
        data = m.get("data", b"")
        stored = data
        if m.get("deflate"):
            z = zlib.compressobj(9, zlib.DEFLATED, -15)
            stored = z.compress(data) + z.flush()
        method = m.get("method", 8 if m.get("deflate") else 0)
        crc = zlib.crc32(data) ^ m.get("crc_xor", 0)
        size = m.get("size", len(data))
        flags = (0x800 if m.get("utf8") else 0) | (0x8 if m.get("descriptor") else 0)
        extra = b""
        if "unix_time" in m:
            extra = struct.pack("<HHBI", 0x5455, 5, 1, m["unix_time"])
        name = m["name"]
        common = struct.pack("<HHHHHIIIHH", 20, flags, method, 0, 0x21, crc, len(stored), size, len(name), len(extra))
        local = len(out)
        out += b"PK\3\4" + common + name + extra + stored
        if m.get("descriptor"):
            out += b"PK\7\x08" + struct.pack("<III", crc, len(stored), size)
        folder = name.endswith(b"/")
        rows += b"PK\1\2" + struct.pack("<H", m.get("system", 3) << 8 | 30) + common
        rows += struct.pack("<HHHII", 0, 0, 0, (0o40755 if folder else 0o100644) << 16, local) + name + extra
    end = struct.pack("<HHHHIIH", 0, 0, len(members), len(members), len(rows), len(out), len(comment))
    return out + rows + b"PK\5\6" + end + comment


ZIP_TWO = zip_archive([{"name": b"a.txt", "data": b"0123456789"}, {"name": b"b.txt", "data": bytes(range(256)) * 3, "deflate": True}])
ZIP_SEEDS = {
    "empty": zip_archive([]),
    "empty_comment": zip_archive([], b"a comment"),
    "two": ZIP_TWO,
    "folders": zip_archive([{"name": b"textures/"}, {"name": b"textures/wall.png", "data": b"png" * 50, "deflate": True},
                            {"name": b"maps/e1l1.map", "data": b"", "deflate": True}]),
    "cp437_name": zip_archive([{"name": b"\x82t\x82.txt", "data": b"x", "system": 0}]),
    "utf8_name": zip_archive([{"name": "日本/語.txt".encode(), "data": b"y", "utf8": True}]),
    "unix_utf8_name": zip_archive([{"name": "été".encode(), "data": b"z"}]),
    "unix_time": zip_archive([{"name": b"t", "data": b"1", "unix_time": 1700000000}]),
    "descriptor": zip_archive([{"name": b"d.txt", "data": b"described" * 9, "deflate": True, "descriptor": True},
                               {"name": b"s.txt", "data": b"stored", "descriptor": True}]),
    "other_method": zip_archive([{"name": b"bz.dat", "data": b"BZh9", "method": 12}, {"name": b"ok", "data": b"ok"}]),
    "case_twins": zip_archive([{"name": b"A.DAT", "data": b"1"}, {"name": b"a.dat", "data": b"2"}]),
    "truncated": ZIP_TWO[:-10],
    "dot_dot": zip_archive([{"name": b"../evil", "data": b"x"}]),
    "absolute": zip_archive([{"name": b"/etc/passwd", "data": b"x"}]),
    "backslash": zip_archive([{"name": b"..\\evil", "data": b"x"}]),
    "repeated": zip_archive([{"name": b"A", "data": b"1"}, {"name": b"A", "data": b"2"}]),
    "bomb_ratio": zip_archive([{"name": b"zeros", "data": bytes(2 << 20), "deflate": True}]),
    "bomb_declared": zip_archive([{"name": b"zeros", "data": bytes(1 << 16), "deflate": True, "size": 100}]),
    "crc": zip_archive([{"name": b"c", "data": b"abc", "deflate": True, "crc_xor": 1}]),
    "stored_crc": zip_archive([{"name": b"c", "data": b"abc", "crc_xor": 1}]),
    "garbage_deflate": zip_archive([{"name": b"g", "data": b"not deflate", "method": 8}]),
    "stored_size": zip_archive([{"name": b"s", "data": b"abc", "size": 4}]),
}


# Any format, found by its content.
ARCHIVE_SEEDS = {
    **{"grp_" + name: data for name, data in GROUPS.items()},
    **{"rff_" + name: data for name, data in RFF_SEEDS.items()},
    "rff_case_twins": rff(0x0301, [(b"MAP", b"E1M1", b"a", 0), (b"map", b"e1m1", b"b", 0)]),
    **{"zip_" + name: ZIP_SEEDS[name] for name in ("two", "folders", "cp437_name", "case_twins", "crc", "other_method")},
}


def write(target, seeds):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


def main():
    write("reader_fuzz", GROUPS)
    write("extract_fuzz", GROUPS)
    write("stream_fuzz", GROUPS)
    write("search_fuzz", {
        "three_art": search_input(b"art", THREE),
        "three_dot": search_input(b".", THREE),
        "empty_text": search_input(b"", THREE),
        "no_text": search_input(None, THREE),
        "zero_in_text": search_input(b"A\0H", GROUPS["name_with_zero"]),
        "high_bytes": search_input(b"\xc9", GROUPS["name_high_bytes"]),
        "count_huge": search_input(b"A", GROUPS["count_huge"]),
        "count_past_end": search_input(b"", GROUPS["count_past_end"]),
        "count_minus_one": search_input(b"", GROUPS["count_minus_one"]),
        "truncated_record": search_input(b"B", GROUPS["truncated_record"]),
        "twelve_chars": search_input(b"abcdefghijkl", GROUPS["twelve_byte_name"]),
        "only_text": search_input(b"xyz", b""),
    })
    # Alphabet indexes: 0 "A", 5 "a", 18 "é", 19 "É", 25 "Œ", 26 "€", 27 ".".
    write("roundtrip_fuzz", {
        "none": roundtrip_input([]),
        "three": roundtrip_input([([0, 27, 1], b"0123456789"), ([2], b""), ([3, 18], b"abcde")]),
        "twelve_chars": roundtrip_input([([0] * 12, b"x")]),
        "thirteen_chars": roundtrip_input([([1], b"ok"), ([0] * 13, b"long")]),
        "case_twins": roundtrip_input([([0], b"upper"), ([5], b"lower"), ([18], b"e"), ([19], b"E")]),
        "repeated": roundtrip_input([([0, 1], b"one"), ([0, 1], b"two")]),
        "latin": roundtrip_input([([25, 26, 20, 21, 22, 23, 24], b"\0\xff" * 100)]),
        "eight": roundtrip_input([([k], bytes([k]) * k) for k in range(8)]),
    })
    write("rff_fuzz", RFF_SEEDS)
    write("archive_fuzz", ARCHIVE_SEEDS)
    write("zip_fuzz", ZIP_SEEDS)
    write("art_fuzz", ART_SEEDS)
    write("palette_fuzz", PALETTE_SEEDS)
    write("map_fuzz", MAP_SEEDS)
    write("sound_fuzz", SOUND_SEEDS)
    write("png_import_fuzz", PNG_SEEDS)
    write("lookup_fuzz", LOOKUP_SEEDS)
    write("midi_fuzz", MIDI_SEEDS)


if __name__ == "__main__":
    main()
