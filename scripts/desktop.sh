#!/usr/bin/env bash
# Builds the desktop program TeskTonewright and runs its tests (offscreen Qt). The program needs Qt 6.8 or newer.
# Where the host's Qt is new enough it builds natively; otherwise (Debian 12 has 6.4) it builds and runs inside a
# Debian 13 root made once with debootstrap and kept outside the clone (TESK_QT_ROOT, default
# /var/cache/tesk-tonewright/trixie-root), with the source tree bind-mounted into it. Needs root for the Debian 13 root.
# Usage: scripts/desktop.sh [test|build|bench|run ARG...]   (default: test)
#   test   build the desktop program and its tests and run them through ctest
#   build  build only
#   bench  time the headless data command against tesk_markwell on the same 8 MiB report, the jobs' fingerprint
#          pass against sha256sum on the same 1 GB file, and the document's open request of 1,000 files against
#          canonicalising them with QFileInfo
#   run    build the program in release and start it with the given arguments, on this display (X11 or Wayland;
#          offscreen when there is none, or when QT_QPA_PLATFORM=offscreen asks for it). Paths in the arguments are
#          this machine's, absolute or relative to the folder the command runs in.
set -euo pipefail
# Where the command was started: run's relative paths mean paths from here.
run_cwd=${TESK_RUN_CWD:-$PWD}
cd "$(dirname "$0")/.."
source scripts/packages.sh
mode=${1:-test}
shift || true
case "$mode" in test|build|bench|run) ;; *) echo "usage: scripts/desktop.sh [test|build|bench|run ARG...]" >&2; exit 2;; esac

build_dir=build/desktop
jobs=${TESK_JOBS:-$(nproc)}

# The part that runs where Qt 6.8 is: natively, or inside the Debian 13 root.
inside() {
  if [ "$mode" = run ]; then
    # A person's program: the release build, its output kept apart from the program's own.
    build_dir=build/desktop-release
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESK_TESTS=OFF -DTESK_DESKTOP=ON \
      -DTESK_DESKTOP_TESTS=OFF >&2
    cmake --build "$build_dir" -j "$jobs" --target TeskTonewright >&2
    local program=$PWD/$build_dir/app/TeskTonewright
    if [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
      export QT_QPA_PLATFORM=offscreen  # no display here
    fi
    cd "$run_cwd"
    exec "$program" "$@"
  fi
  export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
  local config=(-DCMAKE_BUILD_TYPE=Debug -DTESK_SANITIZE=ON -DTESK_TESTS=OFF -DTESK_DESKTOP=ON)
  if [ "$mode" = bench ]; then
    build_dir=build/desktop-release
    config=(-DCMAKE_BUILD_TYPE=Release -DTESK_TESTS=OFF -DTESK_DESKTOP=ON -DTESK_DESKTOP_TESTS=OFF
      -DTESK_DESKTOP_BENCH=ON)
  fi
  cmake -S . -B "$build_dir" -G Ninja "${config[@]}" >/dev/null
  cmake --build "$build_dir" -j "$jobs" --target app/all tesk_markwell
  case "$mode" in
    test)
      # A test that needs an outside tool fails, naming it, when the tool is missing.
      TESK_REQUIRE_TOOLS=1 ASAN_OPTIONS=detect_leaks=1 \
        LSAN_OPTIONS="suppressions=$PWD/app/tests/lsan.supp:print_suppressions=0" \
        UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir "$build_dir/app" --output-on-failure -j "$jobs" ;;
    bench)
      bash bench/desktop_data.sh "$build_dir/app/TeskTonewright" "$build_dir/tools/tesk-markwell/cli/tesk_markwell"
      "$build_dir/app/desktop_fingerprint_bench"
      "$build_dir/app/document_files_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true ;;
  esac
}

if [ "${TESK_DESKTOP_INSIDE:-}" = 1 ]; then
  inside "$@"
  exit 0
fi

