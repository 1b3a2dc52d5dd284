#!/usr/bin/env bash
# `scripts/desktop.sh run` as a person starts it: the headless commands answer as before, files named by relative
# and absolute paths of this machine reach the window as those same files, and with a display the window opens on
# it (an Xvfb display here). Needs what scripts/desktop.sh needs (root, for the Debian 13 root); the Xvfb part needs
# Xvfb and xwininfo and is skipped without them unless TESK_REQUIRE_TOOLS=1.
# Usage: app/tests/desktop_run_test.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
desktop=$repo/scripts/desktop.sh
work=$(mktemp -d /tmp/tesk-run-test.XXXXXX)
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do
    while kill -0 -- "-$pid" 2>/dev/null; do sleep 0.2; done
  done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# Starts a command in its own process group (so that it can be stopped whole) with its output in files.
start() { # start NAME COMMAND...
  local name=$1
  shift
  setsid "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null &
  started+=($!)
}
# Waits up to SECONDS for a file to contain a text.
wait_for() { # wait_for FILE TEXT SECONDS
  local i
  for ((i = 0; i < $3 * 5; i++)); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}

# 1. The headless commands and the parser's version answer on standard output alone.
version=$(bash "$desktop" run --version 2>"$work/version.err") || fail "run --version exited with $?"
[ "$version" = "Tesk Tonewright 1.49.6" ] || fail "run --version printed '$version'"
bash "$desktop" run capabilities >"$work/capabilities.json" 2>"$work/capabilities.err" || fail "run capabilities"
python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$work/capabilities.json" ||
  fail "run capabilities did not print one JSON document"

# 2. A relative path from a sub-folder and an absolute path, offscreen.
mkdir -p "$work/sub/some/relative" "$work/elsewhere"
printf 'relative' >"$work/sub/some/relative/file.mp3"
printf 'absolute' >"$work/elsewhere/path.mp3"
root=${TESK_QT_ROOT:-/var/cache/tesk-tonewright/trixie-root}
cd "$work/sub"
start paths env QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="tonewright.startup.debug=true" \
  bash "$desktop" run some/relative/file.mp3 "$work/elsewhere/path.mp3"
cd "$repo"
if wait_for "$work/paths.err" "requestPaths" 900; then
  line=$(grep -F requestPaths "$work/paths.err")
  expected="requestPaths false file://$work/sub/some/relative/file.mp3 file://$work/elsewhere/path.mp3"
  [[ "$line" == *"$expected" ]] || fail "the window received: $line"
  echo "from $work/sub: $line"
  # Inside the Debian 13 root (when the program runs there) the paths are the same files.
  if [ -d "$root/work/src" ]; then
    for file in sub/some/relative/file.mp3 elsewhere/path.mp3; do
      [ "$(stat -c %d:%i "$work/$file")" = "$(stat -c %d:%i "$root$work/$file" 2>/dev/null)" ] ||
        fail "$work/$file is not the same file inside the Debian 13 root"
    done
  fi
else
  fail "no requestPaths call: $(tail -5 "$work/paths.err")"
fi
stop_last() {
  local pid=${started[-1]}
  kill -TERM -- "-$pid" 2>/dev/null || true
  while kill -0 -- "-$pid" 2>/dev/null; do sleep 0.2; done
}
stop_last

# 3. With a display, the window opens on it.
if command -v Xvfb >/dev/null && command -v xwininfo >/dev/null; then
  number=99
  while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
  start xvfb Xvfb ":$number" -nolisten tcp
  for ((i = 0; i < 50; i++)); do
    [ -S "/tmp/.X11-unix/X$number" ] && break
    sleep 0.2
  done
  start window env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=":$number" bash "$desktop" run
  shown=
  for ((i = 0; i < 900 * 2; i++)); do
    if xwininfo -display ":$number" -root -tree 2>/dev/null | grep -qF '"Tesk Tonewright"'; then shown=1; break; fi
    kill -0 -- "-${started[-1]}" 2>/dev/null || break
    sleep 0.5
  done
  if [ -n "$shown" ]; then
    echo "window on display :$number: $(xwininfo -display ":$number" -root -tree | grep -F '"Tesk Tonewright"' | head -1)"
  else
    fail "no window on display :$number: $(tail -5 "$work/window.err")"
  fi
  stop_last
elif [ "${TESK_REQUIRE_TOOLS:-}" = 1 ]; then
  fail "Xvfb or xwininfo is not installed"
else
  echo "skipped the display check: Xvfb or xwininfo is not installed"
fi

if [ "$failures" -gt 0 ]; then
  echo "desktop run test: $failures failure(s)" >&2
  exit 1
fi
echo "desktop run test: passed"
