#!/usr/bin/env python3
"""Writes the starting corpus of the indexer's fuzz targets (zip_package, unicode_fold) into fuzz/corpus/.

Bundles are written by python3's zipfile as the tests write them (stored, deflated, streamed with data
descriptors, UTF-8 names, extra members and a comment), plus a few damaged copies; fold inputs are the names the
tests fold and the file starts the header tests sniff. Usage: /usr/bin/python3 fuzz/seeds/make_core_seeds.py
(FUZZ_CORPUS=DIR writes the corpus there instead).
"""

import io
import os
import struct
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_seeds import put  # noqa: E402

MP3 = bytes(range(256)) * 4
CDG = bytes([9, 0, 0, 0]) * 96


class Unseekable:
    def __init__(self, f):
        self.f = f

    def write(self, b):
        return self.f.write(b)

    def flush(self):
        pass


def archive(members, method=zipfile.ZIP_STORED, comment=b"", stream=False):
    buffer = io.BytesIO()
    target = Unseekable(buffer) if stream else buffer
    with zipfile.ZipFile(target, "w", compression=method) as z:
        for name, data in members:
            z.writestr(name, data)
        z.comment = comment
    return buffer.getvalue()


def bundles():
    pair = [("song.mp3", MP3), ("song.cdg", CDG)]
    yield archive(pair)
    yield archive(pair, zipfile.ZIP_DEFLATED)
    yield archive(pair, stream=True)
    yield archive(pair, zipfile.ZIP_DEFLATED, stream=True)
    yield archive([("Song.MP3", MP3), ("song.cdg", CDG), ("notes.txt", b"notes"), ("intro.mp3", MP3),
                   ("extras/", b"")], comment=b"karaoke")
    yield archive([("Café/Chanson.mp3", MP3), ("Café/Chanson.cdg", CDG)], zipfile.ZIP_DEFLATED)
    yield archive([("a/song.mp3", MP3), ("b/song.cdg", CDG)])
    yield archive([("one.mp3", MP3), ("one.cdg", CDG), ("two.mp3", MP3), ("two.cdg", CDG)])
    yield archive([("Song.mp3", MP3), ("SONG.mp3", MP3), ("song.cdg", CDG)])
    yield archive([("song.mp3", b""), ("song.cdg", CDG)])
    good = archive(pair)
    yield good + b"x"  # the comment length falls short
    yield struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, 0, 0)  # an empty end record


def fold_inputs():
    texts = ["Song.MP3", "Café", "Cafe\u0301", "ÉCOLE", "école", "\u212b", "\u2126", "ß", "\u1e9e", "\u0130",
             "\ufb01", "\uff21", "\uac01", "\uac00", "a\u0301\u0323", "a\u0301\u0300", "a\u0301\u0345\u0323", "",
             "Artist - Title (Live)", "東京 노래방 Москва"]
    for t in texts:
        yield t.encode()
    yield b"\xff\xc3\xe2\x82 \xed\xa0\x80 \xf4\x90\x80\x80"
    yield struct.pack(">I", 24) + b"ftypisom" + bytes(4) + b"XXXX" + bytes(4)
    yield struct.pack(">I", 8) + b"free" + struct.pack(">I", 16) + b"ftypmp41" + bytes(4)
    yield struct.pack(">I", 1) + b"ftypXXXX" + bytes(4) + b"M4A "
    yield b"\xff\xfb\x90\x44" + bytes(60)
    yield b"ID3\x04\x00\x00\x00\x00\x00\x06" + bytes(6) + b"\xff\xfb\x90\x44"
    yield bytes(1024) + b"\xff\xfb\x90\x44"


def main():
    for data in bundles():
        put("zip_package", data)
    for data in fold_inputs():
        put("unicode_fold", data)


if __name__ == "__main__":
    main()
