#!/usr/bin/env bash
# End-to-end throughput on about 200 MB of real Pascal: every .pas, .pp and .inc file of the
# Free Pascal sources concatenated, timed side by side with cat, tr and dd, with peak memory.
# Each option set of bench/corpus.sh is shown with its ratio to `tr -d '\r'` to /dev/null
# ("x tr": tr's time over pasmill's, so 1.0 is as fast as tr).
#
# Usage: bench/throughput.sh [-r RUNS] [-m]
#   -r RUNS  runs of each command; the best (shortest) counts (default 5)
#   -m       also measure peak memory on a 10 MB and a 1 GB input (writes 1 GB to disk)
# A row that ends in "(exit N)" stopped early and measured less than its input.
# PASMILL=/path/to/pasmill uses that program; otherwise a Release build is made in
# build/throughput. WORK=/dir chooses the work folder (default build/throughput/work), where
# the corpus stays for later runs.
set -euo pipefail
cd "$(dirname "$0")/.."
Root=$PWD

Runs=5
Memory=0
while getopts "r:m" Opt; do
  case $Opt in
  r) Runs=$OPTARG ;;
  m) Memory=1 ;;
  *) sed -n '2,13p' "$0"; exit 2 ;;
  esac
done

source bench/corpus.sh
[ -x /usr/bin/time ] || { apt-get update -qq && apt-get install -y -qq time >/dev/null; }

if [ -z "${PASMILL:-}" ]; then
  cmake -S . -B build/throughput -DCMAKE_BUILD_TYPE=Release -DPASMILL_TESTS=OFF >/dev/null
  cmake --build build/throughput --target pasmill -j4 >/dev/null
  PASMILL=$Root/build/throughput/pasmill
fi
Work=${WORK:-$Root/build/throughput/work}
mkdir -p "$Work"
Corpus=$Work/corpus.pas
Out=$Work/out.pas

bench_corpus "$PASMILL" "$Work"
SourceDir=$CorpusSource
Size=$(stat -c %s "$Corpus")

# The largest unit of the sources with an interface section, for -n.
Unit=$Work/unit.pas
if [ ! -s "$Unit" ]; then
  Largest=$(cd "$SourceDir" && find . -type f \( -name '*.pas' -o -name '*.pp' \) -size +200k -print0 |
    xargs -0 grep -l -i -m1 '^implementation' | xargs ls -S | head -1)
  cp "$SourceDir/$Largest" "$Unit"
  echo "$Largest" >"$Work/unit.name"
fi
UnitSize=$(stat -c %s "$Unit")
InterfaceSize=$(grep -b -i -m1 '^implementation' "$Unit" | cut -d: -f1)

now() { date +%s%N; }

# Best wall-clock time (ns) of Runs runs of "$@", the peak resident set size (KB) and the exit
# code of the last one, in the globals Best, Rss and Code.
measure() {
  Best=
  local I Start End Elapsed
  for ((I = 0; I < Runs; I++)); do
    Start=$(now)
    Code=0
    /usr/bin/time -f %M -o "$Work/rss" "$@" >/dev/null || Code=$?
    End=$(now)
    Elapsed=$((End - Start))
    if [ -z "$Best" ] || [ "$Elapsed" -lt "$Best" ]; then Best=$Elapsed; fi
  done
  Rss=$(tail -1 "$Work/rss")
}

CatNs=
TrNs=
report() {  # name, bytes[, "tr": add the ratio to tr -d '\r' > /dev/null]
  local Mbs Ratio VsTr=
  Mbs=$(awk -v b="$2" -v t="$Best" 'BEGIN { printf "%.0f", b / (t / 1e9) / 1e6 }')
  Ratio=$(awk -v t="$Best" -v c="$CatNs" 'BEGIN { printf "%.1f", t / c }')
  if [ "${3:-}" = tr ]; then VsTr=$(awk -v t="$Best" -v r="$TrNs" 'BEGIN { printf "%.2f", r / t }'); fi
  printf "%-44s %8.3f s %7s MB/s %7sx cat %8s KB %6s" "$1" "$(awk -v t="$Best" 'BEGIN { print t / 1e9 }')" \
    "$Mbs" "$Ratio" "$Rss" "$VsTr"
  # A run that stopped early measured less than its input: say so.
  if [ "$Code" != 0 ]; then printf "  (exit %s)" "$Code"; fi
  printf "\n"
}

cat "$Corpus" >/dev/null  # warm the page cache
echo "pasmill: $PASMILL"
echo "corpus:  $Size bytes ($(wc -l <"$Corpus") lines), best of $Runs runs, warm cache"
printf "%-44s %10s %12s %10s %11s %6s\n" "command" "time" "throughput" "vs cat" "peak RSS" "x tr"

measure cat "$Corpus"
CatNs=$Best
report "cat corpus > /dev/null" "$Size"
measure sh -c "tr -d '\r' < '$Corpus' > /dev/null"
TrNs=$Best
report "tr -d '\\r' < corpus > /dev/null" "$Size"
measure sh -c "tr -d '\r' < '$Corpus' > '$Out'"
report "tr -d '\\r' < corpus > file" "$Size"
measure dd if="$Corpus" of=/dev/null bs=4096 status=none
report "dd bs=4096 corpus > /dev/null" "$Size"
measure sh -c "rm -f '$Out'; dd if='$Corpus' of='$Out' bs=4096 status=none"
report "dd bs=4096 corpus > new file" "$Size"

# "x tr": tr's time over pasmill's, both to /dev/null; 1.0 is as fast as tr.
for Options in "${BenchSets[@]}"; do
  # shellcheck disable=SC2086
  measure "$PASMILL" -o $Options "$Corpus" /dev/null
  report "pasmill ${Options:-(no options)} > /dev/null" "$Size" tr
  # shellcheck disable=SC2086
  measure sh -c "rm -f '$Out'; '$PASMILL' $Options '$Corpus' '$Out'"
  report "pasmill ${Options:-(no options)} > new file" "$Size"
done

measure "$PASMILL" -o -n "$Unit" /dev/null
report "pasmill -n unit (interface $InterfaceSize B)" "$InterfaceSize"
measure "$PASMILL" -o "$Unit" /dev/null
report "pasmill unit (whole, $UnitSize B)" "$UnitSize"
echo "unit: $(cat "$Work/unit.name")"

if [ "$Memory" = 1 ]; then
  Small=$Work/10mb.pas
  Large=$Work/1gb.pas
  head -c 10000000 "$Corpus" >"$Small"
  rm -f "$Large"
  while [ "$(stat -c %s "$Large" 2>/dev/null || echo 0)" -lt 1000000000 ]; do cat "$Corpus" >>"$Large"; done
  LargeSize=$(stat -c %s "$Large")
  SaveRuns=$Runs
  Runs=1
  measure "$PASMILL" -o "$Small" /dev/null
  report "pasmill 10 MB > /dev/null" 10000000
  measure "$PASMILL" -o -c -h -C -pD7 "$Small" /dev/null
  report "pasmill -c -h -C -pD7 10 MB > /dev/null" 10000000
  # Only without options: the copies of the corpus are one source, so the symbols that the
  # first copy defines change how the conditionals of the next one pair up.
  measure "$PASMILL" -o "$Large" /dev/null
  report "pasmill $LargeSize B > /dev/null" "$LargeSize"
  Runs=$SaveRuns
  rm -f "$Large" "$Small"
fi

rm -f "$Out" "$Work/rss"
