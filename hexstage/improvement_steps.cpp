// Stand-ins that change nothing until the improvement passes land; see the
// header. Replace each body by the real pass, keeping the signature.

#include "hexstage/improvement_steps.h"

// Defines the batch improvement steps for a hex-dominant mesh as calls that return at once, so a
// caller can link and run the sequence with its mesh unchanged. The bodies read no argument and
// share no state, so null pointers and any call order give the same outcome.
void KvHdomBatchImproveByLocalTransformation(void*, KvHexDominantMesh*, KvBulkElem3dStore*, KvMeshLocalTransformation*,
                                             KvMeshSmoother*, const KvHdomBatchParameter&, const KvTensorField*, int,
                                             double, int, KvBubbleInterrupt*) {}

// Zero comes back even when the mesh has non-manifold junctions, so it does not show that the mesh
// is manifold.
int KvHdomBatchSeparateNonManifoldJunction(KvHexDominantMesh*, int) { return 0; }
int KvHdomBatchSplitNonManifoldEdge(KvHexDominantMesh*, int) { return 0; }
int KvHdomBatchSeparateNonManifoldNode(KvHexDominantMesh*, int) { return 0; }
int KvHdomBatchDeleteNonManifoldNode(KvHexDominantMesh*) { return 0; }

// The array is passed by non-const reference but is neither cleared nor filled: 3 entries going in
// are the same 3 coming out.
int KvHdomBatchImproveQualityByTetCollapse(KvHexDominantMesh*, KvBulkElem3dStore*, KvMeshLocalTransformation*,
                                           KvArray<int32_t>&, const KvHdomBatchParameter&) {
    return 0;
}
int KvHdomBatchImproveVolumeByTetCollapse(KvHexDominantMesh*, KvBulkElem3dStore*, KvMeshLocalTransformation*,
                                          KvArray<int32_t>&, const KvHdomBatchParameter&) {
    return 0;
}
int KvHdomBatchDeleteExposedSliver(KvHexDominantMesh*, KvMeshLocalTransformation*, double, int) { return 0; }
void KvHdomBatchAlignTet(KvHexDominantMesh*, double, int) {}
void KvHdomBatchSmoothSurfaceForTet(KvHexDominantMesh*, KvBulkElem3dStore*, KvMeshSmoother*, KvShell*, KvShlExtInfo*,
                                    int) {}
void KvHdomBatchSmoothBadElemExhaustive(KvHexDominantMesh*, KvBulkElem3dStore*, const KvHdomBatchParameter&,
                                        KvMeshSmoother*, KvBubbleInterrupt*) {}
void KvHdomBatchTestSmoothing(KvHexDominantMesh*) {}
// Unused nodes stay in place, so node indices held by the caller remain valid across this call.
void KvHdomBatchDeleteUnusedNode(KvHexDominantMesh*, KvBulkElem3dStore*) {}
void KvHdomBatchMakeCave(KvHexDominantMesh*, KvBulkElem3dStore*) {}
