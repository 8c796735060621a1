// Where a node may move without inverting its elements (convex corners,
// guard triangles, movable distance, movement limit), and the feature
// structure of the boundary around a node (ridges, node classes, flatness,
// exposed slivers). All read only.

#include <cmath>

#include "foundation/key_store.h"
#include "foundation/plane.h"
#include "hexmesh/hex_dominant_mesh.h"

namespace {

// Neighbours (a, b, d) of each corner; -1: no row.
constexpr int8_t kConvexCorner[7][8][3] = {
    {},
    {},
    {},
    {{1, 2, 3}, {3, 2, 0}, {3, 0, 1}, {0, 2, 1}},
    {{1, 3, 4}, {2, 0, 4}, {3, 1, 4}, {0, 2, 4}, {-1, -1, -1}},
    {{1, 2, 3}, {2, 0, 4}, {5, 0, 1}, {5, 4, 0}, {1, 3, 5}, {2, 4, 3}},
    {{3, 4, 1}, {0, 5, 2}, {1, 6, 3}, {0, 2, 7}, {0, 7, 5}, {1, 4, 6}, {5, 7, 2}, {3, 6, 4}},
};

// Guard triangles of one corner, as local corner indices. Only the first n rows of tri are
// meaningful; a shorter row leaves the rest zero, so loops must stop at n.
struct GuardRow {
    int n;
    int8_t tri[4][3];
};

// No triangle contains the corner it guards, and for a base corner the first one is its convex
// corner triple. The apex row holds the base split along both diagonals: 0-2 gives the first two
// triangles, 1-3 the last two.
constexpr GuardRow kPyramidGuard[5] = {
    {3, {{1, 3, 4}, {1, 2, 4}, {2, 3, 4}}},
    {3, {{2, 0, 4}, {2, 3, 4}, {3, 0, 4}}},
    {3, {{3, 1, 4}, {3, 0, 4}, {0, 1, 4}}},
    {3, {{0, 2, 4}, {0, 1, 4}, {1, 2, 4}}},
    {4, {{0, 2, 1}, {2, 0, 3}, {1, 3, 2}, {3, 1, 0}}},
};
// Each row has the corner's convex triple, the opposite triangular face, and the edge facing the
// corner in its own triangle joined to the remaining two nodes of the opposite one. For corner 0
// that edge is 1-2, joined in turn to 3, 4 and 5.
constexpr GuardRow kPrismGuard[6] = {
    {4, {{1, 2, 3}, {3, 4, 5}, {1, 2, 4}, {1, 2, 5}}}, {4, {{2, 0, 4}, {4, 5, 3}, {2, 0, 5}, {2, 0, 3}}},
    {4, {{5, 0, 1}, {5, 3, 4}, {0, 1, 3}, {0, 1, 4}}}, {4, {{5, 4, 0}, {0, 2, 1}, {5, 4, 1}, {5, 4, 2}}},
    {4, {{1, 3, 5}, {1, 0, 2}, {3, 5, 2}, {3, 5, 0}}}, {4, {{2, 4, 3}, {2, 1, 0}, {4, 3, 0}, {4, 3, 1}}},
};
// After the convex triple, each row takes one triangle from each of the three faces that do not
// touch the corner, leaving out the diagonally opposite corner. For corner 0 these lie in faces
// 4-5-6-7, 2-3-7-6 and 1-2-6-5, and node 6 appears in none.
constexpr GuardRow kHexGuard[8] = {
    {4, {{3, 4, 1}, {4, 5, 7}, {3, 7, 2}, {1, 2, 5}}}, {4, {{0, 5, 2}, {4, 5, 6}, {2, 3, 6}, {0, 4, 3}}},
    {4, {{1, 6, 3}, {6, 7, 5}, {3, 0, 7}, {1, 5, 0}}}, {4, {{0, 2, 7}, {2, 6, 1}, {7, 4, 6}, {0, 1, 4}}},
    {4, {{0, 7, 5}, {0, 3, 1}, {3, 7, 6}, {6, 5, 1}}}, {4, {{1, 4, 6}, {6, 2, 7}, {4, 7, 0}, {1, 0, 2}}},
    {4, {{5, 7, 2}, {2, 1, 3}, {3, 4, 7}, {5, 4, 1}}}, {4, {{3, 6, 4}, {6, 5, 2}, {3, 2, 0}, {4, 0, 5}}},
};

int CornerIndex(const KvMeshNodeHandle* node, int n, KvMeshNodeHandle h) {
    for (int i = 0; i < n; ++i)
        if (node[i] == h) return i;
    return -1;
}

// A triangle that cannot be normalized yields the zero vector, which IsExposedSliverTet recognizes
// and leaves out of its comparisons. Swapping two points reverses the normal.
KvVec3 UnitTriangleNormal(const KvVec3& a, const KvVec3& b, const KvVec3& c) {
    KvVec3 n = (b - a).Cross(c - a);
    if (!n.Normalize()) return KvVec3();
    return n;
}

}  // namespace