# Qt on the host: the installed qt6-base-dev, or else the version apt would install.
host_qt=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
if [ -z "$host_qt" ]; then
  host_qt=$(apt-cache policy qt6-base-dev 2>/dev/null | awk '/Candidate:/{print $2}')
fi
if [ -n "$host_qt" ] && [ "$host_qt" != "(none)" ] && dpkg --compare-versions "$host_qt" ge 6.8; then
  packages=("${DESKTOP_PACKAGES[@]}")
  [ "$mode" = run ] && packages+=("${DESKTOP_RUN_PACKAGES[@]}")
  bash scripts/deps.sh "${packages[@]}" >&2
  inside "$@"
  exit 0
fi

# The Debian 13 root.
if [ "$(id -u)" != 0 ]; then
  echo "The desktop program needs Qt 6.8; this host has ${host_qt:-no Qt}. Run as root to build it in a Debian 13 root." >&2
  exit 2
fi
root=${TESK_QT_ROOT:-/var/cache/tesk-tonewright/trixie-root}
mkdir -p "$(dirname "$root")"
# One user of the root at a time: the mounts and the package state are shared.
exec 9>"$root.lock"
flock 9

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}" 2>/dev/null || true
  done
  mounted=()
}
trap unmount_all EXIT
trap 'exit 130' INT TERM
mount_in() { # mount_in TARGET MOUNT-ARGS...
  local target=$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}
# Refuses to delete a folder that still has something mounted below it.
has_mounts() { awk -v p="$1/" 'index($2 "/", p) == 1 {found = 1} END {exit !found}' /proc/mounts; }

mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian
security=$(awk '/^URIs:/ && /security/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)

if [ ! -f "$root/.tesk-ready" ]; then
  partial=$root.partial
  if has_mounts "$partial" || has_mounts "$root"; then
    echo "Something is still mounted inside $partial or $root; unmount it first." >&2
    exit 2
  fi
  bash scripts/deps.sh debootstrap >&2
  rm -rf "$partial" "$root"
  echo "Creating the Debian 13 root in $root (once)" >&2
  debootstrap --variant=minbase trixie "$partial" "$mirror" >"$partial.log" 2>&1 ||
    { echo "debootstrap failed; see $partial.log" >&2; tail -5 "$partial.log" >&2; exit 2; }
  rm -f "$partial/etc/apt/sources.list"
  {
    echo "deb $mirror trixie main"
    echo "deb $mirror trixie-updates main"
    [ -n "$security" ] && echo "deb $security trixie-security main"
  } >"$partial/etc/apt/sources.list.d/tesk.list"
  mv "$partial" "$root"
  touch "$root/.tesk-ready"
fi

cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
mount_in "$root/proc" -t proc proc
mount_in "$root/dev" --bind /dev
mount_in "$root/work/src" --bind "$PWD"
# The compiler cache is the host's (scripts/packages.sh), seen at the same place inside.
if [ -n "${CCACHE_DIR:-}" ]; then
  mount_in "$root/var/cache/tesk-tonewright/ccache" --bind "$CCACHE_DIR"
fi

inner_env=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
  DEBIAN_FRONTEND=noninteractive)
in_root() {
  chroot "$root" /usr/bin/env -i "${inner_env[@]}" "$@"
}
packages=("${DESKTOP_PACKAGES[@]}")
[ "$mode" = run ] && packages+=("${DESKTOP_RUN_PACKAGES[@]}")
missing=()
for pkg in "${packages[@]}"; do
  in_root dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing in the Debian 13 root: ${missing[*]}" >&2
  in_root apt-get update -qq >&2
  in_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  in_root apt-get clean
fi

if [ "$mode" = run ]; then
  source scripts/desktop_run.sh
  prepare_run "$@"
fi

# The inner run gets its own build folder, so the host's and the root's compilers never share one.
set +e
in_root env TESK_DESKTOP_INSIDE=1 TESK_JOBS="$jobs" TESK_RUN_CWD="$run_cwd" \
  bash -c 'cd /work/src && bash scripts/desktop.sh "$@"' desktop "$mode" "$@"
rc=$?
set -e
exit $rc
