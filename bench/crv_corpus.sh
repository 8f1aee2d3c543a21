#!/bin/sh
# Whole-process time and peak memory of crv on each corpus file (or on the
# .exe/.sfx files of the folder given as the first argument), built
# optimised in build-bench/. Each file is copied to a scratch folder first,
# since the outputs land next to the input.
set -e
CORPUS_ARG=${1:-}
. "$(dirname "$0")/corpus_setup.sh"
corpus_setup crv
runs=${RUNS:-5}
printf '%-50s %10s %10s %12s %8s\n' file bytes "best s" "peak KB" procs
for f in "$corpus"/*.exe "$corpus"/*.sfx; do
  [ -f "$f" ] || continue
  corpus_copy "$f"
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
