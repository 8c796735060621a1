#!/usr/bin/env bash
# The whole program from an STL part (repair, packing, meshing with the
# default words) beside tetgen on the same surface, in one run on one
# machine. One table: tets, nodes, minimum dihedral angle (meshcheck),
# wall and CPU seconds, peak RSS, bytes per tet, and the CPU and memory
# ratios to tetgen at our node count (tg-pqa; tg-pq where there is none).
#
#   bench/mktet_vs_tetgen.sh [kvmesh binary] [work directory]
#
# Surfaces: the four test parts and a gmsh-made sphere of ~10^5 triangles.
# Runs:
#   mktet   kvmesh --MKTET --NTHREAD 8
#   mkhdm   kvmesh --MKHDM --NTHREAD 8 (its tets only are counted; the
#           hex-dominant figures are bench/hexdominant_report.sh's)
#   tg-pq   tetgen -pq
#   tg-pqa  tetgen -pqa<V>, V adjusted (up to four runs) until its node
#           count is within 5% of mktet's; the last run is the one shown
# The packing and meshing stages run on their default of 8 threads.
# KV_BENCH_TIMEOUT (seconds, default 900) bounds every run; KV_BENCH_ONLY
# and KV_BENCH_RUNS (regular expressions) pick surfaces and runs by name.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
kvmesh="${1:-$here/build-release/driver/kvmesh}"
work="${2:-$(mktemp -d /tmp/kv_mktet_XXXXXX)}"
limit="${KV_BENCH_TIMEOUT:-900}"
only="${KV_BENCH_ONLY:-.}"
runs="${KV_BENCH_RUNS:-.}"
check="$here/tests/tools/meshcheck.py"
mkdir -p "$work"
rm -f "$work/volume_bounds.txt"
for tool in "$kvmesh" tetgen gmsh /usr/bin/time /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

# An STL surface (binary or ASCII) as ASCII STL: tetgen takes a binary file
# whose header begins with "solid" for ASCII. kvmesh reads the original.
to_ascii_stl() {
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
n = struct.unpack_from("<I", data, 80)[0] if len(data) >= 84 else -1
if 84 + 50 * n == len(data):
    tris = [struct.unpack_from("<9f", data, 84 + 50 * i + 12) for i in range(n)]
else:
    corners = [tuple(map(float, l.split()[1:4])) for l in data.decode().splitlines() if l.split()[:1] == ["vertex"]]
    tris = [sum(corners[i:i + 3], ()) for i in range(0, len(corners) - 2, 3)]
with open(sys.argv[2], "w") as f:
    f.write("solid s\n")
    for t in tris:
        f.write("facet normal 0 0 0\nouter loop\n")
        f.writelines("vertex %.9g %.9g %.9g\n" % t[3 * k:3 * k + 3] for k in range(3))
        f.write("endloop\nendfacet\n")
    f.write("endsolid s\n")
EOF
}

# ---- surfaces ------------------------------------------------------------------
surfaces=()
for part in lever object sphere-surf t13_data; do
  [[ "$part" =~ $only ]] || continue
  cp "$here/tests/data/surfaces/$part.stl" "$work/$part.stl"
  surfaces+=("$part")
done
if [[ sphere100k =~ $only ]]; then
  if [ ! -f "$work/sphere100k.stl" ]; then
    printf '%s\n' 'SetFactory("OpenCASCADE");' 'Sphere(1) = {0, 0, 0, 1};' 'Mesh.CharacteristicLengthMax = 0.017;' \
      >"$work/sphere100k.geo"
    gmsh -2 -format stl "$work/sphere100k.geo" -o "$work/sphere100k.stl" >"$work/sphere100k.gmsh.log" 2>&1
  fi
  surfaces+=(sphere100k)
fi

# ---- runs ----------------------------------------------------------------------
# Runs a command under time and a limit; prints "wall_s cpu_s peak_kb rc"
# (CPU = user + system, the figure to compare on a loaded machine).
timed() {  # log, command...
  local log="$1"
  shift
  timeout "$limit" /usr/bin/time -f "KVTIME %e %U %S %M" "$@" >"$log" 2>&1
  local rc=$?
  awk -v rc=$rc '/^KVTIME/ {w = $2; c = $3 + $4; m = $5} END {printf "%.2f %.2f %d %d\n", w, c, m, rc}' "$log"
}

# "tets nodes min_dihedral status" of a mesh file ("-" when absent).
judge() {  # mesh file, kind (nas|tetgen), surface, status
  local mesh="$1" kind="$2" stl="$3" status="$4" tets=0 nodes=0 dihedral=-
  if [ -f "$mesh" ]; then
    if [ "$kind" = nas ]; then
      tets=$(grep -c '^CTETRA' "$mesh")
      nodes=$(grep -c '^GRID' "$mesh")
    else
      tets=$(head -1 "${mesh%.node}.ele" | awk '{print $1}')
      nodes=$(head -1 "$mesh" | awk '{print $1}')
    fi
    local verdict
    verdict=$("$check" "$mesh" --surface "$stl" --vol-tol 0.02 2>&1)
    dihedral=$(awk '/^tet_min_dihedral_deg:/ {printf "%.3f", $2}' <<<"$verdict")
    grep -q '^result: PASS' <<<"$verdict" || [ "$status" != ok ] || status=check_FAIL
  fi
  echo "$tets $nodes ${dihedral:--} $status"
}

