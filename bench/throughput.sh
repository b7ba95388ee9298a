#!/usr/bin/env bash
# End-to-end throughput against the simplest filters, with each speed target and a summary of
# the targets met, in one run:
# - the corpus (every .pas, .pp and .inc file of the Free Pascal sources of bench/corpus.sh,
#   concatenated), timed with cat, tr, dd and a one-pass C loop (bench/onepass.c: 64 KB
#   blocks, a vector count of '{' and line ends, a copy, a write: the limit of one pass), then
#   pasmill under each option set with its ratio to `tr -d '\r'` ("x tr": tr's time over
#   pasmill's, both to /dev/null, so 1.0 is as fast as tr);
# - tree runs of the options that need the files as they lie (-n, -ai, -ri -c -h, -ai -pFPC)
#   over the corpus's files in their folders, against tr doing the same job: one tr per file
#   into a like tree, on as many processes as the tree run has workers;
# - shapes: generated files of one kind of text each (one line without line breaks, only
#   comments, only strings, only directives, nested conditionals, short CR LF lines, one huge
#   identifier), each against tr on the same file;
# - a tiny file against /bin/true, and instructions per byte (valgrind's cachegrind) on the
#   corpus's first files up to 8 MB.
# Wall times on a shared machine vary: the summary reports, it never fails the run.
#
# Usage: bench/throughput.sh [-r RUNS] [-m]
#   -r RUNS  runs of each command; the best (shortest) counts (default 5)
#   -m       also measure peak memory on a 10 MB and a 1 GB input (writes 1 GB to disk)
# A row that ends in "(exit N)" stopped early and measured less than its input.
# Environment: PASMILL=/path/to/pasmill uses that program (otherwise a Release build is made in
# build/throughput); WORK=/dir the work folder (default build/throughput/work), where the
# corpus, its trees and the shapes stay for later runs; BENCH_MB=N the corpus rows and the tree
# rows on the corpus's first files up to N MB only; BENCH_SHAPE_MB=N the size of each shape
# (default 200; 0 leaves the shapes out); BENCH_COUNTS=0 leaves out the instruction counts;
# BENCH_JOBS the tree runs' workers (default: every core); BENCH_BEFORE=/path/to/pasmill counts
# that build's instructions too, beside the program's.
set -euo pipefail
cd "$(dirname "$0")/.."
Root=$PWD
export LC_ALL=C

Runs=5
Memory=0
while getopts "r:m" Opt; do
  case $Opt in
  r) Runs=$OPTARG ;;
  m) Memory=1 ;;
  *) sed -n '2,29p' "$0"; exit 2 ;;
  esac
done
ShapeMb=${BENCH_SHAPE_MB:-200}
TreeJobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}

source bench/corpus.sh
bash tools/ensure-packages.sh time gcc >/dev/null
[ "${BENCH_COUNTS:-1}" = 0 ] || bash tools/ensure-packages.sh valgrind >/dev/null

bench_program
Work=${WORK:-$Root/build/throughput/work}
mkdir -p "$Work"
Out=$Work/out.pas

bench_corpus "$PASMILL" "$Work"
SourceDir=$CorpusSource
Corpus=$Work/corpus.pas
Files=$Work/files.txt
if [ -n "${BENCH_MB:-}" ]; then
  Corpus=$Work/slice-${BENCH_MB}mb.pas
  Files=$Corpus.files
  if [ ! -s "$Corpus" ] || [ "$Work/files.txt" -nt "$Corpus" ]; then bench_slice "$BENCH_MB" "$Work" "$Corpus"; fi
fi
Size=$(stat -c %s "$Corpus")

# The one-pass loop, with AVX2 where the processor and the compiler have it.
OnePass=$Work/onepass
OnePassKind=AVX2
if ! grep -qw avx2 /proc/cpuinfo 2>/dev/null ||
  ! cc -O2 -mavx2 -mpopcnt -o "$OnePass" bench/onepass.c 2>/dev/null; then
  OnePassKind="a byte at a time"
  cc -O2 -o "$OnePass" bench/onepass.c
fi

now() { date +%s%N; }

