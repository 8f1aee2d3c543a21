#!/usr/bin/env bash
# How readable X.c is, in figures: per file the procedures, lines of C,
# variables declared (locals and parameters), casts, gotos (in all and the
# most in one procedure), loops by the form they print in (for (;;), for with
# its init, condition and step, while, do-while), else-if links, empty
# branches (an if or else whose braces hold nothing) and the variables named
# from what the program does rather than numbered (loc12, arg0). No timing.
#
# usage: bench/readable_c.sh [-b BUILD] [FILE.exe|FILE.c|FOLDER ...]
#   FILE.exe   decompiled by BUILD's crv (copied to a scratch folder first)
#   FILE.c     measured as it is (an X.c written earlier)
#   FOLDER     its .exe and .sfx files
#   -b BUILD   a build holding cli/crv, its data folder and, with no files
#              given, its samples (default: build-bench, configured and built)
# With no files: BUILD's samples (when it built them) and the shared corpus.
# Run it with the build before a change and after it to compare.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=""
if [ "${1:-}" = -b ]; then
  build=$(cd "$2" && pwd) || exit 2
  shift 2
fi
if [ -z "$build" ]; then
  . "$root/bench/corpus_setup.sh"
  bench_build crv prototype_data || { echo "readable_c: build failed" >&2; exit 1; }
fi
[ -x "$build/cli/crv" ] || { echo "readable_c: no crv in $build" >&2; exit 2; }
command -v awk >/dev/null || exit 1

inputs=()
add_folder() { for f in "$1"/*.exe "$1"/*.sfx; do [ -f "$f" ] && inputs+=("$f"); done; }
if [ $# -eq 0 ]; then
  [ -d "$build/samples" ] && for f in "$build"/samples/*.exe; do [ -f "$f" ] && inputs+=("$f"); done
  [ -d "$root/../shared/corpus" ] && add_folder "$root/../shared/corpus"
else
  for a in "$@"; do
    if [ -d "$a" ]; then add_folder "$a"; else inputs+=("$a"); fi
  done
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One line of figures for X.c; the totals are summed by the caller.
measure() {  # name, X.c
  awk -v name="$1" '
    function flush() { if (inproc && g > maxg) maxg = g; g = 0 }
    /^\/\/ Proc: / { flush(); procs++; inproc = 1; state = 1; next }
    # The signature: its parameters are variables.
    # A name the decompiler made up (loc12, arg0, argx1, InDirectCall_3),
    # or one it took from what the program does (hWnd, lpBuffer, len).
    function named(v) { if (v !~ /^(loc|arg|argx|InDirectCall_)[0-9]+$/) names++ }
    state == 1 { state = 2; s = $0; sub(/^[^(]*\(/, "", s); sub(/\)[^)]*$/, "", s)
                 n = split(s, ps, ", "); for (i = 1; i <= n; i++) if (ps[i] != "void" && ps[i] != "...") {
                   vars++; v = ps[i]; sub(/.*[ *]/, "", v); named(v) } }
    state == 2 && /^\{/ { state = 3; next }
    state == 3 && /^$/ { state = 0 }
    state == 3 { vars++; v = $0; sub(/;.*/, "", v); sub(/\[.*/, "", v); sub(/.*[ *]/, "", v); named(v) }
    { lines++ }
    # A cast: a type in parentheses before an operand.
    { t = $0
      while (match(t, /\((struct [A-Za-z_0-9]+|(unsigned |signed )?(char|short|int|long|__int64|long long)|void|float|double|wchar_t|[A-Z][A-Z_0-9]+)( ?\*)*\)[A-Za-z_0-9(&*~!-]/)) {
        casts++; t = substr(t, RSTART + RLENGTH - 1) } }
    /goto L[0-9]+;/ { gotos++; g++ }
    /^ *for \(;;\) \{$/ { forever++ }
    /^ *for \([^;]+;[^;]*;[^)]*/ && !/^ *for \(;;\)/ { counted++ }
    /^ *while \(.*\) \{$/ { whiles++ }
    /^ *\} while \(.*\);$/ { dos++ }
    /^ *else if \(/ { elseifs++ }
    # An empty branch: "if (...) {" or "else {" followed by its "}".
    prev ~ /^ *(if \(.*\)|else|else if \(.*\)) \{$/ && $0 ~ /^ *\}$/ { empty++ }
    { prev = $0 }
    END { flush(); printf "%s %d %d %d %d %d %d %d %d %d %d %d %d %d\n", name, procs, lines, vars, casts, gotos, maxg,
          forever, counted, whiles, dos, elseifs, empty, names }' "$2"
}

header='%-46s %6s %7s %6s %6s %6s %6s %8s %8s %6s %6s %7s %6s %6s\n'
printf "$header" file procs lines vars casts gotos "max/p" "for(;;)" "for(..)" while "do" "else-if" empty named
rows="$scratch/rows"
: >"$rows"
for f in "${inputs[@]}"; do
  name=$(basename "$f"); name="${name%.*}"
  case "$f" in
    *.c) c="$f" ;;
    *)
      cp "$f" "$scratch/$name.exe" && chmod u+w "$scratch/$name.exe"
      "$build/cli/crv" -q -d "$build" "$scratch/$name.exe" || { echo "$name: crv failed"; continue; }
      c="$scratch/$name.c" ;;
  esac
  measure "$name" "$c" | tee -a "$rows" | awk -v h="$header" '{ printf h, $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14 }'
done
awk -v h="$header" '
  { for (i = 2; i <= 14; i++) if (i == 7) { if ($i > s[i]) s[i] = $i } else s[i] += $i; files++ }
  END { if (files) { printf h, "total (" files " files)", s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12], s[13], s[14]
        printf "gotos per procedure: %.3f\n", s[2] ? s[6] / s[2] : 0 } }' "$rows"
