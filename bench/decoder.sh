#!/bin/sh
# Builds the decoder benchmark optimised in build-bench/ and runs it on the
# corpus (or on the folder given as the first argument).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCRV_BUILD_GUI=OFF -DCRV_BUILD_SAMPLES=OFF -DCRV_BUILD_TESTS=OFF >/dev/null
if command -v flock >/dev/null; then
  flock /tmp/crv-build.lock ninja -C "$build" -j2 decoder_bench >ninja -C "$build" -j2 decoder_bench >/dev/null2
else
  ninja -C "$build" -j2 decoder_bench >ninja -C "$build" -j2 decoder_bench >/dev/null2
fi
exec "$build/bench/decoder_bench" "$@"
