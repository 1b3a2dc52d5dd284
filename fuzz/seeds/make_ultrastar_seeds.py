#!/usr/bin/env python3
"""Writes the starting corpus of the ultrastar_song fuzz target into fuzz/corpus/: songs of every generation naming
song.mp3 or sub/a.ogg (the two audio files the target puts beside the song), and songs the reader refuses.
Usage: /usr/bin/python3 fuzz/seeds/make_ultrastar_seeds.py (FUZZ_CORPUS=DIR writes the corpus there instead).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_seeds import put  # noqa: E402

NOTES = ": 0 4 5 Hel\n: 4 4 5 lo\n- 8\n* 10 2 7 world\nE\n"


def song(header, notes=NOTES):
    return header + notes


BASE = "#TITLE:Hello\n#ARTIST:Someone\n#MP3:song.mp3\n#BPM:300\n"
SEEDS = [
    song(BASE),
    "\ufeff" + song(BASE),
    song(BASE).replace("\n", "\r\n"),
    song("#TITLE:Hello\n#ARTIST:Someone\n#AUDIO:sub/a.ogg\n#BPM:300,5\n#GAP:-120\n"),
    song("#TITLE:Hello\n#ARTIST:Someone\n#AUDIO:sub\\a.ogg\n#BPM:300\n#START:2.5\n#END:2501\n"),
    song("#VERSION:1.0.0\n#TITLE:T\n#ARTIST:A\n#MP3:song.mp3\n#BPM:300,5\n#P1:One\n#P2:Two\n",
         "P1\n: 0 4 5 a\nP2\n: 2 4 5 b\nE\n"),
    song("#VERSION:2.0.0\n#TITLE:T\n#ARTIST:A\n#AUDIO:song.mp3\n#BPM:120\n#START:2.5\n#END:9000\n#P1:x\n",
         "P1\nX 0 4 5 a\n# 8 2 3 b\nE\n"),
    song(BASE + "#RELATIVE:yes\n", ": 0 4 5 a\n- 4 16\n: 0 4 5 b\nE\n"),
    song(BASE + "#RELATIVE:maybe\n"),
    song(BASE + "#GENRE:\n#COMMENT\n"),
    song(BASE, ": 4 4 5 a\n: 0 4 5 b\nE\n"),
    song(BASE, "E\n"),
    song(BASE, ": 0 4 5 a\nB 32 300\nE\n"),
    song("#TITLE:Hello\n#ARTIST:Someone\n#AUDIO:../song.mp3\n#BPM:300\n"),
    song("#TITLE:Caf\xe9\n#ARTIST:A\n#MP3:song.mp3\n#BPM:300\n"),
]

for seed in SEEDS:
    put("ultrastar_song", seed)
put("ultrastar_song", b"#TITLE:Caf\xe9\n#ARTIST:A\n#MP3:song.mp3\n#BPM:300\n" + NOTES.encode())
