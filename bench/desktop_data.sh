#!/usr/bin/env bash
# Times `TeskTonewright data encode` against `tesk_markwell data encode` on the same 8 MiB report, side by side.
# The desktop program's headless path must stay within twice the console program's time.
# Usage (through scripts/desktop.sh bench, which builds both in release): bench/desktop_data.sh TESKTONEWRIGHT TESK_MARKWELL
set -euo pipefail
desktop=$1
console=$2
runs=${RUNS:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
report=$work/report.json
# A report of about 8 MiB: a table of tracks like the ones the programs exchange.
{
  printf '{"format":"Mp3","tagType":"ID3v2.4","ok":true,"tracks":['
  for ((i = 0; i < 72000; i++)); do
    [ $i -gt 0 ] && printf ','
    printf '{"index":%d,"title":"Track number %d of the sample","artist":"Tesk Tonewright","album":"Samples","seconds":%d}' "$i" "$i" $((i % 600))
  done
  printf ']}'
} >"$report"
echo "report: $(stat -c %s "$report") bytes, $runs runs each"
now_ns() { date +%s%N; }
cmp <("$desktop" data encode "$report") <("$console" data encode "$report") || { echo "outputs differ"; exit 1; }
# The two programs take turns, so a change in the machine's load reaches both alike.
desktop_ns=0
console_ns=0
for ((r = 0; r < runs; r++)); do
  t0=$(now_ns); "$desktop" data encode "$report" >/dev/null
  t1=$(now_ns); "$console" data encode "$report" >/dev/null
  t2=$(now_ns)
  desktop_ns=$((desktop_ns + t1 - t0))
  console_ns=$((console_ns + t2 - t1))
done
desktop_ms=$((desktop_ns / runs / 1000000))
console_ms=$((console_ns / runs / 1000000))
echo "TeskTonewright data encode: ${desktop_ms} ms"
echo "tesk_markwell data encode:  ${console_ms} ms"
if [ "$desktop_ms" -le $((console_ms * 2)) ]; then
  echo "within 2x: yes"
else
  echo "within 2x: no"
  exit 1
fi
