#!/bin/sh
# Builds the decoder benchmark optimised in build-bench/ and runs it on the
# corpus (or on the folder given as the first argument).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCRV_BUILD_GUI=OFF -DCRV_BUILD_SAMPLES=OFF -DCRV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target decoder_bench >/dev/null
exec "$build/bench/decoder_bench" "$@"
