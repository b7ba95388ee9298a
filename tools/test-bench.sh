#!/usr/bin/env bash
# Benchmark check, in two parts.
#
# Instructions: valgrind's cachegrind counts the instructions pasmill executes under each option
# set on a fixed slice of the corpus (its first whole files up to 8 MB). The count does not
# depend on how busy the machine is, so it is the gate: a set fails when it needs more
# instructions per byte than its target plus a margin.
#
# Wall time: pasmill against `tr -d '\r'` on the whole corpus (the Free Pascal sources of
# bench/corpus.sh), both with output to /dev/null, measured side by side: the runs of every
# command are interleaved and the best of each counts. The ratios (tr's time over pasmill's, 1.0
# being as fast as tr) are always reported, and fail the check only when the machine was quiet
# while they were taken: other work kept at most a fraction of the cores busy (from /proc/stat,
# this script's own runs taken out), and tr's median run was close to its best.
#
# Environment:
#   PASMILL                  the program to measure (default: a Release build in build/bench-check)
#   PASMILL_BENCH_IPB_PLAIN, _D7, _FPC
#                            instructions per byte of no options, of -c -h -C -pD7 and of
#                            -c -h -C -e -pFPC (default 3.18, 4.02 and 4.04)
#   PASMILL_BENCH_IPB_MARGIN the allowance over each count target, a fraction (default 0.05)
#   PASMILL_BENCH_RUNS       timed runs of each command (default 5)
#   PASMILL_BENCH_MIN_RATIO  one ratio target for every option set, in place of the defaults
#   PASMILL_BENCH_MIN_RATIO_PLAIN, _D7, _FPC
#                            the ratio target of each set (default 1.0, 0.6 and 0.5; they win
#                            over PASMILL_BENCH_MIN_RATIO)
#   PASMILL_BENCH_MARGIN     the allowance for noise under each ratio target (default 0.15)
#   PASMILL_BENCH_WALL       auto: gate the ratios when the machine is quiet (default);
#                            gate: always; report: never
#   PASMILL_BENCH_QUIET_BUSY the share of the cores other work may keep busy on a quiet machine
#                            (default 0.15)
#   PASMILL_BENCH_QUIET_SPREAD
#                            how far tr's median run may be over its best on a quiet machine
#                            (default 0.10)
#   PASMILL_BENCH_MB         time the corpus's first files up to about this many MB only
#   PASMILL_JOBS             jobs of the build and of the corpus's checks (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export LC_ALL=C  # a decimal point in EPOCHREALTIME and in awk's figures
jobs=${PASMILL_JOBS:-$(nproc 2>/dev/null || echo 2)}
export PASMILL_JOBS=$jobs
source bench/corpus.sh

number() {  # variable name, value
  [[ $2 =~ ^([0-9]+\.?[0-9]*|\.[0-9]+)$ ]] || { echo "bench: $1 is not a number: '$2'" >&2; exit 2; }
}
# The value of the variable named $1, or $2, checked to be a number.
setting() {
  local value=${!1:-$2}
  number "$1" "$value"
  echo "$value"
}

