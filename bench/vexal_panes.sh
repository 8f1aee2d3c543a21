#!/bin/sh
# vexal's panes on each corpus file (or the files given): time to show the
# whole listing and C coloured, one procedure on average, a search over the
# whole listing, and the cross-highlighting per C line of the largest
# procedure. Built optimised in build-bench-gui/, run headless.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench-gui"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCRV_BUILD_SAMPLES=OFF -DCRV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target vexal_panes_bench >/dev/null
if [ $# -eq 0 ]; then
  corpus="$root/../shared/corpus"
  [ -d "$corpus" ] || { echo "no corpus folder: $corpus" >&2; exit 1; }
  set -- "$corpus"/*.exe "$corpus"/*.sfx
fi
cd "$build" && QT_QPA_PLATFORM=offscreen "$build/bench/vexal_panes_bench" "$@"