# Side by side: the commands of a section are queued, then run in Runs rounds of one run of
# each (every other round in the reverse order, so that none always follows the same), so that
# a change of the machine's load falls on all of them alike; the best run of each counts.
# QueuePre runs, untimed, before each run and after the last. Others is how many cores other
# work kept busy on average meanwhile (the machine's busy clock ticks less this script's and its
# children's); AllBusy, AllTicks and AllOwn add up the ticks of every queue.
Queue=()
QueuePre=:
AllBusy=0 AllTicks=0 AllOwn=0
queue() { Queue+=("$(printf '%q ' "$@")"); }
run_queue() {
  local R C Start Elapsed Order Status Busy0 Total0 Own0 Busy1 Total1 Own1
  QBest=() QRss=() QCode=()
  read -r Busy0 Total0 Own0 < <(bench_ticks)
  for ((R = 0; R < Runs; R++)); do
    Order=()
    for C in "${!Queue[@]}"; do
      if ((R % 2 == 0)); then Order+=("$C"); else Order=("$C" "${Order[@]}"); fi
    done
    for C in "${Order[@]}"; do
      eval "$QueuePre"
      Status=0
      Start=$(now)
      eval "/usr/bin/time -f %M -o \"\$Work/rss\" ${Queue[C]}" >/dev/null 2>&1 || Status=$?
      Elapsed=$(($(now) - Start))
      if [ -z "${QBest[C]:-}" ] || [ "$Elapsed" -lt "${QBest[C]}" ]; then QBest[C]=$Elapsed; fi
      Rss=$(tail -1 "$Work/rss")
      if [ -z "${QRss[C]:-}" ] || [ "$Rss" -gt "${QRss[C]}" ]; then QRss[C]=$Rss; fi
      [ "$Status" = 0 ] || QCode[C]=$Status
    done
  done
  read -r Busy1 Total1 Own1 < <(bench_ticks)
  AllBusy=$((AllBusy + Busy1 - Busy0)) AllTicks=$((AllTicks + Total1 - Total0)) AllOwn=$((AllOwn + Own1 - Own0))
  Others=$(others $((Busy1 - Busy0)) $((Total1 - Total0)) $((Own1 - Own0)))
  eval "$QueuePre"
  Queue=()
  QueuePre=:
}
others() {  # busy, all and own ticks: the cores that other work kept busy
  awk -v b="$1" -v t="$2" -v o="$3" -v n="$(nproc)" 'BEGIN { c = t > 0 ? (b - o) * n / t : 0; printf "%.2f", c < 0 ? 0 : c }'
}
# The figures of the queued command N: its best time (ns), its peak resident set size (KB) and
# an exit code that was not 0, in the globals Best, Rss and Code.
take() { Best=${QBest[$1]} Rss=${QRss[$1]} Code=${QCode[$1]:-0}; }
# One command alone, as a queue of one.
measure() { queue "$@"; run_queue; take 0; }

# The targets met or not, one line each, printed at the end.
Summary=()
MaxRss=0
MaxRssOf=
target() {  # what, figure, at least|at most, limit
  local Met
  Met=$(awk -v f="$2" -v l="$4" -v w="$3" 'BEGIN { print ((w == "at least") ? f >= l : f <= l) ? "met" : "NOT MET" }')
  Summary+=("$(printf '%-54s %10s  %-8s %8s  %s' "$1" "$2" "$3" "$4" "$Met")")
}
# The peak memory of a run of pasmill on one input, for the bound that holds for any input.
pasmill_rss() {  # what
  if [ "$Rss" -gt "$MaxRss" ]; then MaxRss=$Rss MaxRssOf=$1; fi
}

