#!/usr/bin/env bash
# Whether a change leaves the output alone: decompiles every sample and
# every shared corpus file with crv built from commit REV and with crv built
# from the working tree, and compares X.a and X.c byte for byte. Both use the
# working tree's data folder (prototypes, runtime archives), so only the
# code differs. Prints one line per file that differs, with the first
# differing lines, and a summary; exits 1 when any file differs.
#
# usage: scripts/same-output.sh [-k] [-b BUILD] REV [FILE.exe ...]
#   REV        a commit, branch or tag (HEAD: the last commit)
#   FILE.exe   further executables to compare (copied first; never changed)
#   -k         keep the scratch folder and print where it is
#   -b BUILD   the working tree's build to use as it is (crv, the samples and
#              the data folder), instead of building build-same/work
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
keep=0
work_build=""
while [ $# -gt 0 ]; do
  case "$1" in
    -k) keep=1; shift ;;
    -b) work_build=$(cd "$2" && pwd) || exit 2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2; }
rev=$1; shift
sha=$(git -C "$root" rev-parse --verify --quiet "$rev^{commit}") || { echo "same-output: no such commit: $rev" >&2; exit 2; }

"$root/scripts/install-deps.sh"

configure() {  # source, build dir
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCRV_SANITIZE=OFF -DCRV_BUILD_TESTS=OFF \
    -DCRV_BUILD_BENCH=OFF -DCRV_BUILD_GUI=OFF >/dev/null
}

# The working tree: crv, the samples and the data folder.
if [ -z "$work_build" ]; then
  work_build="$root/build-same/work"
  configure "$root" "$work_build" || exit 1
  cmake --build "$work_build" -j2 >/dev/null || { echo "same-output: the working tree does not build" >&2; exit 1; }
fi
[ -x "$work_build/cli/crv" ] || { echo "same-output: no crv in $work_build" >&2; exit 2; }

# The commit: crv alone, in a worktree of its own kept between runs.
rev_src="$root/build-same/src-$sha"
rev_build="$root/build-same/rev-$sha"
if [ ! -d "$rev_src" ]; then
  git -C "$root" worktree add --detach "$rev_src" "$sha" >/dev/null 2>&1 || { echo "same-output: cannot check out $rev" >&2; exit 1; }
fi
configure "$rev_src" "$rev_build" || exit 1
cmake --build "$rev_build" -j2 --target crv >/dev/null || { echo "same-output: $rev does not build" >&2; exit 1; }

scratch=$(mktemp -d)
if [ $keep -eq 1 ]; then echo "scratch: $scratch"; else trap 'rm -rf "$scratch"' EXIT; fi

inputs=()
for f in "$work_build"/samples/*.exe; do inputs+=("$f"); done
corpus="$root/../shared/corpus"
if [ -d "$corpus" ]; then
  for f in "$corpus"/*.exe "$corpus"/*.sfx; do [ -f "$f" ] && inputs+=("$f"); done
fi
inputs+=("$@")

same=0; differ=0; failed=0
for input in "${inputs[@]}"; do
  base=$(basename "$input"); stem=${base%.*}
  for side in rev work; do
    mkdir -p "$scratch/$side/$stem"
    cp "$input" "$scratch/$side/$stem/$stem.exe"; chmod u+w "$scratch/$side/$stem/$stem.exe"
  done
  ( cd "$scratch/rev/$stem" && "$rev_build/cli/crv" -q --data-dir "$work_build" "$stem.exe" >run.log 2>&1 ); rs=$?
  ( cd "$scratch/work/$stem" && "$work_build/cli/crv" -q --data-dir "$work_build" "$stem.exe" >run.log 2>&1 ); ws=$?
  if [ $rs -ne $ws ]; then
    echo "$base: exit status $rs before, $ws now"; failed=$((failed + 1)); continue
  fi
  bad=""
  for ext in a c; do
    a="$scratch/rev/$stem/$stem.$ext"; b="$scratch/work/$stem/$stem.$ext"
    [ -f "$a" ] || [ -f "$b" ] || continue
    if ! cmp -s "$a" "$b"; then
      bad="$bad $stem.$ext"
      echo "$base: $stem.$ext differs"
      diff "$a" "$b" | head -n 8 | sed 's/^/    /'
    fi
  done
  if [ -z "$bad" ]; then same=$((same + 1)); else differ=$((differ + 1)); fi
done
echo "same-output: ${#inputs[@]} files, $same the same, $differ differ, $failed changed exit status"
[ $differ -eq 0 ] && [ $failed -eq 0 ]
