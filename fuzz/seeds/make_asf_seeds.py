#!/usr/bin/env python3
"""Writes the ASF seeds: fuzz/corpus/asf_container_edit/ (the ASF editor's own target) and
fuzz/corpus/media_adapter_run/asf-* (the media dispatcher's target). Files come from ffmpeg (tags, chapter
markers, a cover in a Metadata Library) and from a small byte builder here for the mutations ffmpeg never writes.
An input is "plan\\n--\\nfile", or the file alone for an inspection. Also writes fuzz/dict/asf_container_edit.dict.
Usage: fuzz/seeds/make_asf_seeds.py (FUZZ_CORPUS=DIR writes the corpus there instead).
"""

import hashlib
import os
import struct
import subprocess
import tempfile
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.environ.get("FUZZ_CORPUS") or os.path.join(ROOT, "corpus")
SEP = b"\n--\n"
LIMIT = 262144


def put(data, plan=None):
    if plan is not None:
        data = plan.encode() + SEP + data
    if len(data) > LIMIT:
        return
    digest = hashlib.sha1(data).hexdigest()[:16]
    for target, name in (("asf_container_edit", "seed-" + digest), ("media_adapter_run", "asf-" + digest)):
        folder = os.path.join(CORPUS, target)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def guid(text):
    return uuid.UUID(text).bytes_le


HEADER = guid("75B22630-668E-11CF-A6D9-00AA0062CE6C")
DATA = guid("75B22636-668E-11CF-A6D9-00AA0062CE6C")
FILE_PROPERTIES = guid("8CABDCA1-A947-11CF-8EE4-00C00C205365")
CONTENT = guid("75B22633-668E-11CF-A6D9-00AA0062CE6C")
ECD = guid("D2D0A440-E307-11D2-97F0-00A0C95EA850")
METADATA = guid("C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA")
LIBRARY = guid("44231C94-9498-49D1-A141-1D134E457054")
EXTENSION = guid("5FBF03B5-A92E-11CF-8EE3-00C00C205365")
MARKER = guid("F487CD01-A951-11CF-8EE6-00C00C205365")
SIGNATURE = guid("2211B3FC-BD23-11D2-B4B7-00A0C955FC6E")
RESERVED1 = guid("ABD3D211-A9BA-11CF-8EE6-00C00C205365")
INDEX = guid("33000890-E5B1-11CF-89F4-00A0C90349CB")


def obj(g, body):
    return g + struct.pack("<Q", 24 + len(body)) + body


def u16(text, nuls=1):
    return text.encode("utf-16-le") + b"\0\0" * nuls


def cd(*texts):
    strings = [u16(t) if t else b"" for t in (list(texts) + [""] * 5)[:5]]
    return obj(CONTENT, b"".join(struct.pack("<H", len(s)) for s in strings) + b"".join(strings))


def ecd_rec(name, typ, value):
    n = u16(name)
    return struct.pack("<H", len(n)) + n + struct.pack("<HH", typ, len(value)) + value


def md_rec(name, typ, value, lang=0, stream=0):
    n = u16(name)
    return struct.pack("<HHHHI", lang, stream, len(n), typ, len(value)) + n + value


def attrs(g, records):
    return obj(g, struct.pack("<H", len(records)) + b"".join(records))


def ext(children, reserved2=6):
    inner = b"".join(children)
    return obj(EXTENSION, RESERVED1 + struct.pack("<HI", reserved2, len(inner)) + inner)


def fprops(size, packets=2, flags=2):
    return obj(FILE_PROPERTIES, bytes(16) + struct.pack("<QQQQQQIIII", size, 0, packets, 0, 0, 0, flags, 64, 64, 1))


def data_obj(packets=2, payload=64, reserved=0x0101):
    return obj(DATA, bytes(16) + struct.pack("<QH", packets, reserved) + bytes(payload))


