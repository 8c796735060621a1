#!/usr/bin/env bash
# Installs what is needed, builds kvmesh and runs it. Without arguments it
# meshes the sample part samples/washer.stl into a conforming hex-dominant
# mesh, out/washer.nas; with arguments it passes them to kvmesh as they are.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF >/dev/null
cmake --build build-release -j"$(nproc)" --target kvmesh
if [ $# -eq 0 ]; then
  mkdir -p out
  set -- --MKHDR --IN samples/washer.stl --OUT out/washer.nas --APHDM -nastrancpyram
fi
exec build-release/driver/kvmesh "$@"
