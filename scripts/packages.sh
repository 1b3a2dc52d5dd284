# The packages of each step (sourced by the scripts).
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config ca-certificates)
TEST_PACKAGES=(libgtest-dev libgmock-dev ffmpeg python3)
BENCH_PACKAGES=(libbenchmark-dev libtag1-dev nlohmann-json3-dev)
BENCH_PACKAGES+=(libmarisa-dev wamerican)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
TEST_PACKAGES+=(flac vorbis-tools opus-tools oggz-tools wavpack musepack-tools atomicparsley)
BENCH_PACKAGES+=(libzip-dev libicu-dev)  # the core benchmark's peers
# The desktop program's (Qt 6.8 or newer): installed in the Debian 13 root of scripts/desktop.sh, or on the host
# where its Qt is new enough.
DESKTOP_PACKAGES=(cmake ninja-build g++ pkg-config ca-certificates libgtest-dev libgmock-dev ffmpeg libsodium-dev
  qt6-base-dev qt6-declarative-dev qt6-multimedia-dev qml6-module-qtquick qml6-module-qtquick-controls
  qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-dialogs
  qml6-module-qt-labs-folderlistmodel qml6-module-qtqml-workerscript qml6-module-qtqml-models
  qml6-module-qtmultimedia qml6-module-qttest fonts-dejavu-core)
BUILD_PACKAGES+=(liburing-dev)  # the media walk batches its file reads through io_uring
DESKTOP_PACKAGES+=(python3)  # the inspection tests build their DSDIFF files with scripts/dff_files.py
BENCH_PACKAGES+=(libssl-dev)  # the inspection benchmark digests with OpenSSL
