// Hexahedra that a tetrahedron and its neighbourhood could be merged into,
// proposed from the topology alone, and the geometric face checks that rate
// such candidates. Everything here only reads the mesh, with its scratch on
// the caller's stack: the conversion's search threads call it at once.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "foundation/matrix.h"
#include "foundation/printf.h"
#include "hexmesh/hex_dominant_mesh.h"

namespace {


void Append(KvMeshHexNodeList& list, std::initializer_list<KvMeshNodeHandle> node) {
    for (KvMeshNodeHandle h : node) list.Append(h);
}

// Quadrilateral faces of the checks, in their order.
constexpr int kHexQuad[6][4] = {{0, 1, 2, 3}, {7, 6, 5, 4}, {1, 0, 4, 5}, {2, 1, 5, 6}, {3, 2, 6, 7}, {0, 3, 7, 4}};
constexpr int kPrismQuad[3][4] = {{1, 0, 3, 4}, {2, 1, 4, 5}, {0, 2, 5, 3}};

int QuadFacesOf(int type, const int (*&face)[4]) {
    if (type == KVMESH_HEX) {
        face = kHexQuad;
        return 6;
    }
    if (type == KVMESH_PRISM) {
        face = kPrismQuad;
        return 3;
    }
    return 0;
}

void Solve(KvVec3& v, const KvMatrix3x3* metric) {
    if (!metric) return;
    KvVec3 x;
    if (KvSolveLinearSystem3Relative(x, *metric, v)) v = x;
}

// The dot product of two unit vectors, kept in [-1, 1] so that the limits of
// the angle tests (0 and 180 degrees) hold exactly.
double UnitDot(const KvVec3& a, const KvVec3& b) { return std::clamp(a.Dot(b), -1.0, 1.0); }

// Corner normals at opposite corners (b, d) and (c, a) of the face a b c d
// point the same way to within the angle.
bool CornerNormalsAgree(const KvVec3& a, const KvVec3& b, const KvVec3& c, const KvVec3& d, double cosLimit) {
    const KvVec3 ab = b - a, bc = c - b, cd = d - c, da = a - d;
    const KvVec3 pairs[2][2] = {{ab.Cross(bc), cd.Cross(da)}, {bc.Cross(cd), da.Cross(ab)}};
    for (const auto& p : pairs) {
        KvVec3 n0 = p[0], n1 = p[1];
        if (!n0.Normalize() || !n1.Normalize() || UnitDot(n0, n1) < cosLimit) return false;
    }
    return true;
}

}  // namespace

// ---- Node lookups ----------------------------------------------------------------------------

namespace {

// The nodes joined to a node by an edge, in the order of its edge list.
void Neighbours(const KvHexDominantMesh& m, KvMeshHexNodeList& list, KvMeshNodeHandle node) {
    const KvMeshNode* r = m.GetNode(node);
    if (!r || !list.Alloc(r->edgeList.GetN(), 0)) {
        list.Set(0, nullptr);
        return;
    }
    int64_t i = 0;
    for (KvMeshEdgeHandle h : r->edgeList) {
        const KvMeshEdge* e = m.edgeStore.Slot(h);
        list[i++] = e->node[0] == node ? e->node[1] : e->node[0];
    }
}

// One bit per handle value modulo 64: a clear bit rules a node out of a list
// without scanning it.
uint64_t BitOf(KvMeshNodeHandle h) { return uint64_t{1} << (h.Get() & 63u); }

uint64_t MaskOf(const KvMeshHexNodeList& list) {
    uint64_t mask = 0;
    for (KvMeshNodeHandle g : list) mask |= BitOf(g);
    return mask;
}

bool InList(const KvMeshHexNodeList& list, uint64_t mask, KvMeshNodeHandle g) {
    return (mask & BitOf(g)) != 0 && KvHasNode(list.GetArray(), static_cast<int>(list.GetN()), g);
}

// The entries of `from` other than b that are in `to`, in the order of `from`.
void Common(KvMeshHexNodeList& list, const KvMeshHexNodeList& from, const KvMeshHexNodeList& to, KvMeshNodeHandle b,
            uint64_t toMask) {
    list.Set(0, nullptr);
    for (KvMeshNodeHandle g : from)
        if (g != b && InList(to, toMask, g)) list.Append(g);
}

void Common(KvMeshHexNodeList& list, const KvMeshHexNodeList& from, const KvMeshHexNodeList& to, KvMeshNodeHandle b) {
    Common(list, from, to, b, MaskOf(to));
}

}  // namespace

