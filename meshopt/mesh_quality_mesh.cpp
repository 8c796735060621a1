// Measures that read the mesh beyond node positions: corner Jacobians by the
// mesh model's corner table, boundary measures, measures by element handle
// and the node-neighbourhood diagnostics.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/printf.h"
#include "hexmesh/elem_type.h"
#include "meshopt/mesh_quality.h"

namespace {


// Gives e3 · (e1 × e2), which is positive for a right-handed set of edges and negative for an
// inverted corner. The edges are taken by value, so normalising them leaves the caller's vectors
// alone. Perpendicular edges of lengths 2, 3 and 4 give 24 unscaled and 1 scaled; a scaled result
// lies between -1 and 1.
double TripleProduct(KvVec3 e1, KvVec3 e2, KvVec3 e3, int scaled) {
    if (scaled == 1) {
        e1.Normalize();
        e2.Normalize();
        e3.Normalize();
    }
    return e3.Dot(e1.Cross(e2));
}

// The corner of the element that the node occupies (the last match), or -1.
// Read from the node list, whose entry c is the shared end of corner c's two
// edges: one edge walk per element instead of one per corner and lookup.
int CornerOfNode(const KvMeshElem3d* e, const KvMeshNodeHandle n[], KvMeshNodeHandle node) {
    int corner = -1;
    for (int c = 0; c < e->GetNumNode(); ++c)
        if (n[c] == node) corner = c;
    return corner;
}


}  // namespace

// ---- Corner Jacobians ---------------------------------------------------------------

namespace {
// Each row names the far ends of three edges that leave the apex: a base corner between its two
// neighbours round the ring 0-1-2-3. The order within a row fixes the sign of the triple product,
// so only cyclic shifts of a row are harmless.
constexpr int kApexTetRow[4][3] = {{3, 0, 1}, {0, 1, 2}, {1, 2, 3}, {2, 3, 0}};
// The same scheme for corner 6 of the seven-node element, whose ring is 4-5-2-3. Here the middle
// corner comes first, then the next and the previous one; that is a cyclic shift of the apex
// layout, so the sign convention is the same.
constexpr int kTopTetRow[4][3] = {{4, 5, 3}, {5, 2, 4}, {2, 3, 5}, {3, 4, 2}};

// Four edges meet at these two corners, so no single edge triple describes them and they are split
// into four.
bool HasCornerTets(int type, int corner) {
    return (type == KVMESH_PYRAMID && corner == 4) || (type == KVMESH_HEX7 && corner == 6);
}

// Writes each edge as a pair of corner numbers, far end first and the shared corner second, so
// that a vector is position of [0] minus position of [1]. Returns how many triples were written: 4
// at a split corner, 1 at an ordinary one, 0 when the corner has no row. Triples past the returned
// count are not written.
int CornerTriplesOf(int type, int corner, int8_t end[4][3][2]) {
    if (HasCornerTets(type, corner)) {
        const int(*row)[3] = type == KVMESH_PYRAMID ? kApexTetRow : kTopTetRow;
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 3; ++k) {
                end[i][k][0] = static_cast<int8_t>(row[i][k]);
                end[i][k][1] = static_cast<int8_t>(corner);
            }
        return 4;
    }
    const int8_t* nb = KvHexDominantMesh::GetCornerNeighbour(type, corner);
    if (!nb) return 0;
    for (int k = 0; k < 3; ++k) {
        end[0][k][0] = nb[k];
        end[0][k][1] = static_cast<int8_t>(corner);
    }
    return 1;
}

}  // namespace

// Read once: the trials of the node smoother ask for it at every corner.
const KvMeshQuality::CornerTripleRows& KvMeshQuality::GetCornerTripleRows() {
    // The static is filled by the lambda on the first call, and the language makes that safe when
    // several threads arrive together. Afterwards the table is only read.
    static const CornerTripleRows rows = [] {
        CornerTripleRows r;
        // The loop steps through the type numbers, so the solid types have to stay consecutive
        // from KVMESH_TET to KVMESH_HEX7.
        for (int type = KVMESH_TET; type <= KVMESH_HEX7; ++type)
            for (int c = 0; c < KvMeshNumNodeTable[type]; ++c)
                r.n[type][c] = static_cast<int8_t>(CornerTriplesOf(type, c, r.end[type][c]));
        return r;
    }();
    return rows;
}

// A type that is not solid or a corner out of range returns 0 and leaves the output untouched.
// Otherwise the whole block of 24 entries is copied whatever the count, so the caller must read
// only as many triples as the return value says.
int KvMeshQuality::GetCornerTriples(int type, int corner, int8_t end[4][3][2]) {
    if (!KvMeshIsElem3dType(type) || corner < 0 || corner >= KvMeshNumNodeTable[type]) return 0;
    const CornerTripleRows& table = GetCornerTripleRows();
    std::copy_n(&table.end[type][corner][0][0][0], 4 * 3 * 2, &end[0][0][0]);
    return table.n[type][corner];
}

