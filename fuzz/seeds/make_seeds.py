#!/usr/bin/env python3
"""Writes the starting corpus of every fuzz target into fuzz/corpus/<target>/.

Tags come from ffmpeg (ID3v2.3/2.4 with chapters, a cover and text frames) and from a small byte builder here for
the forms ffmpeg never writes (ID3v2.2, unsynchronisation, extended headers, footers, flagged frames, lyrics,
damaged sizes). Requests and plans are small hand-written texts; reports the library produces itself are added by
fuzz/seeds/harvest.py once the fuzz binaries are built. Usage: fuzz/seeds/make_seeds.py
(FUZZ_CORPUS=DIR writes the corpus there instead).
"""

import hashlib
import os
import shutil
import struct
import subprocess
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.environ.get("FUZZ_CORPUS") or os.path.join(ROOT, "corpus")
SEP = b"\n--\n"
LIMIT = 65536


def put(target, data):
    if isinstance(data, str):
        data = data.encode()
    if len(data) > LIMIT:
        return
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    name = "seed-" + hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---------------------------------------------------------------------------------------------- ID3 byte builder
def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def unsync(data):
    out = bytearray()
    for i, b in enumerate(data):
        out.append(b)
        if b == 0xFF and (i + 1 == len(data) or data[i + 1] >= 0xE0 or data[i + 1] == 0):
            out.append(0)
    return bytes(out)


def f22(fid, body):
    return fid.encode() + struct.pack(">I", len(body))[1:] + body


def f23(fid, body, flags=0):
    return fid.encode() + struct.pack(">IH", len(body), flags) + body


def f24(fid, body, flags=0):
    return fid.encode() + syncsafe(len(body)) + struct.pack(">H", flags) + body


def tag(version, frames, flags=0, padding=0, ext=b"", footer=False):
    body = ext + b"".join(frames) + b"\0" * padding
    head = b"ID3" + bytes([version, 0, flags]) + syncsafe(len(body))
    out = head + body
    if footer:
        out += b"3DI" + bytes([version, 0, flags]) + syncsafe(len(body))
    return out


def text(s, enc=3):
    if enc == 0:
        return b"\0" + s.encode("latin-1")
    if enc == 1:
        return b"\1" + s.encode("utf-16")
    if enc == 2:
        return b"\2" + s.encode("utf-16-be")
    return b"\3" + s.encode()


def txxx(desc, s, enc=3):
    codec = {0: "latin-1", 1: "utf-16", 2: "utf-16-be", 3: "utf-8"}[enc]
    term = b"\0\0" if enc in (1, 2) else b"\0"
    return bytes([enc]) + desc.encode(codec) + term + s.encode(codec)


def comm(lang, desc, s, enc=3):
    body = txxx(desc, s, enc)
    return body[:1] + lang + body[1:]


PNG = bytes.fromhex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d49444154789c"
                    "6360000002000154a24f5d0000000049454e44ae426082")
JPEG = bytes.fromhex("ffd8ffe000104a46494600010100000100010000ffd9")


def apic(mime, kind, desc, data, enc=3):
    return bytes([enc]) + mime.encode() + b"\0" + bytes([kind]) + desc.encode() + b"\0" + data


def sylt(lang, lines, enc=3):
    out = bytes([enc]) + lang + b"\2\1" + b"desc\0"
    for t, s in lines:
        out += s.encode() + b"\0" + struct.pack(">I", t)
    return out


def uslt(lang, desc, s, enc=3):
    return comm(lang, desc, s, enc)


def chap(eid, start, end, sub, soff=0xFFFFFFFF, eoff=0xFFFFFFFF):
    return eid.encode() + b"\0" + struct.pack(">IIII", start, end, soff, eoff) + sub


def ctoc(eid, flags, children, sub=b""):
    return (eid.encode() + b"\0" + bytes([flags, len(children)]) + b"".join(c.encode() + b"\0" for c in children)
            + sub)