CatNs=
TrNs=
VsTr=
report() {  # name, bytes[, "tr"[, target[, name in the summary]]]: the ratio to TrNs, its target
  local Mbs Ratio
  VsTr=
  Mbs=$(awk -v b="$2" -v t="$Best" 'BEGIN { printf "%.0f", b / (t / 1e9) / 1e6 }')
  Ratio=
  [ -z "$CatNs" ] || Ratio=$(awk -v t="$Best" -v c="$CatNs" 'BEGIN { printf "%.1fx cat", t / c }')
  if [ "${3:-}" = tr ]; then VsTr=$(awk -v t="$Best" -v r="$TrNs" 'BEGIN { printf "%.2f", r / t }'); fi
  printf "%-54s %8.3f s %7s MB/s %11s %8s KB %6s %6s" "$1" "$(awk -v t="$Best" 'BEGIN { print t / 1e9 }')" \
    "$Mbs" "$Ratio" "$Rss" "$VsTr" "${4:-}"
  # A run that stopped early measured less than its input: say so.
  if [ "$Code" != 0 ]; then printf "  (exit %s)" "$Code"; fi
  printf "\n"
  if [ -n "$VsTr" ] && [ -n "${4:-}" ]; then
    target "${5:-$1}" "$VsTr" "at least" "$4"
    if [ "$Code" != 0 ]; then
      Summary[-1]="$(sed 's/\(NOT MET\|met\)$//' <<<"${Summary[-1]}")no figure: exit $Code, it read less than its input"
    fi
  fi
}
header() {  # ["busy": first how busy other work kept the machine during the queue's runs]
  [ "${1:-}" != busy ] || echo "other work kept $Others of $(nproc) cores busy during these runs"
  printf "%-54s %10s %12s %10s %11s %6s %6s\n" "command" "time" "throughput" "vs cat" "peak RSS" "x tr" "target"
}
# The words of an option set, without file name expansion (-h-DEBUG* is an option).
words() { read -r -a Args <<<"$1"; }

cat "$Corpus" >/dev/null  # warm the page cache
echo "pasmill: $PASMILL"
echo "machine: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) cores," \
  "$(uname -sr), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "corpus:  $Size bytes ($(wc -l <"$Corpus") lines), best of $Runs runs, warm cache"
queue cat "$Corpus"
queue sh -c "tr -d '\r' < '$Corpus' > /dev/null"
queue sh -c "tr -d '\r' < '$Corpus' > '$Out'"
queue dd if="$Corpus" of=/dev/null bs=4096 status=none
queue sh -c "rm -f '$Out'; dd if='$Corpus' of='$Out' bs=4096 status=none"
queue sh -c "'$OnePass' < '$Corpus' > /dev/null"

