#!/bin/sh
# Builds the decoder benchmark optimised in build-bench/ and runs it on the
# corpus (or on the folder given as the first argument).
set -e
. "$(dirname "$0")/corpus_setup.sh"
bench_build decoder_bench
exec "$build/bench/decoder_bench" "$@"
