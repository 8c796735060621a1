// Read-only geometric queries (volumes, centres, boxes, normals, warp,
// corner vectors, the inversion test), the reversal of an element and the
// reversible normalising transform of all node positions.

#include <cmath>
#include <cstdint>

#include "foundation/bounding_box.h"
#include "foundation/constants.h"
#include "foundation/intersection.h"
#include "foundation/printf.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_stamps.h"

namespace {

// Neighbours (a, b, d) of each corner; the vectors Pa-Pc, Pb-Pc, Pd-Pc.
// -1 rows: no vectors at that corner.
constexpr int8_t kCornerNeighbour[8][8][3] = {
    {},
    {},
    {},
    {{2, 1, 3}, {0, 2, 3}, {1, 0, 3}, {0, 1, 2}},
    {{3, 1, 4}, {2, 4, 0}, {1, 3, 4}, {2, 0, 4}, {-1, -1, -1}},
    {{2, 1, 3}, {0, 2, 4}, {0, 5, 1}, {5, 0, 4}, {3, 1, 5}, {3, 4, 2}},
    {{3, 1, 4}, {2, 5, 0}, {6, 1, 3}, {0, 7, 2}, {7, 0, 5}, {6, 4, 1}, {5, 2, 7}, {3, 4, 6}},
    {{3, 1, 4}, {0, 2, 5}, {1, 3, 6}, {2, 0, 6}, {5, 6, 0}, {6, 4, 1}, {-1, -1, -1}},
};

// Three node pairs (p, q) per corner; the vectors Pp-Pq.
constexpr int8_t kCornerAxis[7][8][3][2] = {
    {},
    {},
    {},
    {{{2, 0}, {3, 0}, {0, 1}}, {{0, 1}, {3, 1}, {1, 2}}, {{1, 2}, {0, 2}, {3, 2}}, {{0, 3}, {1, 3}, {2, 3}}},
    {{{3, 0}, {1, 0}, {4, 0}},
     {{2, 1}, {1, 0}, {4, 1}},
     {{2, 1}, {2, 3}, {4, 2}},
     {{3, 0}, {2, 3}, {4, 3}},
     {{-1, -1}, {-1, -1}, {-1, -1}}},
    {{{2, 0}, {3, 0}, {0, 1}},
     {{0, 1}, {4, 1}, {1, 2}},
     {{0, 2}, {5, 2}, {1, 2}},
     {{5, 3}, {3, 0}, {3, 4}},
     {{3, 4}, {4, 1}, {4, 5}},
     {{3, 5}, {5, 2}, {4, 5}}},
    {{{3, 0}, {4, 0}, {0, 1}},
     {{2, 1}, {5, 1}, {0, 1}},
     {{2, 1}, {6, 2}, {3, 2}},
     {{3, 0}, {7, 3}, {3, 2}},
     {{7, 4}, {4, 0}, {4, 5}},
     {{6, 5}, {5, 1}, {4, 5}},
     {{6, 5}, {6, 2}, {7, 6}},
     {{7, 4}, {7, 3}, {7, 6}}},
};

// Edge- and face-slot swaps that mirror an element of each type.
struct Inversion {
    // Number of rows of edge in use; the rows beyond it are zero-filled and must not be swapped.
    int nEdge;
    int8_t edge[4][2];
    int8_t face[2];
};
// Indexed by element type, with rows 0 to 2 empty. No slot occurs twice within a row, so its swaps
// can run in any order and applying the row twice restores the element. Row 6, for example,
// exchanges edge slots 0-3 with 8-11 and leaves 4-7 where they are.
constexpr Inversion kInversion[8] = {
    {},
    {},
    {},
    {2, {{1, 2}, {3, 4}}, {0, 1}},
    {3, {{0, 2}, {4, 7}, {5, 6}}, {2, 4}},
    {3, {{0, 6}, {1, 7}, {2, 8}}, {0, 1}},
    {4, {{0, 8}, {1, 9}, {2, 10}, {3, 11}}, {0, 1}},
    {4, {{1, 3}, {4, 5}, {6, 7}, {9, 10}}, {2, 3}},
};

void CornerVectorRefusal() {
    KvErrorPrintf("KvHexDominantMesh::ComputeEdgeVectorAtCorner()\n");
    KvErrorPrintf("  Currently available for only Hex elements.\n");
}

// Right-hand normal of a triangle, or of a quadrilateral as the sum of its
// four corner triangles; not normalised.
KvVec3 RawFaceNormal(int n, const KvVec3 p[]) {
    // The length of this vector is twice the triangle's area.
    if (n == 3) return (p[1] - p[0]).Cross(p[2] - p[0]);
    KvVec3 sum;
    // Corner triangle i uses points i, i+1 and i+2 modulo 4, so the four of them cover the face
    // twice and no diagonal is favoured on a warped face. A unit square gives four cross products
    // of length 1, hence a sum of length 4 along its normal.
    for (int i = 0; i < 4; ++i) sum += (p[(i + 1) % 4] - p[i]).Cross(p[(i + 2) % 4] - p[i]);
    return sum;
}

// Rounding can push the dot product of two unit vectors slightly past 1 or -1, where acos would
// return NaN. A NaN input fails both comparisons and passes through unchanged.
double Clamp1(double c) { return c < -1.0 ? -1.0 : (c > 1.0 ? 1.0 : c); }

}  // namespace

