#!/usr/bin/env python3
"""The DSDIFF files of the inspection tests, built with scripts/dff_files.py: writes every variant into OUT.

Usage: dff_variants.py OUT
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "scripts"))
import dff_files as d  # noqa: E402

TITLE, ARTIST = b"Native T", b"Native A"
SOUND = bytes((i * 37 + 11) & 0xFF for i in range(4000))


def id3(title):
    return d.chunk(b"ID3 ", d.id3_tag([(b"TIT2", title)]))


def head(prop=None, diin=True):
    out = [d.fver(), prop if prop is not None else d.prop()]
    if diin:
        out.append(d.diin(TITLE, ARTIST))
    return out


def sound(data=SOUND):
    return d.chunk(b"DSD ", data)


def dst(frames, before=()):
    locals_ = d.dst_locals(frames, frame_size=7)
    chunks = [d.fver(), d.prop(b"DST ")] + list(before)
    offset = 16 + sum(len(c) for c in chunks)
    chunks.append(d.chunk(b"DST ", b"".join(locals_)))
    return chunks + [d.dst_index(locals_, offset)]


def variants():
    changed = bytearray(SOUND)
    changed[1234] ^= 0x01
    marker = d.chunk(b"DIIN", d.native_text(b"DITI", TITLE) + d.native_text(b"DIAR", ARTIST)
                     + d.chunk(b"MARK", struct.pack(">HBBIHHI", 0, 0, 1, 0, 0, 0, 0)))
    base_dst = dst(20)
    wrong = bytearray(base_dst[-1])
    wrong[12 + 5 * 12 + 11] ^= 0x01  # the size of the sixth entry
    spare = d.form(head() + [sound()])
    yield "base", d.form(head() + [sound()])
    yield "id3", d.form(head() + [sound(), id3(b"Title")])
    yield "id3-changed", d.form(head() + [sound(), id3(b"Another, longer title")])
    yield "id3-moved", d.form(head() + [id3(b"Title"), sound()])
    yield "id3-in-prop", d.form(head(prop=d.prop(extra=id3(b"Title"))) + [sound()])
    yield "diti-changed", d.form([d.fver(), d.prop(), d.diin(b"Other title", ARTIST), sound()])
    yield "diar-changed", d.form([d.fver(), d.prop(), d.diin(TITLE, b"Someone else"), sound()])
    yield "no-diin", d.form(head(diin=False) + [sound()])
    yield "diin-marker", d.form(head(diin=False) + [marker, sound()])
    yield "sound-byte", d.form(head() + [sound(bytes(changed))])
    yield "prop-xxxx", d.form([d.fver(), d.chunk(b"PROP", b"XXXX" + d.prop()[16:]), sound()])
    yield "odd-no-pad", d.form(head() + [sound(), d.chunk(b"COMT", b"abc", pad=b"")])
    yield "wrong-form-size", d.form(head() + [sound()], form_size=12345)
    yield "spare-byte", spare + b"\0"
    yield "two-sound", d.form(head() + [sound(), sound()])
    yield "no-sound", d.form(head())
    yield "shorter-sound", d.form(head() + [sound(SOUND[:-2])])
    yield "dst", d.form(base_dst)
    yield "dst-moved", d.form(dst(20, before=[id3(b"Moved frames")]))
    yield "dst-wrong-entry", d.form(base_dst[:-1] + [bytes(wrong)])


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    os.makedirs(argv[1], exist_ok=True)
    for name, data in variants():
        with open(os.path.join(argv[1], name + ".dff"), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
