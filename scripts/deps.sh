#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine (only what is missing).
set -euo pipefail
pkgs=(g++ make cmake libgtest-dev libgmock-dev python3-meshio admesh gmsh calculix-ccx qhull-bin tetgen openfoam)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