def asf(children, tail=None, fix_size=True, count=None):
    tail = data_obj() if tail is None else tail
    body = b"".join(children)
    head = HEADER + struct.pack("<QIBB", 30 + len(body), len(children) if count is None else count, 1, 2)
    out = bytearray(head + body + tail)
    if fix_size:
        at = out.find(FILE_PROPERTIES)
        if at >= 0:
            out[at + 40:at + 48] = struct.pack("<Q", len(out))
    return bytes(out)


def picture(typ, mime, desc, data):
    return struct.pack("<BI", typ, len(data)) + u16(mime) + u16(desc) + data


def built():
    fp = fprops(0)
    yield asf([fp])
    yield asf([fp, cd("Title", "Author", "(c)", "Desc", "PG")])
    yield asf([fp, attrs(ECD, [ecd_rec("Title", 0, u16("T")), ecd_rec("WM/Year", 3, struct.pack("<I", 2020)),
                               ecd_rec("Flag", 2, struct.pack("<I", 1)), ecd_rec("MOOD", 0, u16("Happy"))])])
    yield asf([fp, ext([attrs(LIBRARY, [md_rec("mood", 0, u16("Calm")), md_rec("WM/AlbumTitle", 0, u16("A"), stream=1),
                                        md_rec("WM/Picture", 1, picture(3, "image/png", "d", b"\x89PNG"))])])])
    yield asf([fp, attrs(METADATA, [md_rec("WM/Genre", 5, struct.pack("<H", 7)), md_rec("B", 2, b"\1\0")])])
    yield asf([fp, ext([ext([attrs(LIBRARY, [])])])])
    yield asf([fp, ext([ext([ext([attrs(LIBRARY, [])])])])])
    yield asf([fp, ext([attrs(LIBRARY, [])], reserved2=5)])
    yield asf([fprops(0, flags=3)])
    yield asf([fp], fix_size=False)
    yield asf([fp], count=2)
    yield asf([fp, cd("A"), cd("B")])
    yield asf([fp], tail=data_obj(reserved=1))
    yield asf([fp], tail=data_obj() + obj(INDEX, bytes(16)))
    yield asf([fp], tail=data_obj() + obj(MARKER, bytes(8)) + obj(SIGNATURE, bytes(8)))
    yield asf([fp], tail=data_obj() + data_obj())
    yield asf([fp, attrs(ECD, [ecd_rec("x", 0, b"")]) + b"\0"])
    yield asf([fp, ext([attrs(LIBRARY, [md_rec("WM/Picture", 1, bytes(8)),
                                        md_rec("WM/Picture", 1, picture(21, "", "", b""))])])])
    yield asf([fp], tail=data_obj(payload=0))


def ffmpeg_files(tmp):
    sine = ["-f", "lavfi", "-i", "sine=duration=0.3"]
    tags = ["-metadata", "title=Song T", "-metadata", "artist=Art A", "-metadata", "album=Alb", "-metadata",
            "genre=Rock", "-metadata", "date=2020", "-metadata", "track=3", "-metadata", "comment=Cmt",
            "-metadata", "copyright=(c) X", "-metadata", "MOOD=Happy"]
    out = []
    t = os.path.join(tmp, "t.wma")
    subprocess.run(["ffmpeg", "-v", "error", "-y", *sine, "-c:a", "wmav2", *tags, t], check=True)
    out.append(open(t, "rb").read())
    chapters = os.path.join(tmp, "ch.txt")
    with open(chapters, "w") as f:
        f.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=100\ntitle=One\n"
                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=100\nEND=300\ntitle=Two\n")
    ch = os.path.join(tmp, "ch.wma")
    subprocess.run(["ffmpeg", "-v", "error", "-y", *sine, "-i", chapters, "-map", "0", "-map_metadata", "1",
                    "-map_chapters", "1", "-c:a", "wmav2", *tags, ch], check=True)
    data = bytearray(open(ch, "rb").read())
    out.append(bytes(data))
    data[24] += 1  # this ffmpeg leaves the Marker object out of the header's count
    out.append(bytes(data))
    return out


