#!/usr/bin/env python3
"""Makes a synthetic karaoke library for the indexer's benchmarks and first runs.

The library holds MP3 files named "Catalog Artist {i mod 1000} - Venue Standard {i}" in one folder per artist,
CD+G sidecars beside every fourth of them, some UltraStar songs (a song file beside its audio in a folder of its
own), some MP3+G ZIP bundles, the track "Queen - Bohemian Rhapsody" and one MP3 whose ID3 tag names its karaoke
provider (KARAOKE_PROVIDER=SF) while its name says [SC]. With --words the artists and titles are drawn from a word
list instead (seeded, so the same arguments always make the same library).

The audio is a short silent MP3 made once with ffmpeg and copied; without ffmpeg a hand-made MPEG frame and ID3
tag stand in. The library is made in OUT.partial and renamed to OUT when complete.

Usage: make_karaoke_library.py OUT [--tracks N] [--seed S] [--words [FILE]] [--keep]
"""

import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

CDG_PACKET = bytes([0x09, 0x01]) + bytes(22)  # a CD+G memory-preset command


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def id3_tag(frames):
    body = b"".join(frames)
    return b"ID3\x03\x00\x00" + syncsafe(len(body)) + body


def text_frame(frame_id, text):
    data = b"\x00" + text.encode("latin-1")
    return frame_id + struct.pack(">I", len(data)) + b"\x00\x00" + data


def user_text_frame(description, value):
    data = b"\x00" + description.encode("latin-1") + b"\x00" + value.encode("latin-1")
    return b"TXXX" + struct.pack(">I", len(data)) + b"\x00\x00" + data


def silent_frames(count=8):
    # MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, no padding: 417 bytes a frame.
    return (b"\xff\xfb\x90\x64" + bytes(413)) * count


def ffmpeg_mp3(out, extra):
    command = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
               "anullsrc=r=22050:cl=mono", "-t", "0.3", "-c:a", "libmp3lame", "-b:a", "32k"] + extra + [out]
    return subprocess.run(command, check=False).returncode == 0


def audio_templates(work):
    """The plain MP3 and the one tagged with its provider, as bytes."""
    plain = os.path.join(work, "plain.mp3")
    tagged = os.path.join(work, "tagged.mp3")
    if shutil.which("ffmpeg") and ffmpeg_mp3(plain, []) and ffmpeg_mp3(
            tagged, ["-id3v2_version", "3", "-metadata", "KARAOKE_PROVIDER=SF"]):
        with open(plain, "rb") as f, open(tagged, "rb") as g:
            return f.read(), g.read()
    frames = silent_frames()
    return (id3_tag([text_frame(b"TSSE", "make_karaoke_library")]) + frames,
            id3_tag([user_text_frame("KARAOKE_PROVIDER", "SF")]) + frames)


def word_names(path, rng, count):
    with open(path, encoding="utf-8", errors="replace") as f:
        words = sorted({w.strip() for w in f if w.strip().isalpha() and w.strip().isascii() and len(w.strip()) > 2})
    if len(words) < 100:
        sys.exit("make_karaoke_library: the word list %s holds too few words" % path)
    names = []
    for i in range(count):
        artist = " ".join(rng.choice(words).capitalize() for _ in range(rng.randint(1, 2)))
        title = " ".join(rng.choice(words) for _ in range(rng.randint(2, 4)))
        names.append((artist, title))
    return names


def ultrastar_song(artist, title, audio):
    return ("#TITLE:%s\n#ARTIST:%s\n#MP3:%s\n#BPM:300\n: 0 4 5 la\n: 8 4 7 la\nE\n" % (title, artist, audio)).encode()


def safe(name):
    return name.replace("/", "_")


def make(out, tracks, seed, words):
    rng = random.Random(seed)
    work = out + ".partial"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with tempfile.TemporaryDirectory() as scratch:
        mp3, tagged = audio_templates(scratch)
    cdg = CDG_PACKET * 40
    names = word_names(words, rng, tracks) if words else [
        ("Catalog Artist %d" % (i % 1000), "Venue Standard %d" % i) for i in range(tracks)]
    counts = {"mp3": 0, "cdg": 0, "ultrastar": 0, "zip": 0}

    def write(path, data):
        with open(path, "wb") as f:
            f.write(data)

    for i, (artist, title) in enumerate(names):
        folder = os.path.join(work, safe(artist if not words else "Shelf %d" % (i % 1000)))
        os.makedirs(folder, exist_ok=True)
        stem = safe("%s - %s" % (artist, title))
        if i % 1000 == 7:
            # An MP3+G bundle: the audio and its graphics under one name in one archive.
            with zipfile.ZipFile(os.path.join(folder, stem + ".zip"), "w", zipfile.ZIP_STORED) as z:
                z.writestr(stem + ".mp3", mp3)
                z.writestr(stem + ".cdg", cdg)
            counts["zip"] += 1
            continue
        if i % 500 == 3:
            # An UltraStar song in a folder of its own, beside its audio.
            folder = os.path.join(folder, stem)
            os.makedirs(folder, exist_ok=True)
            write(os.path.join(folder, "song.txt"), ultrastar_song(artist, title, stem + ".mp3"))
            counts["ultrastar"] += 1
        name = ("[SC] " if i % 8 == 0 else "") + stem
        write(os.path.join(folder, name + ".mp3"), mp3)
        counts["mp3"] += 1
        if i % 4 == 0:
            write(os.path.join(folder, name + ".cdg"), cdg)
            counts["cdg"] += 1

    write(os.path.join(work, "Queen - Bohemian Rhapsody.mp3"), mp3)
    write(os.path.join(work, "Queen - Bohemian Rhapsody.cdg"), cdg)
    write(os.path.join(work, "[SC] Tagged Artist - Tagged Title.mp3"), tagged)
    counts["mp3"] += 2
    counts["cdg"] += 1
    shutil.rmtree(out, ignore_errors=True)
    os.rename(work, out)
    print("%s: %d MP3, %d CD+G, %d UltraStar songs, %d ZIP bundles" %
          (out, counts["mp3"], counts["cdg"], counts["ultrastar"], counts["zip"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out", help="the library folder to make (replaced when it exists)")
    parser.add_argument("--tracks", type=int, default=100000, help="numbered tracks (default 100000)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the word choices (default 1)")
    parser.add_argument("--words", nargs="?", const="/usr/share/dict/words", default=None,
                        help="name the tracks from this word list (default /usr/share/dict/words)")
    parser.add_argument("--keep", action="store_true", help="do nothing when OUT already exists")
    args = parser.parse_args()
    if args.tracks < 0:
        sys.exit("make_karaoke_library: --tracks must not be negative")
    if args.keep and os.path.isdir(args.out):
        return
    make(os.path.abspath(args.out), args.tracks, args.seed, args.words)


if __name__ == "__main__":
    main()
