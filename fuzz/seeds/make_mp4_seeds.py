#!/usr/bin/env python3
"""Writes the MP4 seeds: ffmpeg M4As in its three layouts (movie box first, movie box last, fragmented with a
fragment index), the same files edited by AtomicParsley (item lists with padding), one whose user data box is
renamed to free, and small hand-built files (movie box only, an item list in moov/meta, a localized value, co64,
a plain meta box, a numbered genre),
each alone (an inspection) and behind edit plans ("plan\\n--\\nfile"). They go to fuzz/corpus/mp4_container_edit/
as seed-* and to the dispatcher's fuzz/corpus/media_adapter_run/ as mp4-*.
Usage: fuzz/seeds/make_mp4_seeds.py (FUZZ_CORPUS=DIR writes below DIR instead).
"""

import hashlib
import os
import struct
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.environ.get("FUZZ_CORPUS") or os.path.join(ROOT, "corpus")
SEP = b"\n--\n"
LIMIT = 65536
TARGETS = {"mp4_container_edit": "seed-", "media_adapter_run": "mp4-"}

PNG = bytes.fromhex("89504e470d0a1a0a0000000d49484452000000020000000208020000000000000000")
PLANS = [
    b'{"title":"N"}',
    b'{"title":"A much longer title than before, long enough to need more room","artist":"B"}',
    b'{"track":"3/12","disc":"+1/2","bpm":"120"}',
    b'{"__values":{"artist":["A","B"]},"__custom":{"MOODX":["calm"]}}',
    b'{"__artwork":[]}',
    b'{"__artwork":[{"mime":"image/png","type":0,"description":"","data":"' +
    __import__("base64").b64encode(PNG) + b'"}]}',
    b'{"title":""}',
]


def put(data):
    if len(data) > LIMIT:
        return
    for target, prefix in TARGETS.items():
        folder = os.path.join(CORPUS, target)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, prefix + hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
            f.write(data)


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def item(kind, text, locale=0):
    return box(kind, box(b"data", struct.pack(">II", 1, locale) + text))


def hand_built():
    ftyp = box(b"ftyp", b"M4A \0\0\0\0")
    mvhd = box(b"mvhd", bytes(100))
    hdlr = box(b"hdlr", bytes(8) + b"mdir" + bytes(13))
    listed = box(b"ilst", item(b"\xa9nam", b"T"))
    stbl = box(b"stbl", box(b"co64", struct.pack(">IIQ", 0, 1, 0)))
    trak = box(b"trak", box(b"mdia", box(b"minf", stbl)))
    return [
        ftyp + box(b"moov", mvhd),
        ftyp + box(b"moov", mvhd + box(b"meta", bytes(4) + hdlr + listed)),
        ftyp + box(b"moov", mvhd + box(b"udta", box(b"meta", bytes(4) + hdlr +
                                                      box(b"ilst", item(b"\xa9nam", b"T", 1))))),
        ftyp + box(b"moov", mvhd + trak) + box(b"free", bytes(16)) + box(b"mdat", b"audio"),
    ]


def plain_meta_and_gnre():
    """A plain meta box (its handler first, no version and flags), with and without an item list, and a numbered
    genre (gnre 18, "Rock") alone and beside a genre text."""
    ftyp = box(b"ftyp", b"M4A \0\0\0\0")
    mvhd = box(b"mvhd", bytes(100))
    hdlr = box(b"hdlr", bytes(8) + b"mdir" + bytes(13))
    gnre = box(b"gnre", box(b"data", struct.pack(">II", 0, 0) + b"\0\x12"))
    plain = [ftyp + box(b"moov", mvhd + box(b"udta", box(b"meta", hdlr + box(b"ilst", item(b"\xa9nam", b"T"))))),
             ftyp + box(b"moov", mvhd + box(b"udta", box(b"meta", hdlr)))]
    numbered = [ftyp + box(b"moov", mvhd + box(b"udta", box(b"meta", bytes(4) + hdlr + box(b"ilst", gnre)))),
                ftyp + box(b"moov", mvhd + box(b"udta", box(b"meta", bytes(4) + hdlr +
                                                               box(b"ilst", gnre + item(b"\xa9gen", b"Pop")))))]
    return [(file, PLANS[:2]) for file in plain] + [(file, GENRE_PLANS) for file in numbered]


GENRE_PLANS = [b'{"genre":"Jazz"}', b'{"genre":""}', b'{"__values":{"genre":["Rock"]}}']


def rename_udta(data):
    at = data.find(b"udta")
    return data if at < 0 else data[:at] + b"free" + data[at + 4:]


def from_ffmpeg():
    files = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, flags in (("first", ["-movflags", "+faststart"]), ("last", []),
                            ("frag", ["-movflags", "frag_keyframe+empty_moov"])):
            out = os.path.join(tmp, name + ".m4a")
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.05", "-c:a", "aac",
                            "-b:a", "32k", "-metadata", "title=T", *flags, out], check=True)
            with open(out, "rb") as f:
                plain = f.read()
            files += [plain, rename_udta(plain)]
            subprocess.run(["AtomicParsley", out, "--artist", "Someone", "--tracknum", "2/9",
                            "--overWrite"], check=True, stdout=subprocess.DEVNULL)
            with open(out, "rb") as f:
                files.append(f.read())
    return files


def main():
    for data, plans in plain_meta_and_gnre():
        put(data)
        for plan in plans:
            put(plan + SEP + data)
    files = hand_built() + from_ffmpeg()
    for data in files:
        put(data)
        for plan in PLANS:
            put(plan + SEP + data)


if __name__ == "__main__":
    main()
