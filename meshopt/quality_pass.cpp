/*
 * Picks out the bad elements of a mesh on several threads, in two ways, and merges the threads'
 * finds on the calling thread. The node selection cuts a ready element list into fixed stretches;
 * each thread gathers corner handles in an array of its own, so the key store is written only once
 * the threads are done. The tet selection works without a list: threads draw small batches from a
 * shared cursor under a lock and note each key's place in the walk. Sorting by those places
 * afterwards makes the result independent of thread timing.
 */
#include "meshopt/quality_pass.h"

#include <cstdio>
#include <mutex>

#include "foundation/interrupt.h"
#include "foundation/matrix.h"
#include "foundation/parallel.h"
#include "foundation/printf.h"
#include "foundation/sort.h"
#include "meshopt/mesh_quality.h"

namespace {

void AddNodeKeyThread(KvMeshAddNodeKeyWithQualityThreshold_ThreadInfo* info) {
    const KvHexDominantMesh* mesh = info->mesh;
    const int64_t n = info->elem3d->GetN();
    // Neighbouring stretches share a bound, so each element falls to exactly one thread: 10
    // elements on 4 threads give 0-2, 2-5, 5-7 and 7-10, ends excluded. The product is taken in 64
    // bits to keep long lists from overflowing it.
    const int64_t begin = static_cast<int64_t>(info->threadIndex) * n / info->nThread;
    const int64_t end = static_cast<int64_t>(info->threadIndex + 1) * n / info->nThread;
    KvMeshQuality quality;
    for (int64_t i = begin; i < end; ++i) {
        const KvMeshElem3dHandle e = (*info->elem3d)[i];
        const KvMeshElem3d* el = mesh->GetElem3d(e);
        if (!el) continue;
        KvMeshNodeHandle corner[KVMESH_MAX_NODE];
        const int nc = el->GetNodeList(corner);
        // One corner in the restricting store is enough. The test comes before the measure, so
        // elements outside are not measured at all.
        if (info->restricting) {
            bool hit = false;
            for (int k = 0; k < nc && !hit; ++k) {
                const KvMeshNode* rec = corner[k].IsNull() ? nullptr : mesh->GetNode(corner[k]);
                hit = rec && info->restricting->IsIncluded(rec->searchKey);
            }
            if (!hit) continue;
        }
        if (quality.GetElem3dQualityMeasure(mesh, e, nullptr, info->measure) > info->threshold)
            for (int k = 0; k < nc; ++k) info->found.Append(corner[k]);
    }
}

}  // namespace

void KvMeshAddNodeKeyWithQualityThreshold(KvMeshNodeKeyStore& store, const KvHexDominantMesh* mesh, int measure,
                                          double threshold, int nThread, const KvMeshNodeKeyStore* restricting) {
    KvArray<KvMeshElem3dHandle> elem3d;
    mesh->GetElem3dList(elem3d);
    const int n = KvClampThreadCount(nThread < 1 ? 1 : nThread);
    KvArray<KvMeshAddNodeKeyWithQualityThreshold_ThreadInfo, 1> info;
    // Without room for the thread records the store stays as it was.
    if (!info.Set(n, nullptr)) return;
    for (int i = 0; i < n; ++i) {
        KvMeshAddNodeKeyWithQualityThreshold_ThreadInfo& t = info[i];
        t.mesh = mesh;
        t.measure = measure;
        t.threshold = threshold;
        t.threadIndex = i;
        t.nThread = n;
        t.restricting = restricting;
        t.elem3d = &elem3d;
        t.found.Set(0, nullptr);
    }
    KvRunInParallel(AddNodeKeyThread, n, info.GetArray());
    // Going through the threads by index follows the element list, so the keys arrive in the same
    // sequence for every thread count. A node shared by several bad elements comes up once for
    // each of them.
    for (int i = 0; i < n; ++i)
        for (KvMeshNodeHandle h : info[i].found) {
            const KvMeshNode* rec = h.IsNull() ? nullptr : mesh->GetNode(h);
            if (rec) store.AddKey(rec->searchKey);
        }
}

