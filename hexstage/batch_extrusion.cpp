// The 2-D extrusion: a body of constant cross-section is rebuilt as one
// layer swept from the faces of one end across its whole length.

#include <cmath>
#include <cstdio>
#include <vector>

#include "foundation/hash_table.h"
#include "foundation/key_store.h"
#include "foundation/matrix.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/layer_sweep.h"
#include "hexstage/batch_sweep.h"
#include "shell/shell.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

using FaceList = KvArray<KvMeshElem2dHandle>;

// cos 80 degrees: faces steeper than this to the direction are ends.
constexpr double kEndFaceCos = 0.173648177667;

// Faces on the boundary and inner faces get their normals from different mesh calls. The extrusion
// direction is built from these normals, so their sense decides which end counts as the source
// side.
KvVec3 FaceNormal(const KvHexDominantMesh& mesh, KvMeshElem2dHandle f) {
    KvVec3 n;
    if (mesh.IsBoundaryElem2d(f))
        mesh.GetBoundaryElem2dNormal(n, f);
    else
        mesh.GetElem2dNormal(n, f);
    return n;
}

// The outline of the source groups becomes one new const edge.
void MarkSourceOutline(KvHexDominantMesh& mesh, const FaceList& source) {
    // The search starts from 0, so the new id is at least 1. With existing ids -1, 0 and 3, top
    // ends at 3 and the outline gets 4.
    int32_t top = 0;
    for (KvMeshEdgeHandle e = mesh.FindNextEdge(KvMeshEdgeHandle()); !e.IsNull(); e = mesh.FindNextEdge(e))
        if (mesh.GetEdgeConstEdgeId(e) > top) top = mesh.GetEdgeConstEdgeId(e);
    for (int64_t i = 0; i < source.GetN(); ++i) {
        const KvMeshElem2d* f = mesh.GetElem2d(source[i]);
        for (int k = 0; f && k < f->GetNumEdge(); ++k) {
            KvMeshElem2dHandle neighbour;
            // An edge that already has an id keeps it, which also skips an edge marked a moment
            // ago from its other face. Only group ids are compared, so the seam between two
            // adjoining source groups is marked as well.
            if (mesh.GetEdgeConstEdgeId(f->edge[k]) >= 0 ||
                !mesh.GetNeighborBoundaryElem2dAcrossEdge(neighbour, source[i], k) ||
                mesh.GetElem2dFaceGroupId(neighbour) == f->faceGroupId)
                continue;
            mesh.SetEdgeConstEdgeId(f->edge[k], top + 1);
        }
    }
}

// Source group -> the group hit by a ray from a source face through the body.
void MapEndGroups(KvHashTable<int32_t>& map, const KvHexDominantMesh& mesh, const FaceList& source,
                  const KvVec3& direction) {
    // Source faces are kept out of the shell, so a ray cannot stop at the face it starts from.
    KvKeyStore sourceKeys(16);
    sourceKeys.EnableAutoResizing();
    for (int64_t i = 0; i < source.GetN(); ++i) sourceKeys.AddKey(mesh.GetElem2d(source[i])->searchKey);
    KvShell shell;
    KvHashTable<int32_t> polygonGroup(16);
    polygonGroup.EnableAutoResizing();
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h)) {
        const KvMeshElem2d* f = mesh.GetElem2d(h);
        KvVec3 n;
        // The absolute value admits ends facing either way along the direction. A side wall at 90
        // degrees gives about 0 and is dropped, while a square end gives about 1 and stays. Faces
        // without a group are dropped too, since they have no id to pass on.
        if (f->faceGroupId < 0 || sourceKeys.IsIncluded(f->searchKey) || !mesh.GetElem2dNormal(n, h) ||
            !(std::fabs(n.Dot(direction)) > kEndFaceCos))
            continue;
        KvMeshNodeHandle c[4];
        const int nc = f->GetNodeList(c);
        KvShellVertexHandle v[4];
        // Each face gets its own vertices; the shell only has to be hit by rays, so its polygons
        // need not be connected.
        for (int k = 0; k < nc; ++k) v[k] = shell.AddVertex(mesh.GetNodePosition(c[k]));
        const KvShellPolygonHandle p = shell.AddPolygon(nc, v);
        if (p) polygonGroup.AddElement(shell.GetSearchKey(p), f->faceGroupId);
    }
    if (shell.GetNumPolygon() == 0) return;
    KvShellLattice lattice(256);
    if (!lattice.SetDomain(&shell, shell.GetNumPolygon() + 1)) return;
    for (int64_t i = 0; i < source.GetN(); ++i) {
        const int32_t from = mesh.GetElem2dFaceGroupId(source[i]);
        int32_t known = 0;
        // The first face of a group whose ray finds a target settles the whole group. After a miss
        // nothing is stored, so the next face of that group tries again.
        if (map.FindElement(static_cast<uint32_t>(from), &known)) continue;
        const KvVec3 centre = mesh.GetElem2dCenter(source[i]);
        KvShellPolygonHandle hit = nullptr;
        KvVec3 point;
        // The direction sums the source normals, so the opposite end is looked for behind the face
        // first and ahead of it only when that ray hits nothing.
        lattice.FindFirstIntersection(hit, point, centre, direction * -1.0, nullptr);
        if (!hit) lattice.FindFirstIntersection(hit, point, centre, direction, nullptr);
        int32_t to = -1;
        if (!hit || !polygonGroup.FindElement(shell.GetSearchKey(hit), &to) || to < 0) continue;
        map.AddElement(static_cast<uint32_t>(from), to);
        std::printf("FgId %d mapped to %d\n", from, to);
    }
    std::fflush(stdout);
}

}  // namespace