// ---- Volumes ------------------------------------------------------------------------

double KvHexDominantMesh::GetVolumeFromNodeList(int type, const KvMeshNodeHandle node[]) const {
    // The predicate tells the overload whether nodes a and b are joined by an edge that a volume
    // element uses. An edge whose elem3dList is empty counts as no diagonal. Slot needs no check,
    // because the lookup has just supplied the handle.
    return GetVolumeFromNodeList(type, node, [this](KvMeshNodeHandle a, KvMeshNodeHandle b) {
        KvMeshEdgeHandle diagonal;
        return FindEdgeByNodes(diagonal, a, b) && edgeStore.Slot(diagonal)->elem3dList.GetN() > 0;
    });
}

// An unknown handle gives volume 0 and still KVOK, so the return value does not tell a missing
// element from a flat one.
KVRESULT KvHexDominantMesh::GetElem3dVolume(double& volume, KvMeshElem3dHandle elem) const {
    volume = 0.0;
    const KvMeshElem3d* r = GetElem3d(elem);
    if (!r) return KVOK;
    KvMeshNodeHandle c[KVMESH_MAX_NODE];
    r->GetNodeList(c);
    volume = GetVolumeFromNodeList(r->GetType(), c);
    return KVOK;
}

// ---- Centres, boxes and lengths --------------------------------------------------------

KvVec3 KvHexDominantMesh::GetEdgeCenter(KvMeshEdgeHandle edge) const {
    const KvMeshEdge* e = GetEdge(edge);
    if (!e) return KvVec3();
    return (GetNodePosition(e->node[0]) + GetNodePosition(e->node[1])) * 0.5;
}

// Mean of the corner positions, not the area centroid; the two can differ on an irregular
// quadrilateral. An unknown handle gives the zero vector.
KvVec3 KvHexDominantMesh::GetElem2dCenter(KvMeshElem2dHandle elem) const {
    const KvMeshElem2d* f = GetElem2d(elem);
    if (!f) return KvVec3();
    KvMeshNodeHandle c[4];
    const int n = f->GetNodeList(c);
    KvVec3 sum;
    for (int i = 0; i < n; ++i) sum += GetNodePosition(c[i]);
    return n > 0 ? sum / n : sum;
}

// Mean of the corners, not the centre of volume. For a pyramid with its base at z = 0 and its apex
// at z = 1 it gives z = 1/5, whereas the centre of volume lies at 1/4.
KvVec3 KvHexDominantMesh::GetElem3dCenter(KvMeshElem3dHandle elem) const {
    const KvMeshElem3d* r = GetElem3d(elem);
    if (!r) return KvVec3();
    KvMeshNodeHandle c[KVMESH_MAX_NODE];
    const int n = r->GetNodeList(c);
    KvVec3 sum;
    for (int i = 0; i < n; ++i) sum += GetNodePosition(c[i]);
    return n > 0 ? sum / n : sum;
}

