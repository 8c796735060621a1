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
  flags="-O1 -g1 -DNDEBUG"
  # The heaviest whole-part runs take minutes each under the sanitizers;
  # they run in the normal pass, and the sanitizers see the same code
  # through the smaller cases.
  heavy=(-E '^(ImproveTet\.LoopOverBadTetsOfADelaunayMesh|TetToHdomParts\.|HexCandidateSearch\.ALargeMesh|RealParts\.TetrahedraliseAndPass|HdomConversionSteps\.TestPartsConvert|ShellLatticeParts\.|HexDominantRun\.|WorkTypes/CfdRun\.|Parts/OtherWorkTypeRun\.)')
  shift
fi
opts+=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags")
cmake -S . -B "$dir" "${opts[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
cd "$dir"
ctest --output-on-failure -j"$(nproc)" "${heavy[@]}" "$@"
