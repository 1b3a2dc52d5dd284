#!/usr/bin/env bash
# Times the DSDIFF inspection one process per file beside `ffprobe -show_format` and /bin/true (the cost of
# starting a process at all), in the same run: a ≈100 MB DSD file (and a 64-byte one beside it), and DST files of
# 10,000 and 100,000 frames.
# The inspection is bench/dff_probe.cpp, a small driver over the DSDIFF editor's entry (the media probe program
# is not on this branch). TagLib reads no DSDIFF, so it has no row.
# Usage: bench/dff_bench.sh        BUILD_DIR (build/bench), RUNS (30) and JOBS (build jobs) may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" ffmpeg hyperfine

runs=${RUNS:-30}
build=${BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESK_TESTS=OFF -DTESK_BENCH=ON >/dev/null
if ! log=$(cmake --build "$build" -j "${JOBS:-$(nproc)}" --target dff_probe 2>&1); then
  tail -n 20 <<<"$log" >&2
  echo "dff_bench: the build failed" >&2
  exit 1
fi
probe=$build/bench/dff_probe

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 scripts/dff_files.py dsd "$work/dsd.dff" 100000000
python3 scripts/dff_files.py dsd "$work/dsd-small.dff" 64
python3 scripts/dff_files.py dst "$work/dst-10k.dff" 10000
python3 scripts/dff_files.py dst "$work/dst-100k.dff" 100000
for f in dsd dsd-small dst-10k dst-100k; do
  "$probe" "$work/$f.dff" >/dev/null  # a refused file stops the benchmark here
  echo "$f.dff: $(du -k "$work/$f.dff" | cut -f1) KB"
done

q() { printf '%q' "$1"; }
for f in dsd dsd-small dst-10k dst-100k; do
  file=$work/$f.dff
  hyperfine --style none -N --warmup 3 --runs "$runs" --export-csv "$work/$f.csv" \
    -n floor "/bin/true $(q "$file")" -n ffprobe "ffprobe -v error -show_format $(q "$file")" \
    -n inspect "$(q "$probe") $(q "$file")" >/dev/null
done

# Each CSV: command,mean,stddev,median,user,system,min,max (seconds).
awk -F, '
  FNR == 1 { file = FILENAME; sub(/.*\//, "", file); sub(/\.csv$/, "", file); order[++n] = file; next }
  { mean[file, $1] = $2 * 1000; sd[file, $1] = $3 * 1000 }
  END {
    printf "%-9s %18s %18s %18s   (ms per process, mean ± stddev)\n", "file", "/bin/true", "ffprobe", "inspection"
    for (i = 1; i <= n; ++i) {
      f = order[i]
      printf "%-9s %10.2f ± %5.2f %10.2f ± %5.2f %10.2f ± %5.2f\n", f, mean[f, "floor"], sd[f, "floor"],
             mean[f, "ffprobe"], sd[f, "ffprobe"], mean[f, "inspect"], sd[f, "inspect"]
    }
    d = mean["dsd", "inspect"]; t = mean["dsd", "floor"]
    printf "DSD inspection / floor %.2f× (goal within 1.5×): %s\n", d / t, d <= 1.5 * t ? "met" : "not met"
    printf "100 MB DSD inspection / 64-byte DSD inspection %.2f× (the sound is never read)\n", d / mean["dsd-small", "inspect"]
    ok = 1
    for (i = 1; i <= n; ++i) if (mean[order[i], "inspect"] >= mean[order[i], "ffprobe"]) ok = 0
    printf "inspection below ffprobe on every file: %s\n", ok ? "met" : "not met"
    w10 = mean["dst-10k", "inspect"] - mean["dst-10k", "floor"]; w100 = mean["dst-100k", "inspect"] - mean["dst-100k", "floor"]
    printf "DST walk above the floor: 10,000 frames %.2f ms, 100,000 frames %.2f ms (%.1f× for 10× the frames; linear: 7-13×): %s\n",
           w10, w100, w100 / w10, (w100 / w10 >= 7 && w100 / w10 <= 13) ? "met" : "not met"
  }' "$work"/dsd.csv "$work"/dsd-small.csv "$work"/dst-10k.csv "$work"/dst-100k.csv