// ---- Convex corners and guard triangles ------------------------------------------

KVRESULT KvHexDominantMesh::GetOrientedConvexCorner(KvMeshNodeHandle out[3], int type, const KvMeshNodeHandle node[],
                                                    int corner) {
    // The corner is checked against the type's own node count because the table has eight rows for
    // each type: an unused row reads as zeros and would pass node 0 off as all three neighbours.
    if (type < KVMESH_TET || type > KVMESH_HEX || corner < 0 || corner >= KvMeshNumNodeTable[type]) {
        KvErrorPrintf("KvHexDominantMesh::GetOrientedConvexCorner()\n");
        KvErrorPrintf("  The node is not included in the el3d, or unknown error.\n");
        return KVERR;
    }
    const int8_t* row = kConvexCorner[type][corner];
    // The apex of a pyramid has four neighbours, so no single triple describes it and its row is
    // marked with -1.
    if (row[0] < 0) {
        KvErrorPrintf("KvHexDominantMesh::GetConvexCorner()\n");
        KvErrorPrintf("  Not available for peak node of pyramid.\n");
        return KVERR;
    }
    // The order of the triple matters: the movement code takes the cross product of its sides as a
    // normal pointing to the corner's side. For corner 0 of a hex the result is nodes 3, 4 and 1.
    for (int k = 0; k < 3; ++k) out[k] = node[row[k]];
    return KVOK;
}

KVRESULT KvHexDominantMesh::GetOrientedConvexCornerAtNode(KvMeshNodeHandle out[3], KvMeshElem3dHandle elem,
                                                          KvMeshNodeHandle node) const {
    const KvMeshElem3d* r = GetElem3d(elem);
    if (!r) return KVERR;
    KvMeshNodeHandle c[KVMESH_MAX_NODE];
    const int n = r->GetNodeList(c);
    const int corner = CornerIndex(c, n, node);
    if (corner < 0) return KVERR;
    return GetOrientedConvexCorner(out, r->GetType(), c, corner);
}

KVRESULT KvHexDominantMesh::GetOrientedConvexCornerPosition(KvVec3 out[3], KvMeshElem3dHandle elem,
                                                            KvMeshNodeHandle node) const {
    KvMeshNodeHandle h[3];
    if (!GetOrientedConvexCornerAtNode(h, elem, node)) return KVERR;
    for (int k = 0; k < 3; ++k) out[k] = GetNodePosition(h[k]);
    return KVOK;
}

// The caller provides room for four triangles in tri. The count n is cleared first and set only
// after the triangles are written, so a failure reports none.
KVRESULT KvHexDominantMesh::GetCornerGuardTriangleByIndex(int& n, KvMeshNodeHandle tri[][3], int type,
                                                          const KvMeshNodeHandle node[], int corner) {
    n = 0;
    if (type < KVMESH_TET || type > KVMESH_HEX || corner < 0 || corner >= KvMeshNumNodeTable[type]) return KVERR;
    // A tet has a single face opposite a corner, and the convex triple is that face, so it needs
    // no guard table.
    if (type == KVMESH_TET) {
        if (!GetOrientedConvexCorner(tri[0], type, node, corner)) return KVERR;
        n = 1;
        return KVOK;
    }
    // The range check and the tet branch leave only pyramid, prism and hex, so the last case can
    // be taken without a test.
    const GuardRow& row = type == KVMESH_PYRAMID ? kPyramidGuard[corner]
                          : type == KVMESH_PRISM ? kPrismGuard[corner]
                                                 : kHexGuard[corner];
    for (int t = 0; t < row.n; ++t)
        for (int k = 0; k < 3; ++k) tri[t][k] = node[row.tri[t][k]];
    n = row.n;
    return KVOK;
}

