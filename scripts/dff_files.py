#!/usr/bin/env python3
"""DSDIFF files written byte by byte from the published layout, for fuzz seeds and benchmarks.

Usage: scripts/dff_files.py dsd OUT BYTES          2-channel DSD file of about BYTES random sound bytes
       scripts/dff_files.py dst OUT FRAMES         DST file of FRAMES frames (with CRCs and a DSTI index)
As a module: chunk(), form(), prop(), diin(), dsd_file(), dst_file() and friends return bytes.
"""

import os
import struct
import sys


def chunk(cid, data, pad=b"\0"):
    out = cid + struct.pack(">Q", len(data)) + data
    return out + pad if len(data) % 2 else out


def form(chunks, form_size=None):
    body = b"".join(chunks)
    return b"FRM8" + struct.pack(">Q", len(body) + 4 if form_size is None else form_size) + b"DSD " + body


def fver(a=1, b=5, c=0, d=0):
    return chunk(b"FVER", bytes([a, b, c, d]))


def prop(compression=b"DSD ", channels=2, rate=2822400, extra=b""):
    ids = [b"SLFT", b"SRGT", b"C   ", b"LFE ", b"LS  ", b"RS  "]
    name = b"not compressed" if compression == b"DSD " else b"DST Encoded"
    return chunk(b"PROP", b"SND " + chunk(b"FS  ", struct.pack(">I", rate))
                 + chunk(b"CHNL", struct.pack(">H", channels) + b"".join(ids[i % 6] for i in range(channels)))
                 + chunk(b"CMPR", compression + bytes([len(name)]) + name) + extra)


def native_text(cid, text):
    return chunk(cid, struct.pack(">I", len(text)) + text)


def diin(title=None, artist=None):
    data = b""
    if title is not None:
        data += native_text(b"DITI", title)
    if artist is not None:
        data += native_text(b"DIAR", artist)
    return chunk(b"DIIN", data)


def comt(text=b"hello"):
    return chunk(b"COMT", struct.pack(">HHBBBBHHI", 1, 2026, 12, 17, 2, 30, 0, 0, len(text)) + text)


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def id3_tag(frames, version=4):
    """frames: (id, text) pairs as Latin-1 text frames."""
    body = b""
    for fid, text in frames:
        payload = b"\0" + text
        if version == 2:
            body += fid[:3] + struct.pack(">I", len(payload))[1:] + payload
        elif version == 3:
            body += fid + struct.pack(">IH", len(payload), 0) + payload
        else:
            body += fid + syncsafe(len(payload)) + b"\0\0" + payload
    return b"ID3" + bytes([version, 0, 0]) + syncsafe(len(body)) + body


def dsd_file(title=b"Native T", artist=b"Native A", sound=b"\0" * 64, extra=()):
    chunks = [fver(), prop()]
    if title is not None or artist is not None:
        chunks.append(diin(title, artist))
    chunks.append(chunk(b"DSD ", sound))
    return form(chunks + list(extra))


def dst_locals(frames, frame_size=5, crc=True):
    out = [chunk(b"FRTE", struct.pack(">IH", frames, 75))]
    for i in range(frames):
        out.append(chunk(b"DSTF", bytes((i * 31 + k) & 0xFF for k in range(frame_size))))
        if crc:
            out.append(chunk(b"DSTC", struct.pack(">I", (i * 2654435761) & 0xFFFFFFFF)))
    return out


def dst_index(locals_, sound_offset):
    entries, at = b"", sound_offset + 12
    for part in locals_:
        if part[:4] == b"DSTF":
            entries += struct.pack(">QI", at + 12, struct.unpack(">Q", part[4:12])[0])
        at += len(part)
    return chunk(b"DSTI", entries)


def dst_file(frames, frame_size=5, index=True):
    locals_ = dst_locals(frames, frame_size)
    chunks = [fver(), prop(b"DST ")]
    sound_offset = 16 + sum(len(c) for c in chunks)
    chunks.append(chunk(b"DST ", b"".join(locals_)))
    if index:
        chunks.append(dst_index(locals_, sound_offset))
    return form(chunks)


def write_sparse_dsd(path, sound_bytes):
    """A DSD file with sound_bytes of random sound, written in blocks."""
    sound_bytes -= sound_bytes % 2
    head = [fver(), prop(), diin(b"Bench Title", b"Bench Artist")]
    body_len = sum(len(c) for c in head) + 12 + sound_bytes
    with open(path, "wb") as f:
        f.write(b"FRM8" + struct.pack(">Q", body_len + 4) + b"DSD " + b"".join(head))
        f.write(b"DSD " + struct.pack(">Q", sound_bytes))
        left = sound_bytes
        while left:
            n = min(left, 1 << 22)
            f.write(os.urandom(n))
            left -= n


def main(argv):
    if len(argv) != 4 or argv[1] not in ("dsd", "dst"):
        sys.stderr.write(__doc__)
        return 2
    if argv[1] == "dsd":
        write_sparse_dsd(argv[2], int(argv[3]))
    else:
        with open(argv[2], "wb") as f:
            f.write(dst_file(int(argv[3])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
