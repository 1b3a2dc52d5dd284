#!/usr/bin/env python3
"""Writes the Ogg page layer seeds to fuzz/corpus/ogg_pages/: short Vorbis, Opus and Speex files made by the
encoders (one with a picture comment), a chained file, and hand-built streams: a comment packet over several pages,
audio sharing the last header page, an identification page shared with the comment, header pages interleaved with
another stream, another stream's pages among the audio, a stream of headers only, and damaged forms (bad CRC,
junk, a sequence gap, a cut). Usage: fuzz/seeds/make_ogg_seeds.py (FUZZ_CORPUS=DIR writes the corpus there instead).
"""

import base64
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.environ.get("FUZZ_CORPUS") or os.path.join(ROOT, "corpus")


def crc32_ogg(data):
    crc = 0
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def page(serial, sequence, flags, granule, lacing, body):
    head = b"OggS" + bytes([0, flags]) + struct.pack("<QII", granule & 0xFFFFFFFFFFFFFFFF, serial, sequence)
    head += b"\0\0\0\0" + bytes([len(lacing)]) + bytes(lacing)
    crc = crc32_ogg(head + body)
    return head[:22] + struct.pack("<I", crc) + head[26:] + body


def lacing_of(packet):
    n = len(packet)
    return [255] * (n // 255) + [n % 255]


def paginate(packets, serial, sequence, first_flags=0, last=False):
    lacing, body = [], b""
    for p in packets:
        lacing += lacing_of(p)
        body += p
    pages, at, cont = [], 0, False
    while lacing:
        part, lacing = lacing[:255], lacing[255:]
        size = sum(part)
        flags = (1 if cont else 0) | (first_flags if not pages else 0) | (4 if last and not lacing else 0)
        granule = 0 if any(v < 255 for v in part) else -1
        pages.append(page(serial, sequence + len(pages), flags, granule, part, body[at:at + size]))
        at += size
        cont = part[-1] == 255
    return pages


def put(data, name):
    folder = os.path.join(CORPUS, "ogg_pages")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name + "-" + hashlib.sha1(data).hexdigest()[:12]), "wb") as f:
        f.write(data)


def vorbis_id():
    return b"\x01vorbis" + struct.pack("<IBIiii", 0, 1, 44100, 0, 128000, 0) + bytes([0xB8, 1])


def comment(vendor, comments, framing=True):
    out = b"\x03vorbis" + struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", len(comments))
    for c in comments:
        out += struct.pack("<I", len(c)) + c
    return out + (b"\x01" if framing else b"")


def audio(serial, sequence, count, last=True):
    out = b""
    for i in range(count):
        packets = [bytes([i, j]) * (20 + 7 * j) for j in range(3)]
        lac, body = [], b""
        for p in packets:
            lac += lacing_of(p)
            body += p
        out += page(serial, sequence + i, 4 if last and i + 1 == count else 0, 1000 * (i + 1), lac, body)
    return out


def hand_built():
    s = 0x51A7
    ident = page(s, 0, 2, 0, lacing_of(vorbis_id()), vorbis_id())
    setup = b"\x05vorbis" + bytes(range(200))
    small = comment(b"vendor", [b"TITLE=a", b"ARTIST=b"])
    heads = paginate([small, setup], s, 1)
    yield "vorbis-small", ident + b"".join(heads) + audio(s, 1 + len(heads), 3)
    big = comment(b"vendor", [b"X=" + b"y" * 70000])
    heads = paginate([big, setup], s, 1)
    whole = ident + b"".join(heads) + audio(s, 1 + len(heads), 4)
    yield "vorbis-spanning", whole
    # audio sharing the last header page, and the identification packet sharing its page
    packets = [vorbis_id(), small, setup, b"a" * 40, b"b" * 50]
    lac, body = [], b""
    for p in packets:
        lac += lacing_of(p)
        body += p
    yield "vorbis-shared-pages", page(s, 0, 2, 500, lac, body) + audio(s, 1, 2)
    # header pages interleaved with another stream's first page
    other = page(0xB0B, 0, 2, 0, [10], b"0123456789")
    yield "vorbis-interleaved", ident + other + b"".join(paginate([small, setup], s, 1)) + audio(s, 2, 2)
    # another stream's pages among the audio, then a chained link reusing the serial
    base = ident + b"".join(paginate([small, setup], s, 1))
    yield "vorbis-multiplexed-chained", (base + audio(s, 2, 1, last=False) + other + audio(s, 3, 2)
                                         + page(0xB0B, 1, 4, 0, [1], b"z") + base + audio(s, 2, 1))
    yield "vorbis-headers-only", ident + b"".join(paginate([small, setup], s, 1, last=True))
    # damage
    damaged = bytearray(whole)
    damaged[len(ident) + 400] ^= 0x10
    yield "vorbis-bad-crc", bytes(damaged)
    yield "vorbis-junk", ident + b"\0" * 17 + whole[len(ident):]
    yield "vorbis-cut", whole[: len(whole) // 2]
    gap = paginate([small, setup], s, 5)
    yield "vorbis-gap", ident + b"".join(gap) + audio(s, 9, 2)
    opus_head = b"OpusHead" + bytes([1, 2]) + struct.pack("<HIhB", 312, 48000, 0, 0)
    tags = b"OpusTags" + struct.pack("<I", 3) + b"lib" + struct.pack("<I", 1) + struct.pack("<I", 3) + b"A=b"
    yield "opus-binary-tail", (page(7, 0, 2, 0, lacing_of(opus_head), opus_head)
                               + b"".join(paginate([tags + b"\x01binary"], 7, 1)) + audio(7, 2, 2))


def encoded(tmp):
    wav = os.path.join(tmp, "a.wav")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.5", "-ac", "1", "-ar",
                    "16000", wav], check=True)
    out = {}
    ogg = os.path.join(tmp, "a.ogg")
    subprocess.run(["oggenc", "-Q", "-q", "0", "-o", ogg, wav], check=True)
    subprocess.run(["vorbiscomment", "-a", "-t", "TITLE=t", "-t", "MYFIELD=x", ogg], check=True)
    out["vorbis-oggenc"] = ogg
    picture = struct.pack(">II", 3, 9) + b"image/png" + struct.pack(">I", 0) + struct.pack(">IIIII", 1, 1, 24, 0, 8)
    picture += b"\x89PNG\r\n\x1a\n"
    pic_ogg = os.path.join(tmp, "p.ogg")
    subprocess.run(["oggenc", "-Q", "-q", "0", "-o", pic_ogg, wav], check=True)
    subprocess.run(["vorbiscomment", "-a", "-t", "METADATA_BLOCK_PICTURE=" + base64.b64encode(picture).decode(),
                    pic_ogg], check=True)
    out["vorbis-picture"] = pic_ogg
    opus = os.path.join(tmp, "a.opus")
    subprocess.run(["opusenc", "--quiet", "--comment", "MYFIELD=x", wav, opus], check=True)
    out["opus-opusenc"] = opus
    spx = os.path.join(tmp, "a.spx")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "libspeex", spx], check=True)
    out["speex-ffmpeg"] = spx
    data = {name: open(path, "rb").read() for name, path in out.items()}
    data["vorbis-chained"] = data["vorbis-oggenc"] + data["opus-opusenc"]
    return data


def main():
    for name, data in hand_built():
        put(data, name)
    with tempfile.TemporaryDirectory() as tmp:
        for name, data in encoded(tmp).items():
            put(data, name)


if __name__ == "__main__":
    sys.exit(main())
