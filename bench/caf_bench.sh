#!/usr/bin/env bash
# Times the inspection of 200 ffmpeg-made CAF files, one process per file, for the CAF editor (bench/caf_probe,
# the stand-in for the media probe driver until the dispatcher is on this branch), `ffprobe -show_format` and
# /bin/true (the cost of starting a process at all), on the same files in the same run, and prints milliseconds
# per file for each. TagLib 1.13 reads no CAF, so it has no row. Then runs bench/caf_bench (a ≈100 MB file whose
# Information chunk grows: bytes written per edit against the file size plus twice the chunk size).
# Usage: bench/caf_bench.sh [FILES]       FILES defaults to 200; BUILD_DIR (build/bench) and RUNS (3) may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" ffmpeg hyperfine

files=${1:-200}
runs=${RUNS:-3}
build=${BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESK_TESTS=OFF -DTESK_BENCH=ON >/dev/null
if ! log=$(cmake --build "$build" --target caf_probe caf_bench 2>&1); then
  tail -n 20 <<<"$log" >&2
  echo "caf_bench: the build failed" >&2
  exit 1
fi
probe=$build/bench/caf_probe

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/songs"
make_song() {
  ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=3" -c:a pcm_s16be -metadata title="Song number $1" \
    -metadata artist="Some Artist, Another" -metadata album="Some Album" -metadata track="$1/$files" \
    -metadata genre=Rock -metadata date=2004 -metadata MOOD=Calm "$work/songs/song-$1.caf"
}
export -f make_song
export work files
seq "$files" | xargs -P "$(nproc)" -I{} bash -c 'make_song "$1"' _ {}
find "$work/songs" -name '*.caf' -print0 | sort -z >"$work/list"
echo "$files CAF files of $(du -k "$work/songs/song-1.caf" | cut -f1) KB"

# The rounds take the three in turn, so a change in the machine's load falls on all of them. The warm-up run fills
# the page cache and checks that every file was read cleanly: hyperfine stops on a failed run.
q() { printf '%q' "$1"; }
floor_cmd="xargs -0 -n1 /bin/true <$(q "$work/list")"
ffprobe_cmd="xargs -0 -n1 ffprobe -v error -show_format <$(q "$work/list")"
probe_cmd="xargs -0 -n1 $(q "$probe") <$(q "$work/list")"
for round in $(seq "$runs"); do
  hyperfine --style none --warmup $((round == 1)) --runs 1 --export-csv "$work/round-$round.csv" \
    -n floor "$floor_cmd" -n ffprobe "$ffprobe_cmd" -n caf "$probe_cmd" >/dev/null
done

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
    row("/bin/true (floor)", "floor"); row("ffprobe -show_format", "ffprobe"); row("CAF inspection", "caf")
    c = sum["caf"]; p = sum["ffprobe"]; f = sum["floor"]
    printf "CAF inspection / ffprobe %.2f×, / floor %.2f× (goal: below ffprobe, within 1.5× of the floor): %s\n",
           c / p, c / f, (c < p && c <= 1.5 * f) ? "met" : "not met"
  }' "$work"/round-*.csv

"$build/bench/caf_bench"
