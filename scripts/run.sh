#!/usr/bin/env bash
# Installs what is missing, builds tesk_markwell and reviews a small sample MP3 it makes with ffmpeg
# (or the MP3 file given as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" ffmpeg
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESK_TESTS=OFF >/dev/null
cmake --build build/release --target tesk_markwell -j "$(nproc)"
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
