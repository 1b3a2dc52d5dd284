#!/usr/bin/env python3
"""Writes the starting corpus of the media dispatcher's fuzz target into fuzz/corpus/media_adapter_run/.

Files of 0.1 s made by ffmpeg (FLAC, Ogg Vorbis, Opus, Speex, WAV, AIFF, ADTS AAC, MP3 with and without an ID3v2
tag, M4A, WavPack) and mpcenc (Musepack), a hand-built APE header, and the first bytes of the five containers
recognised by their magic (ASF, DSDIFF, CAF, DSF, TAK). Each file is a seed on its own (an inspection) and behind
a few plans ("plan\\n--\\nfile"). The guard-* seeds are files an edit must refuse or leave alone: RF64, AC-3, WebM
and EBML files with frame-sync pairs, cut and mis-sized WAV and AIFF files, a lone track total, the longest field
value, and damaged leading ID3v2.3 tags in front of FLAC, WavPack and APE bodies. Usage: fuzz/seeds/media_seeds.py (FUZZ_CORPUS=DIR writes there instead).
"""

import hashlib
import os
import shutil
import struct
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.environ.get("FUZZ_CORPUS") or os.path.join(ROOT, "corpus")
TARGET = "media_adapter_run"
SEP = b"\n--\n"
LIMIT = 65536

FFMPEG = [
    ("flac", ["-c:a", "flac"]),
    ("ogg", ["-c:a", "libvorbis"]),
    ("opus", ["-c:a", "libopus"]),
    ("spx", ["-ar", "16000", "-c:a", "libspeex"]),
    ("wav", ["-c:a", "pcm_s16le"]),
    ("aiff", ["-c:a", "pcm_s16be"]),
    ("aac", ["-c:a", "aac", "-f", "adts"]),
    ("mp3", ["-c:a", "libmp3lame", "-metadata", "title=Tone"]),
    ("bare.mp3", ["-c:a", "libmp3lame", "-id3v2_version", "0"]),
    ("m4a", ["-c:a", "aac"]),
    ("wv", ["-c:a", "wavpack"]),
]

PLANS = [b'{"title":"x"}', b'{"title":"x","rating":"5"}', b"[]", b'{"__values":{"artist":["a","b"]}}', b"{"]


def put(data, prefix="media-", limit=LIMIT):
    if len(data) > limit:
        return
    folder = os.path.join(CORPUS, TARGET)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, prefix + hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
        f.write(data)


def ape_file():
    descriptor = b"MAC " + struct.pack("<HHIIIIIII", 3990, 0, 52, 24, 4, 0, 16, 0, 0) + bytes(16)
    header = struct.pack("<HHIIIHHI", 2000, 0, 73728, 100, 1, 16, 1, 44100)
    return descriptor + header + struct.pack("<I", 100) + b"\x5a" * 16


def magics():
    pad = lambda b: b + bytes(64 - len(b))
    asf = bytes.fromhex("3026B2758E66CF11A6D900AA0062CE6C")
    return [pad(asf), pad(b"FRM8" + bytes(7) + b"\x34DSD "), pad(b"caff\x00\x01\x00\x00"),
            pad(b"DSD \x1c\x00\x00\x00"), pad(b"tBaK")]


# Files of the generic tag path: ID3v2.3 and v2.4 tags, ID3 chunks beside INFO and text chunks, APE and ID3v1 tails.
GENERIC = [
    ("v23.mp3", ["-c:a", "libmp3lame", "-id3v2_version", "3", "-metadata", "title=T", "-metadata", "track=2/9"]),
    ("v24.mp3", ["-c:a", "libmp3lame", "-metadata", "title=T", "-metadata", "date=2020-05-06"]),
    ("id3.aac", ["-c:a", "aac", "-f", "adts", "-write_id3v2", "1", "-metadata", "title=T"]),
    ("id3.aiff", ["-c:a", "pcm_s16be", "-write_id3v2", "1", "-metadata", "title=T", "-metadata", "artist=A"]),
    ("text.aiff", ["-c:a", "pcm_s16be", "-metadata", "title=T", "-metadata", "copyright=C"]),
    ("info.wav", ["-c:a", "pcm_s16le", "-metadata", "title=T", "-metadata", "artist=A"]),
]
GENERIC_PLANS = [b'{"title":"N"}', b'{"track":"3/12","year":"2021"}', b'{"track":"/12","disc":""}',
                 b'{"__artwork":[]}', b'{"title":"","artist":"\xc3\x9c"}']


def wav_with_id3(wav):
    tag = b"ID3\x03\x00\x00\x00\x00\x00\x0e" + b"TIT2\x00\x00\x00\x02\x00\x00\x00X"
    tag += bytes(4)
    body = wav + b"id3 " + struct.pack("<I", len(tag)) + tag
    return body[:4] + struct.pack("<I", len(body) - 8) + body[8:]


def tails(mp3):
    ape = b"APETAGEX" + struct.pack("<IIII", 2000, 32 + 14, 1, 0) + bytes(8)
    item = struct.pack("<II", 1, 0) + b"Title\x00" + b"X"
    v1 = b"TAG" + b"Title".ljust(30, b"\x00") + bytes(30 + 30 + 4 + 28) + b"\x00\x03\x11"
    return mp3 + ape + item + ape + v1