def hand_tags():
    tags = {}
    tags["v22"] = tag(2, [f22("TT2", text("Title two", 0)), f22("TP1", text("Artist", 1)),
                          f22("TAL", text("Album", 0)), f22("TYE", text("1999", 0)), f22("TCO", text("(17)", 0)),
                          f22("COM", comm(b"eng", "", "note", 0)), f22("PIC", b"\0PNG\3cover\0" + PNG),
                          f22("ULT", uslt(b"eng", "", "la la", 0))], padding=16)
    tags["v22_compressed_flag"] = tag(2, [f22("TT2", text("x", 0))], flags=0x40)
    frames23 = [f23("TIT2", text("Title", 1)), f23("TPE1", text("Artist ÿ", 0)), f23("TALB", text("Album", 1)),
                f23("TYER", text("2004", 0)), f23("TDAT", text("0605", 0)), f23("TIME", text("1230", 0)),
                f23("TRCK", text("3/12", 0)), f23("TPOS", text("1/2", 0)), f23("TCON", text("(13)Pop", 0)),
                f23("COMM", comm(b"eng", "", "comment", 1)), f23("TXXX", txxx("mood", "calm", 1)),
                f23("APIC", apic("image/png", 3, "", PNG, 0))]
    tags["v23"] = tag(3, frames23, padding=32)
    raw = unsync(b"".join(frames23))
    tags["v23_unsync"] = b"ID3\3\0\x80" + syncsafe(len(raw)) + raw
    ext23 = struct.pack(">IHI", 6, 0, 0)
    tags["v23_ext"] = tag(3, frames23[:3], flags=0x40, ext=ext23)
    ext23crc = struct.pack(">IHII", 10, 0x8000, 0, 0x12345678)
    tags["v23_ext_crc"] = tag(3, frames23[:3], flags=0x40, ext=ext23crc, padding=8)
    body = b"\0" + "compressed title".encode()
    z = zlib.compress(body)
    tags["v23_flags"] = tag(3, [f23("TIT2", struct.pack(">I", len(body)) + z, 0x0080),
                                f23("TPE1", b"\x81" + text("enc"), 0x0040), f23("TALB", b"\x05" + text("grp"), 0x0020),
                                f23("TCOM", text("ro"), 0x2000), f23("TPE2", text("alter"), 0xC000)])
    frames24 = [f24("TIT2", text("Title", 3)), f24("TPE1", text("A\0B", 3)), f24("TALB", text("Album", 2)),
                f24("TDRC", text("2004-05-06T12:30", 0)), f24("TCON", text("Rock\0(17)", 3)),
                f24("TRCK", text("3", 0)), f24("TBPM", text("120", 0)), f24("TSRC", text("USABC0000001", 0)),
                f24("TCOP", text("2004 X", 0)), f24("COMM", comm(b"eng", "d", "c", 3)),
                f24("USLT", uslt(b"eng", "", "line one\nline two", 3)),
                f24("SYLT", sylt(b"eng", [(1000, "one"), (2000, "two")])),
                f24("TXXX", txxx("BARCODE", "0123", 3)), f24("WXXX", b"\0desc\0http://x"),
                f24("PRIV", b"owner\0\1\2"), f24("UFID", b"http://id\0abc"), f24("POPM", b"a@b\0\xc8\0\0\0\1"),
                f24("APIC", apic("image/jpeg", 3, "front", JPEG, 3))]
    tags["v24"] = tag(4, frames24, padding=64)
    tags["v24_footer"] = tag(4, frames24[:4], flags=0x10, footer=True)
    ext24 = syncsafe(6) + b"\1\0"
    tags["v24_ext"] = tag(4, frames24[:4], flags=0x40, ext=ext24)
    ext24b = syncsafe(15) + b"\1\x70" + b"\0" + b"\5" + syncsafe(0x1234) + b"\0" + b"\1\x42"
    tags["v24_ext_flags"] = tag(4, frames24[:2], flags=0x40, ext=ext24b)
    payload = text("ÿÿ unsync body ÿ", 0)
    synced = unsync(payload)
    tags["v24_frame_unsync"] = tag(4, [f24("TIT2", syncsafe(len(payload)) + synced, 0x0003),
                                       f24("TPE1", unsync(text("x\xff", 0)), 0x0002),
                                       f24("TALB", syncsafe(len(payload)) + payload, 0x0001)])
    tags["v24_header_unsync"] = b"ID3\4\0\x80" + syncsafe(len(synced) + 10) + f24("TIT2", synced)
    sub = f24("TIT2", text("Chapter one"))
    sub2 = f24("TIT2", text("Chapter two"))
    chaps = [f24("CTOC", ctoc("toc", 3, ["c1", "c2"], f24("TIT2", text("Contents")))),
             f24("CHAP", chap("c1", 0, 5000, sub)), f24("CHAP", chap("c2", 5000, 10000, sub2, 100, 200))]
    tags["v24_chapters"] = tag(4, [f24("TIT2", text("With chapters"))] + chaps)
    chaps3 = [f23("CTOC", ctoc("toc", 3, ["c1", "c2"])), f23("CHAP", chap("c1", 0, 5000, f23("TIT2", text("One", 0)))),
              f23("CHAP", chap("c2", 5000, 9000, f23("TIT2", text("Two", 1)))),
              f23("CHAP", chap("orphan", 9000, 8000, b""))]
    tags["v23_chapters"] = tag(3, [f23("TIT2", text("x", 0))] + chaps3)
    tags["v23_lyrics"] = tag(3, [f23("USLT", uslt(b"eng", "", "words", 1)), f23("USLT", uslt(b"deu", "d", "Worte", 0)),
                                 f23("SYLT", sylt(b"eng", [(0, "a"), (10, "b")], 0)),
                                 f23("USLT", uslt(b"xx1", "", "bad language", 0))])
    # Damaged forms.
    tags["dup_and_empty"] = tag(4, [f24("TIT2", text("a")), f24("TIT2", text("b")), f24("TPE1", b""),
                                    f24("TALB", b"\3"), f24("TCON", b"\7x")])
    tags["bad_frame_size"] = tag(4, [f24("TIT2", text("title"))])[:10] + b"TIT2\0\0\x7f\x7f\0\0\3abc"
    tags["truncated"] = tag(3, frames23)[:60]
    t = bytearray(tag(3, [f23("TIT2", text("a", 0))], padding=8))
    t[-3] = 0x41
    tags["padding_garbage"] = bytes(t)
    tags["empty_v23"] = tag(3, [])
    tags["empty_v24"] = tag(4, [], padding=4)
    tags["v25"] = b"ID3\5\0\0" + syncsafe(0)
    tags["bad_size"] = b"ID3\4\0\0\x80\0\0\0"
    tags["not_id3"] = b"audio"
    tags["v23_lower_id"] = tag(3, [f23("tit2", text("a", 0)), f23("TIT", text("b", 0))])
    tags["v24_utf16_bad"] = tag(4, [f24("TIT2", b"\1\xff\xfe\x00\xd8"), f24("TPE1", b"\2\xdc\x00"),
                                    f24("TALB", b"\3\xc3\x28")])
    tags["v24_numbers"] = tag(4, [f24("TRCK", text("99999999999999999999/0")), f24("TPOS", text("-1")),
                                  f24("TBPM", text("1e9")), f24("TDRC", text("20041-13-40"))])
    return tags


