/*
 * Measures walls by rejecting, test after test, the tetrahedra that do not span two facing sides,
 * and averaging the heights of the rest. The estimate for a node runs the one for a tetrahedron on
 * each element around it and skips those that return 0. The mesh is only read, and thickness is
 * zeroed on entry so that every early return leaves it 0.
 */
#include "hexmesh/wall_thickness.h"

#include <cmath>
#include <vector>

#include "hexmesh/elem_type.h"

namespace {

// A boundary face has exactly one element; a face with none, or a handle the mesh does not know,
// is not one.
KVBOOL IsBoundaryFace(const KvHexDominantMesh& mesh, KvMeshElem2dHandle face) {
    const KvMeshElem2d* f = mesh.GetElem2d(face);
    return f && f->elem3dList.GetN() == 1;
}

// No corner of the tetrahedron may sit on a sharp boundary edge: any two
// boundary faces at a corner must turn by at most 60 degrees. A corner's
// boundary faces are found through its elements, which always hold them.
KVBOOL HasSharpCorner(const KvHexDominantMesh& mesh, const KvMeshElem3d& tet) {
    for (int c = 0; c < 4; ++c) {
        const KvMeshNodeHandle corner = tet.GetNode(c);
        std::vector<KvVec3> normal;
        for (const KvMeshElem3dHandle u : mesh.GetNode(corner)->elem3dList) {
            const KvMeshElem3d* e = mesh.GetElem3d(u);
            for (int i = 0; e && i < e->GetNumFace(); ++i) {
                int n = 0;
                KvMeshNodeHandle fc[4];
                if (!IsBoundaryFace(mesh, e->face[i]) || !e->GetFaceNodeList(n, fc, i)) continue;
                bool uses = false;
                for (int k = 0; k < n; ++k) uses = uses || fc[k] == corner;
                if (!uses) continue;
                KvVec3 v;
                mesh.GetElem3dFaceNormalFromElem2d(v, u, e->face[i]);
                // 0.5 is the cosine of 60 degrees. Normals at 90 degrees give 0 and count as
                // sharp, those at 45 degrees give 0.71 and pass. Each new normal is held against
                // all earlier ones at this corner, not just the neighbouring face's.
                for (const KvVec3& w : normal)
                    if (v.Dot(w) < 0.5) return 1;
                normal.push_back(v);
            }
        }
    }
    return 0;
}

}  // namespace

int KvMeshEstimateThicknessOnTet(const KvHexDominantMesh& mesh, double& thickness, KvMeshNodeHandle node,
                                 KvMeshElem3dHandle elem, const double* angle) {
    thickness = 0.0;
    KvVec3 nodeNormal;
    mesh.GetBoundaryNormalOfNode(nodeNormal, node);
    const KvMeshElem3d* tet = mesh.GetElem3d(elem);
    if (!tet || tet->GetType() != KVMESH_TET) return 0;
    int nBoundary = 0, k = -1;
    for (int i = 0; i < 4; ++i) {
        if (!IsBoundaryFace(mesh, tet->face[i])) continue;
        ++nBoundary;
        k = i;
    }
    // Exactly one boundary face makes k unambiguous; with none k is still -1 and must not reach
    // GetNode.
    if (HasSharpCorner(mesh, *tet) || nBoundary != 1) return 0;
    // Face k of a tetrahedron is the one without corner k.
    const KvMeshNodeHandle far = tet->GetNode(k);
    KvVec3 farNormal;
    mesh.GetBoundaryNormalOfNode(farNormal, far);
    // The cosine of 135 degrees: the two normals must be within 45 degrees of opposite. Written
    // negated, the test also rejects a NaN, as do those below.
    if (!(nodeNormal.Dot(farNormal) < -0.70710678118654752)) return 0;
    const KvMeshElem2dHandle face = tet->face[k];
    const KvVec3 center = mesh.GetElem2dCenter(face);
    KvVec3 faceNormal;
    mesh.GetElem2dNormal(faceNormal, face);
    if (!(faceNormal.SquareLength() > KvTolerance * KvTolerance)) return 0;
    KvMeshNodeHandle c[4];
    const int nc = mesh.GetElem2d(face)->GetNodeList(c);
    double radius = 0.0;
    for (int i = 0; i < nc; ++i) radius = std::fmax(radius, (mesh.GetNodePosition(c[i]) - center).Length());
    const KvVec3 o = mesh.GetNodePosition(far);
    // Drops the far corner perpendicularly onto the face's plane, which needs a normal of unit
    // length. Its direction does not matter, as the sign cancels.
    const KvVec3 foot = o - faceNormal * (o - center).Dot(faceNormal);
    const double height = (o - foot).Length();
    if (!(height > KvTolerance)) return 0;
    const double offset = (foot - center).Length();
    // With radius 1, offset 1.5 and height 1 the ratio is 0.5, so an angle of 0.6 (tangent 0.68)
    // accepts and 0.4 (0.42) rejects. A foot within the radius makes the ratio zero or negative.
    if (!(std::tan(*angle) > (offset - radius) / height)) return 0;
    thickness = height;
    return 1;
}

int KvMeshEstimateThicknessOnNode(const KvHexDominantMesh& mesh, double& thickness, KvMeshNodeHandle node,
                                  const double* angle) {
    thickness = 0.0;
    const KvMeshNode* r = mesh.GetNode(node);
    if (!r || r->GetKind() != KVMESH_NODE_SURFACE || r->elem3dList.GetN() == 0) return 0;
    double sum = 0.0;
    int n = 0;
    for (const KvMeshElem3dHandle t : r->elem3dList) {
        double h = 0.0;
        if (!KvMeshEstimateThicknessOnTet(mesh, h, node, t, angle)) continue;
        sum += h;
        ++n;
    }
    if (n == 0) return 0;
    // Divides by the tetrahedra that gave a height, not by all: heights 2 and 4 out of five
    // elements average to 3.
    thickness = sum / n;
    return 1;
}
