#!/usr/bin/env bash
# The round trip: for each console sample (both VC2003 flavours) and each C
# file given, build the original the samples' way, decompile it with crv,
# compile the C it writes with clang-cl (crv.h forced in, 32-bit target, the
# flavour's own flags, no -fwrapv), link it with the same runtime, run both
# under pe-run on the program's inputs, and compare standard output and exit
# status. Prints one line per program and flavour: decompiled, recompiles,
# same behaviour on k of n inputs, and the first difference of a failure.
#
# usage: scripts/round-trip.sh [options] [FILE.c or FILE.cpp ...]
#   -b, --build DIR      the build tree (crv, pe-run, crv.h, the samples and
#                        their runtime; default: build-test, else build)
#   -f, --flavour F      D03, R03 or both (default) for the C files given
#   -k, --known FILE     known failures: "program flavour<TAB>reason" lines
#       --check          exit 1 when a program that is not a known failure
#                        does not behave the same on every input
#   -g, --gen SEEDS      also generated programs (tools/gen-programs), one
#                        per seed: "1-4", "7" or "1,5,9"; they are written to
#                        WORK/gen/gen-SEED.c with their inputs
#   -c, --csmith SEEDS   also Csmith programs, one per seed (the same forms as
#                        --gen), written to WORK/csmith/csmith-SEED.c; each
#                        prints a checksum of its globals. Built against
#                        the sample runtime with Csmith's headers and ours
#                        (samples/runtime/csmith); one whose original run
#                        takes more than CSMITH_SECONDS (default 5) under
#                        pe-run, or fails there, is left out, and the
#                        output says so
#       --no-samples     only the C files given and the generated programs
#       --no-library     decompile with a data directory that has no runtime
#                        archives: the runtime is decompiled as user code too,
#                        and its C is what the rebuild runs
#   -w, --work DIR       where the files of each program go (default
#                        BUILD/round-trip); left there for a look
#   -q, --quiet          only the summary line (and regressions)
#
# Inputs: the samples' come from samples/inputs.txt; a C file FILE.c takes
# FILE.inputs next to it (one input per line, C escapes such as \n), else its
# base name's lines in samples/inputs.txt, else one run with no input.
# Csmith programs read no input: one run each.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build=""
flavours="D03 R03"
known=""
check=0
samples=1
work=""
quiet=0
files=()
seeds=""
csmithSeeds=""
library=1
while [ $# -gt 0 ]; do
  case "$1" in
    -b|--build) build=$2; shift 2 ;;
    -f|--flavour) case "$2" in both) flavours="D03 R03" ;; D03|R03) flavours=$2 ;;
                    *) echo "round-trip: flavour must be D03, R03 or both" >&2; exit 2 ;; esac; shift 2 ;;
    -k|--known) known=$2; shift 2 ;;
    --check) check=1; shift ;;
    -g|--gen) seeds=$2; shift 2 ;;
    -c|--csmith) csmithSeeds=$2; shift 2 ;;
    --no-samples) samples=0; shift ;;
    --no-library) library=0; shift ;;
    -w|--work) work=$2; shift 2 ;;
    -q|--quiet) quiet=1; shift ;;
    -h|--help) sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "round-trip: unknown option $1" >&2; exit 2 ;;
    *) files+=("$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"); shift ;;
  esac
done
if [ -z "$build" ]; then
  for b in "$root/build-test" "$root/build"; do [ -x "$b/cli/crv" ] && { build=$b; break; }; done
fi
build=$(cd "${build:-.}" && pwd)
crv=$build/cli/crv
perun=$build/tools/pe-run/pe-run
header=$build/crv.h
flags=$build/samples/flavours.sh
for need in "$crv" "$perun" "$header" "$flags"; do
  [ -e "$need" ] || { echo "round-trip: $need is missing: build crv, pe-run and the samples first" >&2; exit 2; }
done
# shellcheck source=/dev/null
. "$flags"
work=${work:-$build/round-trip}
mkdir -p "$work"
work=$(cd "$work" && pwd)
inputs_table=$root/samples/inputs.txt
data=$build
if [ $library = 0 ]; then
  data=$work/data-without-library
  mkdir -p "$data"
  ln -sf "$build/ProtoType.dat" "$data/ProtoType.dat"
