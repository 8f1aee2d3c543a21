#!/bin/sh
# Every user action of vexal on the largest corpus file (or the files
# given), timed on the window's thread: the time the window is frozen. The
# decompile runs on a worker; for it, the longest stall of the event loop.
# Prints the figures and the slowest action. Built optimised in
# build-bench-gui/, run headless.
set -e
. "$(dirname "$0")/corpus_setup.sh"
build="$root/build-bench-gui"
bench_gui=ON bench_build vexal_actions_bench
if [ $# -eq 0 ]; then
  corpus="$root/../shared/corpus"
  [ -d "$corpus" ] || { echo "no corpus folder: $corpus" >&2; exit 1; }
  set -- $(ls -S "$corpus"/*.exe "$corpus"/*.sfx | head -1)
fi
cd "$build" && QT_QPA_PLATFORM=offscreen "$build/bench/vexal_actions_bench" "$@"