# -------------------------------------------------------------------------------------------------- ffmpeg tags
def leading(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:3] != b"ID3":
        return None, data
    size = ((data[6] & 0x7F) << 21) | ((data[7] & 0x7F) << 14) | ((data[8] & 0x7F) << 7) | (data[9] & 0x7F)
    end = 10 + size + (10 if data[5] & 0x10 else 0)
    return data[:end], data


def ffmpeg_tags(work):
    if not shutil.which("ffmpeg"):
        return {}, {}
    run = lambda args: subprocess.run(["ffmpeg", "-v", "error", "-y"] + args, check=True, cwd=work)
    run(["-f", "lavfi", "-i", "color=c=red:s=8x8", "-frames:v", "1", "cover.png"])
    with open(os.path.join(work, "meta.txt"), "w") as f:
        f.write(";FFMETADATA1\ntitle=Meta title\nartist=Meta artist\n"
                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=Intro\n"
                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Outro\n")
    meta = ["-metadata", "title=Tïtle", "-metadata", "artist=Artist", "-metadata", "album=Album",
            "-metadata", "album_artist=AA", "-metadata", "genre=Rock", "-metadata", "track=3/12",
            "-metadata", "disc=1/2", "-metadata", "date=2004-05-06", "-metadata", "comment=note",
            "-metadata", "composer=C", "-metadata", "publisher=P", "-metadata", "copyright=(c)",
            "-metadata", "lyrics=la la la", "-metadata", "mood=calm", "-metadata", "TBPM=120"]
    audio = ["-f", "lavfi", "-i", "sine=frequency=440:duration=1"]
    out = {}
    for version in ("3", "4"):
        name = "plain%s.mp3" % version
        run(audio + meta + ["-id3v2_version", version, "-write_id3v1", "1", name])
        out["ff_plain" + version] = name
        name = "chapters%s.mp3" % version
        run(audio + ["-i", "meta.txt", "-map_metadata", "1", "-map_chapters", "1"] + meta[:4] +
            ["-id3v2_version", version, name])
        out["ff_chapters" + version] = name
        name = "cover%s.mp3" % version
        run(audio + ["-i", "cover.png", "-map", "0:a", "-map", "1:v", "-c:v", "copy", "-disposition:v",
                     "attached_pic", "-metadata:s:v", "title=Front", "-metadata:s:v", "comment=Cover (front)"]
            + meta[:6] + ["-id3v2_version", version, name])
        out["ff_cover" + version] = name
    tags = {}
    tails = {}
    for key, name in out.items():
        lead, data = leading(os.path.join(work, name))
        if lead:
            tags[key] = lead
        if data[-128:-125] == b"TAG":
            tails[key] = data[-128:]
    return tags, tails


# ---------------------------------------------------------------------------------------------------- ID3v1 tails
def v1(title=b"Title", artist=b"Artist", album=b"Album", year=b"2004", comment=b"comment", track=None,
       genre=17):
    pad = lambda b, n: (b + b"\0" * n)[:n]
    c = pad(comment, 28) + b"\0" + bytes([track]) if track is not None else pad(comment, 30)
    return b"TAG" + pad(title, 30) + pad(artist, 30) + pad(album, 30) + pad(year, 4) + c + bytes([genre])


def v1_tails():
    return {
        "v10": v1(),
        "v11": v1(track=7, genre=255),
        "latin1": v1(title="Çà et là".encode("latin-1"), artist=b"A" * 30, genre=191),
        "spaces": v1(title=b"Padded    ", artist=b"   ", album=b"\xff\xfe", year=b"abcd", genre=200),
        "empty": b"",
        "short": b"TAG" + b"x" * 40,
        "not_tag": b"\0" * 128,
        "enhanced_tail": (b"TAG+" + b"\0" * 223 + v1())[-128:],
        "track0": v1(comment=b"c" * 28, track=0),
    }


# ------------------------------------------------------------------------------------------------ request texts
STRUCTURED = [
    '{"a":1,"b":[true,false,null],"c":{"d":-5,"e":1.5,"f":"x\\u00e9\\n"}}',
    '[1,-1,0.0,1e300,-9223372036854775808,18446744073709551615,"\\ud83d\\ude00"]',
    '"just a string"', "null", "{}", "[]", '{"ok":true,"fields":{"title":"T","artist":["A","B"]}}',
    '{"chapters":[{"id":"c1","title":"One","start":0},{"id":"c2","title":"Two","start":5}],"w":true}',
    '{"t":[{"a":1,"o":{"x":1}},{"a":2,"o":[1,2]}],"m":{"p":{"a":1},"q":{"a":2}}}',
    "GCF profile=generic\nx=1\ny=true\nz=-\nw=\"a\\\"b\"\n## o\n  a=1\n  ## p\n    b=2\nc=3\n",
    "GCF profile=generic\n## chapters [2]{id,title}\nc1|One\nc2|Two\nchaptersWritable=true\n",
    "GCF profile=generic\n## t [2]{n,o}\n@0 1|^\n.o {}\n    x=1\n@1 2|^\n  .o [2]: 1,2\n",
    "GCF profile=generic\n## m [2:]{key,a}\np|1\nq|2\nw[1]: x\ny=1\n",
    "GCF profile=generic\n##! counts=2,1\n## t [?]{a}\n1\n2\n## l [?]: x\n",
    "GCF profile=generic\n## t [2]{a=1,b,c=\"x}\"}\n-\n\"|\"\n",
    "GCF profile=generic\n## [2]\n@0 =1\n@1 {}\n  a=1\n",
    "GCF profile=generic\n## t [2]{n,p}\n@0 1|^{a,b,c}\n1|~|3\n@1 2|^\n\".x\"|5|6\n",
    "GCF profile=generic\n## t [2]{n,l}\n@0 1|^{a,b}\n.l [2]\n    1|~\n    2|3\n@1 2|^\n.l [1]\n    5|4\n",
    "GCF profile=generic version=3\u3000x=1\r\nx=1\r\n", "GCF profile=generic\n# c\nl[3]: a, \"b,c\" ,-\n",
    "GCF profile=generic\nx=1.5e-7\ny=-0\nz=1E5\nw=+1\nv=007\n",
    "GCF profile=generic\n## a [1]{x}\n@0 ^\n.x =1\n.x =2\n", "GCF profile=generic\n## a [1]{x}\n@0 ^\n.x =1\n.z =1\n",
    "GCF profile=generic\n## o\n  ## a [1]{x}\n  @0 ^\n  .x =1\n  .x =2\n",
    '{"t":[{"a":{},"b":".x"},{"a":".y","b":1}],"m":{"p":{"a":[]},".q":{"a":1}},"f":1e23}',
]

LRC = [
    '{"action":"parse","text":"[offset:+500]\\n[00:01.00]x"}',
    '{"action":"parse","text":"[ar:Artist]\\n[ti:Title]\\n[00:01.00][00:05.50]chorus\\n[00:03.123]verse\\n'
    '[01:02]x\\n[99:59.99]end\\n[00:00.00]"}',
    '{"action":"parse","text":"\\ufeff[length: 03:20]\\r\\n[00:01.00]a\\r\\n[00:00.50]b\\r\\n[bad]c"}',
    '{"action":"format","cues":[{"time":1000,"text":"x"},{"time":0,"text":""}],'
    '"metadata":[{"key":"ar","value":"A"},{"key":"offset","value":"-20"}]}',
    '{"action":"format","cues":[{"time":3599999,"text":"late"}],"metadata":[]}',
    'GCF profile=generic\naction=parse\ntext="[00:01.00]x\\n[00:02.00]y"\n',
    'GCF profile=generic\naction=format\n## cues [2]{time,text}\n1000|a\n2000|b\nmetadata[0]:\n',
]

LYRIC_RECORD = '{"kind":"plain","language":"eng","description":"d","sourceIndex":1,"readOnly":false,"text":"hi"}'
LYRIC_SYNC = ('{"kind":"synced","language":"eng","description":"","sourceIndex":2,"readOnly":false,'
              '"timestampFormat":2,"contentType":1,"lines":[{"time":0,"text":"a"},{"time":10,"text":"b"}]}')
OPAQUE = '{"sourceIndex":2,"kind":"plain","readOnly":true,"reason":"Invalid lyric language"}'


def lyric_request(version, source, limited, records):
    return '{"version":%s,"source":%s,"limited":%s,"records":%s}' % (version, source, limited, records)


LYRICS = [
    lyric_request("4", "[" + LYRIC_RECORD + "]", "true", "[" + LYRIC_RECORD + "]"),
    lyric_request("3", "[" + LYRIC_RECORD + "]", "false",
                  '[{"kind":"plain","language":"eng","description":"d","sourceIndex":1,"text":"new"}]'),
    lyric_request("4", "[]", "false", "[" + LYRIC_SYNC.replace('"sourceIndex":2,', "") + "]"),
    lyric_request("4", "[" + LYRIC_RECORD + "," + OPAQUE + "]", "false", "[" + LYRIC_RECORD + "," + OPAQUE + "]"),
    lyric_request("4", "[" + LYRIC_SYNC + "]", "false", "[" + LYRIC_SYNC + "]"),
    '{"records":[],"limited":false,"source":[],"version":4}',
]

CHAPTER = ('{"sourceIndex":1,"readOnly":false,"elementId":"c","kind":"chapter","startTime":0,"endTime":5,'
           '"startOffset":null,"endOffset":null,"title":"","titlePresent":false,"extraFrames":""}')
CHAPTER2 = ('{"sourceIndex":2,"readOnly":false,"elementId":"d","kind":"chapter","startTime":5,"endTime":9,'
            '"startOffset":10,"endOffset":20,"title":"Two","titlePresent":true,"extraFrames":""}')
TOC = ('{"sourceIndex":3,"readOnly":false,"elementId":"toc","kind":"toc","topLevel":true,"ordered":true,'
       '"children":["c","d"],"title":"Contents","titlePresent":true,"extraFrames":""}')


def chapter_request(version, source, writable, records):
    return '{"version":%s,"source":%s,"writable":%s,"records":%s}' % (version, source, writable, records)


CHAPTERS = [
    chapter_request("4", "[" + CHAPTER + "]", "true", "[" + CHAPTER + "]"),
    chapter_request("3", "[" + ",".join([CHAPTER, CHAPTER2, TOC]) + "]", "true",
                    "[" + ",".join([CHAPTER, CHAPTER2, TOC]) + "]"),
    chapter_request("4", "[]", "true", '[{"elementId":"c","kind":"chapter","startTime":0,"endTime":5,'
                    '"startOffset":null,"endOffset":null,"title":"","titlePresent":false,"extraFrames":""}]'),
    chapter_request("4", '[{"sourceIndex":2,"kind":"chapter","readOnly":true,"reason":"x"}]', "false",
                    '[{"sourceIndex":2,"kind":"chapter","readOnly":true,"reason":"x"}]'),
]

REPAIRS = [
    '{"source":[' + ",".join([CHAPTER, CHAPTER2, TOC]) + '],"remove":[2],"rebuildContents":true}',
    '{"source":[' + CHAPTER + '],"remove":[],"rebuildContents":false}',
    '{"source":[],"remove":[],"rebuildContents":true}',
]

RICH_PLANS = [
    '{"title":"A"}', '{"title":"","artist":"B","album":"C","year":"2004","track":"3/12","disc":"1/2",'
    '"genre":"Rock","comment":"c","bpm":"120","isrc":"USABC0000001","copyright":"x","composer":"y"}',
    '{"__values":{"artist":["A","B"]},"__custom":{"mood":["calm"]}}',
    '{"__artwork":[{"mime":"image/png","type":3,"description":"front","data":"iVBORw0KGgo="}]}',
    '{"__lyrics":[' + LYRIC_RECORD.replace('"sourceIndex":1,"readOnly":false,', "") + "]}",
    '{"__chapters":[' + CHAPTER.replace('"sourceIndex":1,"readOnly":false,', "") + "]}",
    '{"__chapters":[],"__chapterRepair":{"remove":[1],"rebuildContents":true}}', "[]", "{}",
    "GCF profile=generic\ntitle=A\n## __values\n  artist[2]: A,B\n",
]

LEGACY_PLANS = ['{"version":4,"normalize":true,"archiveSource":true}', '{"version":3}',
                '{"version":4,"normalize":true,"archiveSource":false,"resolutions":{"1":"archive"}}',
                '{"version":4,"encoding":"utf16","page":1}', '{"version":3,"encoding":"latin1","page":0}']
COMPAT_PLANS = ['{"version":3}', '{"version":4}', '{"version":3,"encoding":"latin1","resolutions":'
                '{"0":"first","2":"archive","1":"drop"}}', '{"version":3,"encoding":"utf8"}',
                '{"version":4,"encoding":"utf16","resolutions":{"0":"literal","1":"split","2":"reduce"},"page":0}',
                '{"version":4,"page":1}']
COMPAT_DRAFTS = ['{"title":"New title","__id3":{"version":4},"artist":"A"}',
                 '{"__id3":{"version":3,"encoding":"utf16"},"__values":{"genre":["Rock","Pop"]},"album":"B"}',
                 '{"__custom":{"MOOD":"calm"},"__id3":{"version":4,"resolutions":{"0":"first"}}}',
                 '{"__chapters":[],"__id3":{"version":3}}', '{"__lyrics":[],"year":"2004","__id3":{"version":4}}']
ID3V1_PLANS = ['{"action":"preserve"}', '{"action":"remove"}', '{"action":"sync","version":"1.1"}',
               '{"action":"sync","version":"1.0","fields":{"title":["T"],"artist":["A"],"album":["B"],'
               '"year":["2004"],"comment":["c"],"track":["3"],"genre":["Rock"]},"resolutions":{"title":"truncate"}}',
               '{"action":"sync","fields":{"title":["Ünïcode title that is far too long for thirty bytes"]},'
               '"overrides":{"title":"Short"}}']
SECONDARY_PLANS = ['{"__id3v1":{"action":"sync"}}', '{"__id3v1":{"action":"preserve"},"title":"T"}',
                   '{"__id3v1":{"action":"remove"},"__values":{}}', '{"title":"no id3v1"}',
                   '{"__id3v1":{"action":"sync","version":"1.1"},"artist":"A","track":"4"}']


def main():
    work = tempfile.mkdtemp()
    try:
        tags = hand_tags()
        ff_tags, ff_tails = ffmpeg_tags(work)
        tags.update(ff_tags)
    finally:
        shutil.rmtree(work)
    tails = v1_tails()
    tails.update(ff_tails)

    for t in tags.values():
        put("rich_metadata_edit", t)
        put("legacy_review", t)
        put("id3_extent", t[:10])
        put("tag_review", b"inspect @f" + SEP + t)
        put("tag_review", b"legacy @f --format gcf" + SEP + t)
    for name, t in tags.items():
        plans = RICH_PLANS if name in ("v23", "v24", "v24_chapters", "ff_cover4", "ff_chapters3", "v23_lyrics",
                                       "empty_v24", "not_id3") else RICH_PLANS[:1]
        for p in plans:
            put("rich_metadata_edit", t + SEP + p.encode())
        for p in LEGACY_PLANS[:2] if name not in ("v22", "v23_unsync", "v24_frame_unsync") else LEGACY_PLANS:
            put("legacy_review", t + SEP + p.encode())
        # The entry takes a rich draft whose "__id3" member is the conversion plan; the draft's other edits apply
        # before the conversion.
        for p in COMPAT_PLANS[:1] if name not in ("v23", "v24", "ff_plain3", "v24_utf16_bad") else COMPAT_PLANS:
            put("compatibility_review", t + SEP + ('{"__id3":' + p + '}').encode())
        for draft in COMPAT_DRAFTS:
            put("compatibility_review", t + SEP + draft.encode())
    for key, tail in tails.items():
        put("id3v1_review", tail)
        for p in ID3V1_PLANS:
            put("id3v1_review", tail + SEP + p.encode())
        put("tag_review", b"id3v1 @f @p" + SEP + b"AUDIO" + tail + SEP + ID3V1_PLANS[2].encode())
    lead_choices = [tags["v24"], tags["v23"], tags["ff_plain3"] if "ff_plain3" in tags else tags["v23"], b""]
    for i, p in enumerate(SECONDARY_PLANS):
        for j, lead in enumerate(lead_choices):
            tail = list(tails.values())[(i + j) % len(tails)]
            put("secondary_tag_plan", lead + SEP + tail + SEP + p.encode())
    for p in COMPAT_PLANS:
        put("tag_review", b"compatibility @f @p --format auto" + SEP + tags["v23"] + SEP + p.encode())
    for p in LEGACY_PLANS:
        put("tag_review", b"legacy @f @p" + SEP + tags["v22"] + SEP + p.encode())
    for args in (b"", b"inspect", b"--format", b"--format xml inspect @f", b"inspect @missing", b"inspect @d",
                 b"inspect @q", b"inspect @l", b"id3v1 @f", b"compatibility @f", b"legacy @f @p extra",
                 b"legacy @f @d", b"id3v1 @f @q --format json"):
        put("tag_review", args + SEP + tags["v24"][:40])
    for s in STRUCTURED:
        for fmt in range(3):
            put("structured_transcode", bytes([fmt]) + s.encode())
    for s in LRC:
        put("lrc_process", s)
    for s in LYRICS:
        put("lyrics_draft_validate", s)
    for s in CHAPTERS:
        put("chapter_validate", s)
    for s in REPAIRS:
        put("chapter_repair_review", s)
    for ext in (b"ID3\4\0\0\0\0\0\0", b"ID3\2\0\0\0\0\1\0", b"ID3\3\0\x40\0\0\0\x7f", b"ID3\4\0\x10\x7f\x7f\x7f\x7f",
                b"ID", b"", b"ID3\5\0\0\0\0\0\0", b"ID3\4\0\0\x80\0\0\0"):
        put("id3_extent", ext)


if __name__ == "__main__":
    main()
