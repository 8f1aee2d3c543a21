#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them one after the other for SECONDS
# in all (default 60):
#   fuzz_proc        1/2  one small program built in memory around the fuzz
#                         bytes, through every pass and the C writer with the
#                         verifier on (seeded with fuzz/proc_seeds.txt and
#                         code cut out of the built sample programs)
#   fuzz_pe          1/4  the executable loader and a whole run (seeded with
#                         the built sample programs)
#   fuzz_archive     1/8  the archive reader (seeded with the test archives)
#   fuzz_prototypes  1/8  the prototype file reader (seeded with the
#                         generated ProtoType.dat)
# Then prints, per target, the runs, the runs a second, the slowest input,
# how often a new slowest input of 2 s or more turned up (libFuzzer's slow
# units, kept in build-fuzz/findings/ too) and whether anything was found; the
# reproducers are in build-fuzz/findings/. Exits 1 when a target found
# something. The corpora grow in build-fuzz/corpus-TARGET, afresh each run
# unless CRV_FUZZ_KEEP_CORPUS=1.
# A longer run: scripts/fuzz.sh 3600
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build="$root/build-fuzz"
targets=(fuzz_proc fuzz_pe fuzz_archive fuzz_prototypes)
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCRV_BUILD_FUZZ=ON -DCRV_BUILD_TESTS=OFF -DCRV_BUILD_GUI=OFF -DCRV_BUILD_SAMPLES=OFF -DCRV_BUILD_BENCH=OFF >/dev/null
# CRV_BUILD_LOCK names a lock file to build under, for machines shared with
# other builds (the fuzzing itself runs outside it).
${CRV_BUILD_LOCK:+flock "$CRV_BUILD_LOCK"} cmake --build "$build" --target "${targets[@]}" protogen -j2 >/dev/null

# Seeds: a folder per target with whatever real inputs exist here (it
# exists, empty, when there are none).
seedsFor() {
  local dir="$build/seeds-$1"; shift
  rm -rf "$dir"; mkdir -p "$dir"
  for f in "$@"; do [ -f "$f" ] && cp -f "$f" "$dir/" && chmod u+w "$dir/$(basename "$f")"; done
  echo "$dir"
}
shopt -s nullglob
samples=("$root"/build-test/samples/*.exe "$root"/build/samples/*.exe)
# Only the small sample programs: the shared corpus' installers take 3 to 25 s
# a run here, and a whole run on a few KB already passes every stage.
peSeeds=$(seedsFor pe "${samples[@]}")
archiveSeeds=$(seedsFor archive "$root"/build-test/tests/library/work/*.lib "$root"/build/tests/library/work/*.lib)
"$build/tools/protogen/protogen" "$root/tools/protogen/prototypes.txt" "$build/ProtoType.dat" >/dev/null
protoSeeds=$(seedsFor proto "$build/ProtoType.dat")

# fuzz_proc's input is a choice byte (the compiler family in bits 0-1) and
# then the code. Its seeds: the hand-written lines of fuzz/proc_seeds.txt,
# and per sample four 1 KB cuts of the start of its .text (the program's own
# procedures come first) and 1 KB from its entry point (the startup code).
procSeeds=$(seedsFor proc)
grep -v '^#' "$root/fuzz/proc_seeds.txt" | while read -r name choice hex; do
  [ -n "$name" ] || continue
  perl -e 'print pack("H*", join("", @ARGV))' "$choice" $hex >"$procSeeds/$name"
done
for exe in "${samples[@]}"; do
  perl -e '
    my ($file, $out) = @ARGV;
    open(my $f, "<:raw", $file) or exit 0;
    local $/; my $d = <$f>;
    my $pe = unpack("V", substr($d, 0x3C, 4));
    my ($sections, $optSize) = (unpack("v", substr($d, $pe + 6, 2)), unpack("v", substr($d, $pe + 20, 2)));
    my ($linker, $entry) = (ord(substr($d, $pe + 26, 1)), unpack("V", substr($d, $pe + 40, 4)));
    exit 0 if $linker < 6 || $linker > 9;
    for my $i (0 .. $sections - 1) {
      my ($name, $vsize, $va, $rawSize, $rawPtr) = unpack("Z8VVVV", substr($d, $pe + 24 + $optSize + 40 * $i, 40));
      next unless $name eq ".text";
      my $code = substr($d, $rawPtr, $vsize < $rawSize ? $vsize : $rawSize);
      my %cuts = ("text" => 0, "text1k" => 1024, "text2k" => 2048, "text3k" => 3072, "entry" => $entry - $va);
      for my $cut (keys %cuts) {
        next if $cuts{$cut} < 0 || $cuts{$cut} >= length $code;
        open(my $o, ">:raw", "$out-$cut") or die;
        print $o chr($linker - 6), substr($code, $cuts{$cut}, 1024);
      }
    }' "$exe" "$procSeeds/$(basename "$exe" .exe)"
done

findings="$build/findings"
mkdir -p "$findings"
found=0
run() {
  local target=$1 secs=$2 seeds=$3 maxLen=$4; shift 4
  local work="$build/corpus-$target" log="$build/fuzz-$target.log"
  # libFuzzer replays the whole corpus before its clock starts: a grown
  # fuzz_proc corpus alone takes minutes, so a run starts from the seeds
  # unless CRV_FUZZ_KEEP_CORPUS=1 asks to go on from the last one.
  [ "${CRV_FUZZ_KEEP_CORPUS:-0}" = 1 ] || rm -rf "$work"
  mkdir -p "$work"
  local status=0
  ( cd "$build" && "$build/fuzz/$target" -max_total_time="$secs" -timeout=20 -max_len="$maxLen" \
      -report_slow_units=2 -print_final_stats=1 -artifact_prefix="$findings/$target-" "$@" \
      "$work" "$seeds" >"$log" 2>&1 ) || status=$?
  statOf() { sed -n "s/^stat::$1: *//p" "$log" | tail -n 1; }
  local runs perSec slowest slowUnits
  runs=$(statOf number_of_executed_units); perSec=$(statOf average_exec_per_sec); slowest=$(statOf slowest_unit_time_sec)
  slowUnits=$(grep -c '^Slowest unit:' "$log" || true)
  printf '%-16s %3s s  seeds %4s  runs %8s  %6s/s  slowest %3s s  inputs of 2 s or more %s\n' \
    "$target" "$secs" "$(ls "$seeds" | wc -l)" "${runs:-?}" "${perSec:-?}" "${slowest:-?}" "$slowUnits"
  # UndefinedBehaviorSanitizer reports and carries on in this build.
  local undefined
  undefined=$(grep -c 'runtime error:' "$log" || true)
  if [ "$status" -ne 0 ] || [ "$undefined" -ne 0 ]; then
    found=1
    echo "  FOUND (exit $status, $undefined undefined-behaviour reports), log $log:"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz_proc:|artifact_prefix|Test unit written)|runtime error|#[0-9]+ 0x' "$log" | head -n 30 | sed 's/^/    /'
  fi
}
# A procedure yields tens of thousands of coverage features; libFuzzer's
# entropic schedule then spends more time updating their frequencies than
# the runs take (a third of the runs a second), so fuzz_proc goes without it.
run fuzz_proc $((seconds / 2)) "$procSeeds" 1025 -entropic=0
run fuzz_pe $((seconds / 4)) "$peSeeds" 32768
run fuzz_archive $((seconds / 8)) "$archiveSeeds" 262144
run fuzz_prototypes $((seconds / 8)) "$protoSeeds" 262144
exit "$found"
