#!/usr/bin/env python3
"""Writes the Vorbis comment editor's seeds: fuzz/corpus/vorbis_container_edit/ and, in the media dispatcher's
input form (plan text, "\\n--\\n", file bytes; the file alone is an inspection), fuzz/corpus/media_adapter_run/vorbis_*.
Files are made by the encoders (ffmpeg, metaflac, opusenc): FLAC with comments and pictures, FLAC behind a leading
ID3v2 tag, FLAC without padding, Ogg Vorbis, Speex, Opus, Opus whose comment packet carries binary data after its
comments, and a chained Ogg Vorbis file. Usage: fuzz/seeds/make_vorbis_seeds.py (FUZZ_CORPUS=DIR writes there).
"""

import hashlib
import os
import struct
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.environ.get("FUZZ_CORPUS") or os.path.join(ROOT, "corpus")
SEP = b"\n--\n"
FF = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y"]
TONE = ["-f", "lavfi", "-i", "sine=f=440:d=0.05:r=8000"]


def put(target, data, prefix):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, prefix + hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
        f.write(data)


def crc_ogg(data):
    crc = 0
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc


def with_opus_binary(data):
    """The second page (a one-page OpusTags packet) gets binary data after its comments."""
    first = 27 + data[26] + sum(data[27:27 + data[26]])
    segs = data[first + 26]
    body_at = first + 27 + segs
    body = data[body_at:body_at + sum(data[first + 27:first + 27 + segs])]
    vendor = struct.unpack_from("<I", body, 8)[0]
    at = 12 + vendor
    count = struct.unpack_from("<I", body, at)[0]
    at += 4
    for _ in range(count):
        at += 4 + struct.unpack_from("<I", body, at)[0]
    packet = body[:at] + b"\x01binary"
    lacing = [255] * (len(packet) // 255) + [len(packet) % 255]
    header = bytearray(data[first:first + 26]) + bytes([len(lacing)]) + bytes(lacing)
    header[22:26] = b"\0\0\0\0"
    page = bytes(header) + packet
    page = page[:22] + struct.pack("<I", crc_ogg(page)) + page[26:]
    return data[:first] + page + data[body_at + len(body):]


def files(tmp):
    def path(name):
        return os.path.join(tmp, name)

    def read(name):
        with open(path(name), "rb") as f:
            return f.read()

    subprocess.run(FF + ["-f", "lavfi", "-i", "color=c=blue:s=8x8", "-frames:v", "1", path("c.png")], check=True)
    subprocess.run(FF + TONE + ["-c:a", "flac", path("a.flac")], check=True)
    subprocess.run(["metaflac", "--remove-all-tags", "--set-tag=TITLE=a", "--set-tag=MYFIELD=x",
                    "--set-tag=artist=b", "--set-tag=myfield=y", "--set-tag=TOTALTRACKS=9",
                    "--set-tag=TRACKNUMBER=1", "--import-picture-from=3||front||" + path("c.png"),
                    path("a.flac")], check=True)
    subprocess.run(FF + TONE + ["-c:a", "flac", path("bare.flac")], check=True)
    subprocess.run(["metaflac", "--remove", "--block-type=PADDING", "--dont-use-padding", path("bare.flac")],
                   check=True)
    subprocess.run(FF + TONE + ["-c:a", "libvorbis", "-metadata", "TITLE=v", "-metadata", "X=1", path("v.ogg")],
                   check=True)
    subprocess.run(FF + TONE + ["-ar", "16000", "-c:a", "libspeex", "-metadata", "TITLE=s", path("s.spx")],
                   check=True)
    subprocess.run(FF + TONE + [path("t.wav")], check=True)
    subprocess.run(["opusenc", "--quiet", "--padding", "0", "--comment", "TITLE=o", "--comment", "Z=z",
                    path("t.wav"), path("o.opus")], check=True)
    id3 = b"ID3\x03\x00\x00\x00\x00\x00\x0a" + b"\0" * 10
    flac = read("a.flac")
    return {
        "flac": flac,
        "flac_bare": read("bare.flac"),
        "flac_id3": id3 + flac,
        "vorbis": read("v.ogg"),
        "chained": read("v.ogg") + read("v.ogg"),
        "speex": read("s.spx"),
        "opus": read("o.opus"),
        "opus_binary": with_opus_binary(read("o.opus")),
    }


PLANS = [
    None,
    b'{"title":"N"}',
    b'{"track":"3/12","year":""}',
    b'{"__custom":{"MyField":["p","q"],"New":[]}}',
    b'{"__values":{"artist":["a","b"]}}',
    b'{"__artwork":[]}',
    b'{"__artwork":[{"mime":"image/png","type":1,"description":"","data":'
    b'"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVQI12NgAAAAAgAB4iG8MwAAAABJRU5ErkJggg=="}]}',
]


def main():
    with tempfile.TemporaryDirectory() as tmp:
        made = files(tmp)
    for name, data in made.items():
        for plan in PLANS:
            seed = data if plan is None else plan + SEP + data
            put("vorbis_container_edit", seed, name + "_")
            put("media_adapter_run", seed, "vorbis_" + name + "_")


if __name__ == "__main__":
    main()
