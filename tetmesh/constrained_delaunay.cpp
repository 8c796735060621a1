// The main run of the constrained Delaunay tetrahedraliser.

#include <ctime>

#include "foundation/log_file.h"
#include "foundation/memory.h"
#include "foundation/printf.h"
#include "hexmesh/region_transfer.h"
#include "tetmesh/delaunay_tet.h"

namespace {

constexpr int kEdgeRecoveryFailure = 35200;
constexpr int kFaceRecoveryFailure = 35201;

int Seconds() { return static_cast<int>(std::time(nullptr)); }

void ProtectBoundarySpannedFace(KvArray<KvMeshElem2dHandle>& kept, KvHexDominantMesh& mesh,
                                const KvKeyStore& boundaryNodeKey, const KvDelaunayTetBoundary& boundary) {
    KvKeyStore created(16);
    for (int64_t i = 0; i < boundary.createdNode.GetN(); ++i)
        if (const KvMeshNode* r = mesh.GetNode(boundary.createdNode[i])) created.AddKey(r->searchKey);
    for (int64_t i = 0; i < boundary.createdConstEdgeNodeKey.GetN(); ++i)
        created.AddKey(static_cast<uint32_t>(boundary.createdConstEdgeNodeKey[i]));
    for (KvMeshElem2dHandle h = mesh.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = mesh.FindNextElem2d(h)) {
        KvMeshElem2d* f = mesh.elem2dStore.Slot(h);
        if (f->IsProtected()) continue;
        KvMeshNodeHandle fn[4];
        const int m = f->GetNodeList(fn);
        bool onBoundary = true;
        for (int j = 0; j < m && onBoundary; ++j) {
            const uint32_t key = mesh.GetNode(fn[j])->searchKey;
            onBoundary = boundaryNodeKey.IsIncluded(key) || created.IsIncluded(key);
        }
        if (!onBoundary) continue;
        f->state |= KVMESH_ELEM2D_PROTECTED;
        kept.Append(h);
    }
}

}  // namespace

