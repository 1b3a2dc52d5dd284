#!/usr/bin/env python3
"""Adds seeds made from the library's own reports: inspects every tag seed of rich_metadata_edit with the built
fuzz binary (TESK_FUZZ_DUMP collects its reports), then turns each report into transcoder inputs, chapter and
lyric requests and edit plans that send the inspected records back. Usage: fuzz/seeds/harvest.py FUZZ_BIN_DIR"""

import base64
import copy
import glob
import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_seeds import PNG, SEP, put  # noqa: E402

PNG_BASE64 = base64.b64encode(PNG).decode()


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def answer(bin_dir, target, data):
    """The report the built fuzz binary of target gives for one input (via TESK_FUZZ_DUMP)."""
    with tempfile.NamedTemporaryFile() as unit, tempfile.NamedTemporaryFile() as dump:
        unit.write(data)
        unit.flush()
        env = dict(os.environ, TESK_FUZZ_DUMP=dump.name)
        subprocess.run([os.path.join(bin_dir, "fuzz_" + target), unit.name], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        text = open(dump.name, "rb").read().decode()
    return json.loads(text.splitlines()[0]) if text.strip() else None


def reports(bin_dir):
    """The inspection report of every tag seed (one without a plan) of rich_metadata_edit."""
    out = []
    for path in sorted(glob.glob(os.path.join(ROOT, "corpus", "rich_metadata_edit", "seed-*"))):
        data = open(path, "rb").read()
        if SEP in data:
            continue
        report = answer(bin_dir, "rich_metadata_edit", data)
        if report is not None:
            out.append((data, report))
    return out


def strip_source(record):
    return {k: v for k, v in record.items() if k not in ("sourceIndex", "readOnly", "reason")}


def retime(record):
    if "startTime" in record:
        record["startTime"] += 1
    if "title" in record:
        record["title"] = "Renamed"


def extend_text(record):
    if "text" in record:
        record["text"] += " more"


def drafts(target, records, head, change):
    """Puts the request that sends the inspected records back unchanged, and one with the first dropped, the rest
    changed and a new record added; returns the changed records."""
    put(target, compact(dict(head, records=records)))
    changed = copy.deepcopy(records)
    for r in changed:
        change(r)
    put(target, compact(dict(head, records=changed[1:] + [strip_source(records[-1])])))
    return changed


def main():
    for tag, report in reports(sys.argv[1]):
        if len(compact(report)) < 8192:
            for fmt in (0, 1, 2):
                put("structured_transcode", bytes([fmt]) + compact(report).encode())
        if not report.get("ok"):
            continue
        chapters = report.get("chapters", [])
        lyrics = report.get("lyrics", [])
        if chapters:
            version = report.get("chaptersVersion", 4)
            writable = report.get("chaptersWritable", True)
            head = {"version": version, "source": chapters, "writable": writable}
            changed = drafts("chapter_validate", chapters, head, retime)
            indexes = [r["sourceIndex"] for r in chapters if "sourceIndex" in r]
            put("chapter_repair_review", compact({"source": chapters, "remove": indexes[:1],
                                                  "rebuildContents": True}))
            put("chapter_repair_review", compact({"source": chapters, "remove": [], "rebuildContents": False}))
            put("rich_metadata_edit", tag + SEP + compact({"__chapters": [strip_source(r) for r in changed]}).encode())
            for remove in (indexes[:1], []):
                request = {"source": chapters, "remove": remove, "rebuildContents": True}
                repaired = answer(sys.argv[1], "chapter_repair_review", compact(request).encode())
                if repaired and repaired.get("ok"):
                    request["reviewed"] = True
                    put("rich_metadata_edit", tag + SEP + compact({"__chapters": repaired["records"],
                                                                   "__chapterRepair": request}).encode())
        if lyrics:
            version = report.get("lyricsVersion", 4)
            limited = report.get("lyricsLimited", False)
            head = {"version": version, "source": lyrics, "limited": limited}
            changed = drafts("lyrics_draft_validate", lyrics, head, extend_text)
            put("rich_metadata_edit", tag + SEP + compact({"__lyrics": changed}).encode())
        put("rich_metadata_edit", tag + SEP + compact({"__artwork": report.get("artwork", []) + [{
            "mime": "image/png", "type": 3, "description": "new", "data": PNG_BASE64}]}).encode())
        if report.get("artwork"):
            put("rich_metadata_edit", tag + SEP + compact({"__artwork": report["artwork"], "title": "T"}).encode())
            put("rich_metadata_edit", tag + SEP + compact({"__artwork": []}).encode())


if __name__ == "__main__":
    main()
