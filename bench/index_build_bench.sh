#!/usr/bin/env bash
# Builds the index of each synthetic karaoke library (scripts/make_karaoke_library.py: the numbered library and
# the one named from a word list, kept under build/bench/) in one process with the media walk (bench/
# index_build_run), and in the same run times `find ROOT -type f | sort` over the same tree. Prints the build's
# figures, the find + sort time and both goals: scanMs within 3x of find + sort, and a peak RSS below the bytes
# the build reserved in its admission record.
# Usage: bench/index_build_bench.sh [TRACKS]    TRACKS defaults to 100000; BUILD_DIR (build/bench) may be set.
# LIBRARIES="ROOT ..." takes libraries made already instead of making them. REPEAT=N (1) runs find + sort and the
# build N times in turn per library and judges the goals on the medians (the minimums are printed beside them):
# on a shared machine the load moves between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
tracks=${1:-100000}
build=${BUILD_DIR:-build/bench}
repeat=${REPEAT:-1}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESK_TESTS=OFF -DTESK_BENCH=ON >/dev/null
if ! log=$(cmake --build "$build" --target index_build_run 2>&1); then
  tail -n 20 <<<"$log" >&2
  echo "index_build_bench: the build failed" >&2
  exit 1
fi
if [ -n "${LIBRARIES:-}" ]; then
  read -r -a libraries <<<"$LIBRARIES"
else
  suffix=""; [ "$tracks" = 100000 ] || suffix="-$tracks"
  libraries=("$build/karaoke-library$suffix" "$build/karaoke-words$suffix")
  python3 scripts/make_karaoke_library.py "${libraries[0]}" --tracks "$tracks" --keep
  python3 scripts/make_karaoke_library.py "${libraries[1]}" --tracks "$tracks" --words --keep
fi

ms_now() { date +%s%N; }
# The middle value of the numbers on standard input (the lower middle one of an even count), and the smallest.
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
minimum() { sort -g | head -n 1; }
status=0
for root in "${libraries[@]}"; do
  root=$(realpath "$root")
  find "$root" -type f | sort >/dev/null  # the same warm page cache for both
  finds=(); scans=(); rss=0; reserved=0
  for ((run = 1; run <= repeat; run++)); do
    start=$(ms_now)
    find "$root" -type f | sort >/dev/null
    find_ms=$(( ($(ms_now) - start) / 1000000 ))
    index=$(mktemp -d)
    line=$("$build/bench/index_build_run" "$root" "$index/index")
    rm -rf "$index"
    echo "$(basename "$root"): $line findSortMs $find_ms load $(cut -d' ' -f1 /proc/loadavg)"
    read -r scan run_rss run_reserved < <(awk '{for (i = 1; i < NF; i++) v[$i] = $(i + 1);
      print v["scanMs"], v["peakRssMiB"], v["reservedMiB"]}' <<<"$line")
    finds+=("$find_ms"); scans+=("$scan")
    # The goal holds only when every run keeps its RSS below its reservation: keep the worst run.
    if awk -v r="$run_rss" -v q="$run_reserved" -v wr="$rss" -v wq="$reserved" \
         'BEGIN { exit !(wq == 0 || r - q > wr - wq) }'; then
      rss=$run_rss; reserved=$run_reserved
    fi
  done
  find_med=$(printf '%s\n' "${finds[@]}" | median); find_min=$(printf '%s\n' "${finds[@]}" | minimum)
  scan_med=$(printf '%s\n' "${scans[@]}" | median); scan_min=$(printf '%s\n' "${scans[@]}" | minimum)
  [ "$repeat" = 1 ] || echo "  $repeat runs: scanMs median $scan_med min $scan_min; findSortMs median $find_med min $find_min"
  if awk -v s="$scan_med" -v f="$find_med" 'BEGIN { exit !(s <= 3 * (f > 0 ? f : 1)) }'; then
    echo "  goal scanMs <= 3 x findSortMs: met ($scan_med <= 3 x $find_med)"
  else
    echo "  goal scanMs <= 3 x findSortMs: NOT met ($scan_med > 3 x $find_med)"; status=1
  fi
  if awk -v r="$rss" -v q="$reserved" 'BEGIN { exit !(r < q) }'; then
    echo "  goal peak RSS below the reservation: met ($rss MiB < $reserved MiB)"
  else
    echo "  goal peak RSS below the reservation: NOT met ($rss MiB >= $reserved MiB)"; status=1
  fi
done
exit $status
