#!/usr/bin/env bash
# Installs what is needed, builds kvmesh and runs it on the sample part.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target kvmesh
exec build/driver/kvmesh "$@"
