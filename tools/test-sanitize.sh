#!/usr/bin/env bash
# Builds pasmill and every test with AddressSanitizer and UndefinedBehaviorSanitizer (leak
# detection on) and runs the whole suite. Installs what is missing (Debian). Exits non-zero
# when a build or a test fails or when any sanitizer report appears in the tests' output,
# also one from a child process that a test judged only by its exit code.
#
# Environment: PASMILL_JOBS (parallel jobs, default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${PASMILL_JOBS:-$(nproc 2>/dev/null || echo 2)}
build=$root/build/sanitize

packages=(cmake make g++ libgtest-dev libgmock-dev)
bash tools/ensure-packages.sh "${packages[@]}"

# Reports also go to files, one per process, so that a report of a program started by a test
# is seen even when that test only looked at the exit code.
reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
export LSAN_OPTIONS="log_path=$reports/lsan"

# GCC's -Wmaybe-uninitialized gives false reports on the sanitizers' instrumented code (in
# <regex> and <functional> here), so it is off in this build only.
cmake -S . -B "$build" -DPASMILL_SANITIZE=ON -DPASMILL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS=-Wno-maybe-uninitialized
cmake --build "$build" -j "$jobs"

status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --output-log "$build/ctest.log" || status=$?

if compgen -G "$reports/*" >/dev/null; then
  echo "== Sanitizer reports"
  for f in "$reports"/*; do
    echo "-- $f"
    cat "$f"
  done
  status=1
fi
if grep -E -q 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$build/ctest.log"; then
  echo "== Sanitizer output in the test log ($build/ctest.log)"
  status=1
fi
exit "$status"