KVRESULT KvMeshQuality::ComputeJacobianDeterminantAtCorner(double& value, int type, const KvVec3 pos[], int corner,
                                                           int scaled, const KvMatrix3x3* metric) const {
    // The pyramid apex and the top of the seven-node element have no corner
    // row: the smallest of four corner tets, without the metric.
    if (HasCornerTets(type, corner)) {
        // The rows must match those used by CornerTriplesOf, which is why both read the same
        // tables; otherwise callers working from the triples would get another value than this
        // method.
        const int(*row)[3] = type == KVMESH_PYRAMID ? kApexTetRow : kTopTetRow;
        const KvVec3& p = pos[corner];
        value = KVMESH_QUALITY_NONE;
        for (int k = 0; k < 4; ++k)
            value = std::min(value, TripleProduct(pos[row[k][0]] - p, pos[row[k][1]] - p, pos[row[k][2]] - p, scaled));
        return KVOK;
    }
    KvVec3 e[3];
    if (!KvHexDominantMesh::ComputeEdgeVectorAtCorner(e, type, pos, corner)) return KVERR;
    // The metric goes onto the edge vectors before TripleProduct normalises them, so a scaled
    // result measures the corner's angles in the transformed space. Normalising first would let
    // the metric's stretching back into the result.
    for (KvVec3& v : e) ApplyMetric(v, metric);
    value = TripleProduct(e[0], e[1], e[2], scaled);
    return KVOK;
}

// Works on positions alone, so it can judge an element that is not in the mesh. A type without
// nodes skips the loop and returns KVOK with the starting value. If a corner fails, the value
// holds the minimum of the corners before it and must not be used.
KVRESULT KvMeshQuality::GetMinJacobianDeterminant(double& value, int type, const KvVec3 pos[], int scaled,
                                                  const KvMatrix3x3* metric) const {
    value = KVMESH_QUALITY_NONE;
    const int n = KvHexDominantMesh::GetNumNodeFromElemType(type);
    for (int c = 0; c < n; ++c) {
        double j;
        if (!ComputeJacobianDeterminantAtCorner(j, type, pos, c, scaled, metric)) return KVERR;
        value = std::min(value, j);
    }
    return KVOK;
}

KVRESULT KvMeshQuality::ComputeJacobianDeterminant(const KvHexDominantMesh* mesh, double& value, int type,
                                                   const KvMeshNodeHandle node[], int scaled,
                                                   const KvMatrix3x3* metric) const {
    // Unknown types are refused here because GetMinJacobianDeterminant would report success for
    // them, having no corner to visit.
    if (KvHexDominantMesh::GetNumNodeFromElemType(type) == 0) {
        KvErrorPrintf("KvMeshQuality::ComputeJacobianDeterminant()\n");
        KvErrorPrintf("  Unknown elemType\n");
        return KVERR;
    }
    KvVec3 pos[KVMESH_MAX_NODE];
    GetPositions(mesh, type, node, pos);
    return GetMinJacobianDeterminant(value, type, pos, scaled, metric);
}

// Turns an element handle and a node handle into a corner number, then measures that one corner. A
// node that does not belong to the element is an error and leaves the value unchanged.
KVRESULT KvMeshQuality::ComputeJacobianDeterminantAtNode(const KvHexDominantMesh* mesh, double& value,
                                                         KvMeshElem3dHandle elem, KvMeshNodeHandle node, int scaled,
                                                         const KvMatrix3x3* metric) const {
    const KvMeshElem3d* e = mesh->GetElem3d(elem);
    if (!e) return KVERR;
    KvMeshNodeHandle n[KVMESH_MAX_NODE];
    e->GetNodeList(n);
    const int corner = CornerOfNode(e, n, node);
    if (corner < 0) {
        KvErrorPrintf("KvMeshQuality::ComputeJacobianDeterminant()\n");
        KvErrorPrintf("  The node is not included in the element.\n");
        return KVERR;
    }
    KvVec3 pos[KVMESH_MAX_NODE];
    GetPositions(mesh, e->GetType(), n, pos);
    return ComputeJacobianDeterminantAtCorner(value, e->GetType(), pos, corner, scaled, metric);
}

KVRESULT KvMeshQuality::GetMinJacobianDeterminantOfElem3d(const KvHexDominantMesh* mesh, double& value,
                                                          KvMeshElem3dHandle elem, int scaled,
                                                          const KvMatrix3x3* metric) const {
    const KvMeshElem3d* e = mesh->GetElem3d(elem);
    if (!e) return KVERR;
    KvMeshNodeHandle n[KVMESH_MAX_NODE];
    e->GetNodeList(n);
    value = KVMESH_QUALITY_NONE;
    for (int c = 0; c < e->GetNumNode(); ++c) {
        double j;
        if (!ComputeJacobianDeterminantAtNode(mesh, j, elem, n[c], scaled, metric)) return KVERR;
        value = std::min(value, j);
    }
    return KVOK;
}

