#!/bin/sh
# vexal's panes on each corpus file (or the files given): time to show the
# whole listing and C coloured, one procedure on average, a search over the
# whole listing, and the cross-highlighting per C line of the largest
# procedure. Built optimised in build-bench-gui/, run headless.
set -e
. "$(dirname "$0")/corpus_setup.sh"
build="$root/build-bench-gui"
bench_gui=ON bench_build vexal_panes_bench
if [ $# -eq 0 ]; then
  corpus="$root/../shared/corpus"
  [ -d "$corpus" ] || { echo "no corpus folder: $corpus" >&2; exit 1; }
  set -- "$corpus"/*.exe "$corpus"/*.sfx
fi
cd "$build" && QT_QPA_PLATFORM=offscreen "$build/bench/vexal_panes_bench" "$@"
