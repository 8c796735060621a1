#pragma once
// Small meshes on which the hex-forcing edits have something to do.

#include <gtest/gtest.h>

#include <vector>

#include "hexgen/hex_forcing.h"
#include "tests/hexmesh/mesh_fixtures.h"

namespace kvtest {

using ForcingNodes = std::vector<KvMeshNodeHandle>;

// The forcing edits and the default candidate thresholds the tests run with.
inline const KvHdomHexForcing kForcing;
inline const KvHdomCandidateThreshold kDefault;

inline KvMeshElem3dHandle AddHex(KvHexDominantMesh& m, const ForcingNodes& n) {
    const KvMeshElem3dHandle h = m.AddElem3d(KVMESH_HEX, n.data());
    EXPECT_FALSE(h.IsNull());
    return h;
}

// The prism (bottom 0 1 2, node k+3 above node k) as three tetrahedra.
inline void AddPrismAsTets(KvHexDominantMesh& m, const ForcingNodes& prism) {
    KvHdomForcingTetNodeList tet;
    ASSERT_EQ(KvHdomHexForcing().SplitPrismIntoTetByDiagonal(&m, tet, prism.data(), 0, nullptr), 1);
    for (int t = 0; t < 3; ++t) EXPECT_FALSE(m.AddElem3d(KVMESH_TET, &tet[4 * t]).IsNull());
}

inline void SetClass(KvHexDominantMesh& m, KvMeshNodeHandle n, int nodeClass) { m.GetNode(n)->SetKind(nodeClass); }

inline KvMeshEdgeHandle EdgeOf(const KvHexDominantMesh& m, KvMeshNodeHandle a, KvMeshNodeHandle b) {
    KvMeshEdgeHandle e;
    EXPECT_TRUE(m.FindEdgeByNodes(e, a, b));
    return e;
}

inline KvMeshElem2dHandle TriOf(const KvHexDominantMesh& m, KvMeshNodeHandle a, KvMeshNodeHandle b,
                                KvMeshNodeHandle c) {
    const KvMeshNodeHandle t[3] = {a, b, c};
    return m.FindElem2dFromNodeList(KVMESH_TRI, t);
}

// Two rows of n unit hexahedra, one on z 0..1 and one above it whose bottom
// edge at x = 1 is raised to z 1.2, with the wedge between them filled by
// tetrahedra. Collapsing a[0]-b[0] closes the wedge at y = 0, which calls
// for a[1]-b[1], and so on along the strip.
struct WedgeStrip {
    ForcingNodes x, a, b;  // x = 0 at z 1; x = 1 at z 1 and at z 1.2
};
inline WedgeStrip AddWedgeStrip(KvHexDominantMesh& m, int n) {
    WedgeStrip s;
    ForcingNodes o, p, t, u;
    for (int j = 0; j <= n; ++j) {
        const double y = j;
        o.push_back(m.AddNode(KvVec3(0, y, 0)));
        p.push_back(m.AddNode(KvVec3(1, y, 0)));
        s.x.push_back(m.AddNode(KvVec3(0, y, 1)));
        s.a.push_back(m.AddNode(KvVec3(1, y, 1)));
        s.b.push_back(m.AddNode(KvVec3(1, y, 1.2)));
        t.push_back(m.AddNode(KvVec3(0, y, 2.2)));
        u.push_back(m.AddNode(KvVec3(1, y, 2.2)));
    }
    for (size_t j = 0; j < static_cast<size_t>(n); ++j) {
        AddHex(m, {o[j], o[j + 1], p[j + 1], p[j], s.x[j], s.x[j + 1], s.a[j + 1], s.a[j]});
        AddHex(m, {s.x[j], s.x[j + 1], s.b[j + 1], s.b[j], t[j], t[j + 1], u[j + 1], u[j]});
        AddPrismAsTets(m, {s.x[j], s.a[j], s.b[j], s.x[j + 1], s.a[j + 1], s.b[j + 1]});
    }
    return s;
}

// A hexahedron on the quad q = (A, B, M, Z) at z 0 whose candidate face
// f = (A, M, B, W) shares the triangle A, M, B with q; the prism on the
// other half of f, (A, W, B), is filled by tetrahedra.
struct ShearedColumn {
    KvMeshNodeHandle A, M, B, W, Z, A1, M1, B1, W1, Z1;
    KvMeshElem2dHandle quad;
    KvMeshElem3dHandle hex;
    KvMeshNodeHandle face[4];
};
inline ShearedColumn AddShearedColumn(KvHexDominantMesh& m) {
    ShearedColumn c;
    const ForcingNodes n = AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, -1, 0},
                                        {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0, -1, 1}});
    c.A = n[0], c.M = n[1], c.B = n[2], c.W = n[3], c.Z = n[4];
    c.A1 = n[5], c.M1 = n[6], c.B1 = n[7], c.W1 = n[8], c.Z1 = n[9];
    c.hex = AddHex(m, {c.A, c.B, c.M, c.Z, c.A1, c.B1, c.M1, c.Z1});
    const KvMeshNodeHandle q[4] = {c.A, c.B, c.M, c.Z};
    c.quad = m.FindElem2dFromNodeList(KVMESH_QUAD, q);
    AddPrismAsTets(m, {c.A, c.W, c.B, c.A1, c.W1, c.B1});
    c.face[0] = c.A, c.face[1] = c.M, c.face[2] = c.B, c.face[3] = c.W;
    return c;
}