void KvHdomBatchExtrude2d(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk, const KvHdomBatchSweepInfoList& requests) {
    FaceList source;
    for (int64_t r = 0; r < requests.GetN(); ++r) {
        if (requests[r].fgName.GetLength() <= 0) continue;
        const KvMeshFaceGroupItem* g = mesh.FindFaceGroupByName(requests[r].fgName.GetText());
        FaceList part;
        if (g) mesh.GetFaceGroup(part, g);
        for (int64_t k = 0; k < part.GetN(); ++k) source.Append(part[k]);
    }
    KvVec3 direction;
    for (int64_t i = 0; i < source.GetN(); ++i) direction += FaceNormal(mesh, source[i]);
    MarkSourceOutline(mesh, source);
    // No source faces, or normals that cancel out, leave nothing to normalise. The volume then
    // stays as it was, though the outline has already been marked.
    if (direction.SquareLength() <= KvTolerance * KvTolerance) return;
    direction = direction / direction.Length();

    KvHashTable<int32_t> groupMap(16);
    groupMap.EnableAutoResizing();
    // The mapping reads the old end faces, so it must come before the cleanup at the end that may
    // delete them.
    MapEndGroups(groupMap, mesh, source, direction);

    // The source end moves to the far end; the layer grows back from there.
    double lo = 0.0, hi = 0.0;
    bool first = true;
    for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h)) {
        const double s = mesh.GetNodePosition(h).Dot(direction);
        lo = first || s < lo ? s : lo;
        hi = first || s > hi ? s : hi;
        first = false;
    }
    // With direction +z and nodes from z = 2 to z = 12, length is 10. The source end moves from 12
    // to 2, and the sweep by +10 fills 2 to 12 again, where the body stood.
    const double length = hi - lo;
    for (KvMeshNodeHandle h = mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = mesh.FindNextNode(h))
        mesh.SetNodePosition(h, mesh.GetNodePosition(h) - direction * length);

    // Stored elements belong to the old body, so the store is emptied before it receives any of
    // the new layer.
    if (bulk) bulk->CleanUp();
    KvArray<KvMeshElem3dHandle> old, made;
    // This list is taken before the sweep so that the later deletion removes the old elements and
    // none of the new ones.
    mesh.GetElem3dList(old);
    KvMatrix4x4 step;
    step.LoadIdentity();
    step.m[3] = direction.x * length;
    step.m[7] = direction.y * length;
    step.m[11] = direction.z * length;
    KvMeshSweepElem2dLayer(made, source, mesh, source, step);
    if (bulk)
        for (int64_t i = 0; i < made.GetN(); ++i)
            if (!made[i].IsNull() && !mesh.IsElem3dTouchingConstraint(made[i])) bulk->MoveElem3dToBulk(mesh, made[i]);

    // The far end takes the group its ray found.
    for (int64_t i = 0; i < source.GetN(); ++i) {
        const KvMeshElem2d* top = mesh.GetElem2d(source[i]);
        // A face with exactly one element has a single opposite face to label; with none or
        // several it is passed over.
        if (!top || top->elem3dList.GetN() != 1) continue;
        const KvMeshElem2dHandle far = mesh.GetOpposingFace(top->elem3dList[0], source[i]);
        int32_t to = -1;
        // A far face that already has a group keeps it, and one whose source group found no target
        // stays without.
        if (far.IsNull() || mesh.GetElem2dFaceGroupId(far) >= 0 ||
            !groupMap.FindElement(static_cast<uint32_t>(top->faceGroupId), &to))
            continue;
        mesh.SetElem2dFaceGroupId(far, to);
    }

    for (int64_t i = 0; i < old.GetN(); ++i) mesh.DeleteElem3d(old[i]);
    // Handles are collected first, so the walk never has to continue from a face just deleted.
    FaceList faces;
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h))
        faces.Append(h);
    for (int64_t i = 0; i < faces.GetN(); ++i) {
        const KvMeshElem2d* f = mesh.GetElem2d(faces[i]);
        if (f && f->IsUnused()) mesh.DeleteElem2d(faces[i]);
    }
}
