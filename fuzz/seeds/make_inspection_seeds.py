#!/usr/bin/env python3
"""Writes the seeds of the inspection targets: fuzz/corpus/elementary_audio_scan/ (format byte, offset as two
little-endian bytes, file: ffmpeg's MP2, AC-3, E-AC-3 and TTA behind a hand-built ID3v2 tag, with and without an
ID3v1 tail or other bytes after the frames) and fuzz/corpus/dff_identity/ (pointer as eight little-endian bytes,
a DSDIFF file, and for relocations "\\n--\\n" and a rewritten file; the files of
app/inspection/core/tests/dff_variants.py). Needs ffmpeg. Usage: fuzz/seeds/make_inspection_seeds.py
(FUZZ_CORPUS=DIR writes the corpus there instead).
"""

import hashlib
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(ROOT), "app", "inspection", "core", "tests"))
import dff_variants as v  # noqa: E402

CORPUS = os.environ.get("FUZZ_CORPUS") or os.path.join(ROOT, "corpus")
FORMATS = {"mp2": 0, "ac3": 1, "eac3": 2, "tta": 3}


def put(target, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
        f.write(data)


def id3v2(size):
    body = size - 10
    frame = b"TIT2" + bytes([0, 0, 0, 6, 0, 0, 3]) + b"Title"
    head = b"ID3\x04\0\0" + bytes([(body >> 21) & 0x7F, (body >> 14) & 0x7F, (body >> 7) & 0x7F, body & 0x7F])
    return (head + frame).ljust(size, b"\0")


def encoded(codec, folder):
    out = os.path.join(folder, "seed." + codec)
    seconds = "1.2" if codec == "tta" else "0.1"
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=8000:duration=" + seconds, "-c:a", codec,
                    "-metadata", "title=Seed", "-f", codec, out], check=True)
    with open(out, "rb") as f:
        return f.read()


def elementary():
    tail = b"TAGSeed".ljust(128, b"\0")
    with tempfile.TemporaryDirectory() as folder:
        for codec, code in FORMATS.items():
            stream = id3v2(40) + encoded(codec, folder)
            for after in (b"", tail, b"\x01" * 128):
                put("elementary_audio_scan", bytes([code]) + struct.pack("<H", 40) + stream + after)


def dff():
    files = dict(v.variants())
    for name, data in files.items():
        put("dff_identity", struct.pack("<Q", 0) + data)
    pairs = [("base", "id3-moved"), ("base", "id3"), ("base", "two-sound"), ("dst", "dst-moved"),
             ("base", "shorter-sound")]
    for before, after in pairs:
        end = len(files[before])  # the end of the sound data where the sound chunk comes last
        put("dff_identity", struct.pack("<Q", end) + files[before] + b"\n--\n" + files[after])


def main():
    elementary()
    dff()
    return 0


if __name__ == "__main__":
    sys.exit(main())
