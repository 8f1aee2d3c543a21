#!/usr/bin/env bash
# The round trip on N generated programs (seeds 1..N, or FIRST..FIRST+N-1),
# each built in both VC2003 flavours: the share that recompile after
# decompiling and the share that behave the same, per flavour, and the most
# frequent first differences of those that do not.
#
# usage: bench/round_trip.sh [--csmith] N [FIRST] [BUILD]   (BUILD: default build-test, else build)
#   --csmith   Csmith programs (scripts/round-trip.sh --csmith) instead of
#              the project's generator's
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=--gen
what="generated programs"
if [ "${1:-}" = --csmith ]; then
  kind=--csmith
  what="Csmith programs"
  shift
fi
n=${1:?usage: bench/round_trip.sh [--csmith] N [FIRST] [BUILD]}
first=${2:-1}
build=${3:-}
if [ -z "$build" ]; then
  for b in "$root/build-test" "$root/build"; do [ -x "$b/cli/crv" ] && { build=$b; break; }; done
fi
last=$((first + n - 1))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "round trip of $what, seeds $first..$last, build $(basename "$build")"
for flavour in D03 R03; do
  "$root/scripts/round-trip.sh" --build "$build" --no-samples $kind "$first-$last" --flavour $flavour \
    --work "$work/$flavour" >"$work/$flavour.txt"
  line=$(grep '^round trip:' "$work/$flavour.txt")
  echo "$flavour: ${line#round trip: }"
  # The most frequent kinds of failure.
  awk -f "$root/scripts/failure-kind.awk" "$work/$flavour.txt" | cut -f2 | sort | uniq -c | sort -rn | head -8 | sed 's/^/    /'
done
