#!/usr/bin/env bash
# Runs two kvmesh binaries on the same surfaces and says, per surface and run,
# whether the Nastran files are byte-identical and, where not, whether the
# tets are the same (sorted corner quadruples, corners matched by their
# coordinates) and whether the passes of local transformations kept the same
# number of flips. Also prints each pass's time.
#
#   bench/compare_flip_decisions.sh OLD_KVMESH NEW_KVMESH [work directory]
#
# KV_BENCH_ONLY (regex) picks surfaces, KV_BENCH_RUNS (regex) the runs,
# KV_BENCH_WORDS adds meshing words to the --HDM runs (e.g. "-nthread 8"):
#   def    --HDM --PHDM with the meshing words of run.sh
#   d0     --HDM --PHDM -deltet 0 (no local transformations)
#   mktet  --MKTET, mkhdm --MKHDM
# Surfaces: the four test parts and gmsh spheres of ~5k, ~20k and ~50k
# triangles and a ~50k-triangle bracket (made once, kept in the work dir).
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
old="$1"
new="$2"
work="${3:-$(mktemp -d /tmp/kv_flipcmp_XXXXXX)}"
only="${KV_BENCH_ONLY:-.}"
runs="${KV_BENCH_RUNS:-.}"
mkdir -p "$work"

# stl_to_srf, gmsh_surface
source "$here/bench/surface_tools.sh"

# "same" or what differs between two Nastran files' tets.
tet_sets() {
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import sys
def tets(path):
    grid, tet = {}, []
    lines = open(path).read().split("\n")
    i = 0
    while i < len(lines):
        l = lines[i]
        if l.startswith("GRID*"):
            nxt = lines[i + 1]
            grid[l[8:24].strip()] = (l[40:56].strip(), l[56:72].strip(), nxt[8:24].strip())
            i += 2
            continue
        if l.startswith("GRID"):
            grid[l[8:16].strip()] = (l[24:32].strip(), l[32:40].strip(), l[40:48].strip())
        elif l.startswith("CTETRA"):
            tet.append([l[24:32].strip(), l[32:40].strip(), l[40:48].strip(), l[48:56].strip()])
        i += 1
    return sorted(tuple(sorted(grid[n] for n in t)) for t in tet)
a, b = tets(sys.argv[1]), tets(sys.argv[2])
print("same-tets(%d)" % len(a) if a == b else "DIFFERENT-tets(%d/%d)" % (len(a), len(b)))
EOF
}

flips() { grep -a 'Remain:' "$1" | sed 's/.*Success:\([0-9]*\).*Fail:\([0-9]*\).*/\1\/\2/' | tr '\n' ' '; }
times() { grep -a '^Time elapsed' "$1" | awk '{printf "%.1f ", $3}'; }

surfaces=()
for part in lever object sphere-surf t13_data; do
  [[ "$part" =~ $only ]] || continue
  cp "$here/tests/data/surfaces/$part.srf" "$work/$part.srf"
  surfaces+=("$part")
done
for h in 0.08:sphere5k 0.04:sphere20k 0.025:sphere50k; do
  [[ "${h#*:}" =~ $only ]] || continue
  gmsh_surface "${h#*:}" "$(sphere_geo "${h%%:*}")"
  surfaces+=("${h#*:}")
done
if [[ bracket50k =~ $only ]]; then
  gmsh_surface bracket50k "$(bracket_geo 1.0)"
  surfaces+=(bracket50k)
fi

read -r -a words <<<"-autotolerance -deltet 3 -ltfm 2 -rrthr 6.0 -smthvoleq 1 -smthexhselective 10 -delexpsliver 0.5 -brknmc 1"
read -r -a extra <<<"${KV_BENCH_WORDS:-}"
printf '%-11s %6s %-6s | %-9s %-22s | %-26s %-26s | %s\n' surface tris run bytes tets "flips old (kept/failed)" \
  "flips new" "pass seconds old / new"
for s in "${surfaces[@]}"; do
  tris=$(grep -c '^F' "$work/$s.srf")
  for run in def d0 mktet mkhdm; do
    [[ "$run" =~ $runs ]] || continue
    for side in old new; do
      bin=${!side}
      out="$work/$s.$run.$side.nas"
      log="$work/$s.$run.$side.log"
      rm -f "$out"
      case $run in
        def) "$bin" --HDM --PHDM -infile "$work/$s.srf" "${words[@]}" "${extra[@]}" -onas "$out" >"$log" 2>&1 ;;
        d0) "$bin" --HDM --PHDM -infile "$work/$s.srf" -deltet 0 "${extra[@]}" -onas "$out" >"$log" 2>&1 ;;
        mktet) "$bin" --MKTET --IN "$work/$s.srf" --OUT "$out" >"$log" 2>&1 ;;
        mkhdm) "$bin" --MKHDM --IN "$work/$s.srf" --OUT "$out" >"$log" 2>&1 ;;
      esac
    done
    a="$work/$s.$run.old.nas"
    b="$work/$s.$run.new.nas"
    if [ ! -f "$a" ] || [ ! -f "$b" ]; then
      bytes=no-output tets=-
    elif cmp -s "$a" "$b"; then
      bytes=identical tets=-
    else
      bytes=differ tets=$(tet_sets "$a" "$b")
    fi
    fo=$(flips "$work/$s.$run.old.log")
    fn=$(flips "$work/$s.$run.new.log")
    printf '%-11s %6s %-6s | %-9s %-22s | %-26s %-26s | %s/ %s\n' "$s" "$tris" "$run" "$bytes" "$tets" "$fo" "$fn" \
      "$(times "$work/$s.$run.old.log")" "$(times "$work/$s.$run.new.log")"
  done
done