KVRESULT KvHexDominantMesh::GetCornerGuardTriangle(int& n, KvMeshNodeHandle tri[4][3], KvMeshElem3dHandle elem,
                                                   KvMeshNodeHandle node) const {
    n = 0;
    const KvMeshElem3d* r = GetElem3d(elem);
    if (!r) return KVERR;
    KvMeshNodeHandle c[KVMESH_MAX_NODE];
    const int nc = r->GetNodeList(c);
    const int corner = CornerIndex(c, nc, node);
    if (corner < 0) return KVERR;
    return GetCornerGuardTriangleByIndex(n, tri, r->GetType(), c, corner);
}

// ---- Movement ---------------------------------------------------------------------------

double KvHexDominantMesh::GetMovableDistanceOfNode(KvMeshNodeHandle node, const KvVec3& direction) const {
    // Returns the distance along the direction to the nearest plane through a convex corner triple
    // of the node's elements. Zero has several meanings: an unreadable node, a node without
    // elements, a corner without a triple such as a pyramid apex, a degenerate triple, or no plane
    // ahead.
    const KvMeshNode* r = GetNode(node);
    if (!r || r->elem3dList.GetN() == 0) return 0.0;
    const KvVec3 p = r->pos;
    const double tol2 = KvTolerance * KvTolerance;
    double best = -1.0;
    for (KvMeshElem3dHandle h : r->elem3dList) {
        KvVec3 c[3];
        if (!GetOrientedConvexCornerPosition(c, h, node)) return 0.0;
        KvVec3 n = (c[1] - c[0]).Cross(c[2] - c[0]);
        // The cross product's length is twice the triangle's area; at or below the tolerance its
        // direction means nothing, and the whole query gives up instead of skipping the element.
        if (!(n.SquareLength() > tol2)) return 0.0;
        n.Normalize();
        // The normal points to the node's side, so a move with a dot product of zero or more does
        // not approach this plane.
        if (n.Dot(direction) >= 0) continue;
        KvVec3 x;
        if (!KvPlane(c[0], n).GetIntersection(x, p, direction)) continue;
        if ((x - p).Dot(direction) <= 0) continue;
        // Squared distances are compared and one root is taken at the end: hits at 2 and 3 leave
        // best at 4 and return 2. The start value -1 means that nothing was hit yet.
        const double d2 = (x - p).SquareLength();
        if (best < 0 || d2 < best) best = d2;
    }
    return best < 0 ? 0.0 : std::sqrt(best);
}

// Finds the nearest guard plane the node would meet, covering pyramid apexes too because it uses
// guard triangles. When one is found, flag is 0, elem is its element and point the meeting place;
// otherwise flag is 1, elem is null and point is the node's position, or a default vector for an
// unreadable node. The return value equals point. Elements whose search key is in skip are
// ignored.
KvVec3 KvHexDominantMesh::FindNodeMovementLimit(KvMeshElem3dHandle& elem, int& flag, KvVec3& point,
                                                KvMeshNodeHandle node, const KvVec3& direction, double offset,
                                                const KvKeyStore* skip) const {
    elem = KvMeshElem3dHandle();
    flag = 1;
    const KvMeshNode* r = GetNode(node);
    point = r ? r->pos : KvVec3();
    if (!r) return point;
    const KvVec3 p = r->pos;
    const double tol2 = KvTolerance * KvTolerance;
    double best = -1.0;
    for (KvMeshElem3dHandle h : r->elem3dList) {
        if (skip && skip->IsIncluded(elem3dStore.Slot(h)->searchKey)) continue;
        int nTri = 0;
        KvMeshNodeHandle tri[4][3];
        if (!GetCornerGuardTriangle(nTri, tri, h, node)) continue;
        for (int t = 0; t < nTri; ++t) {
            const KvVec3 p0 = GetNodePosition(tri[t][0]);
            KvVec3 n = (GetNodePosition(tri[t][1]) - p0).Cross(GetNodePosition(tri[t][2]) - p0);
            if (!(n.Dot(direction) < 0 && n.SquareLength() > tol2)) continue;
            n.Normalize();
            KvVec3 x;
            // A positive offset moves the plane toward the node, so the limit stops short of the
            // triangle. From the origin along (0,0,1), a triangle at z = 1 with normal (0,0,-1)
            // and offset 0.1 gives the point (0,0,0.9).
            if (!KvPlane(p0 + n * offset, n).GetIntersection(x, p, direction)) continue;
            const double d2 = (x - p).SquareLength();
            if (best < 0 || d2 < best) {
                best = d2;
                point = x;
                elem = h;
                flag = 0;
            }
        }
    }
    return point;
}

