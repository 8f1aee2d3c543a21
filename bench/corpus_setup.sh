# Sourced by the benchmarks: the optimised build of their targets, and for
# the corpus benchmarks the corpus folder (the first argument, or the shared
# corpus) and a scratch folder removed on exit. Each file is copied there
# before crv runs, since the outputs land next to the input.
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"

# Configures $build optimised, without the samples and tests (and without
# the shell unless bench_gui=ON), and builds the targets given.
bench_build() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCRV_BUILD_GUI="${bench_gui:-OFF}" -DCRV_BUILD_SAMPLES=OFF -DCRV_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j2 --target "$@" >/dev/null
}

# A scratch folder, removed on exit.
bench_scratch() {
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
}

corpus_setup() {
  corpus=${CORPUS_ARG:-$root/../shared/corpus}
  [ -d "$corpus" ] || { echo "no corpus folder: $corpus" >&2; exit 1; }
  bench_build "$@"
  bench_scratch
}

# Copies corpus file $1 into the scratch folder as NAME.exe and sets name.
corpus_copy() {
  name=$(basename "$1"); name="${name%.*}"
  cp "$1" "$scratch/$name.exe"; chmod u+w "$scratch/$name.exe"
}
