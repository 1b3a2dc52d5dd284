#!/usr/bin/env python3
"""Writes the starting corpus of the media dispatcher's fuzz target into fuzz/corpus/media_adapter_run/.

Files of 0.1 s made by ffmpeg (FLAC, Ogg Vorbis, Opus, Speex, WAV, AIFF, ADTS AAC, MP3 with and without an ID3v2
tag, M4A, WavPack) and mpcenc (Musepack), a hand-built APE header, and the first bytes of the five containers
recognised by their magic (ASF, DSDIFF, CAF, DSF, TAK). Each file is a seed on its own (an inspection) and behind
a few plans ("plan\\n--\\nfile"). Usage: fuzz/seeds/media_seeds.py (FUZZ_CORPUS=DIR writes there instead).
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


def put(data):
    if len(data) > LIMIT:
        return
    folder = os.path.join(CORPUS, TARGET)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "media-" + hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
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
    for data in files:
        put(data)
        for plan in PLANS:
            put(plan + SEP + data)


if __name__ == "__main__":
    main()