KVRESULT KvHexDominantMesh::FindCommonNeighbourNode(KvMeshHexNodeList& list, KvMeshNodeHandle a,
                                                    KvMeshNodeHandle b) const {
    KvMeshHexNodeList na, nb;
    Neighbours(*this, na, a);
    Neighbours(*this, nb, b);
    Common(list, na, nb, b);
    return KVOK;
}

// ---- Candidates ------------------------------------------------------------------------------

KVBOOL KvHexDominantMesh::GetPotentialHexNodeAroundTet(KvMeshHexNodeList& list, KvMeshElem3dHandle tet) const {
    list.Set(0, nullptr);
    const KvMeshElem3d* r = GetElem3d(tet);
    if (!r || r->GetType() != KVMESH_TET) return 0;
    KvMeshNodeHandle t[4];
    r->GetNodeList(t);
    // Per row: the two tet edges that become the hexahedron's diagonals, the
    // tet nodes Y, A, G, T and the faces J, I, S, L.
    static constexpr int kRow[3][10] = {
        {3, 1, 1, 0, 3, 2, 2, 1, 3, 0},
        {2, 4, 1, 2, 0, 3, 3, 1, 0, 2},
        {0, 5, 0, 2, 3, 1, 1, 0, 3, 2},
    };
    KvMeshNodeHandle apex[4];
    bool apexDone = false, apexOk = true;
    for (const auto& row : kRow) {
        const KvMeshEdge* e0 = GetEdge(r->edge[row[0]]);
        const KvMeshEdge* e1 = GetEdge(r->edge[row[1]]);
        if (!e0 || !e1 || e0->elem3dList.GetN() != 4 || e1->elem3dList.GetN() != 4) continue;
        if (!apexDone) {
            for (int f = 0; f < 4; ++f) {
                const KvMeshElem3dHandle across = GetNeighborElem3dAcrossFace(tet, r->face[f]);
                apex[f] = across.IsNull() ? KvMeshNodeHandle() : GetTetNodeOppositeToFace(across, r->face[f]);
                apexOk = apexOk && !apex[f].IsNull();
            }
            apexDone = true;
        }
        if (!apexOk) continue;
        const KvMeshNodeHandle Y = t[row[2]], A = t[row[3]], G = t[row[4]], T = t[row[5]];
        const KvMeshNodeHandle J = apex[row[6]], I = apex[row[7]], S = apex[row[8]], L = apex[row[9]];
        Append(list, {Y, S, A, J, G, L, T, I});
        Append(list, {Y, J, G, L, A, I, T, S});
    }
    return list.GetN() > 0 ? 1 : 0;
}

