#!/bin/sh
# How calls come out in X.c, per corpus file (or the .exe/.sfx files of the
# folder given): arguments printed as "not passed", pushes and indirect
# calls left as assembly comments, variables that are the stack pointer,
# and procedures taking an object ("this").
set -e
CORPUS_ARG=${1:-}
. "$(dirname "$0")/corpus_setup.sh"
corpus_setup crv prototype_data
printf '%-48s %7s %11s %10s %10s %5s %6s\n' file procs "not passed" "asm push" "asm call" esp "this"
for f in "$corpus"/*.exe "$corpus"/*.sfx; do
  [ -f "$f" ] || continue
  corpus_copy "$f"
  "$build/cli/crv" -q -d "$build" "$scratch/$name.exe" || { echo "$name: crv failed"; continue; }
  c="$scratch/$name.c"
  count() { grep -c "$1" "$c" || true; }
  procs=$(count '^// Proc: ')
  # Definitions only: a procedure's first line after its "// Proc: " line
  # and the notes below it.
  this=$(awk '/^\/\/ Proc: / {getline; while ($0 ~ /^\/\//) getline; if ($0 ~ /\* this[,)]/) n++} END {print n+0}' "$c")
  printf '%-48s %7s %11s %10s %10s %5s %6s\n' "$name" "$procs" "$(count '/\* not passed \*/')" \
    "$(count '/\* asm: PUSH')" "$(count '/\* asm: CALL')" "$(count '/\* esp \*/')" "$this"
done
