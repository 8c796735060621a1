#pragma once
// The tetrahedral improvement, clean-up and non-manifold steps that the main
// run calls on its default road. Their passes are not built yet: each entry
// here is the one place the main run goes through, and for now it changes
// nothing (the counts are 0), so that the option words still parse and the
// run's order stays as it will be.

#include <cstdint>

#include "foundation/array.h"

class KvHexDominantMesh;
class KvBulkElem3dStore;
class KvMeshLocalTransformation;
class KvMeshSmoother;
class KvTensorField;
class KvShell;
class KvShlExtInfo;
class KvBubbleInterrupt;
class KvHdomBatchParameter;

// Scheme numbers of KvHdomBatchImproveByLocalTransformation.
inline constexpr int KVHDOM_SCHEME_LOCALTFM_AFTER_DELAUNAY = 0;
inline constexpr int KVHDOM_SCHEME_LOCALTFM = 1;
inline constexpr int KVHDOM_SCHEME_MIDSURFPREP = 2;
inline constexpr int KVHDOM_SCHEME_VOLEQ = 3;
inline constexpr int KVHDOM_SCHEME_EXHAUSTIVE = 4;
inline constexpr int KVHDOM_SCHEME_LINEARPROG = 5;
inline constexpr int KVHDOM_SCHEME_CONSTLINEARPROG = 6;
inline constexpr int KVHDOM_SCHEME_LAPLACIAN = 7;
inline constexpr int KVHDOM_SCHEME_CONSTLAPLACIAN = 8;

void KvHdomBatchImproveByLocalTransformation(void* context, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                             KvMeshLocalTransformation* ltfm, KvMeshSmoother* smoother,
                                             const KvHdomBatchParameter& param, const KvTensorField* field,
                                             int measure, double threshold, int scheme, KvBubbleInterrupt* interrupt);

// Non-manifold passes; each returns how many items it treated.
int KvHdomBatchSeparateNonManifoldJunction(KvHexDominantMesh* mesh, int move);
int KvHdomBatchSplitNonManifoldEdge(KvHexDominantMesh* mesh, int move);
int KvHdomBatchSeparateNonManifoldNode(KvHexDominantMesh* mesh, int move);
int KvHdomBatchDeleteNonManifoldNode(KvHexDominantMesh* mesh);

// Tetrahedral clean-up. The collapses return 1 when their first pass
// collapsed anything.
int KvHdomBatchImproveQualityByTetCollapse(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                           KvMeshLocalTransformation* ltfm, KvArray<int32_t>& touched,
                                           const KvHdomBatchParameter& param);
int KvHdomBatchImproveVolumeByTetCollapse(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                          KvMeshLocalTransformation* ltfm, KvArray<int32_t>& touched,
                                          const KvHdomBatchParameter& param);
// The number of exposed slivers removed in one sweep.
int KvHdomBatchDeleteExposedSliver(KvHexDominantMesh* mesh, KvMeshLocalTransformation* ltfm, double angle,
                                   int bulkMode);
void KvHdomBatchAlignTet(KvHexDominantMesh* mesh, double cosThreshold, int depth);
void KvHdomBatchSmoothSurfaceForTet(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk, KvMeshSmoother* smoother,
                                    KvShell* refShell, KvShlExtInfo* refShlExtInfo, int nIteration);
void KvHdomBatchSmoothBadElemExhaustive(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                        const KvHdomBatchParameter& param, KvMeshSmoother* smoother,
                                        KvBubbleInterrupt* interrupt);
void KvHdomBatchTestSmoothing(KvHexDominantMesh* mesh);
void KvHdomBatchDeleteUnusedNode(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk);
void KvHdomBatchMakeCave(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk);
