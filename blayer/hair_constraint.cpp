/*
 * Keeps hair tips where the wall around the root allows them: along a const edge between unlayered
 * faces, in the slide planes, or within the cone of the layered faces' normals.
 * ConstrainHairDirectionToCornerCone drives the cone step: for each free hair it gathers corner
 * normals, asks for a better direction if the hair leans out, moves the tip and then calls
 * ConstrainTip, so edge and planes have the last word. Hairs with a fixed tip are left alone.
 */
#include <cmath>

#include "blayer/hair_container.h"
#include "blayer/layer_groups.h"
#include "blayer/octahedron_shell.h"

namespace {

// Unit vector when it can be normalised, else as it is.
KvVec3 UnitOrSelf(KvVec3 v) {
    KvVec3 u = v;
    return u.Normalize() ? u : v;
}

}  // namespace

// Counts faces, not distinct groups, so two faces of the same group are enough; one layered face
// rules the edge out. Whether the edge has a const-edge id is not tested here but by
// FindZeroLayerConstEdgeAtRoot.
int KvPlgHairContainer::IsZeroLayerConstEdge(const KvHexDominantMesh& mesh, KvMeshEdgeHandle edge) const {
    const KvMeshEdge* e = mesh.GetEdge(edge);
    if (!e) return 0;
    int grouped = 0;
    for (KvMeshElem2dHandle f : e->elem2dList) {
        if (KvPlgIsLayeredFace(mesh, f)) return 0;
        if (mesh.GetElem2d(f)->faceGroupId >= 0) ++grouped;
    }
    return grouped >= 2 ? 1 : 0;
}

int KvPlgHairContainer::IsLayerBorderEdge(const KvHexDominantMesh& mesh, KvMeshEdgeHandle edge) const {
    const KvMeshEdge* e = mesh.GetEdge(edge);
    if (!e) return 0;
    bool layered = false, unlayered = false;
    // A face without a group counts for neither side, so an edge between a layered and an
    // ungrouped face is no border.
    for (KvMeshElem2dHandle f : e->elem2dList)
        if (const KvMeshFaceGroupProp* g = KvPlgFaceGroupOf(mesh, f)) (g->nLayer > 0 ? layered : unlayered) = true;
    return layered && unlayered ? 1 : 0;
}

int KvPlgHairContainer::FindZeroLayerConstEdgeAtRoot(KvMeshEdgeList& list, const KvHexDominantMesh& mesh,
                                                     const KvPlgHair& hair) const {
    list.Set(0, nullptr);
    const KvMeshNode* root = mesh.GetNode(hair.rootNode);
    if (!root) return 0;
    for (KvMeshEdgeHandle e : root->edgeList)
        if (mesh.GetEdge(e)->constEdgeId >= 0 && IsZeroLayerConstEdge(mesh, e)) list.Append(e);
    return list.GetN() > 0 ? 1 : 0;
}

// A single const edge at the root decides the direction and the slide planes are then ignored.
// With none or several edges the planes apply, and without planes the tip stays where it is.
void KvPlgHairContainer::ConstrainTip(KvPlgHair& hair, KvHexDominantMesh& mesh) const {
    if (hair.fixedTip) return;
    const KvVec3 root = mesh.GetNodePosition(hair.rootNode);
    KvMeshEdgeList edges;
    FindZeroLayerConstEdgeAtRoot(edges, mesh, hair);
    if (edges.GetN() == 1) {
        const KvVec3 along = mesh.GetEdgeDirectionFromNode(edges[0], hair.rootNode);
        mesh.SetNodePosition(hair.tipNode, root + along * hair.GetLength(mesh));
        return;
    }
    if (hair.slidePlaneNormals.GetN() == 0) return;
    KvVec3 d = mesh.GetNodePosition(hair.tipNode) - root;
    const double length = d.Length();
    for (int64_t i = 0; i < hair.slidePlaneNormals.GetN(); ++i) {
        const KvVec3& n = hair.slidePlaneNormals[i];
        // Takes out the part of d along the normal, which needs n to be of unit length. For d =
        // (3, 0, 4) and n = (0, 0, 1) this leaves (3, 0, 0), and the old length of 5 then puts the
        // tip at (5, 0, 0) from the root.
        d = d - n * d.Dot(n);
    }
    d = UnitOrSelf(d);
    mesh.SetNodePosition(hair.tipNode, root + d * length);
}

