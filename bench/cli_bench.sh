#!/usr/bin/env bash
# Times `tesk_markwell legacy` over a few hundred tagged MP3 files with ≈270 KB covers, one process per file, beside
# a TagLib reader (bench/taglib_reader.cpp) and /bin/true (the cost of starting a process at all), on the same
# files in the same run, and prints milliseconds per file for each.
# Usage: bench/cli_bench.sh [FILES]       FILES defaults to 300; BUILD_DIR (build/bench) and RUNS (3) may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" ffmpeg hyperfine

files=${1:-300}
runs=${RUNS:-3}
build=${BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESK_TESTS=OFF -DTESK_BENCH=ON >/dev/null
if ! log=$(cmake --build "$build" --target tesk_markwell taglib_reader 2>&1); then
  tail -n 20 <<<"$log" >&2
  echo "cli_bench: the build failed" >&2
  exit 1
fi
markwell=$(find "$build" -type f -name tesk_markwell -perm -u+x | head -n 1)
reader=$build/bench/taglib_reader
[ -n "$markwell" ] || { echo "cli_bench: tesk_markwell was not built" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/songs"

# The cover is noise, so JPEG cannot shrink it below the size of a real photo; 648×648 at this quality is ≈270 KB.
ffmpeg -v error -f lavfi -i "nullsrc=s=648x648,geq=lum='random(1)*255':cb=128:cr=128" -frames:v 1 -q:v 3 \
  "$work/cover.jpg"
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=2" -c:a libmp3lame -b:a 128k "$work/audio.mp3"
make_song() {
  ffmpeg -v error -i "$work/audio.mp3" -i "$work/cover.jpg" -map 0:a -map 1:v -c copy \
    -id3v2_version $((3 + $1 % 2)) -metadata title="Song number $1" -metadata artist="Some Artist" \
    -metadata album="Some Album" -metadata track="$1/$files" -metadata genre=Rock -metadata date=2004 \
    -metadata:s:v title="Album cover" -metadata:s:v comment="Cover (front)" "$work/songs/song-$1.mp3"
}
export -f make_song
export work files
seq "$files" | xargs -P "$(nproc)" -I{} bash -c 'make_song "$1"' _ {}
find "$work/songs" -name '*.mp3' -print0 | sort -z >"$work/list"
echo "$files MP3 files of $(du -k "$work/songs/song-1.mp3" | cut -f1) KB, cover $(du -k "$work/cover.jpg" | cut -f1) KB"

# xargs starts one process per file for each program alike. The rounds take the three in turn, so a change in the
# machine's load falls on all of them. The warm-up run fills the page cache and checks that every file was read
# cleanly: hyperfine stops on a failed run.
q() { printf '%q' "$1"; }
floor_cmd="xargs -0 -n1 /bin/true <$(q "$work/list")"
taglib_cmd="xargs -0 -n1 $(q "$reader") <$(q "$work/list")"
markwell_cmd="xargs -0 -n1 $(q "$markwell") legacy <$(q "$work/list")"
for round in $(seq "$runs"); do
  hyperfine --style none --warmup $((round == 1)) --runs 1 --export-csv "$work/round-$round.csv" \
    -n floor "$floor_cmd" -n taglib "$taglib_cmd" -n markwell "$markwell_cmd" >/dev/null
done

# Each CSV holds the seconds of one run over all files: command,mean,stddev,median,user,system,min,max.
awk -F, -v files="$files" -v runs="$runs" '
  FNR > 1 {
    ms = $2 * 1000 / files
    sum[$1] += ms; sq[$1] += ms * ms
    if (!($1 in low) || ms < low[$1]) low[$1] = ms
  }
  function row(label, key,   mean) {
    mean = sum[key] / runs
    printf "%-22s %8.2f %8.2f %8.2f\n", label, mean, sqrt(sq[key] / runs - mean * mean), low[key]
  }
  END {
    printf "ms per file over %d runs  %6s %8s %8s\n", runs, "mean", "stddev", "min"
    row("/bin/true (floor)", "floor"); row("TagLib reader", "taglib"); row("tesk_markwell legacy", "markwell")
    m = sum["markwell"]; t = sum["taglib"]; f = sum["floor"]
    printf "tesk_markwell / TagLib %.2f×, / floor %.2f× (goal: below TagLib, within 1.3× of the floor): %s\n",
           m / t, m / f, (m < t && m <= 1.3 * f) ? "met" : "not met"
  }' "$work"/round-*.csv