fi
# The seeds of "1-4,7": one per line.
seed_list() {
  local part
  for part in ${1//,/ }; do
    if [[ "$part" =~ ^([0-9]+)-([0-9]+)$ ]]; then
      seq "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
    elif [[ "$part" =~ ^[0-9]+$ ]]; then
      echo "$part"
    else
      echo "round-trip: seeds are numbers or ranges such as 1-4: $part" >&2
      return 1
    fi
  done
}
if [ -n "$seeds" ]; then
  mkdir -p "$work/gen"
  list=$(seed_list "$seeds") || exit 2
  for seed in $list; do
    python3 "$root/tools/gen-programs/gen_program.py" "$seed" "$work/gen" || exit 2
    files+=("$work/gen/gen-$seed.c")
  done
fi
csmithFiles=()
csmithInclude=${CSMITH_INCLUDE:-/usr/include/csmith}
csmithSeconds=${CSMITH_SECONDS:-5}
if [ -n "$csmithSeeds" ]; then
  command -v csmith >/dev/null || { echo "round-trip: csmith is not installed (Debian: csmith)" >&2; exit 2; }
  [ -f "$csmithInclude/csmith.h" ] || { echo "round-trip: no csmith.h in $csmithInclude (Debian: libcsmith-dev)" >&2; exit 2; }
  mkdir -p "$work/csmith"
  list=$(seed_list "$csmithSeeds") || exit 2
  for seed in $list; do
    # The default features but volatiles, bit-fields and packed structs.
    csmith --seed "$seed" --no-volatiles --no-bitfields --no-packed-struct -o "$work/csmith/csmith-$seed.c" \
      >/dev/null || exit 2
    csmithFiles+=("$work/csmith/csmith-$seed.c")
  done
fi
# What compiling a Csmith original adds: its headers and ours, and no
# warnings (its programs compare constants and drop values by design).
csmithFlags=(-w "/I$root/samples/runtime/csmith" "/I$csmithInclude")
steps=50000000

declare -A knownReason=()
if [ -n "$known" ]; then
  while IFS=$'\t' read -r key reason; do
    case "$key" in ''|'#'*) continue ;; esac
    knownReason[$key]=$reason
  done <"$known"
fi

# The inputs of a program, one per line (escapes kept), into $2.
inputs_for() {
  local name=$1 source=${2:-} out=$3
  if [ -n "$source" ] && [ -f "${source%.c}.inputs" ]; then
    grep -v '^#' "${source%.c}.inputs" >"$out"
  else
    awk -F'\t' -v n="$name" '$1 == n { sub(/^[^\t]*\t/, ""); print }' "$inputs_table" >"$out"
  fi
  [ -s "$out" ] || echo "" >"$out"
}

# Builds a C file the samples' way in a flavour: compile, link, stamp.
# build_exe SOURCE OUT.exe FLAVOUR [extra compiler options...]
build_exe() {
  local src=$1 exe=$2 flavour=$3
  shift 3
  local cflags="${flavour}_CFLAGS[@]" ldflags="${flavour}_LDFLAGS[@]" version="${flavour}_VERSION"
  local entry=mainCRTStartup tag="${flavour}_console"
  [ "${flavour:0:1}" = D ] && entry=ilt_mainCRTStartup
  "$CLANG_CL" "${COMMON_CFLAGS[@]}" "${!cflags}" "$@" "/Fo${exe%.exe}.obj" -- "$src" >"${exe%.exe}.log" 2>&1 &&
    "$LLD_LINK" "${COMMON_LDFLAGS[@]}" "${!ldflags}" /subsystem:console "/entry:$entry" "/out:$exe" \
      "${exe%.exe}.obj" "$RUNTIME_OBJ_DIR/start_$tag.obj" "$RUNTIME_OBJ_DIR/crt_$tag.obj" \
      "$RUNTIME_OBJ_DIR/helpers.lib" "$RUNTIME_OBJ_DIR/kernel32.lib" >>"${exe%.exe}.log" 2>&1 &&
    "$PE_PATCH" "$exe" ${!version} >>"${exe%.exe}.log" 2>&1
}

