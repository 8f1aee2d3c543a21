#!/bin/sh
# The analysis passes on each corpus file and on synthetic programs (40
# sequential ifs, a 2,000-block procedure, about 1 MB of code): whole time,
# the share of the liveness and return-value pass, peak memory and peak
# memory per kilobyte of code. Built optimised in build-bench/.
set -e
. "$(dirname "$0")/corpus_setup.sh"
corpus=${1:-$root/../shared/corpus}
bench_build crv
bench_scratch

python3 "$root/bench/synthetic_pe.py" "$scratch/ifs40.exe" ifs 40
python3 "$root/bench/synthetic_pe.py" "$scratch/blocks2000.exe" blocks 2000
python3 "$root/bench/synthetic_pe.py" "$scratch/program1mb.exe" program 1024
set -- "$scratch/ifs40.exe" "$scratch/blocks2000.exe" "$scratch/program1mb.exe"
if [ -d "$corpus" ]; then
  for f in "$corpus"/*.exe "$corpus"/*.sfx; do
    [ -f "$f" ] || continue
    corpus_copy "$f"
    set -- "$@" "$scratch/$name.exe"
  done
fi

printf '%-48s %8s %8s %9s %10s %8s\n' file "code KB" "total s" "liveness" "peak KB" "KB/KB"
for exe in "$@"; do
  name=$(basename "$exe" .exe)
  /usr/bin/time -f '%e %M' -o "$scratch/time" "$build/cli/crv" -q --time-passes "$exe" 2>"$scratch/passes" || true
  read -r secs kb <<EOF
$(tail -1 "$scratch/time")
EOF
  code=$(python3 -c "
import struct,sys
d=open(sys.argv[1],'rb').read(); pe=struct.unpack_from('<I',d,0x3c)[0]
n=struct.unpack_from('<H',d,pe+6)[0]; opt=struct.unpack_from('<H',d,pe+20)[0]
t=pe+24+opt; size=0
for i in range(n):
    s=t+40*i
    if d[s:s+5]==b'.text': size=struct.unpack_from('<I',d,s+16)[0]
print(max(1,size//1024))" "$exe")
  share=$(awk '/crv: pass/ {t+=$4; if ($3=="returns") l=$4} END {if (t>0) printf "%.1f%%", 100*l/t; else print "-"}' "$scratch/passes")
  printf '%-48s %8s %8s %9s %10s %8s\n' "$name" "$code" "$secs" "$share" "$kb" "$((kb / code))"
done