// Takes only the node's own corner in each element that lists it. A node without elements succeeds
// with KVMESH_QUALITY_NONE, so callers have to expect that value as well as a real minimum.
KVRESULT KvMeshQuality::GetMinJacobianDeterminantAtNode(const KvHexDominantMesh* mesh, double& value,
                                                        KvMeshNodeHandle node, int scaled,
                                                        const KvMatrix3x3* metric) const {
    value = KVMESH_QUALITY_NONE;
    const KvMeshNode* n = mesh->GetNode(node);
    if (!n) return KVERR;
    for (int32_t i = 0; i < n->elem3dList.GetN(); ++i) {
        double j;
        if (!ComputeJacobianDeterminantAtNode(mesh, j, n->elem3dList[i], node, scaled, metric)) return KVERR;
        value = std::min(value, j);
    }
    return KVOK;
}

// Widens the result of GetMinJacobianDeterminantAtNode by the corners at the far end of each edge
// leaving the node. In a hexahedron this covers four of the eight corners: the node's own and the
// three joined to it by an edge. These are the corners whose edges change when the node moves.
KVRESULT KvMeshQuality::GetMinJacobianDeterminantAroundNode(const KvHexDominantMesh* mesh, double& value,
                                                            KvMeshNodeHandle node, int scaled,
                                                            const KvMatrix3x3* metric) const {
    if (!GetMinJacobianDeterminantAtNode(mesh, value, node, scaled, metric)) return KVERR;
    const KvMeshNode* n = mesh->GetNode(node);
    for (int32_t i = 0; i < n->edgeList.GetN(); ++i) {
        const KvMeshEdgeHandle edge = n->edgeList[i];
        const KvMeshNodeHandle other = mesh->GetOtherNodeOfEdge(edge, node);
        const KvMeshEdge* e = mesh->GetEdge(edge);
        if (!e || other.IsNull()) continue;
        // Only elements on this edge are visited, since they are the ones that contain both ends;
        // an element that merely touches the far node does not depend on the position of the
        // starting node.
        for (int32_t k = 0; k < e->elem3dList.GetN(); ++k) {
            double j;
            if (!ComputeJacobianDeterminantAtNode(mesh, j, e->elem3dList[k], other, scaled, metric)) return KVERR;
            value = std::min(value, j);
        }
    }
    return KVOK;
}

// ---- Measures reading the mesh --------------------------------------------------------

double KvMeshQuality::GetBoundaryNormalAlignment(const KvHexDominantMesh* mesh, int type,
                                                 const KvMeshNodeHandle node[]) const {
    // Finds the smallest dot product between the normals of two different boundary faces, one at
    // each of two boundary nodes of the element. Faces that meet at a right angle give 0, and a
    // sharper turn of the normals goes towards -1.
    const int n = KvHexDominantMesh::GetNumNodeFromElemType(type);
    double c = 1.0;
    int lowered = 0;
    for (int j = 0; j < n; ++j) {
        if (!mesh->IsBoundaryNode(node[j])) continue;
        for (int k = j + 1; k < n; ++k) {
            if (!mesh->IsBoundaryNode(node[k])) continue;
            const KvMeshNode* nj = mesh->GetNode(node[j]);
            const KvMeshNode* nk = mesh->GetNode(node[k]);
            if (!nj || !nk) continue;
            for (int32_t a = 0; a < nj->elem2dList.GetN(); ++a) {
                const KvMeshElem2dHandle f1 = nj->elem2dList[a];
                if (!mesh->IsBoundaryElem2d(f1)) continue;
                KvVec3 n1;
                mesh->GetBoundaryElem2dNormal(n1, f1);
                for (int32_t b = 0; b < nk->elem2dList.GetN(); ++b) {
                    const KvMeshElem2dHandle f2 = nk->elem2dList[b];
                    // A face that holds both nodes turns up in both lists; paired with itself it
                    // would say nothing about how the boundary bends.
                    if (f2 == f1 || !mesh->IsBoundaryElem2d(f2)) continue;
                    KvVec3 n2;
                    mesh->GetBoundaryElem2dNormal(n2, f2);
                    const double d = n1.Dot(n2);
                    if (d < c) {
                        c = d;
                        ++lowered;
                    }
                }
            }
        }
    }
    // The counter matters only as a flag: -1 is returned when no pair of normals had a dot product
    // below the starting value of 1.
    return lowered > 0 ? c : -1.0;
}

// Divides the longest edge by the smallest height. For a solid type the heights are those of its
// faces, not of the solid itself. With a longest edge of 5 and a least height of 2 the result is
// 2.5; larger means more stretched.
double KvMeshQuality::GetEdgeHeightRatio(const KvHexDominantMesh* mesh, int type,
                                         const KvMeshNodeHandle node[]) const {
    KvVec3 pos[KVMESH_MAX_NODE];
    const int nNode = GetPositions(mesh, type, node, pos);
    if (nNode == 0) return KVMESH_QUALITY_NONE;
    // Lengths are compared as squares, which keeps their order, and one square root is taken at
    // the end.
    double longest2 = 0.0;
    double height = KVMESH_QUALITY_NONE;
    if (KvMeshIsElem2dType(type)) {
        for (int i = 0; i < nNode; ++i) longest2 = std::max(longest2, (pos[(i + 1) % nNode] - pos[i]).SquareLength());
        height = mesh->GetLeastHeightOfPolygon(nNode, node);
    } else {
        int nEdge = 0;
        KvMeshNodeHandle edge[KVMESH_MAX_EDGE][2];
        KvHexDominantMesh::MakeEdgeListFromNodeList(nEdge, edge, type, node);
        for (int e = 0; e < nEdge; ++e)
            longest2 = std::max(longest2, (mesh->GetNodePosition(edge[e][1]) - mesh->GetNodePosition(edge[e][0]))
                                              .SquareLength());
        int nFace = 0, size[KVMESH_MAX_FACE];
        KvMeshNodeHandle face[KVMESH_MAX_FACE][4];
        KvHexDominantMesh::MakeFaceListFromNodeList(nFace, size, face, type, node);
        for (int f = 0; f < nFace; ++f) height = std::min(height, mesh->GetLeastHeightOfPolygon(size[f], face[f]));
    }
    // The lower bound on the height keeps a degenerate face from dividing by zero; such a face
    // yields a very large ratio instead.
    return std::sqrt(longest2) / std::max(height, KvTolerance);
}