# Each option set of bench/corpus.sh with its target; the sets of BenchSets also to a new file.
Sets=("${CorpusSets[@]}")
SetTargets=(2.5 2 2)
for I in "${!Sets[@]}"; do
  words "${Sets[I]}"
  queue "$PASMILL" -o "${Args[@]}" "$Corpus" /dev/null
  if ((I < ${#BenchSets[@]})); then queue sh -c 'rm -f "$1"; shift; "$@"' sh "$Out" "$PASMILL" "${Args[@]}" "$Corpus" "$Out"; fi
done
run_queue
header busy
take 0
CatNs=$Best
report "cat corpus > /dev/null" "$Size"
take 1
TrNs=$Best
report "tr -d '\\r' < corpus > /dev/null" "$Size"
take 2
report "tr -d '\\r' < corpus > file" "$Size"
take 3
report "dd bs=4096 corpus > /dev/null" "$Size"
take 4
report "dd bs=4096 corpus > new file" "$Size"
take 5
OnePassNs=$Best
report "one-pass loop ($OnePassKind) < corpus > /dev/null" "$Size" tr
C=6
for I in "${!Sets[@]}"; do
  Options=${Sets[I]}
  take $((C++))
  report "pasmill ${Options:-(no options)} > /dev/null" "$Size" tr "${SetTargets[I]:-1.0}"
  pasmill_rss "the corpus, ${Options:-no options}"
  if [ "$I" = 0 ]; then
    echo "    pasmill (no options) at $(awk -v o="$OnePassNs" -v t="$Best" 'BEGIN { printf "%.2f", o / t }')" \
      "of the one-pass loop's speed"
    target "pasmill (no options): x one-pass loop" \
      "$(awk -v o="$OnePassNs" -v t="$Best" 'BEGIN { printf "%.2f", o / t }')" "at least" 0.8
  fi
  if ((I < ${#BenchSets[@]})); then
    take $((C++))
    report "pasmill ${Options:-(no options)} > new file" "$Size"
  fi
done

# ---- -n on the largest unit of the sources with an interface section
CatNs=  # "vs cat" is the corpus's
Unit=$Work/unit.pas
if [ ! -s "$Unit" ]; then
  Largest=$(cd "$SourceDir" && find . -type f \( -name '*.pas' -o -name '*.pp' \) -size +200k -print0 |
    xargs -0 grep -l -i -m1 '^implementation' | xargs ls -S | head -1)
  cp "$SourceDir/$Largest" "$Unit"
  echo "$Largest" >"$Work/unit.name"
fi
UnitSize=$(stat -c %s "$Unit")
InterfaceSize=$(grep -b -i -m1 '^implementation' "$Unit" | cut -d: -f1)
measure "$PASMILL" -o -n "$Unit" /dev/null
report "pasmill -n unit (interface $InterfaceSize B)" "$InterfaceSize"
measure "$PASMILL" -o "$Unit" /dev/null
report "pasmill unit (whole, $UnitSize B)" "$UnitSize"
echo "unit: $(cat "$Work/unit.name")"

# ---- Tree runs
# The corpus's files at their paths (the tree of bench/tree.sh), then a tree of those that a tree
# run of each set below processes without an error, given as include folders the folders that
# hold the names a first run did not find (include files of other folders, as a project's -i
# names them). Files whose includes are still missing (their folders' files left the corpus) are
# left out, until no file fails. Made once for each list of files and sets, whatever the program,
# so that two builds measured one after the other see the same files.
TreeSets=("-n" "-ai" "-ri -c -h" "-ai -pFPC")
TreeName=corpus
[ -z "${BENCH_MB:-}" ] || TreeName=slice-${BENCH_MB}mb
AllTree=$Work/tree/$TreeName
Kept=$Work/tree/$TreeName-kept
IncludeList=$Kept.include
KeptStamp=$Kept.sets
TreeOut=$Work/tree/out
if [ ! -d "$AllTree" ] || [ "$Files" -nt "$AllTree" ]; then
  rm -rf "$AllTree"
  mkdir -p "$AllTree"
  (cd "$SourceDir" && tr '\n' '\0' <"$Files" | xargs -0 cp --parents -t "$AllTree")
fi
# The sources of the last tree run that ended with an error, relative to its tree.
failed_sources() {  # tree, log
  awk -v top="$1/" '/^In:  / { f = substr($0, 6); sub("^" top, "", f) }
    /^  (Error|Fatal)/ && f != "" { print f; f = "" }' "$2"
}
# The -i option of the include folders in IncludeArgs (none when the list is empty).
include_option() {
  local D Include=''
  while read -r D; do Include+="${Include:+;}$Kept/$D"; done <"$IncludeList"
  IncludeArgs=()
  [ -z "$Include" ] || IncludeArgs=("-i$Include")
}
if [ ! -d "$Kept" ] || [ "$AllTree" -nt "$Kept" ] ||
  [ "$(cat "$KeptStamp" 2>/dev/null)" != "$(printf '[%s]\n' "${TreeSets[@]}")" ]; then
  echo
  echo "Making the tree of the files that the tree runs process without an error ..."
  rm -rf "$Kept" "$TreeOut"
  cp -al "$AllTree" "$Kept"
  "$PASMILL" -ai --jobs="$TreeJobs" "$Kept" "$TreeOut" >"$Work/tree.log" 2>&1 || true
  sed -n "s/^  Error: File not found: '\([^'/\\\\]*\)'$/\1/p" "$Work/tree.log" | sort -u |
    while read -r Name; do (cd "$Kept" && find . -iname "$Name" -printf '%h\n'); done |
    sed 's|^\./\?||' | sort -u >"$IncludeList"
  include_option
  for Round in 1 2 3 4; do
    Left=0
    for Options in "${TreeSets[@]}"; do
      words "$Options"
      rm -rf "$TreeOut"
      "$PASMILL" "${Args[@]}" "${IncludeArgs[@]}" --jobs="$TreeJobs" "$Kept" "$TreeOut" >"$Work/tree.log" 2>&1 || true
      failed_sources "$Kept" "$Work/tree.log" >"$Work/tree.failed"
      while read -r F; do rm -f "$Kept/$F"; Left=$((Left + 1)); done <"$Work/tree.failed"
    done
    echo "  round $Round: $Left files left out"
    [ "$Left" != 0 ] || break
  done
  touch "$Kept"
  printf '[%s]\n' "${TreeSets[@]}" >"$KeptStamp"
fi
include_option
rm -rf "$TreeOut"
TreeFiles=$(find "$Kept" -type f | wc -l)
TreeBytes=$(find "$Kept" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
find "$Kept" -type f -print0 | xargs -0 cat >/dev/null  # warm the page cache
# tr's part of the same job: the folders made, then one tr per file into its place, in batches
# of 64 files a shell on as many processes as the tree run has workers.
tr_tree() {
  mkdir -p "$TreeOut"
  (cd "$Kept" && find . -type d -print0 | (cd "$TreeOut" && xargs -0 mkdir -p) &&
    find . -type f -print0 | xargs -0 -n 64 -P "$TreeJobs" sh -c \
      'for F; do tr -d "\r" <"$F" >"$0/$F"; done' "$TreeOut")
}
echo
echo "tree: $TreeFiles files, $TreeBytes bytes ($Kept), $TreeJobs workers;" \
  "include folders: $(wc -l <"$IncludeList"); x tr: against tr into a like tree"
# Each run into a fresh output tree; the removal is not timed.
queue bash -c "$(declare -f tr_tree); Kept='$Kept' TreeOut='$TreeOut' TreeJobs=$TreeJobs tr_tree"
queue sh -c "cd '$Kept' && find . -type f -print0 | xargs -0 cat | tr -d '\r' > /dev/null"
for Options in "${TreeSets[@]}"; do
  words "$Options"
  queue "$PASMILL" "${Args[@]}" "${IncludeArgs[@]}" --jobs="$TreeJobs" "$Kept" "$TreeOut"
done
QueuePre=$(printf 'rm -rf %q' "$TreeOut")
run_queue
header busy
take 0
TrNs=$Best
report "tr -d '\\r', one per file, into a like tree" "$TreeBytes"
take 1
StreamNs=$Best
report "cat of the files | tr -d '\\r' > /dev/null" "$TreeBytes"
C=2
for Options in "${TreeSets[@]}"; do
  take $((C++))
  report "pasmill $Options tree run" "$TreeBytes" tr 1.0
  echo "    x the stream of tr: $(awk -v t="$Best" -v s="$StreamNs" 'BEGIN { printf "%.2f", s / t }')"
done

# ---- Shapes: files of one kind of text each, made once into the work folder
ShapeDir=$Work/shapes-${ShapeMb}mb
# A block of text repeated to a whole number of copies of about the size. yes and tr end on
# a broken pipe when head has what it wants.
repeat_block() {  # block (yes adds a line end to each copy), file
  local -
  set +o pipefail
  local Copies=$((ShapeMb * 1000000 / (${#1} + 1) + 1))
  yes -- "$1" | head -c $((Copies * (${#1} + 1))) >"$2"
}
make_shapes() {
  local - Block I Open='' Close='' Removed=''
  set +o pipefail
  mkdir -p "$ShapeDir.part"
  # One line: words, numbers, strings, symbols and blanks, the copies joined without line ends.
  Block="Value := Compute(Items[Index], \$FF) + 12.5e3 * Count - #13; if A <> B then Call(Self, 'x'); "
  { yes -- "$Block" | tr -d '\n' | head -c $(((ShapeMb * 1000000 / ${#Block} + 1) * ${#Block})); printf '\n'; } \
    >"$ShapeDir.part/line.pas"
  repeat_block "{ a comment of a few words }
(* a comment
   over two lines *)
// a comment to the end of the line
{ another comment }" "$ShapeDir.part/comments.pas"
  repeat_block "'a string of a few words'
'a string with ''quotes'' in it'
''
'x'" "$ShapeDir.part/strings.pas"
  repeat_block "{\$DEFINE X}
{\$UNDEF Y}
{\$R-}
{\$H+}
{\$DEFINE DEBUG}" "$ShapeDir.part/directives.pas"
  # 32 levels of kept conditionals, each with a removed branch, and 32 levels inside a removed one.
  for ((I = 1; I <= 32; I++)); do
    Open+="{\$IFDEF X} Kept$I := $I;"$'\n'"{\$IFDEF Y} Dropped$I := $I; {\$ELSE} Taken$I := $I; {\$ENDIF}"$'\n'
    Close+="{\$ENDIF}"$'\n'
    Removed+="{\$IFNDEF Y} Inner$I := $I;"$'\n'
  done
  repeat_block "$Open$Close{\$IFDEF Y}
$Removed$Close{\$ENDIF}" "$ShapeDir.part/conditionals.pas"
  repeat_block "begin"$'\r\n'"  Inc(I);"$'\r\n'"  X := Y + 1;"$'\r\n'"end;"$'\r' "$ShapeDir.part/crlf.pas"
  { head -c $((ShapeMb * 1000000)) /dev/zero | tr '\0' a; printf '\n'; } >"$ShapeDir.part/identifier.pas"
  rm -rf "$ShapeDir"
  mv "$ShapeDir.part" "$ShapeDir"
}
if [ "$ShapeMb" != 0 ]; then
  [ -s "$ShapeDir/identifier.pas" ] || make_shapes
  echo
  echo "shapes: about $ShapeMb MB each ($ShapeDir); x tr: against tr on the same file"
  header
  # Each shape, a description, and the option sets it is timed with.
  Shapes=("line:one line without line breaks:|-c -h"
    "comments:only comments:|-C"
    "strings:only strings:"
    "directives:only directives:|-c"
    "conditionals:nested conditionals, kept and removed:-c -dX|-c -h -dX"
    "crlf:short CR LF lines:|-c -h -C -pD7"
    "identifier:one identifier of the whole size:")
  for Shape in "${Shapes[@]}"; do
    IFS=: read -r Name What ShapeSets <<<"$Shape"
    File=$ShapeDir/$Name.pas
    Bytes=$(stat -c %s "$File")
    cat "$File" >/dev/null
    IFS='|' read -r -a SetList <<<"$ShapeSets|"
    queue sh -c "tr -d '\r' < '$File' > /dev/null"
    for Options in "${SetList[@]}"; do
      words "$Options"
      queue "$PASMILL" -o "${Args[@]}" "$File" /dev/null
    done
    run_queue
    take 0
    TrNs=$Best
    report "tr -d '\\r' < $What" "$Bytes"
    C=1
    for Options in "${SetList[@]}"; do
      take $((C++))
      Target=0.5
      [ "$Name" != identifier ] || Target=  # for the memory bound only
      report "  pasmill ${Options:-(no options)}" "$Bytes" tr "$Target" "$What, ${Options:-no options}"
      pasmill_rss "$What, ${Options:-no options}"
    done
    echo "    other work kept $Others of $(nproc) cores busy during these runs"
  done
fi

# ---- A tiny file against /bin/true, one process per run
Tiny=$Work/tiny.pas
printf 'unit Tiny;\n{ A small unit. }\ninterface\n{$IFDEF DEBUG} uses SysUtils; {$ENDIF}\nconst Count = 1;\nimplementation\nend.\n' >"$Tiny"
# 200 runs of a command, one process each, as one timed command of the queue.
Loop='for ((I = 0; I < 200; I++)); do "$@" >/dev/null; done'
queue bash -c "$Loop" bash /bin/true "$Tiny" /dev/null
queue bash -c "$Loop" bash "$PASMILL" -o "$Tiny" /dev/null
run_queue
take 0
TrueNs=$Best
take 1
TinyNs=$Best
echo
echo "tiny file ($(stat -c %s "$Tiny") bytes), 200 runs of one process each, best of $Runs rounds:" \
  "/bin/true $((TrueNs / 200000)) us a run, pasmill -o $((TinyNs / 200000)) us a run;" \
  "other work kept $Others of $(nproc) cores busy"
target "tiny file: pasmill's time x /bin/true's" "$(awk -v p="$TinyNs" -v t="$TrueNs" 'BEGIN { printf "%.2f", p / t }')" \
  "at most" 1.0

# ---- Instructions per byte, which the load does not change (tools/test-bench.sh gates them)
# The instructions a program executes under cachegrind on "$@", in Refs (empty if none).
count() {  # program, options...
  valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null --log-file="$Work/cachegrind.log" \
    "$1" -o "${@:2}" "$Counted" /dev/null >/dev/null 2>&1 || true
  Refs=$(sed -n 's/.*I *refs: *\([0-9,]*\).*/\1/p' "$Work/cachegrind.log" | tr -d ,)
}
per_byte() { awk -v n="${1:-0}" -v b="$CountedSize" 'BEGIN { printf "%.3f", n / b }'; }
if [ "${BENCH_COUNTS:-1}" != 0 ]; then
  Counted=$Work/counted-8mb.pas
  if [ ! -s "$Counted" ] || [ "$Work/files.txt" -nt "$Counted" ]; then bench_slice 8 "$Work" "$Counted"; fi
  CountedSize=$(stat -c %s "$Counted")
  echo
  echo "instructions: cachegrind on the corpus's first files up to 8 MB ($CountedSize bytes)"
  [ -z "${BENCH_BEFORE:-}" ] || echo "before: $BENCH_BEFORE"
  printf "%-54s %14s %9s" command instructions "per byte"
  if [ -n "${BENCH_BEFORE:-}" ]; then printf " %14s %9s" before "per byte"; fi
  echo
  CountTargets=(3 4 4)
  for I in "${!BenchSets[@]}"; do
    Options=${BenchSets[I]}
    words "$Options"
    count "$PASMILL" "${Args[@]}"
    PerByte=$(per_byte "$Refs")
    printf "%-54s %14s %9s" "pasmill ${Options:-(no options)}" "${Refs:-?}" "$PerByte"
    if [ -n "${BENCH_BEFORE:-}" ]; then
      count "$BENCH_BEFORE" "${Args[@]}"
      printf " %14s %9s" "${Refs:-?}" "$(per_byte "$Refs")"
    fi
    echo
    target "instructions per byte, ${Options:-no options}" "$PerByte" "at most" "${CountTargets[I]}"
  done
  rm -f "$Work/cachegrind.log"
fi

if [ "$Memory" = 1 ]; then
  Small=$Work/10mb.pas
  Large=$Work/1gb.pas
  head -c 10000000 "$Corpus" >"$Small"
  rm -f "$Large"
  while [ "$(stat -c %s "$Large" 2>/dev/null || echo 0)" -lt 1000000000 ]; do cat "$Corpus" >>"$Large"; done
  LargeSize=$(stat -c %s "$Large")
  SaveRuns=$Runs
  Runs=1
  echo
  header
  measure "$PASMILL" -o "$Small" /dev/null
  report "pasmill 10 MB > /dev/null" 10000000
  pasmill_rss "10 MB"
  measure "$PASMILL" -o -c -h -C -pD7 "$Small" /dev/null
  report "pasmill -c -h -C -pD7 10 MB > /dev/null" 10000000
  pasmill_rss "10 MB, -c -h -C -pD7"
  # Only without options: the copies of the corpus are one source, so the symbols that the
  # first copy defines change how the conditionals of the next one pair up.
  measure "$PASMILL" -o "$Large" /dev/null
  report "pasmill $LargeSize B > /dev/null" "$LargeSize"
  pasmill_rss "$LargeSize bytes"
  Runs=$SaveRuns
  rm -f "$Large" "$Small"
fi
rm -f "$Out" "$Work/rss"

# ---- The targets: reported, never a gate (wall times on a shared machine vary)
target "peak RSS of one run, any input (KB)" "$MaxRss" "at most" 16384
echo
echo "targets: other work kept $(others "$AllBusy" "$AllTicks" "$AllOwn") of $(nproc) cores busy during the timed runs" \
  "(load average now $(cut -d' ' -f1-3 /proc/loadavg)); the largest peak RSS: $MaxRssOf"
printf '%-54s %10s  %-8s %8s  %s\n' target figure "" limit result
printf '%s\n' "${Summary[@]}"
Missed=$(printf '%s\n' "${Summary[@]}" | grep -vc '  met$' || true)
echo "$((${#Summary[@]} - Missed)) of ${#Summary[@]} targets met (a run that stopped early counts as not met)"