namespace {

// Tets drawn per locking. It is also the factor in the order numbers, so a place within a batch
// must stay below it.
constexpr int kBadTetBatch = 16;

// What the threads share: the element cursor and the number of batches
// handed out so far, both guarded by the lock.
struct BadTetCursor {
    // Null once the walk has passed the last element.
    KvMeshElem3dHandle next;
    int64_t nBatch = 0;
};

struct KvMeshMarkBadTet_ThreadInfo {
    const KvHexDominantMesh* mesh = nullptr;
    int measure = 0;
    double threshold = 0.0;
    double volumeLimit = 0.0;
    const KvTensorField* field = nullptr;
    int threadIndex = 0;
    int nThread = 1;
    BadTetCursor* cursor = nullptr;
    std::mutex* lock = nullptr;
    KvArray<int32_t> found;
    // Place of each found key in element order: batch number times the batch
    // size plus the place within the batch.
    KvArray<int64_t> order;
};

// The metric of the size field at a point; none without an anisotropic field.
const KvMatrix3x3* SizeFieldMetric(const KvTensorField* field, const KvVec3& at, KvMatrix3x3& m) {
    return KvGetSizeFieldMetric(m, field, at);
}

void MarkBadTetThread(KvMeshMarkBadTet_ThreadInfo* info) {
    const KvHexDominantMesh* mesh = info->mesh;
    KvMeshQuality quality;
    KvMatrix3x3 metric;
    metric.LoadIdentity();
    KvMeshElem3dHandle batch[kBadTetBatch];
    int nBatch = 0;
    int64_t batchNumber = 0;
    for (;;) {
        if (nBatch == 0) {
            std::lock_guard<std::mutex> guard(*info->lock);
            // Elements of other types take no place, so every batch but the last is full.
            while (nBatch < kBadTetBatch && !info->cursor->next.IsNull()) {
                const KvMeshElem3dHandle h = info->cursor->next;
                const KvMeshElem3d* el = mesh->GetElem3d(h);
                if (el && el->GetType() == KVMESH_TET) batch[nBatch++] = h;
                info->cursor->next = mesh->FindNextElem3d(h);
            }
            if (nBatch == 0) break;
            // Numbered under the lock that covers the walk: a higher number means tets further on
            // in the mesh.
            batchNumber = info->cursor->nBatch++;
        }
        // Batches are worked off from the back; the place is still the index the tet was stored
        // at.
        const KvMeshElem3dHandle e = batch[--nBatch];
        const int place = nBatch;
        const KvMatrix3x3* m = nullptr;
        if (info->field) m = SizeFieldMetric(info->field, mesh->GetElem3dCenter(e), metric);
        bool bad = quality.GetElem3dQualityMeasure(mesh, e, m, info->measure) > info->threshold;
        // The volume is worked out only for tets that pass the measure; either test alone makes a
        // tet bad.
        if (!bad) {
            double v = 0.0;
            mesh->GetElem3dVolume(v, e);
            bad = v < info->volumeLimit;
        }
        if (bad) {
            const KvMeshElem3d* el = mesh->GetElem3d(e);
            // The sixth tet of the third batch gets 2 * 16 + 5 = 37, its rank among all tets
            // counted from 0, so no two keys share a number.
            if (el && info->found.Append(static_cast<int32_t>(el->searchKey)))
                info->order.Append(batchNumber * kBadTetBatch + place);
        }
    }
}

}  // namespace

void KvMeshMarkBadTet(KvArray<int32_t>& keys, const KvHexDominantMesh* mesh, int measure, double threshold,
                      double volumeLimit, const KvTensorField* field, int nThread) {
    const int n = KvClampThreadCount(nThread < 1 ? 1 : nThread);
    BadTetCursor cursor;
    // A null handle starts the walk at the first element.
    cursor.next = mesh->FindNextElem3d(KvMeshElem3dHandle());
    std::mutex lock;
    KvArray<KvMeshMarkBadTet_ThreadInfo, 1> info;
    // Emptied before the records are allocated, so a failure there leaves an empty list and not
    // the old keys.
    keys.Set(0, nullptr);
    if (info.Set(n, nullptr)) {
        for (int i = 0; i < n; ++i) {
            KvMeshMarkBadTet_ThreadInfo& t = info[i];
            t.mesh = mesh;
            t.measure = measure;
            t.threshold = threshold;
            t.volumeLimit = volumeLimit;
            t.field = field;
            t.threadIndex = i;
            t.nThread = n;
            t.cursor = &cursor;
            t.lock = &lock;
        }
        KvRunInParallel(MarkBadTetThread, n, info.GetArray());

        // Put the keys into element order, whatever thread met which batch:
        // the repairs that work through the list then do the same thing on
        // every run.
        KvArray<int64_t> order;
        for (int i = 0; i < n; ++i) {
            for (int64_t j = 0; j < info[i].found.GetN(); ++j) {
                if (!keys.Append(info[i].found[j])) break;
                if (!order.Append(info[i].order[j])) {
                    // Takes back the key just added: keys and order must stay the same length, as
                    // the sort moves them together.
                    keys.Set(keys.GetN() - 1, nullptr);
                    break;
                }
            }
        }
        if (keys.GetN() > 1) {
            // The sort is handed the smallest and largest order number present.
            int64_t lo = order[0], hi = order[0];
            for (int64_t v : order) {
                if (v < lo) lo = v;
                if (v > hi) hi = v;
            }
            KvQuickSortRange(order.GetN(), order.GetArray(), keys.GetArray(), lo, hi);
        }
    }
    KvPrintf("%d tets have more than %.2lf quality measurement\n", static_cast<int>(keys.GetN()), threshold);
}
