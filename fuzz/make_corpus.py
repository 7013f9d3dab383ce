#!/usr/bin/env python3
"""Writes the seed inputs of each fuzz target into fuzz/corpus/<target>/.

Seeds are small group images built here byte by byte: valid groups and the
damaged ones a reader meets (bad signature, wild counts, cut-off files,
negative sizes, names that are not plain file names).
"""
import struct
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


def write(target, seeds):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


def main():
    write("reader_fuzz", GROUPS)
    write("extract_fuzz", GROUPS)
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


if __name__ == "__main__":
    main()
