#!/usr/bin/env bash
# Meshes the same surfaces with kvmesh and with tetgen, in one run on one
# machine, and prints one table: tets, CPU seconds (user + sys), peak RSS,
# tets per second, bytes per tet, and kvmesh's ratios to tetgen -pQ.
#
#   bench/compare_tetgen.sh [kvmesh binary] [work directory]
#
# Surfaces: the four test parts, gmsh-made spheres of ~20k, ~75k and ~200k
# triangles, a gmsh-made bracket of ~600k triangles and the CAD-tessellated
# block of scripts/make_cad_part.py at scales 1, 2 and 4. Runs:
#   kv-d0   kvmesh --HDM --PHDM -deltet 0
#   kv-def  kvmesh with the meshing words of run.sh
#   tg-p    tetgen -pQ
#   tg-pq   tetgen -pqQ
# KV_BENCH_TIMEOUT (seconds, default 900) bounds every run; KV_BENCH_ONLY
# and KV_BENCH_RUNS (regular expressions) pick surfaces and runs by name.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
kvmesh="${1:-$here/build-release/driver/kvmesh}"
work="${2:-$(mktemp -d /tmp/kv_compare_XXXXXX)}"
limit="${KV_BENCH_TIMEOUT:-900}"
only="${KV_BENCH_ONLY:-.}"
runs="${KV_BENCH_RUNS:-.}"
mkdir -p "$work"
for tool in "$kvmesh" tetgen gmsh /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

# stl_to_srf, gmsh_surface
source "$here/bench/surface_tools.sh"

# An SRF surface as ASCII STL, which tetgen reads.
srf_to_stl() {
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import sys
vertex, tris, face = [], [], None
for line in open(sys.argv[1]):
    w = line.split()
    if w[:1] == ["F"]:
        face = []
    elif w[:1] == ["V"] and face is None:
        vertex.append(w[1:4])
    elif w[:1] == ["V"]:
        face += [int(i) for i in w[1:]]
    elif w[:1] == ["E"] and face is not None:
        tris += [(face[0], face[i], face[i + 1]) for i in range(1, len(face) - 1)]
        face = None
with open(sys.argv[2], "w") as f:
    f.write("solid s\n")
    for t in tris:
        f.write("facet normal 0 0 0\nouter loop\n")
        f.writelines("vertex %s %s %s\n" % tuple(vertex[i]) for i in t)
        f.write("endloop\nendfacet\n")
    f.write("endsolid s\n")
EOF
}


# ---- surfaces ------------------------------------------------------------------
surfaces=()
for part in lever object sphere-surf t13_data; do
  [[ "$part" =~ $only ]] || continue
  cp "$here/tests/data/surfaces/$part.srf" "$work/$part.srf"
  srf_to_stl "$work/$part.srf" "$work/$part.stl"
  surfaces+=("$part")
done
for h in 0.04:sphere20k 0.02:sphere75k 0.012:sphere200k; do
  gmsh_surface "${h#*:}" "$(sphere_geo "${h%%:*}")"
  surfaces+=("${h#*:}")
done
gmsh_surface bracket600k "$(bracket_geo 0.297)"
surfaces+=(bracket600k)
for scale in 1 2 4; do
  name=cad_block$([ $scale = 1 ] || echo "_x$scale")
  [ -f "$work/$name.stl" ] || [[ ! $name =~ $only ]] ||
    /usr/bin/python3 "$here/scripts/make_cad_part.py" "$work/$name.srf" $scale
  surfaces+=("$name")
done

# ---- runs ----------------------------------------------------------------------
# Prints "tets cpu_seconds peak_kb status" of one run.
measure() {  # run, log, output mesh kind (nas|ele), output file, command...
  [[ "$1" =~ $runs ]] || { echo "0 0 0 skipped"; return; }
  local log="$2" kind="$3" out="$4"
  shift 4
  rm -f "$out"
  timeout "$limit" /usr/bin/time -f "KVTIME %U %S %M" "$@" >"$log" 2>&1
  local rc=$?
  local tets=0
  if [ -f "$out" ]; then
    if [ "$kind" = nas ]; then tets=$(grep -c '^CTETRA' "$out"); else tets=$(head -1 "$out" | awk '{print $1}'); fi
  fi
  local status=ok
  [ $rc -eq 124 ] && status=timeout
  [ "$kind" = nas ] && ! grep -q '@@@Success' "$log" && [ "$status" = ok ] && status=$(grep -o 'Error Code [0-9]*' "$log" | tail -1 | tr ' ' '_')
  [ "$kind" = ele ] && [ $rc -ne 0 ] && [ "$status" = ok ] && status=rc$rc
  awk -v t="$tets" -v s="${status:-failed}" '/^KVTIME/ {printf "%s %.2f %d %s\n", t, $2 + $3, $4, s; found = 1}
      END {if (!found) printf "%s 0 0 %s\n", t, s}' "$log"
}

read -r -a words <<<"-autotolerance -deltet 3 -ltfm 2 -rrthr 6.0 -smthvoleq 1 -smthexhselective 10 -delexpsliver 0.5 -brknmc 1"
printf '%-12s %8s | %-7s %9s %8s %8s %9s %7s %-10s | %6s %6s\n' surface tris run tets cpu_s peak_MB tets/s B/tet status \
  t/tg-p M/tg-p
for s in "${surfaces[@]}"; do
  [[ "$s" =~ $only ]] || continue
  [ -f "$work/$s.srf" ] || stl_to_srf "$work/$s.stl" "$work/$s.srf"
  tris=$(grep -c '^F' "$work/$s.srf")
  declare -A r=()
  r[tg-p]=$(measure tg-p "$work/$s.tgp.log" ele "$work/$s.1.ele" tetgen -pQ "$work/$s.stl")
  r[tg-pq]=$(measure tg-pq "$work/$s.tgpq.log" ele "$work/$s.1.ele" tetgen -pqQ "$work/$s.stl")
  r[kv-d0]=$(measure kv-d0 "$work/$s.d0.log" nas "$work/$s.d0.nas" "$kvmesh" --HDM --PHDM -infile "$work/$s.srf" -deltet 0 \
    -onas "$work/$s.d0.nas")
  r[kv-def]=$(measure kv-def "$work/$s.def.log" nas "$work/$s.def.nas" "$kvmesh" --HDM --PHDM -infile "$work/$s.srf" \
    "${words[@]}" -onas "$work/$s.def.nas")
  read -r _ tgcpu tgkb _ <<<"${r[tg-p]}"
  for run in tg-p tg-pq kv-d0 kv-def; do
    read -r tets cpu kb status <<<"${r[$run]}"
    awk -v s="$s" -v n="$tris" -v run="$run" -v tets="$tets" -v cpu="$cpu" -v kb="$kb" -v st="$status" \
      -v tc="$tgcpu" -v tk="$tgkb" 'BEGIN {
        rate = cpu > 0 ? tets / cpu : 0; bpt = tets > 0 ? kb * 1024 / tets : 0
        tr = tc > 0 ? cpu / tc : 0; mr = tk > 0 ? kb / tk : 0
        printf "%-12s %8d | %-7s %9d %8.2f %8.1f %9.0f %7.0f %-10s | %6.2f %6.2f\n", s, n, run, tets, cpu, kb / 1024, rate, bpt, st, tr, mr
      }'
  done
  unset r
done
echo "work directory: $work"