double KvMeshQuality::GetElem3dQualityMeasure(const KvHexDominantMesh* mesh, KvMeshElem3dHandle elem,
                                              const KvMatrix3x3* metric, KvMeshQualityMeasure measure) const {
    const KvMeshElem3d* e = mesh->GetElem3d(elem);
    if (!e) return KVMESH_QUALITY_NONE;
    // Counting boundary edges needs the element's edge handles, which a node list does not carry,
    // so this measure is answered here and the others go on to GetQualityMeasure.
    if (measure == KVMESH_NUMEXTEDGE) {
        int count = 0;
        for (int i = 0; i < e->GetNumEdge(); ++i)
            if (mesh->IsBoundaryEdge(e->edge[i])) ++count;
        return count;
    }
    KvMeshNodeHandle n[KVMESH_MAX_NODE];
    e->GetNodeList(n);
    return GetQualityMeasure(mesh, e->GetType(), n, metric, measure);
}

// Measures how far the line between the centres of the two elements beside a face leans from the
// face normal. The result is 0 when the face is not in the mesh or two neighbours cannot be
// determined, so 0 does not prove a perfect alignment.
double KvMeshQuality::GetFaceNormalAngle(const KvHexDominantMesh* mesh, int type,
                                         const KvMeshNodeHandle node[]) const {
    if (type != KVMESH_TRI && type != KVMESH_QUAD) return 0.0;
    const KvMeshElem2dHandle face = mesh->FindElem2dFromNodeList(type, node);
    const KvMeshElem2d* f = face.IsNull() ? nullptr : mesh->GetElem2d(face);
    if (!f) return 0.0;
    KvMeshElem3dHandle side[2];
    if (f->elem3dList.GetN() == 2) {
        side[0] = f->elem3dList[0];
        side[1] = f->elem3dList[1];
    } else if (type == KVMESH_TRI && f->elem3dList.GetN() == 1) {
        // A triangle may list one element while a second one holds its three nodes without listing
        // it as a face, for example when the triangle is half of a quad face. The search by nodes
        // finds both, and any count other than two is treated as undetermined.
        KvArray<KvMeshElem3dHandle, 128> list;
        if (!mesh->FindElem3dIncludingNodes(list, 3, node) || list.GetN() != 2) return 0.0;
        side[0] = list[0];
        side[1] = list[1];
    } else {
        return 0.0;
    }
    KvMeshNodeHandle c[4];
    const int n = f->GetNodeList(c);
    return GetFaceNormalAngleBetween(mesh, n, c, mesh->GetElem3dCenter(side[0]), mesh->GetElem3dCenter(side[1]));
}

double KvMeshQuality::GetFaceNormalAngleBetween(const KvHexDominantMesh* mesh, int n, const KvMeshNodeHandle node[],
                                                const KvVec3& c0, const KvVec3& c1) const {
    const KvVec3 u = KvUnitVector(c1 - c0);
    KvVec3 normal;
    mesh->GetNormalFromNodeList(normal, n, node);
    // The absolute value makes the order of the two centres and the side the normal points to
    // irrelevant, so the angle stays between 0 and 90 degrees. A dot product of -0.5 gives 60
    // degrees, just as 0.5 does.
    return KvClampedAcos(std::fabs(u.Dot(normal)));
}

