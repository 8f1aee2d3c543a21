#!/bin/sh
# Peak memory of crv per KB of input, on each corpus file (or on the
# .exe/.sfx files of the folder given as the first argument) and on a
# synthetic program of about 1 MB of code, built optimised in build-bench/.
# Prints the peak resident set, that per KB of input, and the same above
# the floor of a run on the smallest input (the prototype table, the
# runtime signatures and the program itself, which every run pays). crv
# reads its data as an installed crv does: the prototype file of the
# optimised build, or the data folder CRV_DATA names (a build with the
# samples also holds the runtime archives).
set -e
CORPUS_ARG=${1:-}
. "$(dirname "$0")/corpus_setup.sh"
corpus_setup crv prototype_data
data=${CRV_DATA:-$build}
python3 "$root/bench/synthetic_pe.py" "$scratch/synthetic-1mb.exe" program 1024
peak() {  # file -> "seconds peakKB"
  cp "$1" "$scratch/run.exe"; chmod u+w "$scratch/run.exe"
  /usr/bin/time -f '%e %M' -o "$scratch/time" "$build/cli/crv" -q -d "$data" "$scratch/run.exe" >/dev/null 2>&1 || true
  cat "$scratch/time"
}
files=""
for f in "$corpus"/*.exe "$corpus"/*.sfx "$scratch/synthetic-1mb.exe"; do [ -f "$f" ] && files="$files $f"; done
# The floor: the smallest input's run.
smallest=$(ls -S $files | tail -n 1)
set -- $(peak "$smallest"); floor=$2
printf '%-50s %9s %8s %10s %9s %12s\n' file KB "time s" "peak MB" "MB/KB" "above floor"
for f in $files; do
  kb=$(( $(stat -c %s "$f") / 1024 ))
  set -- $(peak "$f")
  printf '%-50s %9s %8s %10s %9s %12s\n' "$(basename "$f")" "$kb" "$1" "$(echo "scale=1; $2/1024" | bc)" \
    "$(echo "scale=3; $2/1024/$kb" | bc)" "$(echo "scale=3; ($2-$floor)/1024/$kb" | bc)"
done
echo "floor: $(echo "scale=1; $floor/1024" | bc) MB (a run on $(basename "$smallest"))"
