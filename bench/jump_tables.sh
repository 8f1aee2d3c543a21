#!/bin/sh
# What reading jump tables adds, per corpus file (or the .exe/.sfx files of
# the folder given): indexed jumps read as tables and not read, the case
# targets they added, and the instructions listed in X.a with the tables
# read and without (--no-jump-tables). No file may list fewer with them.
set -e
CORPUS_ARG=${1:-}
. "$(dirname "$0")/corpus_setup.sh"
corpus_setup crv prototype_data
# An instruction line of X.a: a record number, an address, its bytes.
count_instructions() { grep -cE '^[0-9]+ +[0-9A-F]{6,8} [0-9A-F]+ ' "$1" || true; }
printf '%-48s %7s %9s %8s %12s %12s %8s\n' file tables "not read" targets "instr (off)" "instr (on)" gained
for f in "$corpus"/*.exe "$corpus"/*.sfx; do
  [ -f "$f" ] || continue
  corpus_copy "$f"
  "$build/cli/crv" -q -d "$build" --no-jump-tables "$scratch/$name.exe" || { echo "$name: crv failed"; continue; }
  off=$(count_instructions "$scratch/$name.a")
  "$build/cli/crv" -q -d "$build" "$scratch/$name.exe" || { echo "$name: crv failed"; continue; }
  a="$scratch/$name.a"
  on=$(count_instructions "$a")
  tables=$(grep -c ';Switch ' "$a" || true)
  unread=$(grep -c ';Jump table not read' "$a" || true)
  targets=$(grep -c ';Case l' "$a" || true)
  printf '%-48s %7s %9s %8s %12s %12s %8s\n' "$name" "$tables" "$unread" "$targets" "$off" "$on" "$((on - off))"
done
