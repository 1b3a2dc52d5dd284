#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them (or the one named as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESK_TESTS=OFF -DTESK_BENCH=ON >/dev/null
cmake --build build/bench -j "$(nproc)"
# The synthetic karaoke libraries the index benchmarks walk: seeded, so made once and kept.
python3 scripts/make_karaoke_library.py build/bench/karaoke-library --keep
python3 scripts/make_karaoke_library.py build/bench/karaoke-words --words --keep
for b in build/bench/bench/*_bench; do
  if [ -z "${1:-}" ] || [ "$(basename "$b")" = "$1" ]; then "$b"; fi
done
