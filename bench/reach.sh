#!/bin/sh
# Per corpus file (or the files given): procedures reached from main,
# callbacks, procedures found through code addresses and what they call, and
# the share of capstone's linear-sweep direct call targets listed with
# --reach=main and with --reach=all. Builds optimised in build-bench/.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCRV_BUILD_GUI=OFF -DCRV_BUILD_SAMPLES=OFF -DCRV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target reach_bench >/dev/null
exec "$build/bench/reach_bench" "$@"
