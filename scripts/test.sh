#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (warnings are
# errors) and runs every test, builds and tests the desktop program (scripts/desktop.sh), then runs every fuzz
# target over its corpus and for 20 seconds more.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESK_SANITIZE=ON -DTESK_WERROR=ON -DTESK_BENCH=ON >/dev/null
cmake --build build/test -j "$(nproc)"
cd build/test
# Every tool a real-file test needs is installed above: one that is missing fails its tests, naming it, instead of
# skipping them.
TESK_REQUIRE_TOOLS=1 ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$(nproc)"
cd ../..
# The desktop program needs Qt 6.8: natively where the host has it, otherwise in a cached Debian 13 root.
bash scripts/desktop.sh test
bash scripts/fuzz.sh 20
