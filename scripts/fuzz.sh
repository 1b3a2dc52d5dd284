#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (ASan + UBSan) and runs each over its corpus, then for SECONDS.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]   (default: 20 seconds each, every target, all in parallel)
# New inputs go to build/fuzz/new/<target>; the corpus in fuzz/corpus/ is only read. See fuzz/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
seconds=${1:-20}
shift || true
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DTESK_FUZZ=ON -DTESK_TESTS=OFF >/dev/null
cmake --build build/fuzz -j "$(nproc)"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in fuzz/targets/*.cpp; do targets+=("$(basename "$t" .cpp)"); done
fi
pids=()
for t in "${targets[@]}"; do
  mkdir -p "build/fuzz/new/$t" "fuzz/corpus/$t"
  dict=(); [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="fuzz/dict/$t.dict")
  build/fuzz/fuzz/fuzz_"$t" "build/fuzz/new/$t" "fuzz/corpus/$t" "${dict[@]}" -max_total_time="$seconds" \
    -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=25 -print_final_stats=1 \
    >"build/fuzz/$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${targets[$i]}: $(grep -E '^stat::number_of_executed_units' "build/fuzz/${targets[$i]}.log" | awk '{print $2}') runs, no finding"
  else
    echo "fuzz ${targets[$i]}: FINDING (see build/fuzz/${targets[$i]}.log)"; tail -n 30 "build/fuzz/${targets[$i]}.log"
    failed=1
  fi
done
exit $failed
