#pragma once
// Meshes for the writer tests: blocks of one element kind, a hexahedron
// joined to tetrahedra by a pyramid, and face groups laid on the sides of a
// block.

#include <cmath>
#include <string>
#include <vector>

#include "hexmesh/hex_dominant_mesh.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/meshio/meshio_fixtures.h"

namespace kvtest {

// The hexahedron [0,1]^3 and, on its side x = 1, the cube [1,2]x[0,1]^2
// filled by a pyramid on that side with its apex at the cube's centre and
// two tetrahedra on each of the cube's five other sides. With
// splitPyramid two tetrahedra take the pyramid's place, so that the
// hexahedron's side meets triangles.
inline void AddHexPyramidTets(KvHexDominantMesh& m, bool splitPyramid = false) {
    std::vector<KvMeshNodeHandle> corner;
    for (int k = 0; k <= 1; ++k)
        for (int j = 0; j <= 1; ++j)
            for (int i = 0; i <= 2; ++i) corner.push_back(m.AddNode(KvVec3(i, j, k)));
    auto at = [&](int i, int j, int k) { return corner[static_cast<size_t>(i + 3 * (j + 2 * k))]; };
    AddPositive(m, KVMESH_HEX, {at(0, 0, 0), at(0, 1, 0), at(1, 1, 0), at(1, 0, 0), at(0, 0, 1), at(0, 1, 1),
                                at(1, 1, 1), at(1, 0, 1)});
    const KvMeshNodeHandle apex = m.AddNode(KvVec3(1.5, 0.5, 0.5));
    if (splitPyramid) {
        AddPositive(m, KVMESH_TET, {at(1, 0, 0), at(1, 1, 0), at(1, 1, 1), apex});
        AddPositive(m, KVMESH_TET, {at(1, 0, 0), at(1, 1, 1), at(1, 0, 1), apex});
    } else {
        AddPositive(m, KVMESH_PYRAMID, {at(1, 0, 0), at(1, 1, 0), at(1, 1, 1), at(1, 0, 1), apex});
    }
    const int side[5][4][3] = {
        {{2, 0, 0}, {2, 1, 0}, {2, 1, 1}, {2, 0, 1}}, {{1, 0, 0}, {2, 0, 0}, {2, 0, 1}, {1, 0, 1}},
        {{1, 1, 0}, {2, 1, 0}, {2, 1, 1}, {1, 1, 1}}, {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}},
        {{1, 0, 1}, {2, 0, 1}, {2, 1, 1}, {1, 1, 1}},
    };
    for (const auto& s : side) {
        auto c = [&](int v) { return at(s[v][0], s[v][1], s[v][2]); };
        AddPositive(m, KVMESH_TET, {c(0), c(1), c(2), apex});
        AddPositive(m, KVMESH_TET, {c(0), c(2), c(3), apex});
    }
}

// A seven-node element standing apart from the rest of the mesh, its
// corners shifted by `offset`.
inline void AddSevenNodeElementApart(KvHexDominantMesh& m, const KvVec3& offset) {
    for (const TypeCase& c : PositiveElements()) {
        if (c.type != KVMESH_HEX7) continue;
        std::vector<KvMeshNodeHandle> node;
        for (const KvVec3& p : c.corner) node.push_back(m.AddNode(p + offset));
        AddPositive(m, KVMESH_HEX7, node);
    }
}

// A face group on the faces (boundary or inner) whose corners all lie in
// the plane where coordinate `axis` (0..2) equals `at`.
struct PlaneGroup {
    int axis;
    double at;
    int32_t id;
    std::string label;
};

inline void AddPlaneGroups(KvHexDominantMesh& m, const std::vector<PlaneGroup>& groups) {
    for (const PlaneGroup& g : groups) {
        m.CreateFaceGroup(g.id)->payload.SetName(g.label.c_str());
        for (KvMeshElem2dHandle h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h)) {
            KvMeshNodeHandle c[4];
            const int n = m.GetElem2d(h)->GetNodeList(c);
            bool in = true;
            for (int k = 0; k < n && in; ++k) {
                const KvVec3& p = m.GetNodePosition(c[k]);
                in = std::fabs((g.axis == 0 ? p.x : g.axis == 1 ? p.y : p.z) - g.at) < 1e-9;
            }
            if (in) m.SetElem2dFaceGroupId(h, g.id);
        }
    }
}

}  // namespace kvtest
