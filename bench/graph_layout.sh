#!/bin/sh
# The Graph tab's layout (Graphviz's dot through its library) on synthetic
# procedures of 500, 1,000, 1,500 and 2,000 blocks (a loop of ifs) and on the
# largest procedure of each corpus file (or of the files given): blocks,
# edges and seconds. The tab lays out up to GraphView::kMaxBlocks blocks.
# Built optimised in build-bench-gui/.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench-gui"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCRV_BUILD_SAMPLES=OFF -DCRV_BUILD_TESTS=OFF >/dev/null
flock /tmp/crv-build.lock cmake --build "$build" -j2 --target graph_layout_bench >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for n in 500 1000 1500 2000; do
  python3 "$root/bench/synthetic_pe.py" "$scratch/blocks$n.exe" blocks "$n"
  set -- "$@" "$scratch/blocks$n.exe"
done
corpus="$root/../shared/corpus"
if [ -d "$corpus" ]; then
  for f in "$corpus"/*.exe "$corpus"/*.sfx; do
    [ -f "$f" ] || continue
    name=$(basename "$f"); name="${name%.*}"
    cp "$f" "$scratch/$name.exe"; chmod u+w "$scratch/$name.exe"
    set -- "$@" "$scratch/$name.exe"
  done
fi
"$build/bench/graph_layout_bench" "$@"
