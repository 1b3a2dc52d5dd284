#!/usr/bin/env python3
"""Writes the seeds of the smart_names fuzz target: name, rules JSON, fields JSON and index joined by "\\n--\\n",
one file per case of the smart-name rules' tests. Usage: make_smart_names_seeds.py [CORPUS_DIR]"""
import os
import sys

SEP = "\n--\n"
CASES = [
    ("Track 01.MP3", "{}"),
    ("a:b.mp3", "{}"),
    (".hidden.mp3", '{"removeFirst":1}'),
    ("Track 01.MP3", '{"find":"track","replace":"Song","matchCase":true}'),
    ("a.b.c.mp3", '{"find":".","replace":"-","regex":true}'),
    ("Track 01.mp3", '{"find":"(\\\\d+)","replace":"#$1","regex":true}'),
    ("Track 01.mp3", '{"find":"(\\\\d+)","replace":"${1}st","regex":true}'),
    ("Track 01.mp3", '{"find":"(?<n>\\\\d+)","replace":"${n}$$","regex":true}'),
    ("Track 01.mp3", '{"find":"01","replace":"$1"}'),
    ("banana.mp3", '{"find":"a","replace":"b","firstOnly":"yes"}'),
    ("äb.mp3", '{"find":"x*","replace":"-","regex":true}'),
    ("abcdef.mp3", '{"removeAt":2,"removeCount":2,"removeLast":1}'),
    ("[A]_B.mp3", '{"removeChars":"_[]","trimChars":"_-","trimSide":"start"}'),
    ("  a\u3000  b .mp3", '{"cleanSpacing":true,"case":"title"}'),
    ("straße don\u2019t.mp3", '{"case":"upper","insert":"X","insertAt":3}'),
    ("Song.mp3", '{"numberSide":"prefix","numberSeparator":" - ","numberWidth":3}', "null", "4"),
    ("Song.mp3", '{"numberSide":"suffix","numberStart":999999,"numberStep":999999}', "null", "127"),
    ("con.mp3", '{"prefix":"l","suffix":"1"}'),
    ("take1.WV", '{"template":"%a - %t"}', '{"artist":"X","title":"Y"}'),
    ("x.mp3", '{"template":"%t"}', '{"title":"con"}'),
    ("song.mp+", '{"find":"((((a))))|(?i)S","replace":"$0","regex":true}'),
    ("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.mp3", '{"find":"(a*)*b","replace":"-","regex":true}'),
]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "corpus", "smart_names")
    os.makedirs(out, exist_ok=True)
    for i, case in enumerate(CASES):
        with open(os.path.join(out, "seed-%02d" % i), "wb") as f:
            f.write(SEP.join(case).encode("utf-8"))


if __name__ == "__main__":
    main()
