#!/bin/sh
# What X.c looks like on each corpus file (or the .exe/.sfx files of the
# folder given): procedures, lines of C, gotos, labels, procedures that
# kept low-level pieces (an unrecovered condition or an assembly comment),
# the errors of clang 19 with crv.h for the 32-bit Windows target (its
# default errors, and the conversions between integers, pointers and
# function pointers as errors, as current compilers treat them), and the
# share of locals and parameters declared with a type other than int.
set -e
CORPUS_ARG=${1:-}
. "$(dirname "$0")/corpus_setup.sh"
corpus_setup crv prototype_data
command -v clang-19 >/dev/null || { echo "clang-19 is not installed" >&2; exit 1; }
printf '%-48s %6s %7s %6s %7s %9s %7s %11s\n' file procs "C lines" gotos labels low-level errors "typed vars"
for f in "$corpus"/*.exe "$corpus"/*.sfx; do
  [ -f "$f" ] || continue
  corpus_copy "$f"
  "$build/cli/crv" -q -d "$build" "$scratch/$name.exe" || { echo "$name: crv failed"; continue; }
  c="$scratch/$name.c"
  procs=$(grep -c '^// Proc: ' "$c" || true)
  gotos=$(grep -c 'goto L' "$c" || true)
  labels=$(grep -c '^ *L[0-9]*: ;' "$c" || true)
  low=$(awk '/^\/\/ Proc: / {p=$3} /crv_condition\(\)|\/\* asm: / {if (p!="") seen[p]=1} END {n=0; for (k in seen) n++; print n}' "$c")
  errors=$(clang-19 --target=i686-pc-windows-msvc -fsyntax-only -ferror-limit=0 -w -Werror=int-conversion \
      -Werror=incompatible-pointer-types -Werror=incompatible-function-pointer-types \
      -include "$build/crv.h" "$c" 2>&1 | grep -c 'error:' || true)
  # A procedure's text: "// Proc: ", its signature, "{", its declarations up
  # to the first empty line.
  typed=$(awk '
    /^\/\/ Proc: / {state=1; next}
    state==1 { state=2; s=$0; sub(/^[^(]*\(/, "", s); sub(/\)[^)]*$/, "", s)
               n=split(s, params, ", ")
               for (i=1; i<=n; i++) if (params[i] != "void") { all++; if (params[i] !~ /^int [A-Za-z_0-9]+$/) other++ }
               next }
    state==2 && /^\{/ {state=3; next}
    state==3 && /^$/ {state=0; next}
    state==3 { d=$0; sub(/;.*/, "", d); sub(/^ +/, "", d); all++; if (d !~ /^int [A-Za-z_0-9]+(\[[0-9]+\])*$/) other++ }
    END { if (all) printf "%d/%d %.0f%%", other, all, 100*other/all; else print "-" }' "$c")
  printf '%-48s %6s %7s %6s %7s %9s %7s %11s\n' "$name" "$procs" "$(wc -l <"$c")" "$gotos" "$labels" "$low" "$errors" "$typed"
done