kv_run() {  # surface, run name, work-type keyword
  local s="$1" run="$2" kind="$3" nas="$work/$1.$2.nas"
  rm -rf "$nas" "$work/$1.$2_TET" "$work/$1.$2_HDM"
  read -r wall cpu kb rc < <(timed "$work/$s.$run.log" "$kvmesh" "$kind" --NTHREAD 8 --IN "$work/$s.stl" --OUT "$nas")
  local status=ok
  [ "$rc" -eq 124 ] && status=timeout
  grep -q '@@@Success' "$work/$s.$run.log" || [ "$status" != ok ] ||
    status=$(grep -o 'Error Code [0-9]*' "$work/$s.$run.log" | tail -1 | tr ' ' '_')
  echo "$(judge "$nas" nas "$work/$s.stl" "${status:-failed}") $wall $cpu $kb"
}

tg_run() {  # surface, run name, tetgen switches
  local s="$1" run="$2" switches="$3" base="$work/$1.$2"
  to_ascii_stl "$work/$s.stl" "$base.stl"
  rm -f "$base.1.node" "$base.1.ele"
  read -r wall cpu kb rc < <(timed "$base.log" tetgen "-${switches}Q" "$base.stl")
  local status=ok
  [ "$rc" -eq 124 ] && status=timeout
  [ "$rc" -ne 0 ] && [ "$status" = ok ] && status=rc$rc
  echo "$(judge "$base.1.node" tetgen "$work/$s.stl" "$status") $wall $cpu $kb"
}

row() {  # surface, triangles, run, its "tets nodes dihedral status wall cpu kb", the same of the reference run
  read -r tets nodes dih status wall cpu kb <<<"$4"
  read -r _ _ _ _ _ tgcpu tgkb <<<"$5"
  awk -v s="$1" -v n="$2" -v run="$3" -v t="$tets" -v v="$nodes" -v d="$dih" -v st="$status" -v w="$wall" -v c="$cpu" \
    -v kb="$kb" -v tc="$tgcpu" -v tk="$tgkb" 'BEGIN {
      bpt = t > 0 ? kb * 1024 / t : 0; cr = tc > 0 ? c / tc : 0; mr = tk > 0 ? kb / tk : 0
      printf "%-11s %7d | %-7s %8d %7d %8s %8.2f %8.2f %8.1f %6.0f %-12s | %7.2f %7.2f\n", s, n, run, t, v, d, w, c, kb / 1024,
        bpt, st, cr, mr
    }'
}

printf '%-11s %7s | %-7s %8s %7s %8s %8s %8s %8s %6s %-12s | %7s %7s\n' surface tris run tets nodes min_dih wall_s cpu_s \
  peak_MB B/tet status cpu/ref mem/ref
for s in "${surfaces[@]}"; do
  tris=$(/usr/bin/python3 -c 'import meshio, sys; print(sum(len(c.data) for c in meshio.read(sys.argv[1]).cells))' \
    "$work/$s.stl")
  declare -A r=()
  [[ tg-pq =~ $runs ]] && r[tg-pq]=$(tg_run "$s" tg-pq pq)
  [[ mktet =~ $runs ]] && r[mktet]=$(kv_run "$s" mktet --MKTET)
  [[ mkhdm =~ $runs ]] && r[mkhdm]=$(kv_run "$s" mkhdm --MKHDM)
  if [[ tg-pqa =~ $runs ]] && [ -n "${r[mktet]:-}" ] && [ -n "${r[tg-pq]:-}" ]; then
    read -r _ want _ <<<"${r[mktet]}"
    read -r tgtets tgnodes _ <<<"${r[tg-pq]}"
    volume=$("$check" "$work/$s.tg-pq.1.node" 2>/dev/null | awk '/^volume:/ {print $2}')
    # -a only refines: where tetgen -pq alone gives more nodes than we do,
    # there is no matching run.
    if [ "${want:-0}" -gt 0 ] && [ -n "$volume" ] && [ "$((tgnodes * 100))" -le "$((want * 105))" ]; then
      # Start from the mean tet volume at our node count (tetgen gives about
      # five and a half tets per node), correct by the node ratio, and halve
      # the bracket (geometrically) once there is one.
      v=$(awk -v vol="$volume" -v n="$want" 'BEGIN {printf "%.6g", vol / (5.5 * n)}')
      small="" large=""  # bounds giving too many and too few nodes
      for _ in 1 2 3 4 5 6 7 8; do
        r[tg-pqa]=$(tg_run "$s" tg-pqa "pqa$v")
        read -r _ got _ <<<"${r[tg-pqa]}"
        [ "${got:-0}" -gt 0 ] || break
        awk -v g="$got" -v w="$want" 'BEGIN {exit !((g - w) / w < 0.05 && (w - g) / w < 0.05)}' && break
        if [ "$got" -gt "$want" ]; then small=$v; else large=$v; fi
        if [ -n "$small" ] && [ -n "$large" ]; then
          v=$(awk -v a="$small" -v b="$large" 'BEGIN {printf "%.6g", sqrt(a * b)}')
        else
          v=$(awk -v v="$v" -v g="$got" -v w="$want" 'BEGIN {printf "%.6g", v * g / w}')
        fi
      done
      echo "$s: tetgen -pqa$v gives $got nodes (kvmesh --MKTET $want; tetgen -pq $tgnodes)" >>"$work/volume_bounds.txt"
    fi
  fi
  for run in tg-pq tg-pqa mktet mkhdm; do
    # tetgen at our node count is the reference where there is one.
    ref="${r[tg-pqa]:-${r[tg-pq]:-0 0 - - 0 0 0}}"
    [ -n "${r[$run]:-}" ] && row "$s" "$tris" "$run" "${r[$run]}" "$ref"
  done
  unset r
done
[ -f "$work/volume_bounds.txt" ] && cat "$work/volume_bounds.txt"
echo "work directory: $work"
