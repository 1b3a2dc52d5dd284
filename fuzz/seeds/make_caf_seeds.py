#!/usr/bin/env python3
"""Writes the CAF seeds: files from ffmpeg (PCM with metadata, bit-exact without an Information chunk, written to a
pipe with an all-ones Audio Data size, ALAC with a Packet Table after the audio) and hand-built files (flags,
duplicate and undecodable entries, a second Information chunk, a MIDI chunk, variable packets, padding after the
entries), each alone (an inspection) and behind edit plans ("plan\\n--\\nfile"). They go to
fuzz/corpus/caf_container_edit/ as seed-* and to the dispatcher's fuzz/corpus/media_adapter_run/ as caf-*.
Usage: fuzz/seeds/make_caf_seeds.py (FUZZ_CORPUS=DIR writes below DIR instead).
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
TARGETS = {"caf_container_edit": "seed-", "media_adapter_run": "caf-"}


def put(data):
    if len(data) > LIMIT:
        return
    for target, prefix in TARGETS.items():
        folder = os.path.join(CORPUS, target)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, prefix + hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
            f.write(data)


def chunk(kind, data, size=None):
    return kind + struct.pack(">q", len(data) if size is None else size) + data


def desc(rate=44100.0, bytes_per_packet=4, frames_per_packet=1, channels=2):
    return chunk(b"desc", struct.pack(">d4sIIIII", rate, b"lpcm", 0, bytes_per_packet, frames_per_packet, channels,
                                      16))


def info(entries, tail=b"", count=None):
    body = b"".join(k + b"\0" + v + b"\0" for k, v in entries)
    return chunk(b"info", struct.pack(">I", len(entries) if count is None else count) + body + tail)


def data(audio=8, to_end=False):
    payload = b"\0\0\0\0" + bytes((i * 7) & 0xFF for i in range(audio))
    return chunk(b"data", payload, -1 if to_end else None)


def pakt(packets=1, frames=1):
    return chunk(b"pakt", struct.pack(">qqii", packets, frames, 0, 0) + b"\x11\x11")


def caf(*chunks, flags=0):
    return b"caff" + struct.pack(">HH", 1, flags) + b"".join(chunks)


def hand_built():
    tags = [(b"title", b"Song T"), (b"artist", b"A, B"), (b"date", b"2020"), (b"MOOD", b"Happy"),
            (b"comment", b"x,y"), (b".private", b"p")]
    return [
        caf(desc(), data()),
        caf(desc(), info(tags), data()),
        caf(desc(), info(tags, b"\0\0\0\0"), data(64, True)),
        caf(desc(), info(tags), data(), flags=1),
        caf(desc(), info([(b"title", b"a"), (b"title", b"b"), (b"year", b"1"), (b"date", b"2")]), data()),
        caf(desc(), info([(b"NOTE", b"\xff"), (b"\xc3", b"x")]), data()),
        caf(desc(), info(tags), info([(b"album", b"x")]), data()),
        caf(desc(), chunk(b"midi", b"MThd"), info([(b"tempo", b"120"), (b"key signature", b"C")]), data()),
        caf(desc(44100.0, 0, 4096), info([(b"GAP", b"a,,b"), (b"title", b"")]), data(), pakt()),
        caf(desc(), chunk(b"chan", b"\0" * 12), chunk(b"free", b""), data(), chunk(b"free", b"\0" * 4)),
        caf(desc(), info([(b"title", b"T")], count=2), data()),
    ]


def from_ffmpeg():
    files = []
    with tempfile.TemporaryDirectory() as tmp:
        runs = [
            ("t.caf", ["-c:a", "pcm_s16be", "-metadata", "title=Song T", "-metadata", "artist=A, B", "-metadata",
                       "date=2020", "-metadata", "MOOD=Happy", "-metadata", "comment=x,y"]),
            ("bare.caf", ["-c:a", "pcm_s16be", "-fflags", "+bitexact", "-map_metadata", "-1"]),
            ("alac.caf", ["-c:a", "alac", "-metadata", "title=Old"]),
        ]
        for name, args in runs:
            out = os.path.join(tmp, name)
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.02", *args, out],
                           check=True)
            files.append(open(out, "rb").read())
        piped = subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.02", "-c:a",
                                "pcm_s16be", "-fflags", "+bitexact", "-f", "caf", "pipe:1"],
                               check=True, capture_output=True).stdout
        files.append(piped)
    return files


PLANS = [
    '{"year":"2021","title":"X","__custom":{"MOOD":["Calm"]}}',
    '{"title":"X"}',
    '{"__values":{"title":["A","B"],"artist":[]}}',
    '{"title":"A,B"}',
    '{"comment":"p,q","track":"3","bpm":"120","key":"C"}',
    '{"title":"","artist":"","year":""}',
    '{"__artwork":[],"__values":{},"__custom":{}}',
    '{"__custom":{"Mood":["a","b"],"mood":["x"],"GAP":["c"],"NEW":[]}}',
    '{"fields":{}}',
    '{"__values":{"year":["1"]}}',
    '{"__artwork":[{}]}',
]


def long_values():
    """Plain values at and past 4,096 characters: the longer one is refused, so nothing is stored that could not be
    changed again."""
    file = caf(desc(), info([(b"title", b"Song T")]), data())
    for plan in ['{"comment":"' + "x" * 4097 + '"}', '{"comment":"' + "\u00e9" * 4096 + '"}']:
        put(plan.encode() + SEP + file)


def main():
    long_values()
    files = hand_built() + from_ffmpeg()
    for f in files:
        put(f)
        for plan in PLANS:
            put(plan.encode() + SEP + f)


if __name__ == "__main__":
    main()