// Returns the largest neighbour volume divided by the element's own. With an own volume of 2 and
// neighbours of 3 and 8 the result is 4. Smaller neighbours do not raise it, so a value below 1
// means that no measured neighbour is as large as the element.
double KvMeshQuality::GetVolumeChange(const KvHexDominantMesh* mesh, KvMeshElem3dHandle elem) const {
    const KvMeshElem3d* e = mesh->GetElem3d(elem);
    if (!e) return 0.0;
    double volume = 0.0;
    mesh->GetElem3dVolume(volume, elem);
    double neighbour = 0.0;
    // Keeps the largest volume seen and ignores a neighbour whose volume cannot be computed.
    auto other = [&](KvMeshElem3dHandle h) {
        double v = 0.0;
        if (mesh->GetElem3dVolume(v, h)) neighbour = std::max(neighbour, v);
    };
    for (int i = 0; i < e->GetNumFace(); ++i) {
        const KvMeshElem2d* f = mesh->GetElem2d(e->face[i]);
        if (!f) continue;
        if (f->GetType() == KVMESH_QUAD && f->elem3dList.GetN() > 0 && mesh->FindElem2dUsingNodeSet(e->face[i])) {
            KvMeshNodeHandle q[4];
            f->GetNodeList(q);
            // The first two triangles come from splitting the quad along the diagonal q0-q2, the
            // last two from the diagonal q1-q3. Both splits are tried because the element does not
            // tell which one the triangles on the other side use.
            const KvMeshNodeHandle tri[4][3] = {{q[0], q[1], q[2]}, {q[2], q[3], q[0]}, {q[1], q[2], q[3]},
                                                {q[3], q[0], q[1]}};
            for (const auto& t : tri) {
                const KvMeshElem2dHandle h = mesh->FindElem2dFromNodeList(KVMESH_TRI, t);
                const KvMeshElem2d* r = h.IsNull() ? nullptr : mesh->GetElem2d(h);
                if (r && r->elem3dList.GetN() > 0) other(r->elem3dList[0]);
            }
        } else if (f->elem3dList.GetN() == 2) {
            // With two elements on the face, the one that is not this element is the neighbour. A
            // face with a single element has none and adds nothing.
            other(f->elem3dList[0] == elem ? f->elem3dList[1] : f->elem3dList[0]);
        }
    }
    // An element whose volume is zero or negative gets 0 rather than a meaningless or negative
    // ratio.
    return volume > 0.0 ? neighbour / volume : 0.0;
}

KVRESULT KvMeshQuality::GetRadiusRatioOfTet(const KvHexDominantMesh* mesh, double& value, KvMeshElem3dHandle elem,
                                            const KvMatrix3x3* metric) const {
    if (!mesh->elem3dStore.IsLive(elem)) {
        KvErrorPrintf("KvMeshQuality::GetRadiusRatioOfTet()\n");
        KvErrorPrintf("  Elem3d not found.\n");
        return KVERR;
    }
    // The slot pointer is used without a null test, so the IsLive check has to stay ahead of this
    // line.
    const KvMeshElem3d* e = mesh->elem3dStore.Slot(elem);
    if (e->GetType() != KVMESH_TET) {
        KvErrorPrintf("KvMeshQuality::GetRadiusRatioOfTet()\n");
        KvErrorPrintf("  Non-tet element.\n");
        return KVERR;
    }
    KvMeshNodeHandle n[KVMESH_MAX_NODE];
    e->GetNodeList(n);
    value = GetRadiusRatioOfTetNodes(mesh, n, metric);
    return KVOK;
}

// A missing face is passed on as a polygon of zero nodes. The loop in GetMinMaxAngleOfNodes then
// does not run, and the start values come out as a smallest angle of 180 degrees and a largest of
// 0.
double KvMeshQuality::GetMinMaxAngleOfElem2d(double& smallest, double& largest, const KvHexDominantMesh* mesh,
                                             KvMeshElem2dHandle elem) const {
    const KvMeshElem2d* f = mesh->GetElem2d(elem);
    KvMeshNodeHandle n[4];
    const int m = f ? f->GetNodeList(n) : 0;
    return GetMinMaxAngleOfNodes(smallest, largest, mesh, m, n);
}

double KvMeshQuality::GetMinMaxAngleOfNodes(double& smallest, double& largest, const KvHexDominantMesh* mesh, int m,
                                            const KvMeshNodeHandle n[]) const {
    double lo = 1.0, hi = -1.0;  // cosines: the smallest angle has the largest cosine
    for (int i = 0; i < m; ++i) {
        const KvVec3& p = mesh->GetNodePosition(n[i]);
        // Adding m before the modulo keeps the index from going negative: for m = 4 and i = 0 the
        // previous node is 3 and the next is 1. The angle comes from a cosine alone, so it never
        // exceeds 180 degrees.
        const KvVec3 a = KvUnitVector(mesh->GetNodePosition(n[(i + m - 1) % m]) - p);
        const KvVec3 b = KvUnitVector(mesh->GetNodePosition(n[(i + 1) % m]) - p);
        const double c = a.Dot(b);
        hi = std::max(hi, c);
        lo = std::min(lo, c);
    }
    // Only the two extreme cosines are turned into angles, so the arc cosine is taken twice
    // whatever the number of nodes.
    smallest = KvClampedAcos(hi);
    largest = KvClampedAcos(lo);
    return largest;
}

// ---- Node diagnostics -------------------------------------------------------------------

double KvMeshQuality::GetWorstElem3dQualityMeasureAroundNode(const KvHexDominantMesh* mesh, KvMeshNodeHandle node,
                                                             const KvMatrix3x3* metric,
                                                             KvMeshQualityMeasure measure) const {
    const KvMeshNode* n = mesh->GetNode(node);
    if (!n || n->elem3dList.GetN() == 0) return 0.0;
    double worst = GetElem3dQualityMeasure(mesh, n->elem3dList[0], metric, measure);
    // For this measure the first element's value stands for the node and the other elements are
    // not visited.
    if (measure == KVMESH_ZERO) return worst;
    for (int32_t i = 1; i < n->elem3dList.GetN(); ++i) {
        const double v = GetElem3dQualityMeasure(mesh, n->elem3dList[i], metric, measure);
        // The scaled Jacobian is better when larger, so its worst value is the minimum; the
        // remaining measures are treated as better when smaller.
        if (measure == KVMESH_SCALEDJACOBIAN) worst = std::min(worst, v);
        else worst = std::max(worst, v);
    }
    return worst;
}

