#!/usr/bin/env bash
# Shrinks a C program whose round trip fails (scripts/round-trip.sh) with
# C-Vise, keeping only changes after which the round trip still fails the
# same way: the same kind of failure (scripts/failure-kind.awk: crv fails,
# the same compile error, the same missing symbol, a crash with the same
# message, different output). The program is preprocessed first (Csmith's
# headers and ours included), so the result stands alone: a fixture for the
# fault it shows.
#
# usage: scripts/reduce.sh [options] PROGRAM.c
#   -b, --build DIR      the build tree (default: build-test, else build)
#   -f, --flavour F      D03 or R03 (default D03)
#   -o, --out FILE       the reduced program (default PROGRAM.reduced.c)
#   -j, --jobs N         C-Vise's parallel tests (default 1)
#   -w, --work DIR       where the work goes (default a new temporary folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="" flavour=D03 out="" jobs=1 work="" program=""
while [ $# -gt 0 ]; do
  case "$1" in
    -b|--build) build=$2; shift 2 ;;
    -f|--flavour) case "$2" in D03|R03) flavour=$2 ;; *) echo "reduce: flavour must be D03 or R03" >&2; exit 2 ;; esac
                  shift 2 ;;
    -o|--out) out=$2; shift 2 ;;
    -j|--jobs) jobs=$2; shift 2 ;;
    -w|--work) work=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "reduce: unknown option $1" >&2; exit 2 ;;
    *) program=$1; shift ;;
  esac
done
[ -n "$program" ] && [ -f "$program" ] || { echo "usage: scripts/reduce.sh [options] PROGRAM.c" >&2; exit 2; }
command -v cvise >/dev/null || { echo "reduce: cvise is not installed (Debian: cvise)" >&2; exit 2; }
if [ -z "$build" ]; then
  for b in "$root/build-test" "$root/build"; do [ -x "$b/cli/crv" ] && { build=$b; break; }; done
fi
build=$(cd "${build:-.}" && pwd)
[ -f "$build/samples/flavours.sh" ] || { echo "reduce: $build/samples/flavours.sh is missing: build the samples first" >&2; exit 2; }
# shellcheck source=/dev/null
. "$build/samples/flavours.sh"
out=${out:-${program%.c}.reduced.c}
work=${work:-$(mktemp -d)}
mkdir -p "$work"
work=$(cd "$work" && pwd)
csmithInclude=${CSMITH_INCLUDE:-/usr/include/csmith}

# Preprocessed with the flags the round trip compiles Csmith programs with
# (but /c, which would compile instead).
cflags=()
for f in "${COMMON_CFLAGS[@]}"; do [ "$f" = /c ] || cflags+=("$f"); done
"$CLANG_CL" "${cflags[@]}" /EP -w "/I$root/samples/runtime/csmith" "/I$csmithInclude" -- "$program" \
  >"$work/reduced.c"

# The failure to keep: the kind of the round trip's failure on the program.
"$root/scripts/round-trip.sh" --build "$build" --no-samples --flavour "$flavour" --work "$work/first" \
  "$work/reduced.c" >"$work/first.txt" 2>&1 || true
kind=$(awk -f "$root/scripts/failure-kind.awk" "$work/first.txt" | cut -f2)
if [ -z "$kind" ]; then
  echo "reduce: the round trip of $program ($flavour) does not fail (or the program does not build): nothing to keep" >&2
  grep -m1 '^reduced' "$work/first.txt" >&2 || true
  exit 1
fi
echo "reduce: keeping \"$kind\""
printf '%s\n' "$kind" >"$work/kind"

# C-Vise's test, run in a folder holding a candidate reduced.c: exit 0 when
# it is still interesting. The candidate must compile clean of the faults
# a reduction introduces (an unset variable read, a missing return, an
# array of no size, which C makes one element long), or the difference it
# shows may be its own undefined behaviour. Most such behaviour shows only
# when the program runs (an index past its array's end, a signed overflow,
# a pointer to a local that has gone): the candidate is also built for this
# machine with GCC's AddressSanitizer and UndefinedBehaviorSanitizer (the
# compiler's own integer type names and constant suffixes made the C ones)
# and must run clean there, printing the same whether its locals start as
# zeros or as a pattern (a local read before it is set shows so), and the
# same as the original prints under the emulator.
cat >"$work/interesting.sh" <<TEST
#!/usr/bin/env bash
. '$build/samples/flavours.sh'
"\$CLANG_CL" "\${COMMON_CFLAGS[@]}" "\${${flavour}_CFLAGS[@]}" /Zs -Werror=uninitialized -Werror=sometimes-uninitialized \\
  -Werror=return-type -Werror=implicit-int -Werror=implicit-function-declaration -Werror=int-conversion \\
  -Werror=incompatible-pointer-types -Werror=array-bounds -Werror=tentative-definition-array \\
  -Werror=main-return-type -- reduced.c >/dev/null 2>&1 || exit 1
sed -E 's/\\b(0[xX][0-9a-fA-F]+|[0-9]+)ui64\\b/\\1ULL/g; s/\\b(0[xX][0-9a-fA-F]+|[0-9]+)i64\\b/\\1LL/g' reduced.c >native.c
for init in zero pattern; do
  gcc -w -O0 -fsanitize=address,undefined -fno-sanitize-recover=all -ftrivial-auto-var-init=\$init -D__cdecl= -D__w64= \\
    -D__int8=char -D__int16=short -D__int32=int '-D__int64=long long' -o native-\$init native.c >/dev/null 2>&1 || exit 1
  ASAN_OPTIONS=detect_leaks=0 timeout 10 ./native-\$init >native-\$init.txt 2>/dev/null || exit 1
done
cmp -s native-zero.txt native-pattern.txt || exit 1
'$root/scripts/round-trip.sh' --build '$build' --no-samples --flavour $flavour --work "\$PWD/rt" reduced.c >rt.txt 2>&1
[ "\$(awk -f '$root/scripts/failure-kind.awk' rt.txt | cut -f2)" = "\$(cat '$work/kind')" ] || exit 1
# The original's own output (without its exit line) is what the program
# prints here too: a value it prints from nowhere (printf with its argument
# reduced away) differs.
head -n -1 rt/reduced-$flavour/run1.orig | cmp -s - native-zero.txt
TEST
chmod +x "$work/interesting.sh"
(cd "$work" && ./interesting.sh) || {
  echo "reduce: the preprocessed program does not pass its own test (warnings it must compile without?); see $work" >&2
  exit 1
}
(cd "$work" && cvise --n "$jobs" --timeout 120 --tidy ./interesting.sh reduced.c)
cp "$work/reduced.c" "$out"
echo "reduce: $(wc -l <"$program") lines to $(wc -l <"$out") in $out, still \"$kind\""