# The first line of a build log that says what went wrong.
first_error() { grep -m1 -E 'error|undefined' "$1" | sed 's/^[^ ]*\/\([^/]*:\)/\1/' | cut -c1-150; }

# Runs exe under pe-run on one input; writes stdout plus a last line with
# the exit status (and pe-run's message, if any) to out.
run_one() {
  local exe=$1 input=$2 out=$3 status
  printf '%b' "$input" | "$perun" --steps "$steps" "$exe" >"$out" 2>"$out.err"
  status=$?
  [ -s "$out" ] && [ -n "$(tail -c1 "$out")" ] && echo >>"$out"
  echo "[exit $status]$(head -c 200 "$out.err" | tr '\n' ' ')" >>"$out"
}

# The first line where two run outputs differ: "line N: expected ... got ...".
first_difference() {
  awk 'NR == FNR { a[FNR] = $0; na = FNR; next }
       { b[FNR] = $0; nb = FNR }
       END { n = na > nb ? na : nb
             for (i = 1; i <= n; i++) if (a[i] != b[i]) {
               printf "line %d: expected \"%s\" got \"%s\"", i, substr(a[i], 1, 60), substr(b[i], 1, 60); exit } }' "$1" "$2"
}

total=0 slow=0 decompiled=0 recompiled=0 allSame=0 runs=0 sameRuns=0 regressions=0
report=()
row() { if [ $quiet = 0 ]; then printf '%-22s %-4s %-10s %-10s %-6s %s\n' "$@"; fi; }
row program flav decompiled recompiles same "first difference"

# round_trip NAME FLAVOUR ORIGINAL.exe|SOURCE.c [SOURCE.c [compiler options for the original...]]
round_trip() {
  local name=$1 flavour=$2 original=$3 source=${4:-}
  shift 4 2>/dev/null || shift $#
  local key="$name $flavour" dir="$work/$name-$flavour"
  rm -rf "$dir"
  mkdir -p "$dir"
  local exe="$dir/$name.exe"
  total=$((total + 1))
  local dec=no rec=no same="-" diff=""
  if [[ "$original" == *.c || "$original" == *.cpp ]]; then
    if ! build_exe "$original" "$exe" "$flavour" "$@"; then
      # Not the decompiler's failure: the program is left out of the figures.
      total=$((total - 1))
      row "$name" "$flavour" - - - "original does not build: $(first_error "$dir/$name.log")"
      report+=("left out, the original does not build: $key (see $dir/$name.log)")
      return
    fi
  else
    cp "$original" "$exe"
  fi
  inputs_for "$name" "$source" "$dir/inputs"
  if [[ "$name" == csmith-* ]]; then
    # A Csmith program can compute for minutes; one that does is no test of
    # the decompiler and would hold up the rest.
    echo "" >"$dir/inputs"
    timeout "$csmithSeconds" "$perun" --steps "$steps" "$exe" </dev/null >"$dir/run1.orig" 2>"$dir/run1.orig.err"
    local status=$?
    if [ $status = 124 ] || grep -q 'step limit' "$dir/run1.orig.err"; then
      total=$((total - 1))
      slow=$((slow + 1))
      row "$name" "$flavour" - - - "left out: the original runs longer than ${csmithSeconds}s or $steps steps"
      return
    fi
    if [ $status != 0 ]; then
      # A fault of the program's own, so its checksum tests nothing: one
      # that would run for ever may have been optimised into a fall off
      # its end.
      total=$((total - 1))
      report+=("left out, the original fails under pe-run: $key: $(head -c 150 "$dir/run1.orig.err")")
      row "$name" "$flavour" - - - "left out: the original fails under pe-run (status $status)"
      return
    fi
    [ -s "$dir/run1.orig" ] && [ -n "$(tail -c1 "$dir/run1.orig")" ] && echo >>"$dir/run1.orig"
    echo "[exit $status]$(head -c 200 "$dir/run1.orig.err" | tr '\n' ' ')" >>"$dir/run1.orig"
  fi
  if (cd "$dir" && "$crv" -q --data-dir "$data" "$name.exe" >crv.log 2>&1) && [ -f "$dir/$name.c" ]; then
    dec=yes
    decompiled=$((decompiled + 1))
    mkdir -p "$dir/re"
    # -w: the decompiled C is judged by what it does, not by its warnings.
    if build_exe "$dir/$name.c" "$dir/re/$name.exe" "$flavour" -w "/FI$header"; then
      rec=yes
      recompiled=$((recompiled + 1))
    else
      diff="$(first_error "$dir/re/$name.log")"
    fi
  else
    diff="crv: $(head -c 150 "$dir/crv.log" | tr '\n' ' ')"
  fi
  # A program that does not rebuild fails on every one of its inputs.
  if [ $rec = no ]; then
    runs=$((runs + $(wc -l <"$dir/inputs")))
  else
    local n=0 k=0 i=0 input
    while IFS= read -r input; do
      i=$((i + 1))
      [ -f "$dir/run$i.orig" ] || run_one "$exe" "$input" "$dir/run$i.orig"
      run_one "$dir/re/$name.exe" "$input" "$dir/run$i.re"
      n=$((n + 1))
      if cmp -s "$dir/run$i.orig" "$dir/run$i.re"; then
        k=$((k + 1))
      elif [ -z "$diff" ]; then
        diff="input \"$input\": $(first_difference "$dir/run$i.orig" "$dir/run$i.re")"
      fi
    done <"$dir/inputs"
    same="$k/$n"
    runs=$((runs + n))
    sameRuns=$((sameRuns + k))
    [ $k = $n ] && allSame=$((allSame + 1))
  fi
  finish "$key" "$dec" "$rec" "$same" "$diff"
}