void KvHexDominantMesh::GetElem3dBoundingBox(KvVec3& min, KvVec3& max, KvMeshElem3dHandle elem) const {
    KvBoundingBoxMaker3 box;
    box.Begin();
    // With an unknown handle no point is added, and min and max become whatever the box maker
    // reports for an empty set.
    if (const KvMeshElem3d* r = GetElem3d(elem)) {
        KvMeshNodeHandle c[KVMESH_MAX_NODE];
        const int n = r->GetNodeList(c);
        for (int i = 0; i < n; ++i) box.Add(GetNodePosition(c[i]));
    }
    box.Get(min, max);
}

// Computes the box once and then serves it from bboxMin and bboxMax. Code that writes node
// positions directly must reset bboxCacheValid, as AutoScale and UndoAutoScale do, or this method
// keeps returning the old box.
void KvHexDominantMesh::GetBoundingBox(KvVec3& min, KvVec3& max) {
    if (bboxCacheValid == 1) {
        min = bboxMin;
        max = bboxMax;
        return;
    }
    // An empty mesh gets a point box at the origin. The cache is not marked valid, so a later call
    // measures afresh.
    if (GetNumNode() == 0) {
        min = max = KvVec3();
        return;
    }
    KvBoundingBoxMaker3 box;
    box.Begin();
    for (KvMeshNodeHandle h = FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = FindNextNode(h))
        box.Add(nodeStore.Slot(h)->pos);
    box.Get(bboxMin, bboxMax);
    bboxCacheValid = 1;
    min = bboxMin;
    max = bboxMax;
}

int KvHexDominantMesh::GetLongestAxis() {
    KvVec3 min, max;
    GetBoundingBox(min, max);
    const KvVec3 d = max - min;
    // Ties go to the higher axis number, since x must be strictly longest and y must strictly beat
    // z. Extents (2, 2, 1) give 1, and a cube gives 2.
    if (d.x > d.y && d.x > d.z) return 0;
    return d.y > d.z ? 1 : 2;
}

double KvHexDominantMesh::GetDistanceBetweenNodes(KvMeshNodeHandle a, KvMeshNodeHandle b) const {
    return (GetNodePosition(b) - GetNodePosition(a)).Length();
}

double KvHexDominantMesh::GetEdgeLength(KvMeshEdgeHandle edge) const {
    const KvMeshEdge* e = GetEdge(edge);
    return e ? GetDistanceBetweenNodes(e->node[0], e->node[1]) : 0.0;
}

double KvHexDominantMesh::GetEdgeSquaredLength(KvMeshEdgeHandle edge) const {
    const KvMeshEdge* e = GetEdge(edge);
    return e ? (GetNodePosition(e->node[0]) - GetNodePosition(e->node[1])).SquareLength() : 0.0;
}

// Unit vector pointing from the given node to the other end of the edge. The result is the zero
// vector if the edge is unknown or the node is not one of its ends.
KvVec3 KvHexDominantMesh::GetEdgeDirectionFromNode(KvMeshEdgeHandle edge, KvMeshNodeHandle node) const {
    const KvMeshEdge* e = GetEdge(edge);
    if (!e) return KvVec3();
    KvMeshNodeHandle other;
    if (e->node[0] == node)
        other = e->node[1];
    else if (e->node[1] == node)
        other = e->node[0];
    else
        return KvVec3();
    KvVec3 d = GetNodePosition(other) - GetNodePosition(node);
    d.Normalize();
    return d;
}

// Smallest distance from a polygon's side, taken as a line, to a corner not on that side. A
// triangle with sides 3, 4 and 5 has heights 4, 3 and 2.4, so the result is 2.4. With fewer than
// three nodes there is no such corner and 1e32 comes back.
double KvHexDominantMesh::GetLeastHeightOfPolygon(int n, const KvMeshNodeHandle node[]) const {
    double least = 1e32;
    for (int i = 0; i < n; ++i) {
        // Adding n before the modulo keeps the index from going negative: for i = 0 the side runs
        // from node n-1 to node 0.
        const int prev = (i + n - 1) % n;
        const KvVec3 a = GetNodePosition(node[prev]), b = GetNodePosition(node[i]);
        for (int j = 0; j < n; ++j) {
            if (j == i || j == prev) continue;
            const double d = KvGetPointLineDistance3(a, b, GetNodePosition(node[j]));
            if (d < least) least = d;
        }
    }
    return least;
}

