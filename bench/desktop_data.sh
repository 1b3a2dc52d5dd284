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
  for ((i = 0; i < 65000; i++)); do
    [ $i -gt 0 ] && printf ','
    printf '{"index":%d,"title":"Track number %d of the sample","artist":"Tesk Tonewright","album":"Samples","seconds":%d}' "$i" "$i" $((i % 600))
  done
  printf ']}'
} >"$report"
echo "report: $(stat -c %s "$report") bytes, $runs runs each"
time_of() { # prints the mean wall time of one run in milliseconds
  local start end
  start=$(date +%s%N)
  for ((r = 0; r < runs; r++)); do "$@" >/dev/null; done
  end=$(date +%s%N)
  echo $(((end - start) / runs / 1000000))
}
cmp <("$desktop" data encode "$report") <("$console" data encode "$report") || { echo "outputs differ"; exit 1; }
desktop_ms=$(time_of "$desktop" data encode "$report")
console_ms=$(time_of "$console" data encode "$report")
echo "TeskTonewright data encode: ${desktop_ms} ms"
echo "tesk_markwell data encode:  ${console_ms} ms"
if [ $((desktop_ms * 1)) -le $((console_ms * 2)) ]; then
  echo "within 2x: yes"
else
  echo "within 2x: no"
  exit 1
fi
