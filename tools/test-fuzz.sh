#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer on)
# and runs each for a bounded time, starting from its seed corpus in tests/fuzz/corpus/<name>/.
# Installs what is missing (Debian). Exits non-zero when a build fails or a target finds
# anything: a crash, a sanitizer report, a leak, a timeout or running out of memory. Findings
# are kept in build/fuzz/findings/; new inputs the fuzzer found go to build/fuzz/corpus/, the
# committed seeds stay as they are.
#
# Environment: PASMILL_FUZZ_SECONDS (time per target, default 60), PASMILL_JOBS (build jobs),
# PASMILL_FUZZ_TARGETS (the targets to build and run, separated by blanks; default all).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${PASMILL_JOBS:-$(nproc 2>/dev/null || echo 2)}
seconds=${PASMILL_FUZZ_SECONDS:-60}
build=$root/build/fuzz
read -r -a targets <<<"${PASMILL_FUZZ_TARGETS:-scanner containers commandline copy}"

packages=(cmake make clang-14 libclang-rt-14-dev libgtest-dev libgmock-dev)
bash tools/ensure-packages.sh "${packages[@]}"

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPASMILL_FUZZ=ON
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
findings=$build/findings
rm -rf "$findings"
mkdir -p "$findings"
status=0
for t in "${targets[@]}"; do
  echo "== fuzz_$t for ${seconds}s"
  corpus=$build/corpus/$t
  mkdir -p "$corpus"
  if ! "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/$t-" "$corpus" "$root/tests/fuzz/corpus/$t" \
    >"$build/fuzz_$t.log" 2>&1; then
    echo "fuzz_$t failed:"
    tail -n 60 "$build/fuzz_$t.log"
    status=1
  else
    grep -E '^stat::(number_of_executed_units|peak_rss_mb|new_units_added)' "$build/fuzz_$t.log"
  fi
done
if compgen -G "$findings/*" >/dev/null; then
  echo "== Findings (add each as a regression test and to the seed corpus):"
  ls -l "$findings"
  status=1
fi
exit "$status"