KVRESULT KvHexDominantMesh::GetPotentialHexNodeAroundTetFace(KvMeshHexNodeList& list, KvMeshElem3dHandle tet,
                                                             int k) const {
    list.Set(0, nullptr);
    const KvMeshElem3d* r = GetElem3d(tet);
    if (!r || r->GetType() != KVMESH_TET || k < 0 || k > 3) return KVOK;
    const KvMeshElem2d* face = GetElem2d(r->face[k]);
    if (!face || face->elem3dList.GetN() != 2) return KVOK;
    KvMeshNodeHandle t[4];
    r->GetNodeList(t);
    // Face k in its own orientation.
    static constexpr int kFace[4][3] = {{2, 1, 3}, {0, 2, 3}, {1, 0, 3}, {1, 2, 0}};
    const KvMeshNodeHandle P = t[k], a = t[kFace[k][0]], b = t[kFace[k][1]], c = t[kFace[k][2]];
    // Neighbour lists are read once: the loops below test many pairs.
    KvMeshHexNodeList na, nb, nc, l1, l2, l3, nx, l4;
    Neighbours(*this, na, a);
    Neighbours(*this, nb, b);
    Neighbours(*this, nc, c);
    Common(l1, na, nb, b);
    Common(l2, na, nc, c);
    Common(l3, nb, nc, c);
    if (l1.GetN() == 0 || l2.GetN() == 0 || l3.GetN() == 0) return KVOK;
    KvArray<KvMeshHexNodeList, 8> ny, nz;
    KvArray<uint64_t, 16> yMask, zMask;
    if (!ny.Alloc(l2.GetN(), 0) || !nz.Alloc(l3.GetN(), 0) || !yMask.Alloc(l2.GetN(), 0) ||
        !zMask.Alloc(l3.GetN(), 0))
        return KVOK;
    for (int64_t i = 0; i < l2.GetN(); ++i) {
        Neighbours(*this, ny[i], l2[i]);
        yMask[i] = MaskOf(ny[i]);
    }
    for (int64_t i = 0; i < l3.GetN(); ++i) {
        Neighbours(*this, nz[i], l3[i]);
        zMask[i] = MaskOf(nz[i]);
    }
    KvMeshNodeHandle used[7] = {P, a, b, c};
    for (KvMeshNodeHandle x : l1) {
        if (KvHasNode(used, 4, x)) continue;
        used[4] = x;
        Neighbours(*this, nx, x);
        for (int64_t j = 0; j < l2.GetN(); ++j) {
            const KvMeshNodeHandle y = l2[j];
            if (KvHasNode(used, 5, y)) continue;
            used[5] = y;
            Common(l4, nx, ny[j], y, yMask[j]);
            if (l4.GetN() == 0) continue;
            for (int64_t i = 0; i < l3.GetN(); ++i) {
                const KvMeshNodeHandle z = l3[i];
                if (KvHasNode(used, 6, z)) continue;
                used[6] = z;
                for (KvMeshNodeHandle w : l4)
                    if (!KvHasNode(used, 7, w) && InList(nz[i], zMask[i], w)) Append(list, {P, b, x, a, c, z, w, y});
            }
        }
    }
    return KVOK;
}

KVRESULT KvHexDominantMesh::GetPotentialHexNodeAroundTetEdge(KvMeshHexNodeList& list, KvMeshElem3dHandle tet,
                                                             int edgeIndex) const {
    list.Set(0, nullptr);
    const KvMeshElem3d* r = GetElem3d(tet);
    if (!r || r->GetType() != KVMESH_TET || edgeIndex < 0 || edgeIndex > 5) return KVOK;
    const KvMeshEdgeHandle edge = r->edge[edgeIndex];
    const KvMeshEdge* e = GetEdge(edge);
    if (!e || e->elem3dList.GetN() != 6 || IsBoundaryEdge(edge)) return KVOK;
    KvMeshNodeHandle t[4];
    r->GetNodeList(t);
    // By the nodes the edge joins: the diagonal's ends A, B and the first
    // ring node.
    static constexpr int kCase[6][3] = {{1, 3, 0}, {2, 3, 1}, {0, 3, 2}, {0, 1, 3}, {1, 2, 3}, {0, 2, 1}};
    const int* c = nullptr;
    for (const auto& row : kCase) {
        const KvMeshNodeHandle p = t[row[0]], q = t[row[1]];
        if ((e->node[0] == p && e->node[1] == q) || (e->node[0] == q && e->node[1] == p)) {
            c = row;
            break;
        }
    }
    if (!c) return KVOK;
    const KvMeshNodeHandle A = t[c[0]], B = t[c[1]], R0 = t[c[2]];
    KvMeshNodeHandle R[6];
    KvMeshNodeHandle D = R0;
    KvMeshElem3dHandle current = tet;
    for (int i = 0; i < 6; ++i) {
        const KvMeshElem3d* cur = GetElem3d(current);
        if (!cur || cur->GetType() != KVMESH_TET) return KVOK;
        KvMeshNodeHandle n[4];
        cur->GetNodeList(n);
        int at = -1;
        for (int k = 0; k < 4; ++k)
            if (n[k] == D) at = k;
        if (at < 0) return KVOK;
        R[i] = D;
        const KvMeshElem2d* across = GetElem2d(cur->face[at]);
        if (!across || across->elem3dList.GetN() != 2) return KVOK;
        if (across->elem3dList[0] == current)
            current = across->elem3dList[1];
        else if (across->elem3dList[1] == current)
            current = across->elem3dList[0];
        else
            return KVOK;
        KvMeshNodeHandle next;
        for (int k = 0; k < 4; ++k)
            if (n[k] != D && n[k] != A && n[k] != B) next = n[k];
        D = next;
    }
    if (D != R0) {
        KvErrorPrintf("KvHexDominantMesh::GetPotentialHexNodeAroundTetEdge()\n");
        KvErrorPrintf("  Error in topology table?\n");
        return KVERR;
    }
    Append(list, {R[0], R[5], A, R[1], B, R[4], R[3], R[2]});
    Append(list, {R[1], R[0], A, R[2], B, R[5], R[4], R[3]});
    return KVOK;
}

