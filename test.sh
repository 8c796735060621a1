#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
#   ./test.sh             normal build in build/
#   ./test.sh --sanitize  address and undefined-behaviour sanitizers in build-asan/
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
dir=build
heavy=()
# Line tables only: enough for the backtrace of a failing test, and a third
# less build time than full debug information.
opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_TESTS=ON)
flags="-O2 -g1 -DNDEBUG"
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  opts+=(-DKV_SANITIZE=ON)
  # The sanitizers' usual level: half the build time of -O2 under them.
  # No line tables: their reports still name the functions, and the build
  # is a sixth shorter.
  flags="-O1 -DNDEBUG"
  # The slowest tests under the sanitizers run in the normal pass only.
  heavy=(-E "$(grep -v '^#' tests/slow_under_sanitizers.txt | grep -v '^$' |
    sed -e '/[./]$/!s/$/@END@/' -e 's/[].*+?^$(){}|\\[]/\\&/g' \
        -e 's/@END@$/$/' -e 's/^/^/' | paste -sd'|')")
  shift
fi
opts+=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags")
cmake -S . -B "$dir" "${opts[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
cd "$dir"
# Scratch files of the tests stay in the build folder, one fresh folder a run,
# open to every user since some tests run the program as an ordinary user.
rm -rf tmp && mkdir -m 1777 tmp
export TEST_TMPDIR="$PWD/tmp" TMPDIR="$PWD/tmp"
ctest --output-on-failure -j"$(nproc)" "${heavy[@]}" "$@"
