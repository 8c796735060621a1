#pragma once
// A unit cube in the state that boundary recovery leaves when it had to
// split the bottom quad along its diagonal q0-q2 at the centre c, for the
// tests of hiding and suppressing such nodes.

#include <array>
#include <vector>

#include "shell/shell.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tetmesh/delaunay_tet.h"

namespace kvtest {

// The unit cube as the state after boundary recovery split its bottom quad
// along the diagonal q0-q2 at its centre c: the bottom is a fan of four
// triangles around c (face group 5), the other sides are split into two
// triangles each (face group 6), and every boundary triangle is joined to
// an interior node M by one tet. The boundary shell holds the bottom quad as
// it was before recovery (or, with split, its two triangles).
struct RecoveredCube {
    KvHexDominantMesh m;
    KvDelaunayTet tet;
    KvShell shell;
    KvMeshNodeHandle q[4], top[4], c, centre;
};

inline KvShellVertexHandle ShellVertex(RecoveredCube& f, KvMeshNodeHandle n) {
    const KvShellVertexHandle v = f.shell.AddVertex(f.m.GetNodePosition(n));
    v->payload.attribute[0] = static_cast<int32_t>(f.m.GetNode(n)->searchKey);
    return v;
}

inline void BuildRecoveredCube(RecoveredCube& f, bool withApex, bool quadInShell = true) {
    const KvVec3 base[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (int i = 0; i < 4; ++i) {
        f.q[i] = f.m.AddNode(base[i]);
        f.top[i] = f.m.AddNode(base[i] + KvVec3(0, 0, 1));
    }
    f.centre = f.m.AddNode(KvVec3(0.5, 0.5, 0.5));
    std::vector<std::array<KvMeshNodeHandle, 3>> bottom, sides;
    if (withApex) {
        f.c = f.m.AddNode(KvVec3(0.5, 0.5, 0));
        for (int i = 0; i < 4; ++i) bottom.push_back({f.q[i], f.q[(i + 1) % 4], f.c});
    } else {
        bottom.push_back({f.q[0], f.q[1], f.q[2]});
        bottom.push_back({f.q[0], f.q[2], f.q[3]});
    }
    sides.push_back({f.top[0], f.top[1], f.top[2]});
    sides.push_back({f.top[0], f.top[2], f.top[3]});
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        sides.push_back({f.q[i], f.q[j], f.top[j]});
        sides.push_back({f.q[i], f.top[j], f.top[i]});
    }
    for (const auto& t : bottom) AddPositiveTet(f.m, t[0], t[1], t[2], f.centre);
    for (const auto& t : sides) AddPositiveTet(f.m, t[0], t[1], t[2], f.centre);
    for (KvMeshElem2dHandle h = f.m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = f.m.FindNextElem2d(h)) {
        if (f.m.GetElem2d(h)->elem3dList.GetN() != 1) continue;
        KvMeshNodeHandle n[3];
        f.m.GetElem2d(h)->GetNodeList(n);
        const bool low = f.m.GetNodePosition(n[0]).z == 0 && f.m.GetNodePosition(n[1]).z == 0 &&
                         f.m.GetNodePosition(n[2]).z == 0;
        f.m.SetElem2dFaceGroupId(h, low ? 5 : 6);
    }
    f.tet.SetMesh(&f.m);
    KvShellVertexHandle v[4];
    for (int i = 0; i < 4; ++i) v[i] = ShellVertex(f, f.q[i]);
    if (quadInShell) {
        f.shell.AddPolygon(4, v)->payload.attribute[1] = 5;
    } else {
        const KvShellVertexHandle t0[3] = {v[0], v[1], v[2]}, t1[3] = {v[0], v[2], v[3]};
        f.shell.AddPolygon(3, t0);
        f.shell.AddPolygon(3, t1);
    }
}

inline KvMeshElem2dHandle Triangle(const KvHexDominantMesh& m, KvMeshNodeHandle a, KvMeshNodeHandle b,
                                   KvMeshNodeHandle c) {
    const KvMeshNodeHandle t[3] = {a, b, c};
    return m.FindElem2dFromNodeList(KVMESH_TRI, t);
}

}  // namespace kvtest
