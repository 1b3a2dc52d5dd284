#!/usr/bin/env python3
"""Writes the MP4 item list seeds: fuzz/corpus/ilst_container_edit/ and, in the media dispatcher's input form
(plan text, "\\n--\\n", file bytes; the file alone is an inspection), fuzz/corpus/media_adapter_run/ilst_*.
Files: ffmpeg-made M4A with moov in front (faststart), moov at the end and fragmented; a freeform item added by
AtomicParsley; hand-built item lists with a locale-flagged value, two ilst boxes, integers, pictures and UTF-16, a
plain meta box and a numbered genre (gnre).
Usage: fuzz/seeds/make_ilst_seeds.py (FUZZ_CORPUS=DIR writes the corpus there instead).
"""

import hashlib
import os
import struct
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.environ.get("FUZZ_CORPUS") or os.path.join(ROOT, "corpus")
SEP = b"\n--\n"


def put(target, data, prefix):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, prefix + hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
        f.write(data)


def box(kind, content):
    return struct.pack(">I", 8 + len(content)) + kind + content


def data(code, payload, locale=0):
    return box(b"data", struct.pack(">I", code) + struct.pack(">I", locale) + payload)


def full(kind, flags, rest):
    return box(kind, struct.pack(">I", flags) + rest)


def freeform(mean, name, value):
    return box(b"----", full(b"mean", 0, mean) + full(b"name", 0, name) + data(1, value))


def m4a(items, extra=b""):
    hdlr = full(b"hdlr", 0, b"\0" * 4 + b"mdir" + b"\0" * 13)
    meta = full(b"meta", 0, hdlr + box(b"ilst", items))
    return box(b"ftyp", b"M4A \0\0\0\0") + box(b"moov", box(b"udta", meta)) + extra


def hand_built():
    title = box(b"\xa9nam", data(1, b"T"))
    yield m4a(title + box(b"\xa9ART", data(1, b"A") + data(1, b"B")) + box(b"trkn", data(0, b"\0\0\0\3\0\x0c\0\0")))
    yield m4a(box(b"\xa9nam", data(1, b"T", locale=1)))
    yield m4a(title, box(b"ilst", b""))
    yield m4a(box(b"tmpo", data(21, b"\0\x78")) + box(b"cpil", data(21, b"\1")) + box(b"disk", data(0, b"\0\0\0\1\0\2")))
    yield m4a(box(b"covr", data(13, b"\xff\xd8\xff\xd9") + data(14, b"\x89PNG")) + box(b"\xa9cmt", data(2, b"\0h\0i")))
    yield m4a(freeform(b"com.apple.iTunes", b"KARAOKE_PROVIDER", b"SF") + freeform(b"org.example", b"a:b", b"x"))
    yield m4a(box(b"\xa9nam", data(1, b"T") + box(b"itif", b"")) + box(b"free", b"junk"))


def plain_meta_and_gnre():
    """A plain meta box (its handler first), and a numbered genre (gnre 18, "Rock") with the plans that change it."""
    hdlr = full(b"hdlr", 0, b"\0" * 4 + b"mdir" + b"\0" * 13)
    title = box(b"\xa9nam", data(1, b"T"))
    plain = box(b"ftyp", b"M4A \0\0\0\0") + box(b"moov", box(b"udta", box(b"meta", hdlr + box(b"ilst", title))))
    gnre = m4a(title + box(b"gnre", data(0, b"\0\x12")))
    return [(plain, b'{"title":"New"}'), (gnre, b'{"genre":"Jazz"}'), (gnre, b'{"__values":{"genre":["Rock"]}}')]


def ffmpeg_made(tmp):
    base = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.05", "-c:a", "aac",
            "-b:a", "16k", "-metadata", "title=T", "-metadata", "artist=A", "-metadata", "track=3/12",
            "-metadata", "comment=C"]
    for name, flags in (("faststart", ["-movflags", "+faststart"]), ("moovlast", []),
                        ("fragmented", ["-movflags", "+frag_keyframe+empty_moov"])):
        out = os.path.join(tmp, name + ".m4a")
        subprocess.run(base + flags + [out], check=True)
        yield open(out, "rb").read()
    out = os.path.join(tmp, "moovlast.m4a")
    subprocess.run(["AtomicParsley", out, "--rDNSatom", "SF", "name=KARAOKE_PROVIDER", "domain=com.apple.iTunes",
                    "--overWrite"], check=True, stdout=subprocess.DEVNULL)
    yield open(out, "rb").read()


def main():
    with tempfile.TemporaryDirectory() as tmp:
        files = list(hand_built()) + list(ffmpeg_made(tmp))
    for file in files:
        put("ilst_container_edit", file, "seed-")
        put("media_adapter_run", file, "ilst_")
    for file, plan in plain_meta_and_gnre():
        put("ilst_container_edit", file, "seed-")
        put("ilst_container_edit", plan + SEP + file, "seed-")
    plan = b'{"title":"New"}'
    put("ilst_container_edit", plan + SEP + files[0], "seed-")
    put("media_adapter_run", plan + SEP + files[0], "ilst_")


if __name__ == "__main__":
    main()
