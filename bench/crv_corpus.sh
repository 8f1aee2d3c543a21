#!/bin/sh
# Whole-process time and peak memory of crv on each corpus file (or on the
# .exe/.sfx files of the folder given as the first argument), built
# optimised in build-bench/. Each file is copied to a scratch folder first,
# since the outputs land next to the input.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
corpus=${1:-$root/../shared/corpus}
[ -d "$corpus" ] || { echo "no corpus folder: $corpus" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCRV_BUILD_GUI=OFF -DCRV_BUILD_SAMPLES=OFF -DCRV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target crv >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
runs=${RUNS:-5}
printf '%-50s %10s %10s %12s %8s\n' file bytes "best s" "peak KB" procs
for f in "$corpus"/*.exe "$corpus"/*.sfx; do
  [ -f "$f" ] || continue
  name=$(basename "$f"); name="${name%.*}"
  cp "$f" "$scratch/$name.exe"; chmod u+w "$scratch/$name.exe"
  best=""; peak=0
  i=0
  while [ $i -lt "$runs" ]; do
    /usr/bin/time -f '%e %M' -o "$scratch/time" "$build/cli/crv" -q "$scratch/$name.exe" || true
    read -r secs kb < "$scratch/time"
    if [ -z "$best" ] || [ "$(echo "$secs < $best" | bc)" = 1 ]; then best=$secs; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
    i=$((i + 1))
  done
  procs=$(grep -c BeginProc "$scratch/$name.a" 2>/dev/null || echo 0)
  printf '%-50s %10s %10s %12s %8s\n' "$name" "$(stat -c %s "$f")" "$best" "$peak" "$procs"
done
