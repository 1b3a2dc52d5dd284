# The packages of each step (sourced by the scripts).
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config ca-certificates)
TEST_PACKAGES=(libgtest-dev libgmock-dev ffmpeg)
BENCH_PACKAGES=(libbenchmark-dev libtag1-dev nlohmann-json3-dev)
BENCH_PACKAGES+=(libmarisa-dev wamerican)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
TEST_PACKAGES+=(flac vorbis-tools opus-tools oggz-tools wavpack musepack-tools atomicparsley)
BENCH_PACKAGES+=(libzip-dev libicu-dev)  # the core benchmark's peers
