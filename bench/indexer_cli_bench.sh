#!/usr/bin/env bash
# The tesk_indexer program over the synthetic karaoke library (scripts/make_karaoke_library.py, kept under
# build/bench/), all in one run: `rebuild` into an index root beside `build` into an index directory of the same
# library (goal: rebuild at most 1.3 x build; publication adds two opens of the index and the syncs), each run three
# times alternately and the medians compared; `search` as one process per query beside the open time alone (the
# report's loadMs); and the PROGRESS lines of the long rebuild, counted by stage, to show that they come
# periodically through the walk, the metadata and the key stage.
# Usage: bench/indexer_cli_bench.sh [TRACKS]    TRACKS defaults to 100000; BUILD_DIR (build/bench) may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
tracks=${1:-100000}
build=${BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESK_TESTS=OFF -DTESK_BENCH=ON >/dev/null
if ! log=$(cmake --build "$build" --target tesk_indexer 2>&1); then
  tail -n 20 <<<"$log" >&2
  echo "indexer_cli_bench: the build failed" >&2
  exit 1
fi
indexer=$build/tools/indexer/tesk_indexer
suffix=""; [ "$tracks" = 100000 ] || suffix="-$tracks"
library=$(realpath -m "$build/karaoke-library$suffix")
python3 scripts/make_karaoke_library.py "$library" --tracks "$tracks" --keep
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ns_now() { date +%s%N; }
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

find "$library" -type f >/dev/null  # a warm page cache for every run
builds=(); rebuilds=()
for round in 1 2 3; do
  rm -rf "$work/index"
  start=$(ns_now)
  "$indexer" build --media-root "$library" --out "$work/index" >"$work/build.out"
  builds+=($(( ($(ns_now) - start) / 1000000 )))
  start=$(ns_now)
  "$indexer" rebuild --media-root "$library" --out "$work/root" >"$work/rebuild.out" 2>"$work/rebuild.err"
  rebuilds+=($(( ($(ns_now) - start) / 1000000 )))
done
build_ms=$(printf '%s\n' "${builds[@]}" | median)
rebuild_ms=$(printf '%s\n' "${rebuilds[@]}" | median)
echo "build:   $(cat "$work/build.out")"
echo "rebuild: $(tail -n 1 "$work/rebuild.out")"
echo "build ${builds[*]} ms (median $build_ms); rebuild ${rebuilds[*]} ms (median $rebuild_ms)"
status=0
if awk -v r="$rebuild_ms" -v b="$build_ms" 'BEGIN { exit !(r <= 1.3 * b) }'; then
  echo "  goal rebuild <= 1.3 x build: met ($rebuild_ms <= 1.3 x $build_ms)"
else
  echo "  goal rebuild <= 1.3 x build: NOT met ($rebuild_ms > 1.3 x $build_ms)"; status=1
fi

# The PROGRESS lines of the last rebuild, by stage.
awk -F'"status":"' '/^PROGRESS/ {
    s = $2; sub(/".*/, "", s)
    if (s ~ /entries checked/) walk++; else if (s ~ /^Reading song metadata/) meta++;
    else if (s ~ /^Building search index/) keys++; else other++
  } END { printf "progress lines: walk %d, metadata %d, key stage %d, fixed stages %d\n", walk, meta, keys, other }' \
  "$work/rebuild.out"

# search, one process per query, beside the open alone.
for query in "bohemian rapsody" "rhapsody queen" "venue standard 4242 catalog artist 42" "zzzz nonexistent karaoke"; do
  start=$(ns_now)
  report=$("$indexer" search --index "$work/root" --query "$query")
  process_ms=$(( ($(ns_now) - start) / 1000000 ))
  load=$(sed -n 's/^  "loadMs": \(.*\),$/\1/p' <<<"$report")
  search=$(sed -n 's/^  "searchMs": \(.*\),$/\1/p' <<<"$report")
  matches=$(sed -n 's/^  "matches": \(.*\),$/\1/p' <<<"$report")
  echo "search \"$query\": process $process_ms ms, open $load ms, search $search ms, $matches matches"
done
exit $status