double KvMeshQuality::GetNodeQualityMeasure(const KvHexDominantMesh* mesh, KvMeshNodeHandle node,
                                            const KvMatrix3x3* metric, KvMeshQualityMeasure measure) const {
    // The scaled Jacobian is taken over the corners near the node instead of over whole elements,
    // so a bad corner elsewhere in an adjacent element does not count against this node. A failed
    // measurement gives 0.
    if (measure == KVMESH_SCALEDJACOBIAN) {
        double v;
        return GetMinJacobianDeterminantAroundNode(mesh, v, node, 1, metric) ? v : 0.0;
    }
    return GetWorstElem3dQualityMeasureAroundNode(mesh, node, metric, measure);
}

// Measures, inside one element, the node's corner and the corners joined to it by an edge, and
// returns the smallest. The value is already written before the neighbours are examined, so it is
// valid only when KVOK is returned.
KVRESULT KvMeshQuality::GetMinCornerJacobianNearNode(const KvHexDominantMesh* mesh, double& value,
                                                     KvMeshElem3dHandle elem, KvMeshNodeHandle node,
                                                     KvMeshNodeHandle excluded, int scaled,
                                                     const KvMatrix3x3* metric) const {
    const KvMeshElem3d* e = mesh->GetElem3d(elem);
    if (!e) return KVERR;
    const int type = e->GetType();
    KvMeshNodeHandle n[KVMESH_MAX_NODE];
    e->GetNodeList(n);
    const int corner = CornerOfNode(e, n, node);
    if (corner < 0) return KVERR;
    KvVec3 pos[KVMESH_MAX_NODE];
    GetPositions(mesh, type, n, pos);
    if (!ComputeJacobianDeterminantAtCorner(value, type, pos, corner, scaled, metric)) return KVERR;
    // The neighbour corners of the corner's row (the base of a pyramid for
    // its apex; none at the top of the seven-node element).
    static constexpr int kTet[4][3] = {{2, 1, 3}, {0, 2, 3}, {1, 0, 3}, {0, 1, 2}};
    // The -1 entries pad the base corners, which have three neighbours where the apex has four.
    // The order within a row of these tables does not matter, because each entry is measured as a
    // corner of its own and only the minimum is kept.
    static constexpr int kPyramid[5][4] = {{3, 1, 4, -1}, {2, 4, 0, -1}, {1, 3, 4, -1}, {2, 0, 4, -1}, {0, 1, 2, 3}};
    static constexpr int kPrism[6][3] = {{2, 1, 3}, {0, 2, 4}, {0, 5, 1}, {5, 0, 4}, {3, 1, 5}, {3, 4, 2}};
    static constexpr int kHex[8][3] = {{3, 1, 4}, {2, 5, 0}, {6, 1, 3}, {0, 7, 2},
                                       {7, 0, 5}, {6, 4, 1}, {5, 2, 7}, {3, 4, 6}};
    static constexpr int kHex7[7][3] = {{3, 1, 4}, {0, 2, 5}, {1, 3, 6}, {2, 0, 6}, {5, 6, 0}, {6, 4, 1}, {-1, -1, -1}};
    // Four slots suit the pyramid apex; for types with three neighbours the last slot stays -1 and
    // is skipped below.
    int neighbour[4] = {-1, -1, -1, -1};
    switch (type) {
    case KVMESH_TET:
        for (int k = 0; k < 3; ++k) neighbour[k] = kTet[corner][k];
        break;
    case KVMESH_PYRAMID:
        for (int k = 0; k < 4; ++k) neighbour[k] = kPyramid[corner][k];
        break;
    case KVMESH_PRISM:
        for (int k = 0; k < 3; ++k) neighbour[k] = kPrism[corner][k];
        break;
    case KVMESH_HEX:
        for (int k = 0; k < 3; ++k) neighbour[k] = kHex[corner][k];
        break;
    case KVMESH_HEX7:
        for (int k = 0; k < 3; ++k) neighbour[k] = kHex7[corner][k];
        break;
    default:
        return KVERR;
    }
    for (int k = 0; k < 4; ++k) {
        const int c = neighbour[k];
        if (c < 0) continue;
        // A neighbour corner held by the excluded node makes the whole call fail instead of being
        // skipped. A null handle switches this test off.
        if (!excluded.IsNull() && n[c] == excluded) return KVERR;
        double j;
        if (!ComputeJacobianDeterminantAtCorner(j, type, pos, c, scaled, metric)) return KVERR;
        value = std::min(value, j);
    }
    return KVOK;
}

