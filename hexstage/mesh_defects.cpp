#include "hexstage/mesh_defects.h"

#include "foundation/error.h"
#include "foundation/printf.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/batch_run.h"

KvHdomBatchMeshDefects KvHdomBatchFindMeshDefects(const KvHexDominantMesh& mesh) {
    KvHdomBatchMeshDefects d;
    for (KvMeshElem3dHandle h = mesh.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh.FindNextElem3d(h)) {
        ++d.nElem3d;
        if (mesh.CheckElem3dOrientation(h)) ++d.invertedOrFlat;
    }
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h))
        if (mesh.GetElem2d(h)->elem3dList.GetN() > 2) ++d.overSharedFaces;
    // Two bodies that touch along an edge give it four boundary faces, which
    // is a mesh; one or three mean a hole or faces that do not match.
    for (KvMeshEdgeHandle h = mesh.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh.FindNextEdge(h)) {
        int nBoundary = 0;
        for (KvMeshElem2dHandle f : mesh.GetEdge(h)->elem2dList) nBoundary += mesh.IsBoundaryElem2d(f);
        if (nBoundary % 2 == 1) ++d.openEdges;
    }
    return d;
}

void KvHdomBatchRun::RefuseBrokenMesh() {
    const KvHdomBatchMeshDefects d = KvHdomBatchFindMeshDefects(*mesh);
    if (!d.Any()) return;
    int code = param.delaunayTet ? KV_ERR_FACE_RECOVERY : KV_ERR_INPUT;
    if (d.nElem3d == 0) {
        KvPrintf("No volume element was made.\n");
        // A surface given without a tetrahedralisation step asks for nothing
        // that makes a volume.
        if (!param.delaunayTet && !inputHasElem3d) code = KV_ERR_PARAMETER;
    } else {
        KvPrintf("The volume mesh is broken: %lld inverted or flat elements, %lld faces shared by more than two "
                 "elements, %lld edges where the boundary is open.\n",
                 static_cast<long long>(d.invertedOrFlat), static_cast<long long>(d.overSharedFaces),
                 static_cast<long long>(d.openEdges));
    }
    // The tetrahedralisation did not give a mesh of the volume, or a volume
    // mesh read as it is was broken in its file.
    if (runResult == 0) runResult = code;
}
