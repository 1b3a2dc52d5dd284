# The packages of each step (sourced by the scripts).
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config ca-certificates)
TEST_PACKAGES=(libgtest-dev libgmock-dev ffmpeg python3)
BENCH_PACKAGES=(libbenchmark-dev libtag1-dev nlohmann-json3-dev)
BENCH_PACKAGES+=(libmarisa-dev wamerican)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
TEST_PACKAGES+=(flac vorbis-tools opus-tools oggz-tools wavpack musepack-tools atomicparsley)
BENCH_PACKAGES+=(libzip-dev libicu-dev)  # the core benchmark's peers
# The desktop program's (Qt 6.8 or newer): installed in the Debian 13 root of scripts/desktop.sh, or on the host
# where its Qt is new enough. Only what its build and its tests use: the first run fetches all of it.
DESKTOP_PACKAGES=(cmake ninja-build g++ pkg-config ca-certificates ccache libgtest-dev libgmock-dev ffmpeg
  qt6-base-dev qt6-declarative-dev qt6-multimedia-dev qml6-module-qtquick qml6-module-qtquick-controls
  qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtquick-window
  qml6-module-qtqml-workerscript qml6-module-qtqml-models qml6-module-qtmultimedia fonts-dejavu-core
  libbenchmark-dev libssl-dev)
# What `scripts/desktop.sh run` adds for a window on this machine's display (X11 or Wayland).
DESKTOP_RUN_PACKAGES=(qt6-wayland)  # X11 comes with Qt's own GUI library
BUILD_PACKAGES+=(liburing-dev)  # the media walk batches its file reads through io_uring
BUILD_PACKAGES+=(libre2-dev)  # the smart-name rules' linear-time pattern engine
DESKTOP_PACKAGES+=(libre2-dev)
BUILD_PACKAGES+=(ccache)  # a build that starts again (another build folder, a second CI run) reuses its objects

# ccache keeps its objects outside the clone, beside the Debian 13 root (which sees the same folder), or in its own
# default folder where that one cannot be made.
if [ -z "${CCACHE_DIR:-}" ] && mkdir -p /var/cache/tesk-tonewright/ccache 2>/dev/null &&
  [ -w /var/cache/tesk-tonewright/ccache ]; then
  export CCACHE_DIR=/var/cache/tesk-tonewright/ccache
fi
DESKTOP_PACKAGES+=(python3)  # the inspection tests build their DSDIFF files with scripts/dff_files.py
BENCH_PACKAGES+=(libssl-dev)  # the inspection benchmark digests with OpenSSL