// Tetrahedra feed only the radius ratio and the inverted count, the other solids only the scaled
// Jacobian. The metric affects the tetrahedra alone.
KVRESULT KvMeshQuality::GetNodeSJacoRrAndInvertedTet(const KvHexDominantMesh* mesh, double& sJaco, double& rr,
                                                     int32_t& nInvTet, KvMeshNodeHandle node,
                                                     const KvMatrix3x3* metric) const {
    // These start values are also the result for a missing node or one without elements, so sJaco
    // never exceeds 1 and rr is never below 3 on return.
    sJaco = 1.0;
    rr = 3.0;
    nInvTet = 0;
    const KvMeshNode* n = mesh->GetNode(node);
    if (!n) return KVOK;
    for (int32_t i = 0; i < n->elem3dList.GetN(); ++i) {
        const KvMeshElem3dHandle e = n->elem3dList[i];
        const KvMeshElem3d* r = mesh->GetElem3d(e);
        if (!r) continue;
        if (r->GetType() == KVMESH_TET) {
            if (mesh->CheckElem3dOrientation(e)) ++nInvTet;
            KvMeshNodeHandle t[KVMESH_MAX_NODE];
            r->GetNodeList(t);
            rr = std::max(rr, GetRadiusRatioOfTetNodes(mesh, t, metric));
        } else {
            double j;
            // A corner that cannot be measured counts as -1, the lowest scaled Jacobian there is,
            // so a failure shows up as bad quality and not as a good value.
            if (GetMinCornerJacobianNearNode(mesh, j, e, node, KvMeshNodeHandle(), 1, nullptr))
                sJaco = std::min(sJaco, j);
            else
                sJaco = std::min(sJaco, -1.0);
        }
    }
    return KVOK;
}

// Looks at pairs of edges that meet at the node but share no element, and returns the smallest
// ratio of shorter to longer length. Lengths 1 and 4 give squares 1 and 16, a best of 1/16, and a
// result of 0.25. Both pair handles stay null when no ratio falls below 1.
double KvMeshQuality::GetEdgeLengthRatioAroundNode(KvMeshEdgeHandle pair[2], const KvHexDominantMesh* mesh,
                                                   KvMeshNodeHandle node) const {
    pair[0] = pair[1] = KvMeshEdgeHandle();
    const KvMeshNode* n = mesh->GetNode(node);
    if (!n) return 1.0;
    const int32_t m = n->edgeList.GetN();
    double best = 1.0;
    for (int32_t i = 0; i < m; ++i) {
        const KvMeshEdge* ei = mesh->GetEdge(n->edgeList[i]);
        // Edges without a solid element are left out of the comparison, here and in the inner
        // loop.
        if (!ei || ei->elem3dList.GetN() == 0) continue;
        const double li = mesh->GetEdgeSquaredLength(n->edgeList[i]);
        for (int32_t j = i + 1; j < m; ++j) {
            const KvMeshEdge* ej = mesh->GetEdge(n->edgeList[j]);
            if (!ej || ej->elem3dList.GetN() == 0) continue;
            // Edges of one element are measured by the element measures.
            bool shared = false;
            for (int32_t k = 0; k < ei->elem3dList.GetN() && !shared; ++k)
                if (mesh->IsElem3dUsingEdge(ei->elem3dList[k], n->edgeList[j])) shared = true;
            if (shared) continue;
            const double lj = mesh->GetEdgeSquaredLength(n->edgeList[j]);
            const double small = std::min(li, lj), large = std::max(li, lj);
            // A squared length within the tolerance counts as ratio 0, which also avoids dividing
            // zero by zero when both edges have collapsed.
            const double ratio = small > KvTolerance ? small / large : 0.0;
            if (ratio < best) {
                best = ratio;
                pair[0] = n->edgeList[i];
                pair[1] = n->edgeList[j];
            }
        }
    }
    return std::sqrt(best);
}

// Mode 1 fills all five fields; any other mode sets SJaco alone and leaves the rest as they were.
// The two modes also define SJaco differently: mode 1 leaves tetrahedra out of it and the other
// includes them, so values from different modes must not be compared.
void KvMeshQuality::MeasureNodeQuality(KvMeshNodeQuality& q, const KvHexDominantMesh* mesh, KvMeshNodeHandle node,
                                       int mode) const {
    if (mode != 1) {
        double v;
        q.SJaco = GetMinJacobianDeterminantAroundNode(mesh, v, node, 1, nullptr) ? v : 0.0;
        return;
    }
    GetNodeSJacoRrAndInvertedTet(mesh, q.SJaco, q.Rr, q.NInvTet, node, nullptr);
    q.Fold = MeasureFold(mesh, node);
    KvMeshEdgeHandle pair[2];
    q.ELRatio = GetEdgeLengthRatioAroundNode(pair, mesh, node);
}

// Takes the smallest warp cosine of the quads at the node that belong to a solid element. The
// result is 1 when there is no such quad, which the fold checks read as flat.
double KvMeshQuality::MeasureFold(const KvHexDominantMesh* mesh, KvMeshNodeHandle node) const {
    double fold = 1.0;
    const KvMeshNode* n = mesh->GetNode(node);
    if (!n) return fold;
    for (int32_t i = 0; i < n->elem2dList.GetN(); ++i) {
        const KvMeshElem2d* f = mesh->GetElem2d(n->elem2dList[i]);
        if (f && f->GetType() == KVMESH_QUAD && f->elem3dList.GetN() > 0)
            fold = std::min(fold, mesh->GetQuadWarpCos(n->elem2dList[i]));
    }
    return fold;
}

