#!/usr/bin/env bash
# Installs what is missing, builds tesk_markwell and reviews a small sample MP3 it makes with ffmpeg
# (or the MP3 file given as the first argument); then builds tesk_indexer, makes a small karaoke library, indexes it
# into an index root and searches it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" ffmpeg python3
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESK_TESTS=OFF >/dev/null
cmake --build build/release --target tesk_markwell tesk_indexer -j "$(nproc)"
tool=build/release/tools/tesk-markwell/cli/tesk_markwell
sample=${1:-}
if [ -z "$sample" ]; then
  sample=build/release/sample.mp3
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=440:duration=2" -c:a libmp3lame -b:a 96k \
    -id3v2_version 3 -metadata title="Sample Song" -metadata artist="Tesk Tonewright" -metadata album="Samples" \
    -metadata date=2024 -metadata track=1 -metadata genre=Pop "$sample"
fi
echo "== $tool inspect $sample"
"$tool" inspect "$sample"
echo "== $tool legacy $sample"
"$tool" legacy "$sample"

indexer=build/release/tools/indexer/tesk_indexer
library=build/release/karaoke-library
rm -rf "$library" build/release/karaoke-index
python3 scripts/make_karaoke_library.py "$library" --tracks 40
echo "== $indexer rebuild --media-root $library --out build/release/karaoke-index"
"$indexer" rebuild --media-root "$library" --out build/release/karaoke-index
echo "== $indexer search --index build/release/karaoke-index --query \"bohemian rapsody\""
"$indexer" search --index build/release/karaoke-index --query "bohemian rapsody"
