#!/usr/bin/env bash
# Times `tesk_markwell inspect`, `legacy` and `id3v1` over a few hundred tagged MP3 files with ≈270 KB covers, one
# process per file, beside a TagLib reader (bench/taglib_reader.cpp) and /bin/true (the cost of starting a process
# at all), on the same files in the same run. Prints milliseconds per file and page faults per run for each, and
# the ratios the goals name, taken round by round (each round runs every program on every file in turn).
# Usage: bench/cli_bench.sh [FILES]       FILES defaults to 200; BUILD_DIR (build/bench), RUNS (5) and JOBS
# (build jobs) may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" ffmpeg

files=${1:-200}
runs=${RUNS:-5}
build=${BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESK_TESTS=OFF -DTESK_BENCH=ON >/dev/null
if ! log=$(cmake --build "$build" --parallel "${JOBS:-$(nproc)}" --target tesk_markwell taglib_reader cli_timer 2>&1); then
  tail -n 20 <<<"$log" >&2
  echo "cli_bench: the build failed" >&2
  exit 1
fi
markwell=$(find "$build" -type f -name tesk_markwell -perm -u+x | head -n 1)
reader=$build/bench/taglib_reader
timer=$build/bench/cli_timer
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
    -id3v2_version $((3 + $1 % 2)) -write_id3v1 1 -metadata title="Song number $1" -metadata artist="Some Artist" \
    -metadata album="Some Album" -metadata track="$1/$files" -metadata genre=Rock -metadata date=2004 \
    -metadata:s:v title="Album cover" -metadata:s:v comment="Cover (front)" "$work/songs/song-$1.mp3"
}
export -f make_song
export work files
seq "$files" | xargs -P "$(nproc)" -I{} bash -c 'make_song "$1"' _ {}
find "$work/songs" -name '*.mp3' -print0 | sort -z >"$work/list"
echo "$files MP3 files of $(du -k "$work/songs/song-1.mp3" | cut -f1) KB, cover $(du -k "$work/cover.jpg" | cut -f1) KB;" \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"

# Round 1 fills the page cache and checks that every program reads every file cleanly; it is not counted.
"$timer" $((runs + 1)) "$work/list" -- true /bin/true -- taglib "$reader" -- inspect "$markwell" inspect \
  -- legacy "$markwell" legacy -- id3v1 "$markwell" id3v1 >"$work/times"

awk -v runs="$runs" '
  $1 > 1 { ms[$2, $1] = $3; faults[$2, $1] = $4 }
  function sorted_pick(values, n, which,   i, j, t) {
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && values[j - 1] > values[j]; --j) {
      t = values[j]; values[j] = values[j - 1]; values[j - 1] = t
    }
    return which == "min" ? values[1] : (n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2)
  }
  function stat(table, key, which,   r, v, n) {
    n = 0
    for (r = 2; r <= runs + 1; ++r) v[++n] = table[key, r]
    return sorted_pick(v, n, which)
  }
  function ratio(a, b, which,   r, v, n) {
    n = 0
    for (r = 2; r <= runs + 1; ++r) v[++n] = ms[a, r] / ms[b, r]
    return sorted_pick(v, n, which)
  }
  function row(label, key) {
    printf "%-22s %8.3f %8.3f %10.1f\n", label, stat(ms, key, "min"), stat(ms, key, "median"),
           stat(faults, key, "median")
  }
  function goal(label, a, b, limit,   lo, mid) {
    lo = ratio(a, b, "min"); mid = ratio(a, b, "median")
    printf "%-34s min %.2f×  median %.2f×  (goal ≤ %.1f×): %s\n", label, lo, mid, limit,
           mid <= limit ? "met" : "not met"
  }
  END {
    printf "ms per file over %d rounds      %8s %8s %10s\n", runs, "min", "median", "faults/run"
    row("/bin/true (floor)", "true"); row("TagLib reader", "taglib")
    row("tesk_markwell inspect", "inspect"); row("tesk_markwell legacy", "legacy")
    row("tesk_markwell id3v1", "id3v1")
    print "ratios, round by round:"
    goal("inspect / floor", "inspect", "true", 1.3)
    goal("legacy / TagLib reader", "legacy", "taglib", 0.8)
    goal("id3v1 / floor", "id3v1", "true", 1.3)
    printf "page faults per run: legacy %.1f, TagLib reader %.1f\n", stat(faults, "legacy", "median"),
           stat(faults, "taglib", "median")
  }' "$work/times"
