#!/usr/bin/env bash
# The round trip on N generated programs (seeds 1..N, or FIRST..FIRST+N-1),
# each built in both VC2003 flavours: the share that recompile after
# decompiling and the share that behave the same, per flavour.
#
# usage: bench/round_trip.sh N [FIRST] [BUILD]   (BUILD: default build-test, else build)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
n=${1:?usage: bench/round_trip.sh N [FIRST] [BUILD]}
first=${2:-1}
build=${3:-}
if [ -z "$build" ]; then
  for b in "$root/build-test" "$root/build"; do [ -x "$b/cli/crv" ] && { build=$b; break; }; done
fi
last=$((first + n - 1))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "round trip of generated programs, seeds $first..$last, build $(basename "$build")"
for flavour in D03 R03; do
  line=$("$root/scripts/round-trip.sh" --build "$build" --no-samples --gen "$first-$last" --flavour $flavour \
           --work "$work/$flavour" --quiet | grep '^round trip:')
  echo "$flavour: ${line#round trip: }"
done