finish() {
  local key=$1 dec=$2 rec=$3 same=$4 diff=$5 ok=0
  if [ "$dec" = yes ] && [ "$rec" = yes ] && [ "${same%/*}" = "${same#*/}" ]; then ok=1; fi
  row "${key% *}" "${key#* }" "$dec" "$rec" "$same" "$diff"
  if [ $ok = 1 ] && [ -n "${knownReason[$key]+x}" ]; then
    report+=("now behaves the same, remove it from the known failures: $key")
  elif [ $ok = 0 ] && [ -z "${knownReason[$key]+x}" ]; then
    regressions=$((regressions + 1))
    report+=("does not behave the same and is not a known failure: $key: $diff")
  fi
}

if [ $samples = 1 ]; then
  # The console samples: the build's two flavours of each.
  for name in brancher-a brancher-b brancher-c brancher-d brancher-e brancher-f brancher-g brancher-h brancher-i \
              brancher-j brancher-k orlin pasko tirra nullo switchy; do
    for flavour in D03 R03; do
      if [ $name = brancher-k ]; then
        [ $flavour = R03 ] && exe=$name.exe || exe=$name-d03.exe
      else
        [ $flavour = D03 ] && exe=$name.exe || exe=$name-r03.exe
      fi
      if [ ! -f "$build/samples/$exe" ]; then
        echo "round-trip: $build/samples/$exe is missing: build the samples first" >&2
        exit 2
      fi
      round_trip "$name" "$flavour" "$build/samples/$exe"
    done
  done
fi
for f in "${files[@]}"; do
  base=$(basename "$f"); base=${base%.cpp}; base=${base%.c}
  for flavour in $flavours; do round_trip "$base" "$flavour" "$f" "$f"; done
done
for f in "${csmithFiles[@]}"; do
  base=$(basename "$f" .c)
  for flavour in $flavours; do round_trip "$base" "$flavour" "$f" "$f" "${csmithFlags[@]}"; done
done

pct() { [ "$2" -gt 0 ] && echo "$((100 * $1 / $2))%" || echo "-"; }
echo "round trip: $total programs: $decompiled decompiled, $recompiled recompile ($(pct "$recompiled" "$total"))," \
     "$allSame behave the same on every input ($(pct "$allSame" "$total")); $sameRuns of $runs runs the same" \
     "($(pct "$sameRuns" "$runs"))$([ $slow -gt 0 ] && echo "; $slow left out as too slow")"
for line in "${report[@]}"; do echo "round-trip: $line"; done
if [ $check = 1 ] && [ $regressions -gt 0 ]; then exit 1; fi
exit 0