// Four tetrahedra around the edge from u (0,0,-1) to v (0,0,1).
struct EdgeRing {
    KvMeshNodeHandle u, v;
    KvMeshEdgeHandle edge;
};
inline EdgeRing AddEdgeRing(KvHexDominantMesh& m) {
    const ForcingNodes n = AddNodes(m, {{0, 0, -1}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}});
    for (int k = 0; k < 4; ++k) AddPositiveTet(m, n[0], n[1], n[2 + k], n[2 + (k + 1) % 4]);
    return {n[0], n[1], EdgeOf(m, n[0], n[1])};
}

// A unit hexahedron with corner p at the origin and r above it, and two
// tetrahedra under its bottom face split along the diagonal through p
// (throughP) or along the other one.
struct HexOnTets {
    KvMeshNodeHandle p, r;
    KvMeshEdgeHandle edge;
};
inline HexOnTets AddHexOnTets(KvHexDominantMesh& m, bool throughP) {
    const ForcingNodes n = AddNodes(m, UnitCubeCorners());
    AddHex(m, n);
    const KvMeshNodeHandle apex = m.AddNode(KvVec3(0.5, 0.5, -0.7));
    if (throughP) {
        AddPositiveTet(m, n[0], n[1], n[2], apex);
        AddPositiveTet(m, n[0], n[2], n[3], apex);
    } else {
        AddPositiveTet(m, n[0], n[1], n[3], apex);
        AddPositiveTet(m, n[1], n[2], n[3], apex);
    }
    return {n[0], n[4], EdgeOf(m, n[0], n[4])};
}

// A boundary cap over the inner half (q0, q1, q2) of the candidate face
// (q2, q1, q0, q3): the face's other half lies on the boundary plane z = 0,
// q1 below it. The tetrahedra under the face meet across an internal
// interface (q0, q2, bottom) of face group 7; the boundary faces are in
// face group 1.
struct CappedFace {
    KvMeshNodeHandle q0, q1, q2, q3, apex, bottom;
    KvMeshNodeHandle face[4];
};
inline CappedFace AddCappedFace(KvHexDominantMesh& m) {
    CappedFace c;
    const ForcingNodes n =
        AddNodes(m, {{0, 0, 0}, {0, 1, -0.2}, {1, 1, 0}, {1, 0, 0}, {-0.5, 1.5, 0}, {0.5, 0.5, -1}});
    c.q0 = n[0], c.q1 = n[1], c.q2 = n[2], c.q3 = n[3], c.apex = n[4], c.bottom = n[5];
    AddPositiveTet(m, c.q0, c.q1, c.q2, c.apex);
    AddPositiveTet(m, c.q0, c.q1, c.q2, c.bottom);
    AddPositiveTet(m, c.q0, c.q2, c.q3, c.bottom);
    for (KvMeshElem2dHandle f = m.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = m.FindNextElem2d(f))
        if (m.GetElem2d(f)->elem3dList.GetN() == 1) m.SetElem2dFaceGroupId(f, 1);
    m.SetElem2dFaceGroupId(TriOf(m, c.q0, c.q2, c.bottom), 7);
    c.face[0] = c.q2, c.face[1] = c.q1, c.face[2] = c.q0, c.face[3] = c.q3;
    return c;
}

}  // namespace kvtest