// ---- Boundary features --------------------------------------------------------------

KVRESULT KvHexDominantMesh::GetRidgeDirectionAtNode(KvMeshEdgeHandle edge[2], KvVec3 direction[2],
                                                    KvMeshNodeHandle node, double angle) const {
    // Keeps the three largest fold angles around the node in descending order, with their edges.
    // The two largest form a ridge if both exceed angle and the largest is over five times the
    // third. Folds 0.1, 1.0 and 0.9 with angle 0.5 pass, since 1.0 > 0.5. The output arrays are
    // written only on success.
    if (!IsBoundaryNode(node)) return KVERR;
    double t[3] = {0, 0, 0};
    KvMeshEdgeHandle e[3];
    for (KvMeshEdgeHandle h : GetNode(node)->edgeList) {
        if (!IsBoundaryEdge(h)) continue;
        const double a = std::acos(GetBoundaryEdgeNormalCos(h));
        if (!(a > t[2])) continue;
        // Placed before kept angles that are not larger: among equal angles
        // the later edge ranks first.
        int at = a >= t[0] ? 0 : (a >= t[1] ? 1 : 2);
        // Shifting from the back moves each kept entry down before its place is overwritten; the
        // smallest one drops out.
        for (int k = 2; k > at; --k) {
            t[k] = t[k - 1];
            e[k] = e[k - 1];
        }
        t[at] = a;
        e[at] = h;
    }
    if (!(t[0] > angle && t[1] > angle && t[0] > 5.0 * t[2])) return KVERR;
    const KvVec3 p = GetNodePosition(node);
    KvVec3 d[2];
    for (int k = 0; k < 2; ++k) {
        d[k] = GetNodePosition(GetOtherNodeOfEdge(e[k], node)) - p;
        if (!d[k].Normalize()) return KVERR;
    }
    for (int k = 0; k < 2; ++k) {
        edge[k] = e[k];
        direction[k] = d[k];
    }
    return KVOK;
}

// Sets kind 0 off the boundary, 1 for a corner or an unclear case, 2 for a ridge and 3 for a
// smooth node. Kind 1 comes with KVERR although out.kind is valid, and ridgeEdge is written only
// for kind 2.
KVRESULT KvHexDominantMesh::ClassifyBoundaryNode(KvMeshBoundaryNodeClass& out, KvMeshNodeHandle node, double cornerAngle,
                                                 double smoothAngle, double ratio, double constEdgeAngle) const {
    if (!IsBoundaryNode(node)) {
        out.kind = 0;
        return KVOK;
    }
    const double constCos = std::cos(constEdgeAngle);
    // Cosines fall as folds grow, so c[0] belongs to the sharpest edge. Starting at 1 makes
    // missing edges count as flat.
    double c[3] = {1, 1, 1};
    KvMeshEdgeHandle e[2];
    for (KvMeshEdgeHandle h : GetNode(node)->edgeList) {
        if (!IsBoundaryEdge(h)) continue;
        double v = GetBoundaryEdgeNormalCos(h);
        // A const edge counts as folded by at least its angle.
        if (edgeStore.Slot(h)->constEdgeId >= 0 && v > constCos) v = constCos;
        if (v < c[0]) {
            c[2] = c[1];
            c[1] = c[0];
            c[0] = v;
            e[1] = e[0];
            e[0] = h;
        } else if (v < c[1]) {
            c[2] = c[1];
            c[1] = v;
            e[1] = h;
        } else if (v < c[2]) {
            c[2] = v;
        }
    }
    const double cornerCos = std::cos(cornerAngle), smoothCos = std::cos(smoothAngle);
    // Three edges folded beyond cornerAngle make a corner. This runs before the ridge test, whose
    // ratio part could otherwise accept such a node: folds of 170, 160 and 50 degrees pass it with
    // a ratio of 3.
    if (cornerCos > c[2]) {
        out.kind = 1;
        return KVERR;
    }
    if (smoothCos < c[0]) {
        out.kind = 3;
        return KVOK;
    }
    // Folds of 60, 50 and 5 degrees with cornerAngle 40 and smoothAngle 10 pass the first part:
    // the second edge is sharp and the third nearly flat. The ratio part accepts weaker ridges
    // whose second fold clearly outweighs the third.
    if ((cornerCos > c[1] && smoothCos < c[2]) || std::acos(c[1]) > std::acos(c[2]) * ratio) {
        out.kind = 2;
        out.ridgeEdge[0] = e[0];
        out.ridgeEdge[1] = e[1];
        return KVOK;
    }
    out.kind = 1;
    return KVERR;
}

