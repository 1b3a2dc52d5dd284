#!/usr/bin/env python3
"""Writes the APEv2 editor's seeds: a WavPack file from ffmpeg, a Musepack file from mpcenc, a hand-built APE
("MAC ") file and hand-built TAK streams (metadata blocks with their CRC-24, a last-frame block, padding, audio
filler), each with hand-built APEv2 tags (text, locator, binary and picture items, read-only flags, a header or
none, a footer whose size cannot fit) and with or without an ID3v1 tail, alone (an inspection) and behind edit plans
("plan\\n--\\nfile"). They go to fuzz/corpus/ape_container_edit/ as seed-* and to the dispatcher's
fuzz/corpus/media_adapter_run/ as ape_* (APE, Musepack, WavPack) and tak_* (TAK).
Usage: fuzz/seeds/make_ape_seeds.py (FUZZ_CORPUS=DIR writes below DIR instead).
"""

import base64
import hashlib
import os
import struct
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.environ.get("FUZZ_CORPUS") or os.path.join(ROOT, "corpus")
SEP = b"\n--\n"
LIMIT = 65536

PNG = bytes.fromhex("89504E470D0A1A0A0000000D4948445200000001000000010806000000"
                    "1F15C4890000000D49444154789C6360000002000154A24F5D0000000049454E44AE426082")


def put(data, dispatcher_prefix):
    if len(data) > LIMIT:
        return
    name = hashlib.sha1(data).hexdigest()[:16]
    for target, prefix in (("ape_container_edit", "seed-"), ("media_adapter_run", dispatcher_prefix)):
        folder = os.path.join(CORPUS, target)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, prefix + name), "wb") as f:
            f.write(data)


def item(key, value, flags=0):
    if isinstance(value, str):
        value = value.encode()
    return struct.pack("<II", len(value), flags) + key.encode() + b"\0" + value


def ape_tag(items, flags=0, header=True):
    body = b"".join(items)
    size = len(body) + 32
    top = flags | (0x80000000 if header else 0)

    def frame(f):
        return b"APETAGEX" + struct.pack("<IIII", 2000, size, len(items), f) + b"\0" * 8

    return (frame(top | 0x20000000) if header else b"") + body + frame(top)


def id3v1(title=b"Tail"):
    return (b"TAG" + title.ljust(30, b"\0")).ljust(127, b"\0") + b"\xff"


def crc24(data):
    crc = 0xB704CE
    for byte in data:
        crc ^= byte << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x864CFB
    return crc & 0xFFFFFF


def block(kind, body, checked):
    if checked:
        body += struct.pack("<I", crc24(body))[:3]
    return bytes([kind]) + struct.pack("<I", len(body))[:3] + body


def tak(tag=b"", tail=False, last_frame=True, audio=100):
    head = b"tBaK" + block(1, b"\x42" * 13, True) + block(5, b"\xee" * 5, False)
    if last_frame:
        head += block(7, struct.pack("<Q", 60)[:5] + struct.pack("<I", audio - 60)[:3], True)
    head += b"\0\0\0\0"
    data = head + bytes((7 + 31 * i) & 0xFF for i in range(audio)) + tag
    return data + id3v1() if tail else data


def tool_file(command, suffix, source=None):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out" + suffix)
        try:
            if source is not None:
                wav = os.path.join(tmp, "in.wav")
                subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
                                "-ac", "2", wav], check=True)
                subprocess.run(command + [wav, out], check=True)
            else:
                subprocess.run(command + [out], check=True)
        except (OSError, subprocess.CalledProcessError):
            return None
        with open(out, "rb") as f:
            return f.read()


def without_tag(data):
    at = data.find(b"APETAGEX")
    return data if at < 0 else data[:at]


TAGS = [
    ape_tag([item("Title", "Song"), item("Artist", "A\0B"), item("MYKEY", "v")]),
    ape_tag([item("Title", "T", 1), item("Year", b"1999", 2), item("Link", "http://x", 4)]),
    ape_tag([item("Title", "Read only tag")], flags=1),
    ape_tag([item("Cover Art (Front)", b"front\0" + PNG, 2), item("COVER ART (BACK)", b"\0" + PNG, 2),
             item("Cover Art (Media)", "text under a picture key"), item("Mood", "Calm")]),
    ape_tag([item("Album", "No header")], header=False),
    ape_tag([item("Artist", "x"), item("ARTIST", "y")]),
    b"",
]

PLANS = [
    b'{"title":"New title"}',
    b'{"title":"","artist":"Z","__values":{"album":["P","Q"]}}',
    b'{"__custom":{"MYKEY":[],"NEW":["n","m"]}}',
    b'{"__custom":{"Artist":["x"]}}',
    b'{"__values":{"year":["1"]}}',
    b'{"__artwork":[]}',
    b'{"__artwork":[{"mime":"image/png","type":4,"description":"b","data":"'
    + base64.b64encode(PNG) + b'"}]}',
    b'{"lyrics":"x"}',
]


def damaged_footers():
    """Tags whose footer gives a size that cannot fit the file: 0xFFFFFFF0, one past the start, below 32."""
    audio = b"MAC " + struct.pack("<H", 3990) + bytes(range(58)) + bytes(200)
    tag = ape_tag([item("Title", "T")])
    for size in (0xFFFFFFF0, len(audio) + len(tag) + 1, 31):
        data = audio + tag[:-20] + struct.pack("<I", size) + tag[-16:]
        yield data
        for plan in (b'{"title":"U"}', b'{}'):
            yield plan + SEP + data


def main():
    for data in damaged_footers():
        put(data, "ape_")
    files = []
    wavpack = tool_file(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.05",
                         "-c:a", "wavpack"], ".wv")
    if wavpack:
        files.append((without_tag(wavpack), "ape_"))
    mpc = tool_file(["mpcenc", "--silent", "--overwrite"], ".mpc", source="sine=d=0.3")
    if mpc:
        files.append((mpc, "ape_"))
    files.append((b"MAC " + struct.pack("<H", 3990) + bytes(range(58)) + bytes(200), "ape_"))
    for audio, prefix in files:
        for i, tag in enumerate(TAGS):
            for tail in (False, True):
                data = audio + tag + (id3v1() if tail else b"")
                put(data, prefix)
                for plan in PLANS[: 3 if i else len(PLANS)]:
                    put(plan + SEP + data, prefix)
    for i, tag in enumerate(TAGS):
        for tail in (False, True):
            for last in (True, False):
                data = tak(tag, tail, last)
                put(data, "tak_")
                for plan in PLANS[: 3 if i else len(PLANS)]:
                    put(plan + SEP + data, "tak_")
    put(b'{"title":"x"}' + SEP + tak(b"", False, True)[:-1], "tak_")


if __name__ == "__main__":
    main()
