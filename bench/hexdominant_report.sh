#!/usr/bin/env bash
# The hex-dominant work types on the four test parts, one table: element
# counts by type, the hexahedra's share of the volume, the smallest scaled
# Jacobian of the hexahedra, the smallest dihedral angle of the
# tetrahedra, the mesh checker's conformity verdict, wall seconds and peak
# RSS.
#
#   bench/hexdominant_report.sh [kvmesh binary] [work directory]
#
# Runs per part:
#   mkhdm, mkhdp, mkhdr   kvmesh --MKHDM/--MKHDP/--MKHDR --NTHREAD 8
#                         --APHDM -nastrancpyram (default words otherwise)
#   gmsh-rec              gmsh -3 on the STL with quad recombination on the
#                         surface (algorithm 8) and in the volume
#                         (Mesh.Recombine3DAll); its exit status is
#                         recorded, a crash included, so that a gmsh build
#                         that runs is compared with the same figures.
# Targets: mkhdr conforming (PASS) on every part; the lever's hex share at
# least 0.70; every hex_sj_min above 0.1.
# KV_BENCH_TIMEOUT (seconds, default 1800) bounds every run; KV_BENCH_ONLY
# and KV_BENCH_RUNS (regular expressions) pick parts and runs by name.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
kvmesh="${1:-$here/build-release/driver/kvmesh}"
work="${2:-$(mktemp -d /tmp/kv_hdom_XXXXXX)}"
limit="${KV_BENCH_TIMEOUT:-1800}"
only="${KV_BENCH_ONLY:-.}"
runs="${KV_BENCH_RUNS:-.}"
check="$here/tests/tools/meshcheck.py"
figures="$here/bench/hexdominant_figures.py"
mkdir -p "$work"
for tool in "$kvmesh" /usr/bin/time /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

# Runs a command under time and the limit; prints "wall_s peak_kb rc".
timed() {  # log, command...
  local log="$1"
  shift
  timeout "$limit" /usr/bin/time -f "KVTIME %e %M" "$@" >"$log" 2>&1
  local rc=$?
  awk -v rc=$rc '/^KVTIME/ {w = $2; m = $3} END {printf "%.1f %d %d\n", w, m, rc}' "$log"
}

# "hex wedge pyramid tet share sj dihedral conformity" of a mesh file.
judge() {  # mesh, surface
  [ -s "$1" ] || { echo "- - - - - - - -"; return; }
  local f verdict conformity
  f=$(/usr/bin/python3 "$figures" "$1" 2>/dev/null)
  verdict=$(/usr/bin/python3 "$check" "$1" --surface "$2" --vol-tol 0.02 2>&1)
  # PASS; q2t=N when the only fault is N quads facing two triangles each
  # (what a mesh without pyramids may leave); FAIL otherwise.
  conformity=$(awk '/^quads_facing_two_triangles:/ {q = $2}
    /^result:/ {r = $0; sub(/^result: /, "", r)}
    END {if (r == "PASS") print "PASS"; else if (r !~ /;/ && r ~ /quads face two triangles/) print "q2t=" q;
         else print "FAIL"}' <<<"$verdict")
  awk '{v[$1] = $2} END {printf "%s %s %s %s %s %s %s ", v["hexahedron"], v["wedge"], v["pyramid"], v["tetra"],
    v["hex_volume_share"], v["hex_min_scaled_jacobian"], v["tet_min_dihedral_deg"]}' <<<"$f"
  echo "$conformity"
}

status_of() {  # log, rc
  if [ "$2" -eq 124 ]; then echo timeout
  elif grep -q '^@@@Success' "$1"; then echo ok
  elif [ "$2" -gt 128 ]; then echo "signal$(($2 - 128))"
  else grep -o 'Error Code [0-9]*' "$1" | tail -1 | tr ' ' '_' | grep . || echo "rc$2"
  fi
}

kv_run() {  # part, run name, work-type keyword
  local base="$work/$1.$2"
  rm -rf "$base.nas" "${base}_HDM"
  read -r wall kb rc < <(timed "$base.log" "$kvmesh" "$3" --NTHREAD 8 --IN "$work/$1.stl" --OUT "$base.nas" \
    --APHDM -nastrancpyram)
  echo "$(judge "$base.nas" "$work/$1.stl") $wall $kb $(status_of "$base.log" "$rc")"
}

gmsh_run() {  # part
  local base="$work/$1.gmsh-rec"
  command -v gmsh >/dev/null || { echo "- - - - - - - - 0 0 gmsh_missing"; return; }
  printf '%s\n' "Merge \"$work/$1.stl\";" 'ClassifySurfaces{40 * Pi / 180, 1, 1, Pi};' 'CreateGeometry;' \
    'Surface Loop(1) = Surface{:};' 'Volume(1) = {1};' 'Mesh.Algorithm = 8;' 'Mesh.RecombineAll = 1;' \
    'Mesh.Recombine3DAll = 1;' >"$base.geo"
  rm -f "$base.msh"
  read -r wall kb rc < <(timed "$base.log" gmsh -3 -nt 8 -format msh2 "$base.geo" -o "$base.msh")
  local status=ok
  [ "$rc" -eq 124 ] && status=timeout
  [ "$rc" -gt 128 ] && [ "$rc" -ne 124 ] && status="signal$((rc - 128))"
  [ "$rc" -ne 0 ] && [ "$status" = ok ] && status="rc$rc"
  echo "$(judge "$base.msh" "$work/$1.stl") $wall $kb $status"
}

printf '%-11s %-8s %7s %7s %7s %7s %6s %6s %7s %-12s %8s %7s %s\n' part run hex wedge pyramid tet hex_vol \
  hex_sj tet_dih conformity wall_s peak_MB status
for part in lever object sphere-surf t13_data; do
  [[ "$part" =~ $only ]] || continue
  cp "$here/tests/data/surfaces/$part.stl" "$work/$part.stl"
  for run in mkhdm mkhdp mkhdr gmsh-rec; do
    [[ "$run" =~ $runs ]] || continue
    if [ "$run" = gmsh-rec ]; then line=$(gmsh_run "$part"); else line=$(kv_run "$part" "$run" "--${run^^}"); fi
    read -r hex wedge pyr tet share sj dih conformity wall kb status <<<"$line"
    awk -v p="$part" -v r="$run" -v h="$hex" -v w="$wedge" -v y="$pyr" -v t="$tet" -v s="$share" -v j="$sj" \
      -v d="$dih" -v c="$conformity" -v wall="$wall" -v kb="$kb" -v st="$status" 'BEGIN {
        printf "%-11s %-8s %7s %7s %7s %7s %6s %6s %7s %-12s %8s %7.0f %s\n", p, r, h, w, y, t, s, j, d, c, wall,
          kb / 1024, st }'
  done
done
echo "work directory: $work"
