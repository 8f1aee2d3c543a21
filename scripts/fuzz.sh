#!/usr/bin/env bash
# Builds the libFuzzer target with clang and runs it for SECONDS (default 60),
# seeded with the real executables of ../shared/corpus when they are there.
# A longer run: scripts/fuzz.sh 3600
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCRV_BUILD_FUZZ=ON -DCRV_BUILD_TESTS=OFF -DCRV_BUILD_GUI=OFF -DCRV_BUILD_SAMPLES=OFF -DCRV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_pe -j2
work="$build/fuzz-corpus"
mkdir -p "$work"
seeds=()
if [ -d "$root/../shared/corpus" ]; then
  mkdir -p "$build/fuzz-seeds"
  for f in "$root"/../shared/corpus/*; do
    case "$f" in *.exe|*.sfx) cp -f "$f" "$build/fuzz-seeds/"; chmod u+w "$build/fuzz-seeds/$(basename "$f")";; esac
  done
  seeds=("$build/fuzz-seeds")
fi
# The sample programs, when a build made them, are small real seeds too.
for d in "$root"/build-test/samples "$root"/build/samples; do
  if ls "$d"/*.exe >/dev/null 2>&1; then
    mkdir -p "$build/fuzz-seeds"
    cp -f "$d"/*.exe "$build/fuzz-seeds/"
    seeds=("$build/fuzz-seeds")
    break
  fi
done
[ ${#seeds[@]} -gt 0 ] || echo "fuzz: no seed executables (../shared/corpus absent, no samples built)"
cd "$build"
"$build/fuzz/fuzz_pe" -max_total_time="$seconds" -timeout=20 -max_len=262144 -print_final_stats=1 \
  "$work" "${seeds[@]}" 2>&1 | tail -n 25
