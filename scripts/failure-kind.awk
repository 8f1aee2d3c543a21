# The kind of each failing row of scripts/round-trip.sh's table: the first
# difference with names, numbers and quoted text taken out, so that
# failures of one kind read the same. Prints "program flavour<TAB>kind" per
# program that does not behave the same on every input.
# usage: awk -f failure-kind.awk ROUND-TRIP-OUTPUT
$2 ~ /^[DR]0[35]$/ && NF >= 4 && $3 != "-" && $3 != "decompiled" &&
($3 != "yes" || $4 != "yes" || $5 !~ /^[0-9]+\/[0-9]+$/ || substr($5, 1, index($5, "/") - 1) != substr($5, index($5, "/") + 1)) {
  d = $0
  for (i = 1; i <= 5 && i <= NF; ++i) { sub(/^ *[^ ]+/, "", d) }
  sub(/^ +/, "", d)
  if ($3 != "yes") d = "crv fails: " d
  else if ($4 != "yes") {
    if (d ~ /undefined symbol/) d = "link: " d
    else { sub(/^[^ ]*\([0-9]+,[0-9]+\): /, "", d); d = "compile: " d }
  } else if (match(d, /\[exit [0-9]+\] *pe-run: [^:]*: [^"]*/)) {
    # pe-run's message without the program's name
    d = substr(d, RSTART, RLENGTH)
    sub(/^[^p]*pe-run: [^:]*: /, "", d)
    d = "crash or emulator stop: " d
  }
  else if (d ~ /expected "\[exit [0-9]+\]" got/) d = "output cut short: " d
  else d = "different output"
  gsub(/"[^"]*"/, "\"...\"", d)
  gsub(/'[^']*'/, "'...'", d)
  gsub(/0x[0-9a-fA-F]+|[0-9]+/, "N", d)
  printf "%s %s\t%s\n", $1, $2, substr(d, 1, 120)
}