double KvHexDominantMesh::GetShortestEdgeLengthFromNodeList(int type, const KvMeshNodeHandle node[]) const {
    int nEdge = 0;
    KvMeshNodeHandle pair[KVMESH_MAX_EDGE][2];
    if (!MakeEdgeListFromNodeList(nEdge, pair, type, node)) return 0.0;
    // A negative value means that no edge has been measured yet. Squared lengths are compared, so
    // a single square root at the end is enough.
    double least = -1.0;
    for (int e = 0; e < nEdge; ++e) {
        const double d2 = (GetNodePosition(pair[e][0]) - GetNodePosition(pair[e][1])).SquareLength();
        if (least < 0 || d2 < least) least = d2;
    }
    return least < 0 ? 0.0 : std::sqrt(least);
}

// ---- Normals ---------------------------------------------------------------------------

KVRESULT KvHexDominantMesh::GetElem2dNormal(KvVec3& normal, KvMeshElem2dHandle elem) const {
    const KvMeshElem2d* f = GetElem2d(elem);
    // On this refusal normal keeps the caller's value, unlike in GetNormalFromNodeList, which
    // zeroes it first.
    if (!f || !KvMeshIsElem2dType(f->GetType())) return KVERR;
    KvMeshNodeHandle c[4];
    const int n = f->GetNodeList(c);
    return GetNormalFromNodeList(normal, n, c);
}

KVRESULT KvHexDominantMesh::GetNormalFromNodeList(KvVec3& normal, int n, const KvMeshNodeHandle node[]) const {
    normal = KvVec3();
    if (n != 3 && n != 4) return KVERR;
    KvVec3 p[4];
    for (int i = 0; i < n; ++i) p[i] = GetNodePosition(node[i]);
    normal = RawFaceNormal(n, p);
    return normal.Normalize();
}

// The node order comes from the element's view of its face slot, not from the face record, so the
// normal's direction depends on the element. The same face can therefore give a different
// direction when asked through its other neighbour.
KVRESULT KvHexDominantMesh::GetElem3dFaceNormal(KvVec3& normal, KvMeshElem3dHandle elem, int fcId) const {
    normal = KvVec3();
    int n = 0;
    KvMeshNodeHandle c[4];
    if (!GetOrientedNodeListOfElem3dFace(n, c, elem, fcId)) return KVERR;
    KvVec3 p[4];
    for (int i = 0; i < n; ++i) p[i] = GetNodePosition(c[i]);
    normal = RawFaceNormal(n, p);
    return normal.Normalize();
}

KVRESULT KvHexDominantMesh::GetElem3dFaceNormalFromElem2d(KvVec3& normal, KvMeshElem3dHandle elem,
                                                          KvMeshElem2dHandle face) const {
    normal = KvVec3();
    const KvMeshElem3d* r = GetElem3d(elem);
    const int slot = r ? r->FindFaceSlot(face) : -1;
    if (slot < 0) return KVERR;
    return GetElem3dFaceNormal(normal, elem, slot);
}

KVRESULT KvHexDominantMesh::GetBoundaryElem2dNormal(KvVec3& normal, KvMeshElem2dHandle elem) const {
    normal = KvVec3();
    const KvMeshElem2d* f = GetElem2d(elem);
    // A boundary face has exactly one volume element. With none there is no side to orient by, and
    // with two the face is interior.
    if (!f || f->elem3dList.GetN() != 1) return KVERR;
    return GetElem3dFaceNormalFromElem2d(normal, f->elem3dList[0], elem);
}

