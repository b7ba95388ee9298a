#!/usr/bin/env bash
# Compares two builds of pasmill byte for byte: output file, console text (less the timing) and
# exit code, over the concatenated corpus of bench/throughput.sh (under the option sets below and
# every set that throughput.sh times on it) and over each of its source files, under several
# option sets. For performance work: a faster build must not change one byte of what a run
# produces.
#
# Usage: bench/compare.sh OLD_PASMILL NEW_PASMILL [FILES_PER_SET]
#   FILES_PER_SET  how many of the single source files to run per option set (default: all)
# Environment: FUZZ=1 first runs every file of the fuzz corpora (tests/fuzz/corpus/scanner/ and
#   copy/, and build/fuzz/corpus/ when present) as a source, under the option sets below and a
#   few more (-l, -l with -C1, -e with -pFPC); FUZZ=only runs just those, and needs no corpus.
#   SHAPES=DIR also runs the shapes that throughput.sh made in DIR (e.g.
#   build/throughput/work/shapes-200mb) under the sets of ShapeSets.
set -euo pipefail
cd "$(dirname "$0")/.."
Old=$(realpath "$1")
New=$(realpath "$2")
Limit=${3:-0}
Work=${WORK:-$PWD/build/throughput/work}
Corpus=$Work/corpus.pas
Fuzz=${FUZZ:-0}
[ "$Fuzz" = only ] || [ -s "$Corpus" ] || { echo "no corpus: run bench/throughput.sh first"; exit 2; }
SourceDir=$(ls -d /usr/share/fpcsrc/*/ | sort -V | tail -1)
Tmp=$(mktemp -d)
trap 'rm -rf "$Tmp"' EXIT

source bench/corpus.sh
# The single source files run in their own folders, so -ai and -ri find the include files
# beside them.
Sets=('' '-c' '-c -h -C -pD7' '-C' '-C1' '-n' '-$' '-c -h -$' '-c -h+VER1*;WIN* -dDEBUG'
  '-c -$-RANGE* -h-FPC*' '-ai' '-ri -c -h' '-ai -c -h -pFPC' '-l -C' '-l -$' '-l -c -h -C -pD7'
  '-l -c -h -$')
FuzzSets=("${Sets[@]}" '-l' '-l -c -h -C' '-l -C1' '-l -C1 -ai' '-c -h -C -e -pFPC')
# The corpus runs under every other set that bench/throughput.sh times on it too.
CorpusOnly=()
for Set in "${CorpusSets[@]}"; do
  Known=0
  for S in "${Sets[@]}"; do [ "$S" != "$Set" ] || Known=1; done
  [ "$Known" = 1 ] || CorpusOnly+=("$Set")
done
ShapeSets=('' '-c -h' '-C' '-c' '-c -dX' '-c -h -dX' '-c -h -C -pD7' '-l' '-l -c -h -C -pD7' '-$'
  '-c -h -$' '-l -C')
set -f  # the option sets hold wildcards for pasmill, not for the shell

# Runs one build: console text with the milliseconds blanked, exit code, output bytes.
run() {  # program, options, input, result prefix
  local Code=0
  rm -f "$4.out"
  # shellcheck disable=SC2086
  (cd "$(dirname "$3")" && "$1" -o $2 "$3" "$4.out") >"$4.txt" 2>&1 || Code=$?
  sed -i -E 's/ in -?[0-9]+ ms\./ in # ms./' "$4.txt"
  echo "exit $Code" >>"$4.txt"
  sed -i "s|$4.out|OUT|g" "$4.txt"
}

Failures=0
check() {  # options, input
  run "$Old" "$1" "$2" "$Tmp/a"
  run "$New" "$1" "$2" "$Tmp/b"
  local Same=1
  cmp -s "$Tmp/a.txt" "$Tmp/b.txt" || Same=0
  if [ -e "$Tmp/a.out" ] || [ -e "$Tmp/b.out" ]; then cmp -s "$Tmp/a.out" "$Tmp/b.out" || Same=0; fi
  if [ "$Same" = 0 ]; then
    echo "DIFFERENT: options '$1' on $2"
    diff "$Tmp/a.txt" "$Tmp/b.txt" | head -5 || true
    cmp "$Tmp/a.out" "$Tmp/b.out" 2>&1 | head -2 || true
    Failures=$((Failures + 1))
  fi
}

# Each part reports its own differences; Total holds them all for the exit code.
Total=0
next_part() {
  Total=$((Total + Failures))
  Failures=0
}
FuzzFailures=0
if [ "$Fuzz" != 0 ]; then
  FuzzDirs=()
  for D in tests/fuzz/corpus/scanner tests/fuzz/corpus/copy build/fuzz/corpus; do
    if [ -d "$D" ]; then FuzzDirs+=("$PWD/$D"); fi
  done
  mapfile -d '' FuzzFiles < <(find "${FuzzDirs[@]}" -type f -print0 | LC_ALL=C sort -z)
  for Set in "${FuzzSets[@]}"; do
    for F in "${FuzzFiles[@]}"; do check "$Set" "$F"; done
  done
  echo "fuzz inputs: ${#FuzzFiles[@]} per option set, ${#FuzzSets[@]} sets; $Failures different"
  [ "$Fuzz" = only ] && exit $((Failures > 0))
  FuzzFailures=$Failures
  Failures=0
fi

for Set in "${Sets[@]}" "${CorpusOnly[@]}"; do
  check "$Set" "$Corpus"
done
echo "corpus: $((${#Sets[@]} + ${#CorpusOnly[@]})) option sets compared; $Failures different"
next_part

if [ -n "${SHAPES:-}" ]; then
  mapfile -d '' ShapeFiles < <(find "$(realpath "$SHAPES")" -maxdepth 1 -name '*.pas' -print0 | LC_ALL=C sort -z)
  for F in "${ShapeFiles[@]}"; do
    for Set in "${ShapeSets[@]}"; do check "$Set" "$F"; done
  done
  echo "shapes: ${#ShapeFiles[@]} files, ${#ShapeSets[@]} option sets each; $Failures different"
  next_part
fi

mapfile -d '' Files < <(cd "$SourceDir" && find "$PWD" -type f \( -name '*.pas' -o -name '*.pp' -o -name '*.inc' \) -print0 | LC_ALL=C sort -z)
if [ "$Limit" -gt 0 ] && [ "$Limit" -lt "${#Files[@]}" ]; then
  Step=$((${#Files[@]} / Limit))
  Picked=()
  for ((I = 0; I < ${#Files[@]}; I += Step)); do Picked+=("${Files[$I]}"); done
  Files=("${Picked[@]}")
fi
for Set in "${Sets[@]}"; do
  for F in "${Files[@]}"; do check "$Set" "$F"; done
done
echo "files: ${#Files[@]} per option set, ${#Sets[@]} sets; $Failures different"
next_part
[ $((Total + FuzzFailures)) = 0 ]
