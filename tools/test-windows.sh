#!/usr/bin/env bash
# Cross-builds the Windows program PASMILL.exe with MinGW-w64 and tests it under Wine: the unit
# tests are cross-built and run as Windows programs; the end-to-end tests are a host program
# that runs PASMILL.exe through Wine. Installs what is missing (Debian). Exits non-zero when a
# build or a test fails.
#
# Environment:
#   PASMILL_BUILD_DIR    the cross build folder (default build/windows); the host build of the
#                        end-to-end tests goes beside it, with "-host" appended
#   PASMILL_JOBS         parallel jobs (default: the number of processors)
#   PASMILL_WINE_SUITES  the unit-test folders run under Wine (default: all but driver; for
#                        example "platform utils")
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${PASMILL_JOBS:-$(nproc 2>/dev/null || echo 2)}
read -r -a suites <<<"${PASMILL_WINE_SUITES:-platform utils streams unicode containers scanner}"
win=$(realpath -m "${PASMILL_BUILD_DIR:-build/windows}")  # the cross build
host=$win-host  # the host build of the end-to-end tests

# wine64-preloader reserves the addresses that Windows fixes (the shared user data page at
# 0x7ffe0000 among them) before anything else is mapped. Without it the loader's own heap,
# placed at random up to 1 GB above the loader at 0x7d000000, now and then covers that page, and
# Wine ends with "failed to map the shared user data" and exit code 1 before the program starts.
packages=(cmake make g++ libgtest-dev libgmock-dev googletest g++-mingw-w64-x86-64 wine wine64
  wine64-preloader)
bash tools/ensure-packages.sh "${packages[@]}"

# One Wine prefix under the build folder, made ready before any test runs, and one persistent
# server for the whole run: every test starts a Windows process, and a running server makes that
# start quick. wineboot returns while the processes it started are still setting the prefix up
# (services, devices, the registry written out); "wineserver -w" waits until all of them and
# their server have ended. Only then is the step's own server started.
export WINEPREFIX=$win/wineprefix
# Wine's error messages stay on: some start-up failures (a shared memory section that cannot be
# mapped, for one) print only such a line before Wine exits with code 1. Its fixme and warning
# messages are off.
export WINEDEBUG=-all,err+all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer when the prefix is made
mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true  # a server that an interrupted run left behind
echo "== Wine prefix $WINEPREFIX"
if ! timeout 600 wine wineboot --init >"$win/wineboot.log" 2>&1 || ! timeout 600 wineserver -w; then
  cat "$win/wineboot.log"
  wineserver -k 2>/dev/null || true
  echo "FAILED: the Wine prefix could not be prepared"
  exit 1
fi
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT

# Runs a Windows test program under Wine with a time limit. Should Wine's own start-up fail, the
# program writes no byte, and Wine says why on standard error. Such a run, and only such a run,
# is repeated once, and the repetition is announced.
run_under_wine() {
  local out=$win/wine-run.out err=$win/wine-run.err rc
  for attempt in 1 2; do
    rc=0
    timeout 600 wine "$@" 2>"$err" | tee "$out" || rc=${PIPESTATUS[0]}
    cat "$err" >&2
    if [ -s "$out" ] || ! grep -qE '^(wine|([0-9a-f]+:)?err:)' "$err" ||
      grep -qE 'Unhandled (exception|page fault)' "$err" || ((attempt == 2)); then
      return "$rc"
    fi
    echo "wine did not start $1 (it exited with code $rc, nothing written);" \
      "the run is repeated once."
  done
}

echo "== Cross build (MinGW-w64)"
cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DPASMILL_WERROR=ON
targets=(pasmill)
for s in "${suites[@]}"; do targets+=("test_$s"); done
cmake --build "$win" --target "${targets[@]}" -j "$jobs"
exe=$win/PASMILL.exe
test -f "$exe"

failed=()
for s in "${suites[@]}"; do
  echo "== Unit tests under Wine: $s"
  run_under_wine "$win/tests/test_$s.exe" || failed+=("test_$s")
done

echo "== End-to-end tests of PASMILL.exe under Wine"
cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=Release -DPASMILL_WERROR=ON
cmake --build "$host" --target test_driver -j "$jobs"
PASMILL_EXE=$exe PASMILL_RUNNER=wine timeout 900 "$host/tests/test_driver" || failed+=(test_driver)

if ((${#failed[@]})); then
  echo "FAILED under Wine: ${failed[*]}"
  exit 1
fi
echo "All Windows tests passed."
