#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them for SECONDS in all
# (default 60): half for the executable loader and a whole run (seeded with
# the real executables of ../shared/corpus and the built sample programs),
# a quarter each for the archive reader (seeded with the test archives) and
# the prototype file reader (seeded with the generated ProtoType.dat).
# A longer run: scripts/fuzz.sh 3600
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCRV_BUILD_FUZZ=ON -DCRV_BUILD_TESTS=OFF -DCRV_BUILD_GUI=OFF -DCRV_BUILD_SAMPLES=OFF -DCRV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_pe fuzz_archive fuzz_prototypes protogen -j2 >/dev/null

# Seeds: a folder per target with whatever real inputs exist here.
seedsFor() {
  local dir="$build/seeds-$1"; shift
  rm -rf "$dir"; mkdir -p "$dir"
  for f in "$@"; do [ -f "$f" ] && cp -f "$f" "$dir/" && chmod u+w "$dir/$(basename "$f")"; done
  echo "$dir"
}
shopt -s nullglob
peSeeds=$(seedsFor pe "$root"/../shared/corpus/*.exe "$root"/../shared/corpus/*.sfx \
  "$root"/build-test/samples/*.exe "$root"/build/samples/*.exe)
archiveSeeds=$(seedsFor archive "$root"/build-test/tests/library/work/*.lib "$root"/build/tests/library/work/*.lib)
"$build/tools/protogen/protogen" "$root/tools/protogen/prototypes.txt" "$build/ProtoType.dat" >/dev/null
protoSeeds=$(seedsFor proto "$build/ProtoType.dat")

run() {
  local target=$1 secs=$2 seeds=$3
  local work="$build/corpus-$target"
  mkdir -p "$work"
  echo "== $target, $secs s, seeds: $(ls "$seeds" | wc -l)"
  ( cd "$build" && "$build/fuzz/$target" -max_total_time="$secs" -timeout=20 -max_len=262144 \
      -print_final_stats=1 "$work" "$seeds" 2>&1 | tail -n 6 )
}
run fuzz_pe $((seconds / 2)) "$peSeeds"
run fuzz_archive $((seconds / 4)) "$archiveSeeds"
run fuzz_prototypes $((seconds / 4)) "$protoSeeds"
