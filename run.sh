#!/usr/bin/env bash
# Installs what is needed, builds kvmesh and runs it on the sample part.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF >/dev/null
cmake --build build-release -j"$(nproc)" --target kvmesh
exec build-release/driver/kvmesh "$@"