# Files that must be refused or kept as they are: other containers whose bytes hold frame-sync pairs, WAV and AIFF
# files whose chunks do not walk exactly to the end, a lone total, and leading ID3v2.3 tags already damaged in
# front of a body another editor owns.
FOREIGN = [("rf64.wav", ["-rf64", "always"]), ("tone.ac3", ["-c:a", "ac3"]), ("tone.webm", ["-c:a", "libopus"])]
GUARD_PLANS = [b'{"title":"N"}', b'{"__artwork":[]}']


def ebml_with_sync():
    return (bytes.fromhex("1A45DFA39F4286810142F7810100") + bytes.fromhex("FFF15083FFFFFC")).ljust(5000, b"\x55")


def set_size(data, at, size, big_endian):
    return data[:at] + struct.pack(">I" if big_endian else "<I", size) + data[at + 4:]


def chunk_at(data, name, big_endian):
    at = 12
    while at + 8 <= len(data):
        size = struct.unpack(">I" if big_endian else "<I", data[at + 4:at + 8])[0]
        if data[at:at + 4] == name:
            return at
        at += 8 + size + (size & 1)
    raise ValueError(name)


def damaged_chunks(data, big_endian):
    audio = chunk_at(data, b"SSND" if big_endian else b"data", big_endian)
    out = [data[:n] for n in (13, 100, 1000, audio + 8 + (len(data) - audio) // 2)]
    out.append(set_size(data, 4, 8, big_endian))
    out.append(set_size(data, audio + 4, 1224736768, big_endian))
    return out


def damaged_leading_tag(body):
    """An ID3v2.3 tag with one title frame and padding that is not all zero, in front of body."""
    frames = b"TIT2" + struct.pack(">I", 2) + b"\x00\x00" + b"\x00T" + b"\x00\x00\x07\x00"
    size = len(frames)
    syncsafe = bytes([(size >> 21) & 127, (size >> 14) & 127, (size >> 7) & 127, size & 127])
    return b"ID3\x03\x00\x00" + syncsafe + frames + body


def guard_seeds(tmp, source):
    out = []
    for name, options in FOREIGN:
        path = os.path.join(tmp, "guard." + name)
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + source + options + [path], check=True)
        with open(path, "rb") as f:
            out.append((f.read(), GUARD_PLANS))
    out.append((ebml_with_sync(), GUARD_PLANS))
    for name, big_endian in (("wav", False), ("aiff", True)):
        with open(os.path.join(tmp, "tone." + name), "rb") as f:
            for data in damaged_chunks(f.read(), big_endian):
                out.append((data, GUARD_PLANS))
    path = os.path.join(tmp, "guard.total.mp3")
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + source +
                   ["-c:a", "libmp3lame", "-id3v2_version", "3", "-metadata", "track=/12", path], check=True)
    with open(path, "rb") as f:
        out.append((f.read(), [b'{"track":""}']))
    with open(os.path.join(tmp, "tone.wav"), "rb") as f:
        out.append((f.read(), [b'{"title":"' + b"y" * 65536 + b'"}']))
    for name in ("flac", "wv"):
        with open(os.path.join(tmp, "tone." + name), "rb") as f:
            out.append((damaged_leading_tag(f.read()), GUARD_PLANS))
    out.append((damaged_leading_tag(ape_file()), GUARD_PLANS))
    return out


def generic_seeds(tmp, source):
    out = []
    for name, options in GENERIC:
        path = os.path.join(tmp, "generic." + name)
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + source + options + [path], check=True)
        with open(path, "rb") as f:
            out.append(f.read())
    out.append(wav_with_id3(out[-1]))
    out.append(tails(out[0]))
    return out


def main():
    files = [ape_file()] + magics()
    with tempfile.TemporaryDirectory() as tmp:
        source = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "0.1"]
        if shutil.which("ffmpeg"):
            for name, options in FFMPEG:
                out = os.path.join(tmp, "tone." + name)
                subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + source + options + [out],
                               check=True)
                with open(out, "rb") as f:
                    files.append(f.read())
        wav = os.path.join(tmp, "tone.wav")
        if shutil.which("mpcenc") and os.path.exists(wav):
            mpc = os.path.join(tmp, "tone.mpc")
            subprocess.run(["mpcenc", "--silent", "--overwrite", wav, mpc], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(mpc, "rb") as f:
                files.append(f.read())
        generic = generic_seeds(tmp, source) if shutil.which("ffmpeg") else []
        guard = guard_seeds(tmp, source) if shutil.which("ffmpeg") else []
    for data in files:
        put(data)
        for plan in PLANS:
            put(plan + SEP + data)
    for data in generic:
        put(data, "generic-")
        for plan in GENERIC_PLANS:
            put(plan + SEP + data, "generic-")
    for data, plans in guard:
        put(data, "guard-")
        for plan in plans:
            # The longest plan field (65,536 bytes) rides on a short file.
            put(plan + SEP + data, "guard-", LIMIT * 2)


if __name__ == "__main__":
    main()