int KvPlgHairContainer::GetWallFaceNodeList(int& type, KvMeshNodeHandle node[4], const KvHexDominantMesh& mesh,
                                            KvMeshElem2dHandle face) const {
    const KvMeshElem2d* f = mesh.GetElem2d(face);
    if (!f || !KvMeshIsElem2dType(f->GetType())) return 0;
    type = f->GetType();
    int n = 0;
    KvMeshNodeHandle listed[4];
    if (mesh.IsBoundaryElem2d(face) && mesh.GetFaceNodeListOfBoundaryElem2d(n, listed, face)) {
        // Runs the volume element's order backwards, a, b, c, d becoming d, c, b, a.
        // GetLayerElemNodeList does the opposite in both cases, so the two must be changed
        // together.
        for (int i = 0; i < n; ++i) node[i] = listed[n - 1 - i];
        return 1;
    }
    f->GetNodeList(node);
    return 1;
}

int KvPlgHairContainer::GetCornerNormalAtNode(int& count, KvVec3 normal[3], const KvHexDominantMesh& mesh,
                                              KvMeshElem2dHandle face, KvMeshNodeHandle node) const {
    count = 0;
    int type = 0;
    KvMeshNodeHandle c[4];
    if (!GetWallFaceNodeList(type, c, mesh, face)) return 0;
    auto triangleNormal = [&](int i0, int i1, int i2) {
        const KvVec3 p0 = mesh.GetNodePosition(c[i0]);
        // The edges are normalised before the cross product, so its length depends on the angle
        // and not on the size: two edges of 1e-6 at a right angle give 1 instead of 1e-12.
        const KvVec3 e1 = UnitOrSelf(mesh.GetNodePosition(c[i1]) - p0);
        const KvVec3 e2 = UnitOrSelf(mesh.GetNodePosition(c[i2]) - p0);
        return e1.Cross(e2);
    };
    if (type == KVMESH_TRI) {
        KvVec3 n = triangleNormal(0, 1, 2);
        if (!n.Normalize()) return 0;
        normal[count++] = n;
        return 1;
    }
    if (type != KVMESH_QUAD) return 0;
    // Each quad corner lies in three of the four triangles, which fills normal[3] exactly. For
    // corner 1 these are 0-1-2, 1-2-3 and 3-0-1, while 2-3-0 is skipped. A warped quad thus gives
    // differing normals.
    for (int k = 0; k < 4 && count < 3; ++k) {
        const int i0 = k, i1 = (k + 1) % 4, i2 = (k + 2) % 4;
        if (c[i0] != node && c[i1] != node && c[i2] != node) continue;
        normal[count++] = UnitOrSelf(triangleNormal(i0, i1, i2));
    }
    return 1;
}

// Returns 0, with direction untouched, both when nothing can be worked out and when the hair
// already lies inside the cone. With normals (0, 0, 1) and (1, 0, 0), a hair along (0.6, 0, 0.8)
// is left alone, but one along (-0.6, 0, 0.8) has a product of -0.6 and is turned.
int KvPlgHairContainer::GetConstrainedHairDirection(KvVec3& direction, const KvHexDominantMesh& mesh,
                                                    const KvPlgHair& hair) const {
    const KvMeshNode* root = mesh.GetNode(hair.rootNode);
    if (!root || root->elem2dList.GetN() == 0) return 0;
    KvArray<KvVec3, 16> cone;
    for (KvMeshElem2dHandle f : root->elem2dList) {
        if (!KvPlgIsLayeredFace(mesh, f)) continue;
        int count = 0;
        KvVec3 normal[3];
        if (!GetCornerNormalAtNode(count, normal, mesh, f, hair.rootNode)) continue;
        for (int i = 0; i < count; ++i) cone.Append(normal[i]);
    }
    if (cone.GetN() == 0) return 0;
    const KvVec3 d = UnitOrSelf(mesh.GetNodePosition(hair.tipNode) - mesh.GetNodePosition(hair.rootNode));
    bool leansOut = false;
    for (int64_t i = 0; i < cone.GetN() && !leansOut; ++i) leansOut = d.Dot(cone[i]) < KvTolerance;
    if (!leansOut) return 0;
    KvOctahedronShell shell;
    shell.MakeOctahedron();
    // All normals cut the octahedron, including those the hair already satisfies, so the new
    // direction does not trade one face for another.
    for (int64_t i = 0; i < cone.GetN(); ++i) shell.CutByPlane(cone[i]);
    KvVec3 u;
    if (!shell.GetAverageDirection(u)) return 0;
    direction = UnitOrSelf(u);
    return 1;
}

void KvPlgHairContainer::ConstrainHairDirectionToCornerCone(KvHexDominantMesh& mesh) const {
    ForEachHair(mesh, [&](KvPlgHair& h) {
        if (h.fixedTip) return;
        KvVec3 u;
        if (!GetConstrainedHairDirection(u, mesh, h)) return;
        // The length is read before the tip moves, so only the direction changes.
        mesh.SetNodePosition(h.tipNode, mesh.GetNodePosition(h.rootNode) + u * h.GetLength(mesh));
        ConstrainTip(h, mesh);
    });
}
