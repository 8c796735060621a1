# Surface helpers shared by the bench scripts; sourced, expects $work
# (work directory) and $only (regular expression of surface names).

# An STL surface as SRF, corners merged by their written coordinates.
stl_to_srf() {
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import sys
index, order, tris, corner = {}, [], [], []
for line in open(sys.argv[1]):
    w = line.split()
    if w[:1] == ["vertex"]:
        p = tuple(w[1:4])
        if p not in index:
            index[p] = len(order)
            order.append(p)
        corner.append(index[p])
        if len(corner) == 3:
            tris.append(corner)
            corner = []
with open(sys.argv[2], "w") as f:
    f.write("SURF\n")
    f.writelines("V %s %s %s\n" % p for p in order)
    f.writelines("F\nV %d %d %d\nE\n" % tuple(t) for t in tris)
    f.write("E\n")
EOF
}

# The gmsh surface NAME.stl made from a geometry text, and its SRF form
# NAME.srf; kept from an earlier run of the same text.
gmsh_surface() {  # name, geo text
  [[ "$1" =~ $only ]] || return 0
  # A surface left in a reused work directory is kept only when it came from
  # the same script.
  if [ -f "$work/$1.stl" ] && [ "$(cat "$work/$1.geo" 2>/dev/null)" = "$2" ]; then
    [ -f "$work/$1.srf" ] || stl_to_srf "$work/$1.stl" "$work/$1.srf"
    return
  fi
  rm -f "$work/$1.srf"
  printf '%s\n' "$2" >"$work/$1.geo"
  gmsh -2 -format stl "$work/$1.geo" -o "$work/$1.stl" >"$work/$1.gmsh.log" 2>&1
  # gmsh writes what it meshed even when a step of the script failed, and a
  # failed boolean leaves overlapping solids that no mesher can fill.
  if grep -q '^Error' "$work/$1.gmsh.log"; then
    grep '^Error' "$work/$1.gmsh.log" >&2
    rm -f "$work/$1.stl"
    echo "gmsh failed on $1 (see $work/$1.gmsh.log)" >&2
    exit 2
  fi
  stl_to_srf "$work/$1.stl" "$work/$1.srf"
}

# gmsh geometry texts of the generated surfaces, by characteristic length.
sphere_geo() {  # length
  printf '%s\n' 'SetFactory("OpenCASCADE");' 'Sphere(1) = {0, 0, 0, 1};' "Mesh.CharacteristicLengthMax = $1;"
}

# A plate with an upright flange and three bores. A boolean's result takes a
# new tag; naming it lets the difference find it (otherwise gmsh drops the
# difference and writes the union and the three cylinders as overlapping
# shells).
bracket_geo() {  # length
  printf '%s\n' 'SetFactory("OpenCASCADE");' 'Box(1) = {0, 0, 0, 100, 60, 8};' 'Box(2) = {0, 0, 0, 8, 60, 70};' \
    'Cylinder(3) = {25, 30, -1, 0, 0, 10, 9};' 'Cylinder(4) = {70, 30, -1, 0, 0, 10, 9};' \
    'Cylinder(5) = {-1, 30, 45, 10, 0, 0, 12};' 'BooleanUnion(6) = { Volume{1}; Delete; }{ Volume{2}; Delete; };' \
    'BooleanDifference(7) = { Volume{6}; Delete; }{ Volume{3, 4, 5}; Delete; };' "Mesh.CharacteristicLengthMax = $1;"
}
