#!/usr/bin/env bash
# The cost of finding include files under names equal ignoring case: one folder of many files,
# and an input with COUNT include directives that name them (in turn) in another case, read
# silently; beside it the same directives in the exact case. Each figure is the best of a few
# runs, output to /dev/null.
#
# Usage: bench/include-lookup.sh [-f FILES] [-r ROUNDS] [COUNT...]
#   -f FILES   files in the folder (default 4000)
#   -r ROUNDS  runs of each command; the shortest counts (default 3)
#   COUNT      include directives per input (default: 1000 4000 20000)
# PASMILL=/path/to/pasmill uses that program; otherwise a Release build is made in
# build/throughput. LIMIT (seconds, default 120) ends a run that takes longer; it is shown
# as "> LIMIT s".
set -euo pipefail
cd "$(dirname "$0")/.."
Root=$PWD

Files=4000
Rounds=3
while getopts "f:r:" Opt; do
  case $Opt in
  f) Files=$OPTARG ;;
  r) Rounds=$OPTARG ;;
  *) sed -n '2,13p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
Counts=("$@")
[ ${#Counts[@]} -gt 0 ] || Counts=(1000 4000 20000)
Limit=${LIMIT:-120}

source bench/corpus.sh
bench_program
Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT

mkdir "$Work/inc"
for ((I = 0; I < Files; I++)); do
  printf '{$DEFINE D%d}\n' "$I" >"$Work/inc/defs$I.inc"
done

# The input with Count directives, the names in the exact case or in upper case.
make_input() {  # count, exact|other, file
  awk -v N="$1" -v F="$Files" -v Case="$2" 'BEGIN {
    for (I = 0; I < N; I++) {
      Name = "inc/defs" (I % F) ".inc"
      if (Case == "other") Name = toupper(Name)
      print "{$I " Name "}"
    }
    print "begin end."
  }' >"$3"
}

# The shortest of Rounds runs in seconds, or "> Limit" when one takes longer.
best() {  # input
  local Best="" Start End T
  for ((R = 0; R < Rounds; R++)); do
    Start=$(date +%s.%N)
    if ! (cd "$Work" && timeout "$Limit" "$PASMILL" -o -ri "$1" /dev/null >/dev/null); then
      echo "> $Limit"
      return
    fi
    End=$(date +%s.%N)
    T=$(awk -v S="$Start" -v E="$End" 'BEGIN { print E - S }')
    if [ -z "$Best" ] || awk -v T="$T" -v B="$Best" 'BEGIN { exit !(T < B) }'; then Best=$T; fi
  done
  printf '%.3f\n' "$Best"
}

echo "pasmill: $PASMILL"
echo "folder: $Files files; best of $Rounds runs, -ri, output to /dev/null"
printf '| %s | %s | %s |\n' "directives" "exact case" "another case"
printf '|---:|---:|---:|\n'
for Count in "${Counts[@]}"; do
  make_input "$Count" exact "$Work/exact.pas"
  make_input "$Count" other "$Work/other.pas"
  printf '| %s | %s s | %s s |\n' "$Count" "$(best exact.pas)" "$(best other.pas)"
done
