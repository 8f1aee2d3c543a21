#!/bin/sh
# Per corpus file (or the files given): procedures reached from main,
# callbacks, procedures found through code addresses and what they call, and
# the share of capstone's linear-sweep direct call targets listed with
# --reach=main and with --reach=all. Builds optimised in build-bench/.
set -e
. "$(dirname "$0")/corpus_setup.sh"
bench_build reach_bench
exec "$build/bench/reach_bench" "$@"
