#!/usr/bin/env python3
"""Writes the DSDIFF seeds: fuzz/corpus/dff_container_edit/ and, in the media dispatcher's input form (plan text,
"\\n--\\n", file bytes; the file alone is an inspection), fuzz/corpus/media_adapter_run/dff-*.
Files come from scripts/dff_files.py: DSD and DST files, ID3 chunks at top level and inside PROP, a legacy
(ID3v2.2) tag, native texts only, comments, a few damaged forms, and native texts a sync must refuse.
Usage: fuzz/seeds/make_dff_seeds.py (FUZZ_CORPUS=DIR writes the corpus there instead).
"""

import hashlib
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(ROOT), "scripts"))
import dff_files as d  # noqa: E402

CORPUS = os.environ.get("FUZZ_CORPUS") or os.path.join(ROOT, "corpus")
SEP = b"\n--\n"


def put(target, data, prefix):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, prefix + hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
        f.write(data)


def files():
    tag = d.id3_tag([(b"TIT2", b"Id3 T"), (b"TALB", b"Id3 Album")])
    legacy = d.id3_tag([(b"TT2", b"Old"), (b"TP1", b"Older")], version=2)
    sound = bytes(range(64))
    native = d.dsd_file()
    yield "native", native
    yield "bare", d.dsd_file(None, None)
    yield "empty-title", d.dsd_file(b"", b"A")
    yield "id3-root", d.dsd_file(extra=[d.chunk(b"ID3 ", tag + b"\0\0")])
    yield "id3-lower", d.dsd_file(None, None, extra=[d.chunk(b"id3 ", tag)])
    yield "id3-prop", d.form([d.fver(), d.prop(extra=d.chunk(b"ID3 ", tag)), d.diin(b"T", b"A"),
                              d.chunk(b"DSD ", sound)])
    yield "id3-both", d.form([d.fver(), d.prop(extra=d.chunk(b"ID3 ", tag)), d.chunk(b"DSD ", sound),
                              d.chunk(b"id3 ", tag)])
    yield "legacy", d.dsd_file(extra=[d.chunk(b"ID3 ", legacy)])
    yield "comment", d.dsd_file(extra=[d.comt()])
    yield "dst", d.dst_file(3)
    yield "dst-no-index", d.dst_file(2, index=False)
    yield "dst-id3", d.form([d.fver(), d.prop(b"DST ", extra=d.chunk(b"ID3 ", tag)),
                             d.chunk(b"DST ", b"".join(d.dst_locals(2))), d.diin(b"T", None)])
    yield "pad", d.form([d.fver(), d.prop(), d.chunk(b"XTRA", b"\1", b"\1"), d.chunk(b"DSD ", sound)])
    yield "form-size", d.form([d.fver(), d.prop(), d.chunk(b"DSD ", sound)], form_size=7)
    yield "prop-late", d.form([d.fver(), d.chunk(b"DSD ", sound), d.prop()])
    yield "two-diin", d.form([d.fver(), d.prop(), d.diin(b"T", b"A"), d.diin(b"U", None), d.chunk(b"DSD ", sound)])


PLANS = [
    b'{"title":"New title"}',
    b'{"album":"An album","__dff":{"native":"sync"}}',
    b'{"__dff":{"native":"remove"}}',
    b'{"title":"\xc3\x9cnicode","__dff":{"native":"preserve"}}',
    b'{"__values":{"artist":["One","Two"]},"__custom":{"MOOD":["calm"]}}',
    b"[]",
]


def native_sync_cases():
    """A title holding DEL for the native sync, and an explicit sync over an ID3 title of two values ("A", "B")
    whose first is the native title: both must be refused."""
    native = d.dsd_file()
    two_titles = d.dsd_file(b"A", None, extra=[d.chunk(b"ID3 ", d.id3_tag([(b"TIT2", b"A\0B")]))])
    yield "del", b'{"title":"A\\u007f"}' + SEP + native
    yield "two-titles", two_titles
    yield "two-titles-sync", b'{"__dff":{"native":"sync"}}' + SEP + two_titles


def main():
    for name, data in native_sync_cases():
        put("dff_container_edit", data, "seed-dff-")
        put("media_adapter_run", data, "dff-" + name + "-")
    for name, data in files():
        put("dff_container_edit", data, "seed-dff-")
        put("media_adapter_run", data, "dff-" + name + "-")
    for i, plan in enumerate(PLANS):
        for name, data in files():
            if name in ("native", "id3-root", "id3-prop", "dst-id3", "bare"):
                put("dff_container_edit", plan + SEP + data, "seed-dff-plan-")
                put("media_adapter_run", plan + SEP + data, "dff-plan%d-%s-" % (i, name))


if __name__ == "__main__":
    main()