def with_cover(wma, png):
    """The file with a Metadata Library picture appended to its header extension."""
    size = struct.unpack_from("<Q", wma, 16)[0]
    at = 30
    children = []
    while at < size:
        n = struct.unpack_from("<Q", wma, at + 16)[0]
        children.append(wma[at:at + n])
        at += n
    library = attrs(LIBRARY, [md_rec("WM/Picture", 1, picture(3, "image/png", "Front", png))])
    for i, child in enumerate(children):
        if child[:16] == EXTENSION:
            body = child[24:] + library
            body = body[:18] + struct.pack("<I", len(body) - 22) + body[22:]
            children[i] = obj(EXTENSION, body)
    return asf(children, tail=wma[size:])


PNG = ("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgAAIAAAUAAXpeqz8AAAAASUVORK5CYII=")
DESKTOP = ('{"title":"Song T","artist":"Art A","album":"Alb","year":"","track":"3","genre":"Rock","comment":"Cmt",'
           '"albumArtist":"","composer":"","conductor":"","lyricist":"","publisher":"","copyright":"(c) X",'
           '"language":"","disc":"","isrc":"","key":"","bpm":"","grouping":"","subtitle":"","catalog":"",'
           '"barcode":"","__values":{},"__custom":{},"__artwork":[]}')
PLANS = [
    '{"title":"New","album":"Alb 2","__custom":{"MOOD":["Calm"]}}',
    '{"__values":{"artist":["A","B"]}}',
    '{}',
    DESKTOP,
    '{"title":""}',
    '{"__custom":{"Rating":["PG"],"Mood":["x"]}}',
    '{"__artwork":[{"mime":"image/png","type":3,"description":"Front","data":"' + PNG + '"}]}',
    '{"__artwork":[]}',
    '{"year":"2021","track":"4","bpm":"120","disc":"1/2"}',
    '{"fields":{}}',
    '{"__values":{"year":["1"]}}',
    '{"__custom":{"WM/Track":["1"]}}',
    '[]',
]


def long_values():
    """Plain values at and past 4,096 characters: the longer one is refused, so nothing is stored that could not be
    changed again."""
    for plan in ['{"album":"' + "x" * 4097 + '"}', '{"comment":"' + "\u00e9" * 4096 + '"}']:
        put(asf([fprops(0), cd("Song")]), plan)


def main():
    for f in built():
        put(f)
    with tempfile.TemporaryDirectory() as tmp:
        files = ffmpeg_files(tmp)
        png = os.path.join(tmp, "c.png")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=red:s=16x16", "-frames:v", "1",
                        png], check=True)
        files.append(with_cover(files[0], open(png, "rb").read()))
    for f in files:
        put(f)
    for f in [files[0], files[3], asf([fprops(0), cd("Song")]), asf([fprops(0)]), files[2]]:
        for plan in PLANS:
            put(f, plan)
    long_values()
    with open(os.path.join(ROOT, "dict", "asf_container_edit.dict"), "w") as d:
        for name, g in (("header", HEADER), ("data", DATA), ("file_properties", FILE_PROPERTIES), ("content", CONTENT),
                        ("ecd", ECD), ("metadata", METADATA), ("library", LIBRARY), ("extension", EXTENSION),
                        ("marker", MARKER), ("signature", SIGNATURE), ("reserved1", RESERVED1)):
            d.write(name + '="' + "".join("\\x%02X" % b for b in g) + '"\n')
        for i, word in enumerate(["Title", "Author", "WM/Picture", "WM/Year", "WM/Genre", "WM/AlbumTitle", "MOOD"]):
            d.write('name%d="%s"\n' % (i, "".join("\\x%02X" % b for b in u16(word))))
        d.write('sep="\\x0A--\\x0A"\n')


if __name__ == "__main__":
    main()
