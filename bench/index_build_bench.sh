#!/usr/bin/env bash
# Builds the index of each synthetic karaoke library (scripts/make_karaoke_library.py: the numbered library and
# the one named from a word list, kept under build/bench/) in one process with the media walk (bench/
# index_build_run), and in the same run times `find ROOT -type f | sort` over the same tree. Prints the build's
# figures, the find + sort time and both goals: scanMs within 3x of find + sort, and a peak RSS below the bytes
# the build reserved in its admission record.
# Usage: bench/index_build_bench.sh [TRACKS]    TRACKS defaults to 100000; BUILD_DIR (build/bench) may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
tracks=${1:-100000}
build=${BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESK_TESTS=OFF -DTESK_BENCH=ON >/dev/null
if ! log=$(cmake --build "$build" --target index_build_run 2>&1); then
  tail -n 20 <<<"$log" >&2
  echo "index_build_bench: the build failed" >&2
  exit 1
fi
suffix=""; [ "$tracks" = 100000 ] || suffix="-$tracks"
numbered=$build/karaoke-library$suffix
worded=$build/karaoke-words$suffix
python3 scripts/make_karaoke_library.py "$numbered" --tracks "$tracks" --keep
python3 scripts/make_karaoke_library.py "$worded" --tracks "$tracks" --words --keep

ms_now() { date +%s%N; }
status=0
for root in "$numbered" "$worded"; do
  root=$(realpath "$root")
  index=$(mktemp -d)
  find "$root" -type f | sort >/dev/null  # the same warm page cache for both
  start=$(ms_now)
  find "$root" -type f | sort >/dev/null
  find_ms=$(( ($(ms_now) - start) / 1000000 ))
  line=$("$build/bench/index_build_run" "$root" "$index/index")
  rm -rf "$index"
  echo "$(basename "$root"): $line findSortMs $find_ms"
  read -r scan rss reserved < <(awk '{for (i = 1; i < NF; i++) v[$i] = $(i + 1);
    print v["scanMs"], v["peakRssMiB"], v["reservedMiB"]}' <<<"$line")
  if awk -v s="$scan" -v f="$find_ms" 'BEGIN { exit !(s <= 3 * (f > 0 ? f : 1)) }'; then
    echo "  goal scanMs <= 3 x findSortMs: met ($scan <= 3 x $find_ms)"
  else
    echo "  goal scanMs <= 3 x findSortMs: NOT met ($scan > 3 x $find_ms)"; status=1
  fi
  if awk -v r="$rss" -v q="$reserved" 'BEGIN { exit !(r < q) }'; then
    echo "  goal peak RSS below the reservation: met ($rss MiB < $reserved MiB)"
  else
    echo "  goal peak RSS below the reservation: NOT met ($rss MiB >= $reserved MiB)"; status=1
  fi
done
exit $status