// Prints a fresh mode 1 measurement with each threshold in brackets. The inverted count has none
// because it is judged against its earlier value.
void KvMeshQuality::PrintNodeQuality(const KvHexDominantMesh* mesh, KvMeshNodeHandle node) const {
    KvMeshNodeQuality q;
    MeasureNodeQuality(q, mesh, node, 1);
    KvPrintf("SJaco=%lf (%lf)\n", q.SJaco, sJacoThreshold);
    KvPrintf("Rr=%lf (%lf)\n", q.Rr, rrThreshold);
    KvPrintf("NInvTet=%d\n", q.NInvTet);
    KvPrintf("Fold=%lf (%lf)\n", q.Fold, foldThreshold);
    KvPrintf("ELRatio=%lf (%lf)\n", q.ELRatio, elRatioThreshold);
}

// Returns 1 when the node's new quality is acceptable next to the old one and 0 at the first
// violation. The old values must come from MeasureNodeQuality in the same mode. After a refusal in
// mode 1, Fold and ELRatio in the new record may not have been measured.
KVBOOL KvMeshQuality::CheckNodeQualityViolation(KvMeshNodeQuality& now, const KvMeshNodeQuality& old,
                                                const KvHexDominantMesh* mesh, KvMeshNodeHandle node, int mode,
                                                int verbose) const {
    auto say = [verbose](const char* text) {
        if (verbose == 1) std::printf("%s", text);
    };
    if (mode != 1) {
        MeasureNodeQuality(now, mesh, node, mode);
        if (now.SJaco < old.SJaco) {
            if (verbose == 1) std::printf("Violation %lf -> %lf\n", old.SJaco, now.SJaco);
            return 0;
        }
        return 1;
    }
    // Two rules apply to each measure. A good value may worsen as long as it does not cross the
    // threshold: with a threshold of 0.2, going from 0.5 to 0.3 passes and to 0.1 is refused. A
    // value already beyond the threshold may not worsen at all: 0.1 to 0.15 passes, 0.1 to 0.05 is
    // refused.
    auto fellBelow = [](double before, double after, double t) { return before > t && t > after; };
    // The mirrored test for the radius ratio, where larger is worse.
    auto roseAbove = [](double before, double after, double t) { return before < t && t < after; };
    GetNodeSJacoRrAndInvertedTet(mesh, now.SJaco, now.Rr, now.NInvTet, node, nullptr);
    // The comma operator prints the message first and then returns 0. Any increase in inverted
    // tetrahedra is refused, without a threshold.
    if (now.NInvTet > old.NInvTet) return say("Violation A\n"), 0;
    if (fellBelow(old.SJaco, now.SJaco, sJacoThreshold)) return say("Violation C\n"), 0;
    if (roseAbove(old.Rr, now.Rr, rrThreshold)) return say("Violation D\n"), 0;
    if (old.SJaco < sJacoThreshold && now.SJaco < old.SJaco) return say("Violation G\n"), 0;
    if (old.Rr > rrThreshold && now.Rr > old.Rr) return say("Violation H\n"), 0;
    // The fold and the edge ratio are measured only once the checks before them have passed, so a
    // refused change skips that work; the pairwise edge comparison comes last.
    now.Fold = MeasureFold(mesh, node);
    if (fellBelow(old.Fold, now.Fold, foldThreshold)) return say("Violation B\n"), 0;
    if (old.Fold < foldThreshold && now.Fold < old.Fold) return say("Violation F\n"), 0;
    KvMeshEdgeHandle pair[2];
    now.ELRatio = GetEdgeLengthRatioAroundNode(pair, mesh, node);
    if (fellBelow(old.ELRatio, now.ELRatio, elRatioThreshold)) return say("Violation E\n"), 0;
    if (old.ELRatio < elRatioThreshold && now.ELRatio < old.ELRatio) return say("Violation I\n"), 0;
    return 1;
}

// Sorts an element by its boundary edges: more than three give kind 0, exactly two that meet in a
// node give kind 1. Everything else, such as three edges or two that do not touch, returns KVERR
// with the count set and the kind unchanged, so KVERR here can simply mean that neither kind
// applies.
KVRESULT KvMeshQuality::ClassifyExposedElem3d(int& count, int& kind, const KvHexDominantMesh* mesh,
                                              KvMeshElem3dHandle elem) const {
    const KvMeshElem3d* e = mesh->GetElem3d(elem);
    count = 0;
    if (!e) return KVERR;
    KvMeshEdgeHandle boundary[KVMESH_MAX_EDGE];
    for (int i = 0; i < e->GetNumEdge(); ++i)
        if (mesh->IsBoundaryEdge(e->edge[i])) boundary[count++] = e->edge[i];
    if (count > 3) {
        kind = 0;
        return KVOK;
    }
    // The edge count is tested first because both array entries are filled only when two edges
    // were found.
    if (count == 2 && !mesh->GetSharedNodeOfEdges(boundary[0], boundary[1]).IsNull()) {
        kind = 1;
        return KVOK;
    }
    return KVERR;
}
