#!/usr/bin/env python3
"""Writes fuzz/dict/<target>.dict from the token groups of the formats each target reads."""

import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

JSON = ['{', '}', '[', ']', ':', ',', '"', '\\"', '\\\\', '\\u00e9', '\\ud83d\\ude00', '\\ud800', 'true', 'false',
        'null', '-0', '1e308', '1.5', '-9223372036854775808', '18446744073709551615', '18446744073709551616',
        '{"', '":', '":"', '","', '"}', '[]', '{}']
GCF = ['GCF profile=generic\x0a', 'GCF ', 'profile=generic', 'version=', '##! counts=', '## ', '[?]', '[2]', '[0]',
       '[1:]', '{a,b}', '@0 ', '@1 ', '|', '^', '~', '.o ', '=', '-', '# ', '\x0a  ', '\x0a    ', '\x0d\x0a',
       ': ', '=1', '=\\"', '\xe3\x80\x80']
FRAMES = ['ID3', '3DI', 'ID3\x02\x00', 'ID3\x03\x00', 'ID3\x04\x00', 'TIT2', 'TPE1', 'TPE2', 'TALB', 'TCON',
          'TRCK', 'TPOS', 'TYER', 'TDAT', 'TIME', 'TDRC', 'TDOR', 'TORY', 'TRDA', 'TSIZ', 'TBPM', 'TSRC', 'TCOP',
          'TCOM', 'TPUB', 'TEXT', 'TPE3', 'TLAN', 'TIT1', 'TIT3', 'TXXX', 'COMM', 'USLT', 'SYLT', 'APIC', 'CHAP',
          'CTOC', 'PRIV', 'UFID', 'WXXX', 'GEOB', 'POPM', 'PCNT', 'MCDI', 'EQUA', 'RVAD', 'RVA2', 'TSOP', 'TSST',
          'TT2', 'TP1', 'TAL', 'TCO', 'TYE', 'COM', 'ULT', 'SLT', 'PIC', 'TXX', 'CRM',
          'eng', 'XXX', '\x00\x00', '\xff\xfe', '\xfe\xff', '\xff\x00', '\xff\xe0', '\x00\x00\x00\x00',
          '\xff\xff\xff\xff', '\x7f\x7f\x7f\x7f', 'image/png', 'image/jpeg', '-->', '\x89PNG',
          '\x01\xff\xfe', '\x03']
TAIL = ['TAG', 'TAG+', '\x00\x07', '\xff']
FIELDS = ['title', 'artist', 'album', 'genre', 'albumArtist', 'composer', 'conductor', 'lyricist', 'publisher',
          'language', 'grouping', 'subtitle', 'year', 'track', 'disc', 'comment', 'bpm', 'isrc', 'copyright',
          'barcode', 'catalog', 'key']
RICH = ['__values', '__custom', '__artwork', '__lyrics', '__chapters', '__chapterRepair', 'mime', 'type',
        'description', 'data', 'remove', 'rebuildContents']
LYRICS = ['version', 'source', 'limited', 'records', 'kind', 'plain', 'synced', 'language', 'description',
          'sourceIndex', 'readOnly', 'reason', 'text', 'lines', 'time', 'timestampFormat', 'contentType']
CHAPTERS = ['version', 'source', 'writable', 'records', 'elementId', 'kind', 'chapter', 'toc', 'startTime',
            'endTime', 'startOffset', 'endOffset', 'title', 'titlePresent', 'extraFrames', 'topLevel', 'ordered',
            'children', 'sourceIndex', 'readOnly', 'reason', 'remove', 'rebuildContents']
LRC = ['action', 'parse', 'format', 'text', 'cues', 'metadata', 'time', 'key', 'value', 'offset', '[00:01.00]',
       '[', ']', ':', '.', '[ar:', '[ti:', '[al:', '[by:', '[length:', '[offset:+', '[offset:-', '\x0a',
       '\x0d\x0a', '\xef\xbb\xbf', '<00:01.00>']
PLANS = ['version', 'encoding', 'resolutions', 'page', 'normalize', 'archiveSource', 'latin1', 'utf8', 'utf16',
         'first', 'archive', 'drop', 'reduce', 'literal', 'split', 'action', 'preserve', 'sync', 'remove', 'fields',
         'overrides', '1.0', '1.1', 'truncate', '__id3v1', '__id3']
CLI = ['inspect', 'compatibility', 'id3v1', 'legacy', '--format', 'json', 'gcf', 'auto', ' f', ' p', '\x0a--\x0a']
SEP = ['\x0a--\x0a']

TARGETS = {
    'structured_transcode': JSON + GCF + ['\x00', '\x01', '\x02'],
    'id3_extent': FRAMES[:5],
    'rich_metadata_edit': FRAMES + JSON + FIELDS + RICH + LYRICS + CHAPTERS + SEP,
    'legacy_review': FRAMES + JSON + PLANS + SEP,
    'compatibility_review': FRAMES + JSON + PLANS + SEP,
    'id3v1_review': TAIL + JSON + PLANS + FIELDS + SEP,
    'secondary_tag_plan': FRAMES + TAIL + JSON + PLANS + FIELDS + RICH + SEP,
    'lyrics_draft_validate': JSON + GCF[:6] + LYRICS,
    'lrc_process': JSON + GCF[:6] + LRC,
    'chapter_validate': JSON + GCF[:6] + CHAPTERS,
    'chapter_repair_review': JSON + GCF[:6] + CHAPTERS,
    'tag_review': CLI + FRAMES + TAIL + JSON + GCF[:4] + PLANS,
}


def escape(token):
    # Tokens hold raw bytes (one character per byte); the dictionary form escapes all but plain ASCII.
    return ''.join(chr(b) if 0x20 <= b < 0x7F and b not in (0x22, 0x5C) else '\\x%02x' % b for b in token)


def main():
    folder = os.path.join(ROOT, 'dict')
    os.makedirs(folder, exist_ok=True)
    for target, tokens in TARGETS.items():
        with open(os.path.join(folder, target + '.dict'), 'w') as f:
            for t in dict.fromkeys(tokens):  # each token once, in first-seen order
                f.write('"%s"\n' % escape(t.encode('latin-1')))


if __name__ == '__main__':
    main()