KVRESULT KvHexDominantMesh::GetBoundaryNormalOfNode(KvVec3& normal, KvMeshNodeHandle node) const {
    normal = KvVec3();
    const KvMeshNode* r = GetNode(node);
    if (!r) return KVERR;
    KvVec3 sum;
    // Each face adds its unit normal at the node: equal weights whatever the
    // face's size or angle.
    auto contribute = [&](int n, const KvMeshNodeHandle c[]) {
        KvVec3 v;
        if (n == 3) {
            v = (GetNodePosition(c[1]) - GetNodePosition(c[0])).Cross(GetNodePosition(c[2]) - GetNodePosition(c[0]));
        } else if (n == 4) {
            // Uses the triangle of the previous corner, the node and the next corner, because on a
            // warped quadrilateral the normal differs from corner to corner. For a node in slot 0
            // these are c[3], c[0] and c[1].
            int j = 0;
            while (j < 4 && c[j] != node) ++j;
            if (j == 4) return;
            const KvVec3 pp = GetNodePosition(c[(j + 3) % 4]);
            v = (GetNodePosition(c[j]) - pp).Cross(GetNodePosition(c[(j + 1) % 4]) - pp);
        } else {
            return;
        }
        // Leaves out faces that are almost collapsed at this node, whose cross product is too
        // short to give a reliable direction.
        if (v.SquareLength() > KvTolerance * KvTolerance) {
            v.Normalize();
            sum += v;
        }
    };
    // A node with volume elements takes its normal from the boundary faces only. Otherwise all its
    // surface elements count in their own node order, so neighbours wound in opposite senses work
    // against each other.
    if (r->elem3dList.GetN() > 0) {
        KvMeshElem2dList faces;
        GetBoundaryElem2dOfNode(faces, node);
        for (KvMeshElem2dHandle f : faces) {
            int n = 0;
            KvMeshNodeHandle c[4];
            if (GetFaceNodeListOfBoundaryElem2d(n, c, f)) contribute(n, c);
        }
    } else {
        for (KvMeshElem2dHandle f : r->elem2dList) {
            KvMeshNodeHandle c[4];
            contribute(elem2dStore.Slot(f)->GetNodeList(c), c);
        }
    }
    // Opposing contributions can cancel, as on two back-to-back faces. There is then no meaningful
    // direction, and the zero vector is returned with KVERR.
    if (sum.SquareLength() > KvTolerance * KvTolerance) {
        normal = sum;
        normal.Normalize();
        return KVOK;
    }
    return KVERR;
}

// Cosine of the angle between the normals of the two boundary faces at an edge: 1 across a flat
// surface, 0 at the edge of a cube. The value 1.0 also stands for an unknown edge and for any
// number of boundary faces other than two, so it does not prove flatness.
double KvHexDominantMesh::GetBoundaryEdgeNormalCos(KvMeshEdgeHandle edge) const {
    const KvMeshEdge* e = GetEdge(edge);
    if (!e) return 1.0;
    KvMeshElem2dHandle found[2];
    int n = 0;
    for (KvMeshElem2dHandle f : e->elem2dList) {
        if (!IsBoundaryElem2d(f)) continue;
        if (n == 2) return 1.0;
        found[n++] = f;
    }
    if (n < 2) return 1.0;
    KvVec3 a, b;
    GetBoundaryElem2dNormal(a, found[0]);
    GetBoundaryElem2dNormal(b, found[1]);
    return Clamp1(a.Dot(b));
}

// Splits the quadrilateral along each diagonal in turn and returns the smaller cosine between the
// two triangle normals; a flat convex one gives 1. Lifting corner 2 of a unit square by 1 gives
// 0.5 across diagonal 0-2 and about 0.577 across 1-3, so the result is 0.5.
double KvHexDominantMesh::GetQuadWarpCos(KvMeshElem2dHandle elem) const {
    const KvMeshElem2d* f = GetElem2d(elem);
    if (!f || f->GetType() != KVMESH_QUAD) return 1.0;
    KvMeshNodeHandle c[4];
    f->GetNodeList(c);
    KvVec3 p[4];
    for (int i = 0; i < 4; ++i) p[i] = GetNodePosition(c[i]);
    auto cosine = [](const KvVec3& u, const KvVec3& v) {
        const double lu = u.Length(), lv = v.Length();
        // A collapsed triangle has no usable normal; the raw dot product avoids a division by
        // almost zero.
        if (lu < KvTolerance || lv < KvTolerance) return u.Dot(v);
        return u.Dot(v) / (lu * lv);
    };
    const double c02 = cosine((p[1] - p[0]).Cross(p[2] - p[0]), (p[2] - p[0]).Cross(p[3] - p[0]));
    const double c13 = cosine((p[2] - p[1]).Cross(p[3] - p[1]), (p[3] - p[1]).Cross(p[0] - p[1]));
    return c02 < c13 ? c02 : c13;
}

// ---- Corner vectors and the inversion test ----------------------------------------------