// Succeeds only if no boundary face at the node turns away from the average by more than angle.
// With 10 degrees the limit is about 0.985, so a face 15 degrees off (0.966) fails. The average
// stays in normal even then.
KVRESULT KvHexDominantMesh::GetFlatBoundaryNodeNormal(KvVec3& normal, KvMeshNodeHandle node, double angle) const {
    if (!GetNodeNormal(normal, node)) return KVERR;
    const double limit = std::cos(angle);
    KvMeshElem2dList faces;
    GetBoundaryElem2dOfNode(faces, node);
    for (KvMeshElem2dHandle f : faces) {
        KvVec3 n;
        const KvMeshElem2d* r = elem2dStore.Slot(f);
        if (r->elem3dList.GetN() == 1) GetElem3dFaceNormalFromElem2d(n, r->elem3dList[0], f);
        if (n.Dot(normal) < limit) return KVERR;
    }
    return KVOK;
}

// Looks for a tet with at least two exposed faces whose normals agree pairwise, and whose interior
// faces agree among themselves as well. With sameGroup equal to 1 the exposed faces must also
// share one face group with a non-negative id.
KVBOOL KvHexDominantMesh::IsExposedSliverTet(KvMeshElem3dHandle elem, double cosThreshold, int sameGroup) const {
    const KvMeshElem3d* r = GetElem3d(elem);
    if (!r || r->GetType() != KVMESH_TET) return 0;
    KvVec3 exposed[4], interior[4];
    int nExposed = 0, nInterior = 0;
    int32_t group = -1;
    for (int i = 0; i < 4; ++i) {
        const KvMeshElem2d* f = GetElem2d(r->face[i]);
        if (!f) return 0;
        int n = 0;
        KvMeshNodeHandle c[4];
        r->GetFaceNodeList(n, c, i);
        const KvVec3 normal = UnitTriangleNormal(GetNodePosition(c[0]), GetNodePosition(c[1]), GetNodePosition(c[2]));
        if (f->elem3dList.GetN() > 1) {
            interior[nInterior++] = normal;
            continue;
        }
        if (sameGroup == 1) {
            if (nExposed == 0) group = f->faceGroupId;
            if (group < 0 || f->faceGroupId != group) return 0;
        }
        exposed[nExposed++] = normal;
    }
    if (nExposed < 2) return 0;
    auto agree = [cosThreshold](const KvVec3* n, int count) {
        for (int a = 0; a < count; ++a)
            for (int b = a + 1; b < count; ++b) {
                // A degenerate face has no usable direction, so its zero normal neither supports
                // nor vetoes the agreement.
                if (n[a] == KvVec3() || n[b] == KvVec3()) continue;
                if (n[a].Dot(n[b]) < cosThreshold) return false;
            }
        return true;
    };
    // With three or four exposed faces there is no interior pair to compare, and that half passes
    // by itself.
    return agree(exposed, nExposed) && agree(interior, nInterior) ? 1 : 0;
}
