#!/usr/bin/env bash
# The main job: installs what is missing, builds crv and the sample programs,
# copies one sample into a scratch folder (the outputs land next to the
# input) and decompiles it. Usage: scripts/demo.sh [SAMPLE-NAME | FILE.exe]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build-demo"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCRV_SANITIZE=OFF -DCRV_BUILD_TESTS=OFF -DCRV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null
what=${1:-brancher-f}
if [ -f "$what" ]; then input=$what; else input="$build/samples/$what.exe"; fi
[ -f "$input" ] || { echo "demo: no such sample or file: $what" >&2; exit 1; }
scratch="$build/demo"
rm -rf "$scratch"; mkdir -p "$scratch"
name=$(basename "$input"); name="${name%.*}.exe"
cp "$input" "$scratch/$name"; chmod u+w "$scratch/$name"
stem="$scratch/${name%.*}"
# The build generates the prototype file next to crv; the compiler's runtime
# archives, if you have them, go there too (VC6Lib/libc.lib, ...).
( cd "$scratch" && "$build/cli/crv" --data-dir "$build" "$scratch/$name" )
echo
echo "listing: $stem.a"
echo "C file:  $stem.c"
echo; echo "---- head of $stem.a ----"; head -n 30 "$stem.a"
echo; echo "---- head of $stem.c ----"; head -n 40 "$stem.c"
