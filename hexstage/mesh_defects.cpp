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
    // is a mesh unless the boundary is to be manifold; one or three mean a
    // hole or faces that do not match.
    for (KvMeshEdgeHandle h = mesh.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh.FindNextEdge(h)) {
        int nBoundary = 0;
        for (KvMeshElem2dHandle f : mesh.GetEdge(h)->elem2dList) nBoundary += mesh.IsBoundaryElem2d(f);
        if (nBoundary % 2 == 1)
            ++d.openEdges;
        else if (nBoundary > 2)
            ++d.nonManifoldEdges;
    }
    return d;
}

namespace {

void PrintDefects(const char* what, const KvHdomBatchMeshDefects& d) {
    KvPrintf("%s is broken: %lld inverted or flat elements, %lld faces shared by more than two elements, %lld edges "
             "where the boundary is open, %lld where it touches itself.\n",
             what, static_cast<long long>(d.invertedOrFlat), static_cast<long long>(d.overSharedFaces),
             static_cast<long long>(d.openEdges), static_cast<long long>(d.nonManifoldEdges));
}

}  // namespace

int KvHdomBatchRun::RefuseBrokenInput() const {
    if (!inputHasElem3d) return 0;
    // Bodies that touch are a mesh as read; "-brknmc" may part them later.
    const KvHdomBatchMeshDefects d = KvHdomBatchFindMeshDefects(*mesh);
    if (!d.Any(false)) return 0;
    PrintDefects("The volume mesh of the input", d);
    return KV_ERR_INPUT;
}

void KvHdomBatchRun::RefuseBrokenMesh() {
    const KvHdomBatchMeshDefects d = KvHdomBatchFindMeshDefects(*mesh);
    if (!d.Any(param.breakNonManifold != 0)) return;
    int code = param.delaunayTet ? KV_ERR_FACE_RECOVERY : KV_ERR_INPUT;
    if (d.nElem3d == 0) {
        KvPrintf("No volume element was made.\n");
        // A surface given without a tetrahedralisation step asks for nothing
        // that makes a volume.
        if (!param.delaunayTet && !inputHasElem3d) code = KV_ERR_PARAMETER;
    } else {
        PrintDefects("The volume mesh", d);
    }
    // The tetrahedralisation did not give a mesh of the volume, or a volume
    // mesh read as it is did not stay one.
    if (runResult == 0) runResult = code;
}
