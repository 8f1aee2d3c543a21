#!/bin/sh
# What X.c looks like on each corpus file (or the .exe/.sfx files of the
# folder given): procedures, lines of C, gotos, labels, procedures that
# kept low-level pieces (an unrecovered condition or an assembly comment),
# and whether clang accepts the file with crv.h (32-bit Windows target).
set -e
CORPUS_ARG=${1:-}
. "$(dirname "$0")/corpus_setup.sh"
corpus_setup crv prototype_data
printf '%-48s %6s %7s %6s %7s %9s %7s\n' file procs "C lines" gotos labels low-level syntax
for f in "$corpus"/*.exe "$corpus"/*.sfx; do
  [ -f "$f" ] || continue
  corpus_copy "$f"
  "$build/cli/crv" -q -d "$build" "$scratch/$name.exe" || { echo "$name: crv failed"; continue; }
  c="$scratch/$name.c"
  procs=$(grep -c '^// Proc: ' "$c" || true)
  gotos=$(grep -c 'goto L' "$c" || true)
  labels=$(grep -c '^ *L[0-9]*: ;' "$c" || true)
  low=$(awk '/^\/\/ Proc: / {p=$3} /crv_condition\(\)|\/\* asm: / {if (p!="") seen[p]=1} END {n=0; for (k in seen) n++; print n}' "$c")
  if clang --target=i686-pc-windows-msvc -fsyntax-only -include "$build/crv.h" "$c" >"$scratch/log" 2>&1; then
    syntax=ok
  else
    syntax="$(grep -c 'error:' "$scratch/log") errors"
  fi
  printf '%-48s %6s %7s %6s %7s %9s %7s\n' "$name" "$procs" "$(wc -l <"$c")" "$gotos" "$labels" "$low" "$syntax"
done