const int8_t* KvHexDominantMesh::GetCornerNeighbour(int type, int corner) {
    // The type test must come first, since it guards the index into KvMeshNumNodeTable.
    if (!KvMeshIsElem3dType(type) || corner < 0 || corner >= KvMeshNumNodeTable[type]) return nullptr;
    const int8_t* nb = kCornerNeighbour[type][corner];
    return nb[0] < 0 ? nullptr : nb;
}

KVRESULT KvHexDominantMesh::ComputeEdgeVectorAtCorner(KvVec3 v[3], int type, const KvVec3 pos[], int corner) {
    if (!KvMeshIsElem3dType(type) || corner < 0 || corner >= KvMeshNumNodeTable[type]) {
        CornerVectorRefusal();
        return KVERR;
    }
    const int8_t* nb = kCornerNeighbour[type][corner];
    if (nb[0] < 0) return KVERR;  // the pyramid's apex, corner 6 of the seven-node element
    // The vectors lead away from the corner, in the table's neighbour order.
    for (int k = 0; k < 3; ++k) v[k] = pos[nb[k]] - pos[corner];
    return KVOK;
}

KVRESULT KvHexDominantMesh::ComputeAxisEdgeVectorAtCorner(KvVec3 v[3], int type, const KvVec3 pos[], int corner) {
    // Stricter than the test in ComputeEdgeVectorAtCorner: kCornerAxis ends at KVMESH_HEX, so the
    // seven-node type would index past its last row.
    if (type < KVMESH_TET || type > KVMESH_HEX || corner < 0 || corner >= KvMeshNumNodeTable[type]) {
        CornerVectorRefusal();
        return KVERR;
    }
    const auto& row = kCornerAxis[type][corner];
    if (row[0][0] < 0) return KVERR;  // the pyramid's apex
    // The vectors follow the element's axes instead of leading away from the corner. In a hex,
    // v[2] is P0-P1 at corners 0 and 1 and P3-P2 at corners 2 and 3, so a box yields the same
    // triple product at all eight corners.
    for (int k = 0; k < 3; ++k) v[k] = pos[row[k][0]] - pos[row[k][1]];
    return KVOK;
}

// Returns 1 for an inverted element and 0 otherwise, including for types that are not volume
// elements. One bad corner is enough.
KVBOOL KvHexDominantMesh::CheckOrientationOfNodeList(int type, const KvMeshNodeHandle node[]) const {
    if (!KvMeshIsElem3dType(type)) return 0;
    // The flips test every candidate tet: its four corners are read in
    // place rather than copied into a row sized for the largest element.
    if (type == KVMESH_TET) {
        const KvVec3& p0 = GetNodePosition(node[0]);
        const KvVec3& p1 = GetNodePosition(node[1]);
        const KvVec3& p2 = GetNodePosition(node[2]);
        const KvVec3& p3 = GetNodePosition(node[3]);
        // A flat tet counts as inverted here, while the corner loop below requires a strictly
        // negative product. With p0 at the origin and p1, p2, p3 one unit along x, y and z, the
        // product is 1 and the tet is reported as inverted.
        return (p1 - p0).Cross(p2 - p1).Dot(p3 - p0) >= 0 ? 1 : 0;
    }
    KvVec3 p[KVMESH_MAX_NODE];
    const int n = KvMeshNumNodeTable[type];
    for (int i = 0; i < n; ++i) p[i] = node[i].IsNull() ? KvOrigin() : GetNodePosition(node[i]);
    // The seven-node element has no corner-axis rows: judge it by the sign
    // of its volume.
    if (type == KVMESH_HEX7) return GetVolumeFromNodeList(type, node) < 0 ? 1 : 0;
    for (int c = 0; c < n; ++c) {
        KvVec3 v[3];
        // A refused corner, such as the pyramid's apex, is passed over; the remaining corners
        // decide.
        if (!ComputeAxisEdgeVectorAtCorner(v, type, p, c)) continue;
        if (v[0].Cross(v[1]).Dot(v[2]) < 0) return 1;
    }
    return 0;
}

KVBOOL KvHexDominantMesh::CheckElem3dOrientation(KvMeshElem3dHandle elem) const {
    const KvMeshElem3d* r = GetElem3d(elem);
    if (!r) return 0;
    KvMeshNodeHandle c[KVMESH_MAX_NODE];
    r->GetNodeList(c);
    return CheckOrientationOfNodeList(r->GetType(), c);
}

