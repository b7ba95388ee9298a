#!/usr/bin/env bash
# Tree runs side by side, on two trees: the files of bench/corpus.sh in their folders, and the
# whole Free Pascal source tree (every file of it, the ones that are no source copied). Each
# tree is copied with cp -r, made by one tree run with -c -h -C -e -pFPC on every core, and
# made by one process per file under xargs -P on every core (folders made first, the files
# that are no source copied by one cp). Then, on the corpus tree, one worker against a single
# run over the concatenated files, and the peak memory of one worker and of all.
#
# Usage: bench/tree.sh [-r RUNS]
#   -r RUNS  runs of each command; the best (shortest) counts (default 3)
# PASMILL=/path/to/pasmill uses that program; otherwise a Release build is made in
# build/throughput. WORK=/dir chooses the work folder (default build/throughput/work); the
# outputs are written below it, on the same disk as the inputs' copies.
set -euo pipefail
cd "$(dirname "$0")/.."
Root=$PWD

Runs=3
while getopts "r:" Opt; do
  case $Opt in
  r) Runs=$OPTARG ;;
  *) sed -n '2,13p' "$0"; exit 2 ;;
  esac
done

source bench/corpus.sh
[ -x /usr/bin/time ] || bash tools/ensure-packages.sh time >/dev/null

bench_program
Work=${WORK:-$Root/build/throughput/work}
mkdir -p "$Work"
bench_corpus "$PASMILL" "$Work"
Cores=$(nproc 2>/dev/null || echo 2)
Options=(-c -h -C -e -pFPC)

# The corpus tree: the kept files at their paths, copied once from the sources.
CorpusTree=$Work/tree/corpus
if [ ! -d "$CorpusTree" ] || [ "$Work/files.txt" -nt "$CorpusTree" ]; then
  rm -rf "$CorpusTree"
  mkdir -p "$CorpusTree"
  (cd "$CorpusSource" && tr '\n' '\0' <"$Work/files.txt" | xargs -0 cp --parents -t "$CorpusTree")
fi
FpcTree=${CorpusSource%/}
Out=$Work/tree/out

now() { date +%s%N; }

# Best wall-clock time (ns) of Runs runs of "$@" into a fresh $Out, and the peak resident set
# size (KB) and the processor time (user and system, s) of the last, in Best, Rss and Cpu.
# The removal of the last output is not timed.
measure() {
  Best=
  local I Start End Elapsed
  for ((I = 0; I < Runs; I++)); do
    rm -rf "$Out"
    Start=$(now)
    /usr/bin/time -f '%M %U %S' -o "$Work/rss" "$@" >"$Work/tree.log" 2>&1 || true
    End=$(now)
    Elapsed=$((End - Start))
    if [ -z "$Best" ] || [ "$Elapsed" -lt "$Best" ]; then Best=$Elapsed; fi
  done
  read -r Rss User System < <(tail -1 "$Work/rss")
  Cpu=$(awk -v u="$User" -v s="$System" 'BEGIN { printf "%.2f", u + s }')
}

Base=
report() {  # name, bytes
  local Ratio=
  [ -z "$Base" ] || Ratio=$(awk -v t="$Best" -v b="$Base" 'BEGIN { printf "%.2f", t / b }')
  printf "%-46s %8.3f s %7s MB/s %7s s %8s KB %7s\n" "$1" "$(awk -v t="$Best" 'BEGIN { print t / 1e9 }')" \
    "$(awk -v b="$2" -v t="$Best" 'BEGIN { printf "%.0f", b / (t / 1e9) / 1e6 }')" "$Cpu" "$Rss" "$Ratio"
}

# One process per source under xargs -P, the folders made first and the other files copied by
# one cp, as a hand-made pipeline does it.
per_file() {  # tree
  local Tree=$1
  mkdir -p "$Out"
  (cd "$Tree" && find . -type d -print0 | (cd "$Out" && xargs -0 mkdir -p))
  (cd "$Tree" && find . -type f \( -iname '*.pas' -o -iname '*.pp' -o -iname '*.p' -o -iname '*.inc' \
    -o -iname '*.dpr' -o -iname '*.dpk' -o -iname '*.lpr' \) -print0 |
    xargs -0 -P "$Cores" -I{} "$PASMILL" -o "${Options[@]}" {} "$Out/{}" >/dev/null || true)
  (cd "$Tree" && find . -type f ! \( -iname '*.pas' -o -iname '*.pp' -o -iname '*.p' -o -iname '*.inc' \
    -o -iname '*.dpr' -o -iname '*.dpk' -o -iname '*.lpr' \) -print0 |
    xargs -0 -r cp --parents -t "$Out")
}
export -f per_file
export PASMILL Cores Out
export Options_Text="${Options[*]}"

echo "pasmill: $PASMILL"
echo "options: ${Options[*]}; $Cores cores; best of $Runs runs, warm cache; CPU: user and system"
echo "time of the last run; \"x cp\": time over cp -r's"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-46s %10s %12s %9s %11s %7s\n" "command" "time" "throughput" "CPU" "peak RSS" "x cp"
for Tree in "$CorpusTree" "$FpcTree"; do
  Files=$(find "$Tree" -type f | wc -l)
  Bytes=$(find "$Tree" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  cat $(find "$Tree" -type f) >/dev/null 2>&1 || true  # warm the page cache
  echo "--- $Tree: $Files files, $Bytes bytes"
  Base=
  measure cp -r "$Tree" "$Out"
  Base=$Best
  report "cp -r" "$Bytes"
  measure "$PASMILL" -o "${Options[@]}" "$Tree" "$Out"
  report "pasmill tree run, $Cores workers" "$Bytes"
  grep '^  Processed .* files' "$Work/tree.log" | sed 's/^ */    /'
  measure bash -c 'Options=($Options_Text); per_file "$1"' bash "$Tree"
  report "one pasmill per source, xargs -P $Cores" "$Bytes"
done

# The cost of a file: one worker over the corpus tree against one run over the same bytes as
# one file.
Corpus=$Work/corpus.pas
Size=$(stat -c %s "$Corpus")
echo "--- one worker against one run over the concatenated files ($Size bytes)"
Base=
measure "$PASMILL" -o "${Options[@]}" --jobs=1 "$CorpusTree" "$Out"
report "pasmill tree run, 1 worker" "$Size"
OneWorker=$Best
OneRss=$Rss
measure sh -c 'mkdir -p "$1" && "$2" -o -c -h -C -e -pFPC "$3" "$1/corpus.pas"' sh "$Out" "$PASMILL" "$Corpus"
report "pasmill corpus.pas (one file)" "$Size"
Files=$(wc -l <"$Work/files.txt")
echo "    per file: $(awk -v a="$OneWorker" -v b="$Best" -v n="$Files" 'BEGIN { printf "%.1f", (a - b) / n / 1000 }') us more in the tree run"

echo "--- memory"
measure "$PASMILL" -o "${Options[@]}" --jobs="$Cores" "$CorpusTree" "$Out"
echo "    peak RSS: 1 worker $OneRss KB, $Cores workers $Rss KB," \
  "$(awk -v a="$Rss" -v b="$OneRss" -v n="$Cores" 'BEGIN { printf "%.0f", (a - b) / (n - 1) }') KB for each worker more"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$Out"
