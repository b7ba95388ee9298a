#!/usr/bin/env bash
# Start-up cost: pasmill run once per file over a few thousand small units, against /bin/true
# started the same way, so that what is left is what pasmill adds to the start of a process.
#
# Usage: bench/startup.sh [-n FILES] [-r ROUNDS]
#   -n FILES   number of small files (default 2000)
#   -r ROUNDS  rounds of each loop; the best counts (default 3)
# PASMILL=/path/to/pasmill uses that program; otherwise a Release build is made in
# build/throughput. Where hyperfine is installed (Debian's hyperfine package), it measures the
# same commands too and its medians are printed: they are steadier on a busy machine.
set -euo pipefail
cd "$(dirname "$0")/.."
Root=$PWD

Files=2000
Rounds=3
while getopts "n:r:" Opt; do
  case $Opt in
  n) Files=$OPTARG ;;
  r) Rounds=$OPTARG ;;
  *) sed -n '2,10p' "$0"; exit 2 ;;
  esac
done

source bench/corpus.sh
bench_program
Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT

# Small units of a few hundred bytes, each a little different.
for ((I = 0; I < Files; I++)); do
  cat >"$Work/u$I.pas" <<EOF
unit U$I;
{ Small unit number $I. }
interface
{\$IFDEF DEBUG} uses SysUtils; {\$ENDIF}
const Count$I = $I;
function Twice(X: Integer): Integer;
implementation
function Twice(X: Integer): Integer;
begin
  Result := X * 2; // doubled
end;
end.
EOF
done

now() { date +%s%N; }

# Best time (ns) of Rounds rounds of running "$@" INPUT OUTPUT once per file, in Best. An
# OUTPUT of "file" is a new file for each run; otherwise it is used as given.
loop() {
  local Output=$1
  shift
  Best=
  local R I Start Elapsed Target
  for ((R = 0; R < Rounds; R++)); do
    rm -f "$Work"/o*.pas
    Start=$(now)
    for ((I = 0; I < Files; I++)); do
      Target=$Output
      [ "$Output" = file ] && Target=$Work/o$I.pas
      "$@" "$Work/u$I.pas" "$Target" >/dev/null
    done
    Elapsed=$(($(now) - Start))
    if [ -z "$Best" ] || [ "$Elapsed" -lt "$Best" ]; then Best=$Elapsed; fi
  done
}

echo "pasmill: $PASMILL"
echo "$Files small files, one process each, best of $Rounds rounds"
loop /dev/null /bin/true
True=$Best
loop /dev/null "$PASMILL" -o
Null=$Best
loop file "$PASMILL"
File=$Best
loop /dev/null "$PASMILL" -o -c -h -C -pD7
Options=$Best
per() { awk -v t="$1" -v n="$Files" 'BEGIN { printf "%.0f", t / n / 1000 }'; }
ratio() { awk -v t="$1" -v b="$True" 'BEGIN { printf "%.2f", t / b }'; }
printf "%-40s %6s us per run\n" "/bin/true" "$(per "$True")"
printf "%-40s %6s us per run %6sx /bin/true\n" "pasmill -o unit /dev/null" "$(per "$Null")" \
  "$(ratio "$Null")"
printf "%-40s %6s us per run %6sx /bin/true\n" "pasmill unit new-file" "$(per "$File")" \
  "$(ratio "$File")"
printf "%-40s %6s us per run %6sx /bin/true\n" "pasmill -o -c -h -C -pD7 unit /dev/null" \
  "$(per "$Options")" "$(ratio "$Options")"

if command -v hyperfine >/dev/null; then
  U=$Work/u0.pas
  hyperfine -N --warmup 100 --runs 2000 --export-json "$Work/h.json" \
    "/bin/true $U /dev/null" "$PASMILL -o $U /dev/null" \
    "$PASMILL -o -c -h -C -pD7 $U /dev/null" >/dev/null 2>&1
  echo "hyperfine, 2000 runs each (median):"
  python3 - "$Work/h.json" <<'EOF'
import json, sys
labels = ["/bin/true", "pasmill -o unit /dev/null", "pasmill -o -c -h -C -pD7 unit /dev/null"]
results = json.load(open(sys.argv[1]))["results"]
for label, r in zip(labels, results):
    print("  %-40s %6.0f us per run %6.2fx /bin/true"
          % (label, r["median"] * 1e6, r["median"] / results[0]["median"]))
EOF
fi