// Mirrors the element by exchanging entries in its own slot arrays; the edge, face and node
// records stay as they are. A second call undoes the first.
KVRESULT KvHexDominantMesh::InvertElem3d(KvMeshElem3dHandle elem) {
    KvMeshElem3d* r = GetElem3d(elem);
    if (!r) return KVERR;
    const int type = r->GetType();
    if (!KvMeshIsElem3dType(type)) {
        KvErrorPrintf("KvHexDominantMesh::InvertElem3d()\n");
        KvErrorPrintf("  Unknown Element Type\n");
        return KVERR;
    }
    const Inversion& inv = kInversion[type];
    for (int k = 0; k < inv.nEdge; ++k) {
        const KvMeshEdgeHandle t = r->edge[inv.edge[k][0]];
        r->edge[inv.edge[k][0]] = r->edge[inv.edge[k][1]];
        r->edge[inv.edge[k][1]] = t;
    }
    const KvMeshElem2dHandle t = r->face[inv.face[0]];
    r->face[inv.face[0]] = r->face[inv.face[1]];
    r->face[inv.face[1]] = t;
    return KVOK;
}

// ---- Auto-scaling ---------------------------------------------------------------------

void KvHexDominantMesh::AutoScale(KvArray<uint32_t>& key, KvArray<KvVec3>& pos, double& scale, KvVec3& offset) {
    double shortest = 1e32;
    for (KvMeshEdgeHandle h = FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = FindNextEdge(h)) {
        const double l = GetEdgeLength(h);
        if (l < shortest) shortest = l;
    }
    // Avoids dividing by a length near zero and goes straight to the upper limit.
    if (shortest < KvTolerance) {
        scale = 1e6;
    } else {
        scale = 1.0 / shortest;
        // The mesh is not shrunk: a shortest edge of 0.01 gives scale 100, but one of 5 gives 0.2,
        // raised to 1. A mesh without edges also ends at 1.
        if (scale < 1.0) scale = 1.0;
        if (scale > 1e6) scale = 1e6;
    }
    KvVec3 min, max;
    // Must run before the nodes move, as the offset is measured in the old coordinates. A box from
    // 2 to 6 in x gives offset -4, and with scale 100 a node at 6 lands on 200.
    GetBoundingBox(min, max);
    offset = -(min + max) / 2.0;
    KvPrintf("AutoScale -> Scale=%.2lf, Offset=%s\n", scale, offset.Txt("%10.6lf %10.6lf %10.6lf"));
    key.Set(0, nullptr);
    pos.Set(0, nullptr);
    for (KvMeshNodeHandle h = FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = FindNextNode(h)) {
        KvMeshNode* n = nodeStore.Slot(h);
        // Key and position are appended together, so entry i of both arrays describes the same
        // node. The position must be saved before it is overwritten below.
        key.Append(n->searchKey);
        pos.Append(n->pos);
        n->pos = (n->pos + offset) * scale;
    }
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this)) s->TouchAll();
    bboxCacheValid = 0;
}

void KvHexDominantMesh::UndoAutoScale(const KvArray<uint32_t>& key, const KvArray<KvVec3>& pos, double scale,
                                      const KvVec3& offset) {
    for (KvMeshNodeHandle h = FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = FindNextNode(h)) {
        KvMeshNode* n = nodeStore.Slot(h);
        // Reverses the transform for all nodes, including those created while the mesh was scaled.
        // With scale 100 and offset -4, 200 becomes 2 + 4 = 6.
        n->pos = n->pos / scale - offset;
    }
    // Nodes that existed before get their coordinates back bit for bit.
    for (int64_t i = 0; i < key.GetN() && i < pos.GetN(); ++i) {
        KvMeshNodeHandle h;
        // Nodes deleted since AutoScale are no longer found by key and are skipped.
        if (nodeKeyTable.FindElement(key[i], &h)) nodeStore.Slot(h)->pos = pos[i];
    }
    if (KvMeshNodeStamps* s = KvMeshStampsFor(this)) s->TouchAll();
    bboxCacheValid = 0;
    KvPrintf("AutoScale -> Scale=%.2lf, Offset=%s\n", scale, offset.Txt("%10.6lf %10.6lf %10.6lf"));
}
