#pragma once
// Whole-mesh selections by a quality measure and a threshold: the nodes of
// the bad elements (to restrict later work to their neighbourhood) and the
// search keys of the bad tetrahedra (the work list of the improvement
// schemes). Both run on worker threads and give the same result for every
// thread count.

#include <cstdint>

#include "foundation/array.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_key_store.h"

class KvTensorField;

// Adds to the store the search key of every corner node of every elem3d
// whose measure (no metric) is greater than the threshold, for every measure
// number. With a restricting store only elements with a corner node in it
// are considered. A thread count below 1 counts as 1.
void KvMeshAddNodeKeyWithQualityThreshold(KvMeshNodeKeyStore& store, const KvHexDominantMesh* mesh, int measure,
                                          double threshold, int nThread, const KvMeshNodeKeyStore* restricting);

// Replaces the list by the search keys of the tets whose measure (with the
// size field's metric, when one is given) is greater than the threshold or
// whose volume is below the limit, in element order, and prints their number.
void KvMeshMarkBadTet(KvArray<int32_t>& keys, const KvHexDominantMesh* mesh, int measure, double threshold,
                      double volumeLimit, const KvTensorField* field, int nThread);

struct KvMeshAddNodeKeyWithQualityThreshold_ThreadInfo {
    const KvHexDominantMesh* mesh = nullptr;
    int measure = 0;
    double threshold = 0.0;
    int threadIndex = 0;
    int nThread = 1;
    const KvMeshNodeKeyStore* restricting = nullptr;
    const KvArray<KvMeshElem3dHandle>* elem3d = nullptr;
    KvArray<KvMeshNodeHandle> found;
};
