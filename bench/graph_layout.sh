#!/bin/sh
# The Graph tab's layout (Graphviz's dot through its library) on synthetic
# procedures of 500, 1,000, 1,500 and 2,000 blocks (a loop of ifs) and on the
# largest procedure of each corpus file (or of the files given): blocks,
# edges and seconds. The tab lays out up to GraphView::kMaxBlocks blocks.
# Built optimised in build-bench-gui/.
set -e
. "$(dirname "$0")/corpus_setup.sh"
build="$root/build-bench-gui"
bench_gui=ON bench_build graph_layout_bench
bench_scratch
for n in 500 1000 1500 2000; do
  python3 "$root/bench/synthetic_pe.py" "$scratch/blocks$n.exe" blocks "$n"
  set -- "$@" "$scratch/blocks$n.exe"
done
corpus="$root/../shared/corpus"
if [ -d "$corpus" ]; then
  for f in "$corpus"/*.exe "$corpus"/*.sfx; do
    [ -f "$f" ] || continue
    corpus_copy "$f"
    set -- "$@" "$scratch/$name.exe"
  done
fi
"$build/bench/graph_layout_bench" "$@"