# One name, one instruction target and one ratio target for each of BenchSets, in its order.
names=(PLAIN D7 FPC)
counts=(3.18 4.02 4.04)
targets=(1.0 0.6 0.5)
((${#names[@]} == ${#BenchSets[@]})) || { echo "bench: a target for each option set is missing" >&2; exit 2; }
runs=${PASMILL_BENCH_RUNS:-5}
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "bench: PASMILL_BENCH_RUNS is not a count: '$runs'" >&2; exit 2; }
count_margin=$(setting PASMILL_BENCH_IPB_MARGIN 0.05)
margin=$(setting PASMILL_BENCH_MARGIN 0.15)
quiet_busy=$(setting PASMILL_BENCH_QUIET_BUSY 0.15)
quiet_spread=$(setting PASMILL_BENCH_QUIET_SPREAD 0.10)
wall=${PASMILL_BENCH_WALL:-auto}
[[ $wall == @(auto|gate|report) ]] || { echo "bench: PASMILL_BENCH_WALL is auto, gate or report, not '$wall'" >&2; exit 2; }
[[ -z ${PASMILL_BENCH_MB:-} ]] || number PASMILL_BENCH_MB "$PASMILL_BENCH_MB"
[[ -z ${PASMILL_BENCH_MIN_RATIO:-} ]] || number PASMILL_BENCH_MIN_RATIO "$PASMILL_BENCH_MIN_RATIO"
for i in "${!names[@]}"; do
  counts[i]=$(setting "PASMILL_BENCH_IPB_${names[i]}" "${counts[i]}")
  targets[i]=$(setting "PASMILL_BENCH_MIN_RATIO_${names[i]}" "${PASMILL_BENCH_MIN_RATIO:-${targets[i]}}")
done

bash tools/ensure-packages.sh valgrind
if [[ -z ${PASMILL:-} ]]; then
  bash tools/ensure-packages.sh cmake make g++
  cmake -S . -B build/bench-check -DCMAKE_BUILD_TYPE=Release -DPASMILL_TESTS=OFF >/dev/null
  cmake --build build/bench-check --target pasmill -j "$jobs" >/dev/null
  PASMILL=$root/build/bench-check/pasmill
fi
program=$PASMILL
work=$root/build/bench-check/work
bench_corpus "$program" "$work"
slices=()
trap 'rm -f "${slices[@]}"' EXIT
# The corpus's first whole files, in its order, up to $1 MB, into the file $2.
slice() {
  slices+=("$2" "$2.files")
  bench_slice "$1" "$work" "$2"
}
labels=()
for set in "${BenchSets[@]}"; do labels+=("pasmill ${set:-(no options)}"); done
echo "pasmill: $program"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
failed=()

# ---- Instructions per byte
counted=$work/counted.pas
slice 8 "$counted"
counted_size=$(stat -c %s "$counted")
gate_counts=1
if [[ $(uname -m) != x86_64 ]] || ! grep -qw avx2 /proc/cpuinfo; then
  gate_counts=0  # the targets are counts of the AVX2 copy; another processor runs other code
fi
echo
echo "instructions: cachegrind on the corpus's first files up to 8 MB ($counted_size bytes);" \
  "a set passes at its target plus $(awk -v m="$count_margin" 'BEGIN { printf "%g", m * 100 }')%"
((gate_counts)) || echo "instructions: no AVX2 on this x86-64 machine: the counts are reported, not checked"
printf '%-32s %14s %9s %7s %7s  %s\n' command instructions 'per byte' target limit result
for i in "${!BenchSets[@]}"; do
  log=$work/cachegrind.log
  code=0
  # shellcheck disable=SC2086 # the options are words
  valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null --log-file="$log" \
    "$program" -o ${BenchSets[i]} "$counted" /dev/null >/dev/null 2>&1 || code=$?
  refs=$(sed -n 's/.*I *refs: *\([0-9,]*\).*/\1/p' "$log" | tr -d ,)
  if ((code != 0)) || [[ -z $refs ]]; then
    echo "bench: ${labels[i]} exited $code under valgrind on $counted (log: $log)" >&2
    exit 1
  fi
  read -r per limit ok < <(awk -v n="$refs" -v b="$counted_size" -v g="${counts[i]}" -v m="$count_margin" \
    'BEGIN { p = n / b; l = g * (1 + m); printf "%.3f %.3f %d\n", p, l, (p <= l) }')
  result=pass
  if ((ok == 0)); then
    if ((gate_counts)); then
      result=FAIL
      failed+=("${labels[i]} executes $per instructions per byte, over its target ${counts[i]} plus the margin ($limit)")
    else
      result=over
    fi
  fi
  printf '%-32s %14s %9s %7s %7s  %s\n' "${labels[i]}" "$(sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$refs")" "$per" "${counts[i]}" "$limit" "$result"
done

# ---- Wall time against tr
corpus=$work/corpus.pas
if [[ -n ${PASMILL_BENCH_MB:-} ]]; then
  corpus=$work/slice.pas
  slice "$PASMILL_BENCH_MB" "$corpus"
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

wall_labels=("tr -d '\\r'" "${labels[@]}")
times=()  # times[c] holds the microseconds of every run of command c
best=()
cat "$corpus" >/dev/null  # warm the page cache
read -r busy0 total0 own0 < <(bench_ticks)
for ((r = 0; r < runs; r++)); do
  # Every other round runs the commands in the reverse order, so that none always follows the same.
  order=()
  for c in "${!wall_labels[@]}"; do
    if ((r % 2 == 0)); then order+=("$c"); else order=("$c" "${order[@]}"); fi
  done
  for c in "${order[@]}"; do
    if ((c == 0)); then timed run_tr; else timed run_pasmill "${BenchSets[c - 1]}"; fi
    if ((code != 0)); then
      echo "bench: ${wall_labels[c]} exited $code on $corpus: a run that stops early measures less than its input." >&2
      echo "bench: remove $work/corpus.pas to build the corpus anew with this program." >&2
      exit 1
    fi
    times[c]="${times[c]:-} $us"
    if [[ -z ${best[c]:-} ]] || ((us < best[c])); then best[c]=$us; fi
  done
done
read -r busy1 total1 own1 < <(bench_ticks)

# Other work: the machine's busy ticks less this script's own, in cores kept busy on average.
cores=$(nproc)
read -r others allowed spread quiet < <(
  echo "${times[0]}" | tr ' ' '\n' | grep . | sort -n | awk -v b=$((busy1 - busy0)) \
    -v t=$((total1 - total0)) -v o=$((own1 - own0)) -v n="$cores" -v qb="$quiet_busy" \
    -v qs="$quiet_spread" '{ v[NR] = $1 } END {
      others = t > 0 ? (b - o) * n / t : 0; if (others < 0) others = 0
      median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      spread = median / v[1] - 1
      printf "%.2f %.2f %.3f %d\n", others, qb * n, spread, (others <= qb * n && spread <= qs) }')
gate_wall=$quiet
[[ $wall == gate ]] && gate_wall=1
[[ $wall == report ]] && gate_wall=0
echo
echo "wall time: $size bytes, best of $runs interleaved runs, output to /dev/null;" \
  "ratio: tr's time over pasmill's (1.0: as fast as tr)"
echo "quiet: other work kept $others of $cores cores busy (quiet: at most $allowed)," \
  "tr's median run $(awk -v s="$spread" 'BEGIN { printf "%.1f", s * 100 }')% over its best" \
  "(quiet: at most $(awk -v s="$quiet_spread" 'BEGIN { printf "%g", s * 100 }')%):" \
  "$( ((quiet)) && echo quiet || echo busy)"
if ((gate_wall)); then
  echo "wall time: the ratios are checked: a set passes at its target" \
    "less $(awk -v m="$margin" 'BEGIN { printf "%g", m * 100 }')% for noise"
else
  echo "wall time: the ratios are reported, not checked (PASMILL_BENCH_WALL=$wall)"
fi
printf '%-32s %9s %9s %7s %7s %7s  %s\n' command seconds MB/s ratio target needs result
for c in "${!wall_labels[@]}"; do
  secs=$(awk -v u="${best[c]}" 'BEGIN { printf "%.3f", u / 1e6 }')
  mbs=$(awk -v b="$size" -v u="${best[c]}" 'BEGIN { printf "%.0f", b / u }')
  if ((c == 0)); then
    printf '%-32s %9s %9s\n' "${wall_labels[c]}" "$secs" "$mbs"
    continue
  fi
  target=${targets[c - 1]}
  read -r ratio needs ok < <(awk -v t="${best[0]}" -v p="${best[c]}" -v g="$target" -v m="$margin" \
    'BEGIN { r = t / p; n = g * (1 - m); printf "%.3f %.3f %d\n", r, n, (r >= n) }')
  result=pass
  if ((ok == 0)); then
    if ((gate_wall)); then
      result=FAIL
      failed+=("${wall_labels[c]} runs at $ratio of tr, below its target $target less the margin ($needs)")
    else
      result=below
    fi
  fi
  printf '%-32s %9s %9s %7s %7s %7s  %s\n' "${wall_labels[c]}" "$secs" "$mbs" "$ratio" "$target" "$needs" "$result"
done

if ((${#failed[@]})); then
  for f in "${failed[@]}"; do echo "bench: $f" >&2; done
  echo "bench: PASMILL_BENCH_IPB_*, PASMILL_BENCH_MIN_RATIO* and the margins set the targets" >&2
  exit 1
fi
if ((gate_wall)); then
  echo "bench: every option set meets its instruction count and its ratio to tr"
else
  echo "bench: every option set meets its instruction count"
fi