int KvDelaunayTet::MakeConstrainedDelaunayTet(KvDelaunayTetBoundary* boundary, KvHexDominantMesh* mesh,
                                              KvBulkElem3dStore* bulk, int64_t bulkSize, const KvTensorField* field,
                                              KvDelaunayTet* tet, KvBubbleInterrupt* interrupt, int autoScale,
                                              int fastSideCheck, int extraBoundaryEnforcement, int nThread) {
    KvPrintf* log = &KvGetBubbleLogFile();
    KvPrintf::PrintTo(log, "*Start Delaunay Tetrahedrization.\n");
    KvArray<uint32_t> savedKey;
    KvArray<KvVec3> savedPosition;
    double scale = 1.0;
    KvVec3 offset;
    if (autoScale == 1) {
        mesh->AutoScale(savedKey, savedPosition, scale, offset);
        tet->SetScaling(scale, offset);
        KvPrintf::PrintTo(log, "DELTETAUTOSCALE %lf %s\n", scale, offset.Txt(KV_VEC3_PRINT_FORMAT));
    }
    for (int i = 0; i < 10; ++i) KvPrintf("\n");
    KvPrintf("Delaunay Tetrahedrization\n");
    const int start = Seconds();

    KvPrintf::PrintTo(log, "*Preserving  boundary structure.\n");
    tet->PreserveBoundaryStructure(mesh);
    MakeBoundaryShell(&boundary->quadShell, mesh, 0, 1);
    MakeBoundaryShell(&boundary->boundaryShell, mesh, 1, 0);
    mesh->CollectGarbage();

    const int t0 = Seconds();
    const int inserted = MakeUnconstrainedDelaunayTet(mesh, tet, field, bulk, bulkSize);
    mesh->CollectGarbage();
    KvKeyStore boundaryNodeKey(16);
    CollectBoundaryNodeKey(&boundaryNodeKey, &boundary->boundaryShell, mesh);
    KvPrintf::PrintTo(log, "*Reconstructing Topological Information\n");
    KvPrintf("Unconstrained Delaunay took %d sec.\n", Seconds() - t0);

    int edgeFailure = 0, faceFailure = 0;
    KvArray<KvMeshNodeHandle> unrecovered;
    const bool hasBoundary = boundary->boundaryShell.GetNumPolygon() > 0;
    if (hasBoundary) {
        RecoverEdgeAll(mesh, bulk, tet, interrupt, &boundaryNodeKey, boundary->createdNode,
                       boundary->createdConstEdgeNodeKey, edgeFailure, unrecovered, boundary, nThread);
        RecoverFaceAll(mesh, bulk, tet, interrupt, &boundaryNodeKey, boundary->createdNode, boundary, nThread);
    }
    tet->DeleteInitialTet(bulk);
    KvMeshDeleteUnusedElem2d(*mesh);

    if (hasBoundary) {
        KvArray<KvMeshEdgeHandle> keptEdge;
        KvArray<KvMeshElem2dHandle> keptFace;
        KvMeshProtectBoundary(keptEdge, keptFace, *mesh);
        // With a bulk store every tet leaves the mesh, and a boundary face
        // without a face group would go with its last tet: the marking of the
        // boundary triangles needs them all. Every face spanned by boundary
        // or recovery nodes is kept for the while.
        if (bulk) ProtectBoundarySpannedFace(keptFace, *mesh, boundaryNodeKey, *boundary);
        KvMeshPushAllToBulk(*mesh, bulk);
        // The insertion and recovery code is done with; the deletion and
        // the steps after it, the run's peak, need their own.
        KvReleaseCodePages();
        DeleteExteriorTet(faceFailure, boundary, mesh, bulk, bulkSize, tet, &boundaryNodeKey, fastSideCheck, nThread);
        for (int64_t i = 0; i < keptFace.GetN(); ++i)
            if (KvMeshElem2d* f = mesh->GetElem2dMaybeFrozen(keptFace[i])) f->state &= ~KVMESH_ELEM2D_PROTECTED;
        for (int64_t i = 0; i < keptEdge.GetN(); ++i)
            if (KvMeshEdge* e = mesh->GetEdgeMaybeFrozen(keptEdge[i])) e->state &= ~KVMESH_EDGE_PROTECTED;
        if (bulk) {
            // Back into the mesh: the elements on the boundary, and two layers
            // around the nodes made for recovery.
            bulk->PopFromBulkAndDeleteFromNodeKeyStore_NShare(nullptr, *mesh, boundaryNodeKey, 3, nThread,
                                                              KVBULK_ALL);
            KvMeshNodeKeyStore created(mesh);
            for (int64_t i = 0; i < boundary->createdNode.GetN(); ++i)
                if (const KvMeshNode* r = mesh->GetNode(boundary->createdNode[i])) created.AddKey(r->searchKey);
            for (int64_t i = 0; i < boundary->createdConstEdgeNodeKey.GetN(); ++i)
                created.AddKey(static_cast<uint32_t>(boundary->createdConstEdgeNodeKey[i]));
            KvMeshPullFromBulkAroundNode(nullptr, *mesh, bulk, created, 2, 0, nullptr, nullptr, nThread, KVBULK_ALL);
        }
        // The quads split for recovery are quads again in the shell.
        KvShell& shell = boundary->boundaryShell;
        for (int64_t i = boundary->splitQuad.GetN() - 1; i >= 0; --i) {
            const KvDelaunayTetSplitQuad& q = boundary->splitQuad[i];
            shell.DeletePolygon(q.addedTriangle);
            shell.ModifyPolygon(q.quad, 4, q.vertex);
        }
        SuppressNodeCreatedForBoundaryRecovery(mesh, tet, boundary);
        if (extraBoundaryEnforcement == 1) {
            // Each pass that changes something hides at least one created
            // node: there cannot be more fruitful passes than such nodes.
            const int64_t passes = boundary->createdNode.GetN() + boundary->createdConstEdgeNodeKey.GetN() + 1;
            for (int64_t i = 0; i < passes && HideNodeCreatedOnQuad(tet, &boundary->boundaryShell, nThread) == 1; ++i)
                tet->PollInterrupt();
            for (int64_t i = 0; i < passes && CoverNodeCreatedOnConstEdge(tet) == 1; ++i) tet->PollInterrupt();
        }
        mesh->DeleteFrozenElem3dAll();
        KvMeshDeleteUnusedElem2d(*mesh);
        KvMeshDeleteUnusedEdge(*mesh);
    }
    tet->RestoreConstEdgeId(mesh);
    // Nodes inside the boundary that ended with no element would be loose
    // points of the volume mesh.
    // (Nodes of elements waiting in the bulk store are not loose.)
    KvKeyStore inBulk(16);
    if (bulk) bulk->MakeNodeKeyStore(inBulk);
    KvArray<KvMeshNodeHandle> loose;
    for (KvMeshNodeHandle n = mesh->FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = mesh->FindNextNode(n)) {
        const KvMeshNode* r = mesh->GetNode(n);
        if (r->IsUnused() && !boundaryNodeKey.IsIncluded(r->searchKey) && !inBulk.IsIncluded(r->searchKey))
            loose.Append(n);
    }
    for (int64_t i = 0; i < loose.GetN(); ++i) mesh->DeleteNode(loose[i]);
    KvPrintf("Constrained Delaunay Tetrahedralization took %d sec\n", Seconds() - start);
    if (autoScale == 1) mesh->UndoAutoScale(savedKey, savedPosition, scale, offset);

    if (edgeFailure > 0) {
        KvPrintf::PrintTo(log, "ERROR %d \"Edge Recovery Failure.\"\n", kEdgeRecoveryFailure);
        return kEdgeRecoveryFailure;
    }
    if (faceFailure > 0) {
        KvPrintf::PrintTo(log, "ERROR %d \"Face Recovery Failure.\"\n", kFaceRecoveryFailure);
        return kFaceRecoveryFailure;
    }
    return inserted == KV_DELAUNAY_NODE_INSERTION_FAILURE ? KV_DELAUNAY_NODE_INSERTION_FAILURE : 0;
}
