# shellcheck shell=bash
# Sourced by the throughput scripts: the option sets they measure and the corpus they measure
# them on. Not a program of its own.
#
#   source bench/corpus.sh
#   bench_corpus PASMILL WORK   # WORK/corpus.pas, WORK/files.txt; sets CorpusSource
#   bench_slice MB WORK FILE    # the corpus's first whole files up to MB megabytes, into FILE
#   bench_ticks                 # busy, all and own clock ticks, for the share other work took
#   bench_program               # PASMILL, or else a Release build made in build/throughput
#
# PASMILL_JOBS sets how many files are checked at once (default: every core).

# The option sets with a speed target, measured with output to /dev/null.
BenchSets=("" "-c -h -C -pD7" "-c -h -C -e -pFPC")
# Every option set that bench/throughput.sh times on the corpus, BenchSets first. The others are
# the sets of the corpus check (tools/corpus-check.py) and the modes of Free Pascal's preset:
# the corpus passes each without an error. Their words are split without file name expansion.
CorpusSets=("${BenchSets[@]}"
  "-l" "-l -c -h -C -pD7" "-C" "-C1" "-c" "-\$" "-c -h -\$" "-c -h -e -pD12" "-c -h-DEBUG* -\$"
  "-c -h -pK3 -dFPC;UNIX;LINUX" "-k -c -h -pFPC" "-k -c -h -e -pD12"
  "-pFPC" "-pFPC -c -e" "-pFPC -c -h" "-pFPC -mobjfpc" "-pFPC -mdelphi" "-pFPC -mtp")

# The newest tree of Free Pascal sources, installing Debian's fpc-source when there is none.
bench_source() {
  if ! ls -d /usr/share/fpcsrc/*/ >/dev/null 2>&1; then
    echo "Installing fpc-source..."
    bash "$(dirname "${BASH_SOURCE[0]}")/../tools/ensure-packages.sh" fpc-source >/dev/null
  fi
  CorpusSource=$(ls -d /usr/share/fpcsrc/*/ | sort -V | tail -1)
}

# Every .pas, .pp and .inc file of the sources that pasmill processes on its own under each of
# BenchSets without an error, concatenated in name order. Some files of the sources are not for
# this preprocessor (strings that another compiler accepts across a line end, $IF..$ENDIF pairs
# it does not know): one of them would stop a run at its first error, and the rest of the corpus
# would go unmeasured. A corpus already in WORK is kept when it was built for the same sets, so
# that the builds compared on it see the same bytes.
bench_corpus() {  # pasmill, work folder
  local Program=$1 Work=$2 Jobs=${PASMILL_JOBS:-$(nproc 2>/dev/null || echo 2)}
  local Corpus=$2/corpus.pas Stamp=$2/corpus.sets Check=$2/check.sh Total Set
  bench_source
  mkdir -p "$Work"
  if [ -s "$Corpus" ] && [ "$(cat "$Stamp" 2>/dev/null)" = "$(printf '[%s]\n' "${BenchSets[@]}")" ]; then
    return 0
  fi
  echo "Building the corpus from $CorpusSource with $Jobs jobs ..."
  rm -f "$Corpus" "$Stamp"
  {
    echo '#!/usr/bin/env bash'
    echo 'T=$(mktemp -d)'
    echo 'for F in "$@"; do'
    echo '  Ok=1'
    for Set in "${BenchSets[@]}"; do
      printf '  [ $Ok = 1 ] && { %q -o %s "$F" "$T/out.pas" >/dev/null 2>&1 || Ok=0; }\n' "$Program" "$Set"
    done
    echo '  [ $Ok = 1 ] && printf "%s\0" "$F"'
    echo 'done'
    echo 'rm -rf "$T"'
  } >"$Check"
  chmod +x "$Check"
  (cd "$CorpusSource" && find . -type f \( -name '*.pas' -o -name '*.pp' -o -name '*.inc' \) -print0 |
    xargs -0 -n 100 -P "$Jobs" "$Check" | tr '\0' '\n' | LC_ALL=C sort >"$Work/files.txt")
  Total=$(cd "$CorpusSource" && find . -type f \( -name '*.pas' -o -name '*.pp' -o -name '*.inc' \) | wc -l)
  (cd "$CorpusSource" && tr '\n' '\0' <"$Work/files.txt" | xargs -0 cat >"$Corpus.part")
  mv "$Corpus.part" "$Corpus"
  printf '[%s]\n' "${BenchSets[@]}" >"$Stamp"
  echo "  $(wc -l <"$Work/files.txt") of $Total files kept (list: $Work/files.txt)"
}

# The corpus's first whole files, in its order, up to a size (MB, 1e6 bytes), concatenated into
# a file, and their names (relative to CorpusSource) into the file's name with .files added.
bench_slice() {  # MB, work folder, file
  (cd "$CorpusSource" && tr '\n' '\0' <"$2/files.txt" | xargs -0 stat -c '%s %n' |
    awk -v max="$1" 'sum + $1 <= max * 1e6 { sum += $1; print substr($0, index($0, " ") + 1) }
      sum + $1 > max * 1e6 { sum = max * 1e6 + 1 }' >"$3.files")
  (cd "$CorpusSource" && tr '\n' '\0' <"$3.files" | xargs -0 -r cat >"$3")
}

# The clock ticks the whole machine spent busy (steal included) and in all, and the ticks this
# shell and the children it waited for ran (the script that sourced this file).
bench_ticks() {
  local user nice system idle iowait irq softirq steal rest fields
  read -r _ user nice system idle iowait irq softirq steal rest </proc/stat
  read -r -a fields < <(sed 's/^.*) //' "/proc/$$/stat")  # fields from the state on
  echo "$((user + nice + system + irq + softirq + steal)) \
$((user + nice + system + idle + iowait + irq + softirq + steal)) \
$((fields[11] + fields[12] + fields[13] + fields[14]))"
}

# The program measured: PASMILL where it is set, otherwise a Release build made in
# build/throughput (from the checkout's top, where the scripts run).
bench_program() {
  if [ -z "${PASMILL:-}" ]; then
    cmake -S . -B build/throughput -DCMAKE_BUILD_TYPE=Release -DPASMILL_TESTS=OFF >/dev/null
    cmake --build build/throughput --target pasmill -j4 >/dev/null
    PASMILL=$PWD/build/throughput/pasmill
  fi
}