// ---- Geometric face checks -------------------------------------------------------------------

KVBOOL KvHexDominantMesh::CheckFaceWarp(int type, const KvVec3 pos[], double angle, const KvMatrix3x3* metric) {
    const int(*face)[4] = nullptr;
    const int nFace = QuadFacesOf(type, face);
    const double cosLimit = std::cos(angle);
    for (int f = 0; f < nFace; ++f) {
        KvVec3 p[4];
        for (int k = 0; k < 4; ++k) {
            p[k] = pos[face[f][k]];
            Solve(p[k], metric);
        }
        for (int d = 0; d < 2; ++d) {
            const KvVec3 &a = p[d], &b = p[d + 1], &c = p[(d + 2) % 4], &e = p[(d + 3) % 4];
            KvVec3 n1 = (b - a).Cross(c - a), n2 = (e - c).Cross(a - c);
            if (!n1.Normalize() || !n2.Normalize() || std::fabs(UnitDot(n1, n2)) < cosLimit) return 0;
        }
    }
    return 1;
}

KVBOOL KvHexDominantMesh::CheckHexFaceCornerAngle(const KvVec3 pos[8], double angle, const KvMatrix3x3* metric) {
    const double cosLimit = std::cos(angle);
    for (const auto& f : kHexQuad) {
        for (int k = 0; k < 4; ++k) {
            KvVec3 u = pos[f[(k + 1) % 4]] - pos[f[k]], v = pos[f[(k + 2) % 4]] - pos[f[(k + 1) % 4]];
            Solve(u, metric);
            Solve(v, metric);
            if (!u.Normalize() || !v.Normalize() || std::fabs(UnitDot(u, v)) > cosLimit) return 0;
        }
    }
    return 1;
}

KVBOOL KvHexDominantMesh::CheckFaceCornerNormal(int type, const KvVec3 pos[], double angle, const KvMatrix3x3* metric) {
    const int(*face)[4] = nullptr;
    const int nFace = QuadFacesOf(type, face);
    const double cosLimit = std::cos(angle);
    for (int f = 0; f < nFace; ++f) {
        KvVec3 p[4];
        for (int k = 0; k < 4; ++k) {
            p[k] = pos[face[f][k]];
            Solve(p[k], metric);
        }
        if (!CornerNormalsAgree(p[0], p[1], p[2], p[3], cosLimit)) return 0;
    }
    return 1;
}

KVBOOL KvHexDominantMesh::CheckFaceCornerNormalOfNodeList(int type, const KvMeshNodeHandle node[], double angle,
                                                          const KvMatrix3x3* metric) const {
    int nFace = 0, size[KVMESH_MAX_FACE];
    KvMeshNodeHandle face[KVMESH_MAX_FACE][4];
    if (!MakeFaceListFromNodeList(nFace, size, face, type, node)) return 1;
    const double cosLimit = std::cos(angle);
    for (int f = 0; f < nFace; ++f) {
        if (size[f] != 4) continue;
        KvVec3 p[4];
        for (int k = 0; k < 4; ++k) {
            p[k] = GetNodePosition(face[f][k]);
            Solve(p[k], metric);
        }
        if (!CornerNormalsAgree(p[0], p[1], p[2], p[3], cosLimit)) return 0;
    }
    return 1;
}
