#!/usr/bin/env bash
# Benchmark check: pasmill against `tr -d '\r'` on the same corpus (the Free Pascal sources of
# bench/corpus.sh), both with output to /dev/null, measured side by side in this run: the runs
# of every command are interleaved and the best of each counts. Each option set must reach its
# ratio to tr (tr's time over pasmill's, 1.0 being as fast as tr) less a margin for noise; no
# absolute time is checked, so the check holds on a slow machine as on a fast one.
#
# Environment:
#   PASMILL                  the program to measure (default: a Release build in build/bench-check)
#   PASMILL_BENCH_RUNS       runs of each command (default 5)
#   PASMILL_BENCH_MARGIN     the allowance for noise, a fraction of each target (default 0.15)
#   PASMILL_BENCH_MIN_RATIO  one target for every option set, in place of the defaults
#   PASMILL_BENCH_MIN_RATIO_PLAIN, _D7, _FPC
#                            the target of no options, of -c -h -C -pD7 and of -c -h -C -e -pFPC
#                            (default 1.0, 0.6 and 0.5; they win over PASMILL_BENCH_MIN_RATIO)
#   PASMILL_BENCH_MB         measure the corpus's first files up to about this many MB only
#   PASMILL_JOBS             jobs of the build and of the corpus's checks (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export LC_ALL=C  # a decimal point in EPOCHREALTIME and in awk's figures
jobs=${PASMILL_JOBS:-$(nproc 2>/dev/null || echo 2)}
export PASMILL_JOBS=$jobs
source bench/corpus.sh

runs=${PASMILL_BENCH_RUNS:-5}
margin=${PASMILL_BENCH_MARGIN:-0.15}
# One name and one target for each of BenchSets, in its order.
names=(PLAIN D7 FPC)
targets=(1.0 0.6 0.5)
((${#names[@]} == ${#BenchSets[@]})) || { echo "bench: a target for each option set is missing" >&2; exit 2; }

number() {  # variable name, value
  [[ $2 =~ ^([0-9]+\.?[0-9]*|\.[0-9]+)$ ]] || { echo "bench: $1 is not a number: '$2'" >&2; exit 2; }
}
number PASMILL_BENCH_MARGIN "$margin"
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "bench: PASMILL_BENCH_RUNS is not a count: '$runs'" >&2; exit 2; }
[[ -z ${PASMILL_BENCH_MB:-} ]] || number PASMILL_BENCH_MB "$PASMILL_BENCH_MB"
[[ -z ${PASMILL_BENCH_MIN_RATIO:-} ]] || number PASMILL_BENCH_MIN_RATIO "$PASMILL_BENCH_MIN_RATIO"
for i in "${!names[@]}"; do
  var=PASMILL_BENCH_MIN_RATIO_${names[i]}
  targets[i]=${!var:-${PASMILL_BENCH_MIN_RATIO:-${targets[i]}}}
  number "$var" "${targets[i]}"
done

if [[ -z ${PASMILL:-} ]]; then
  bash tools/ensure-packages.sh cmake make g++
  cmake -S . -B build/bench-check -DCMAKE_BUILD_TYPE=Release -DPASMILL_TESTS=OFF >/dev/null
  cmake --build build/bench-check --target pasmill -j "$jobs" >/dev/null
  PASMILL=$root/build/bench-check/pasmill
fi
program=$PASMILL
work=$root/build/bench-check/work
bench_corpus "$program" "$work"

# The slice is whole files of the corpus, in its order, so that it ends where a file ends.
corpus=$work/corpus.pas
if [[ -n ${PASMILL_BENCH_MB:-} ]]; then
  corpus=$work/slice.pas
  trap 'rm -f "$work/slice.pas"' EXIT
  (cd "$CorpusSource" && tr '\n' '\0' <"$work/files.txt" | xargs -0 stat -c '%s %n' |
    awk -v max="$PASMILL_BENCH_MB" 'sum < max * 1e6 { sum += $1; print substr($0, index($0, " ") + 1) }' |
    tr '\n' '\0' | xargs -0 cat >"$corpus")
fi
size=$(stat -c %s "$corpus")

run_tr() { tr -d '\r' <"$corpus" >/dev/null; }
run_pasmill() {  # options
  # shellcheck disable=SC2086 # the options are words
  "$program" -o $1 "$corpus" /dev/null >/dev/null 2>&1
}
# The wall-clock microseconds of one run of "$@" in the global us, its exit code in code.
timed() {
  local start=$EPOCHREALTIME
  code=0
  "$@" || code=$?
  local end=$EPOCHREALTIME
  us=$((${end/./} - ${start/./}))
}

labels=("tr -d '\\r'")
for set in "${BenchSets[@]}"; do labels+=("pasmill ${set:-(no options)}"); done
best=()
cat "$corpus" >/dev/null  # warm the page cache
for ((r = 0; r < runs; r++)); do
  # Every other round runs the commands in the reverse order, so that none always follows the same.
  order=()
  for c in "${!labels[@]}"; do
    if ((r % 2 == 0)); then order+=("$c"); else order=("$c" "${order[@]}"); fi
  done
  for c in "${order[@]}"; do
    if ((c == 0)); then timed run_tr; else timed run_pasmill "${BenchSets[c - 1]}"; fi
    if ((code != 0)); then
      echo "bench: ${labels[c]} exited $code on $corpus: a run that stops early measures less than its input." >&2
      echo "bench: remove $work/corpus.pas to build the corpus anew with this program." >&2
      exit 1
    fi
    if [[ -z ${best[c]:-} ]] || ((us < best[c])); then best[c]=$us; fi
  done
done

echo "pasmill: $program"
echo "corpus:  $size bytes, best of $runs interleaved runs, output to /dev/null"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "ratio:   tr's time over pasmill's (1.0: as fast as tr); a set passes at its target" \
  "less $(awk -v m="$margin" 'BEGIN { printf "%g", m * 100 }')% for noise"
printf '%-32s %9s %9s %7s %7s %7s  %s\n' command seconds MB/s ratio target needs result
failed=()
for c in "${!labels[@]}"; do
  secs=$(awk -v u="${best[c]}" 'BEGIN { printf "%.3f", u / 1e6 }')
  mbs=$(awk -v b="$size" -v u="${best[c]}" 'BEGIN { printf "%.0f", b / u }')
  if ((c == 0)); then
    printf '%-32s %9s %9s\n' "${labels[c]}" "$secs" "$mbs"
    continue
  fi
  target=${targets[c - 1]}
  read -r ratio needs ok < <(awk -v t="${best[0]}" -v p="${best[c]}" -v g="$target" -v m="$margin" \
    'BEGIN { r = t / p; n = g * (1 - m); printf "%.3f %.3f %d\n", r, n, (r >= n) }')
  result=pass
  if ((ok == 0)); then
    result=FAIL
    failed+=("${labels[c]} runs at $ratio of tr, below its target $target less the margin ($needs)")
  fi
  printf '%-32s %9s %9s %7s %7s %7s  %s\n' "${labels[c]}" "$secs" "$mbs" "$ratio" "$target" "$needs" "$result"
done

if ((${#failed[@]})); then
  for f in "${failed[@]}"; do echo "bench: too slow: $f" >&2; done
  echo "bench: PASMILL_BENCH_MIN_RATIO[_PLAIN|_D7|_FPC] and PASMILL_BENCH_MARGIN set the targets" >&2
  exit 1
fi
echo "bench: every option set reaches its ratio to tr"
