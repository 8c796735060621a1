// The search phase of the tet-to-hex conversion: every live element is
// examined on one of nThread threads, each thread filling its own candidate
// store, while a shared table of published candidates keeps a hexahedron
// that an earlier element proposed from being stored again. A copy that two
// threads keep because they met the same hexahedron at once is dropped after
// the join in favour of the earlier element's, so the candidates are the same
// for any thread count.

#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/interrupt.h"
#include "foundation/parallel.h"
#include "hexgen/tet_to_hdom_converter.h"
#include "meshopt/mesh_quality.h"

namespace {

using Candidate = KvTetToHdomConverter::HexCandidate;

void NodeKeys(const KvHexDominantMesh* mesh, const KvMeshNodeHandle node[8], uint32_t key[8]) {
    for (int i = 0; i < 8; ++i) key[i] = mesh->nodeStore.Slot(node[i])->searchKey;
}

// Whether the table holds the same hexahedron for an element before rank.
bool HasEarlierCopy(const KvHexDominantMesh* mesh, KvTetToHdomConverter::DuplicateTable& table,
                    const KvMeshNodeHandle node[8], int32_t rank) {
    uint32_t key[8];
    NodeKeys(mesh, node, key);
    const KvTetToHdomConverter::DuplicateTable::Values* found = table.FindElement(8, key);
    if (!found) return false;
    for (const Candidate* other : *found)
        if (other->elemRank < rank && KvTetToHdomConverter::IsSameHexCandidate(other->node, node)) return true;
    return false;
}

// Appends the groups of eight nodes of the list that pass the quality,
// assembly and conformity tests. With a search record, groups published for
// an earlier element are left out before the costly topological tests. 0
// when the store cannot grow.
int AddPassingCandidates(const KvHexDominantMesh* mesh, const KvMeshHexNodeList& list,
                         const KvHdomCandidateThreshold& threshold, KvTetToHdomConverter::CandidateStore* store,
                         KvTetToHdomConverter::SearchRecord* record) {
    const KvMeshQuality quality;
    for (int64_t g = 0; g + 8 <= list.GetN(); g += 8) {
        const KvMeshNodeHandle* node = &list[g];
        const int32_t proposal = record ? record->nProposal++ : 0;
        double score = 0.0;
        if (!quality.GetHdomCandidateQuality(mesh, score, KVMESH_HEX, node, threshold, nullptr)) continue;
        if (record) {
            // A copy of a hexahedron an earlier element published goes with
            // its batch anyway; it is spared the costly tests.
            std::lock_guard<std::mutex> own((*record->mutexes)[record->threadIndex]);
            if (HasEarlierCopy(mesh, *record->duplicates, node, record->rank)) continue;
        }
        if (!mesh->IsHexPrismAssemblable(KVMESH_HEX, node) || !mesh->IsHexPrismConformed(KVMESH_HEX, node)) continue;
        const int64_t n = store->GetN();
        if (!store->Resize(n + 1)) return 0;
        store->SetN(n + 1);
        Candidate& c = (*store)[n];
        for (int i = 0; i < 8; ++i) c.node[i] = node[i];
        c.score = score;
        c.proposalRank = proposal;
    }
    return 1;
}

bool IsTet(const KvHexDominantMesh* mesh, KvMeshElem3dHandle elem) {
    return mesh->elem3dStore.IsLive(elem) && mesh->elem3dStore.Slot(elem)->GetType() == KVMESH_TET;
}

}  // namespace

// ---- Generators ------------------------------------------------------------------------------

int KvTetToHdomConverter::MakeHexCandidateAroundTetFace(const KvHexDominantMesh* mesh, KvMeshElem3dHandle elem,
                                                        const KvHdomCandidateThreshold& threshold,
                                                        CandidateStore* store, SearchRecord* record) {
    if (!IsTet(mesh, elem)) return 1;
    KvMeshHexNodeList list;
    for (int k = 0; k < 4; ++k)
        if (mesh->GetPotentialHexNodeAroundTetFace(list, elem, k))
            AddPassingCandidates(mesh, list, threshold, store, record);
    return 1;
}

int KvTetToHdomConverter::MakeHexCandidateAroundTetEdge(const KvHexDominantMesh* mesh, KvMeshElem3dHandle elem,
                                                        const KvHdomCandidateThreshold& threshold,
                                                        CandidateStore* store, SearchRecord* record) {
    if (!IsTet(mesh, elem)) return 1;
    KvMeshHexNodeList list;
    for (int e = 0; e < 6; ++e) {
        mesh->GetPotentialHexNodeAroundTetEdge(list, elem, e);
        AddPassingCandidates(mesh, list, threshold, store, record);
    }
    return 1;
}

int KvTetToHdomConverter::MakeHexCandidateAroundTet(const KvHexDominantMesh* mesh, KvMeshElem3dHandle elem,
                                                    const KvHdomCandidateThreshold& threshold, CandidateStore* store,
                                                    SearchRecord* record) {
    if (!IsTet(mesh, elem)) return 1;
    KvMeshHexNodeList list;
    if (mesh->GetPotentialHexNodeAroundTet(list, elem)) AddPassingCandidates(mesh, list, threshold, store, record);
    return 1;
}

// ---- Same hexahedron -------------------------------------------------------------------------

KVBOOL KvTetToHdomConverter::IsSameHexCandidate(const KvMeshNodeHandle a[8], const KvMeshNodeHandle b0[8]) {
    KvMeshNodeHandle b[8];
    for (int i = 0; i < 8; ++i) b[i] = b0[i];
    auto find = [&](KvMeshNodeHandle h, int from, int to) {
        for (int i = from; i < to; ++i)
            if (b[i] == h) return i;
        return -1;
    };
    auto turn = [&](const int(&p)[8]) {
        KvMeshNodeHandle t[8];
        for (int i = 0; i < 8; ++i) t[i] = b[p[i]];
        for (int i = 0; i < 8; ++i) b[i] = t[i];
    };
    // Quarter turns about the axes through opposite face centres, and a third
    // of a turn about the diagonal through nodes 0 and 6.
    static constexpr int kSideAxis[8] = {4, 5, 1, 0, 7, 6, 2, 3};
    static constexpr int kBottomAxis[8] = {3, 0, 1, 2, 7, 4, 5, 6};
    static constexpr int kDiagonal[8] = {0, 3, 7, 4, 1, 2, 6, 5};
    if (find(a[0], 0, 8) < 0) return 0;
    for (int n = 0; n < 4 && find(a[0], 0, 4) < 0; ++n) turn(kSideAxis);
    for (int n = 0; n < 4 && b[0] != a[0]; ++n) turn(kBottomAxis);
    if (b[0] != a[0]) return 0;
    for (int n = 0; n < 3 && b[1] != a[1]; ++n) turn(kDiagonal);
    for (int i = 0; i < 8; ++i)
        if (a[i] != b[i]) return 0;
    return 1;
}

// ---- One thread ------------------------------------------------------------------------------

void KvTetToHdomConverter::MakeHexCandidateThread(SearchRecord* record) {
    MakeHexCandidateForElemList(record->converter, record);
}

void KvTetToHdomConverter::MakeHexCandidateForElemList(KvTetToHdomConverter* converter, SearchRecord* record) {
    const KvHexDominantMesh* mesh = record->mesh;
    CandidateStore& store = *record->store;
    DuplicateTable& table = *record->duplicates;
    MutexArray& mutexes = *record->mutexes;
    const KvArray<KvMeshElem3dHandle>& list = *record->elemList;
    for (int64_t i = 0; i < list.GetN(); ++i) {
        record->progress.Increment();
        const int64_t first = store.GetN();
        const int32_t rank = static_cast<int32_t>(i * record->nThread + record->threadIndex);
        record->rank = rank;
        record->nProposal = 0;
        converter->MakeHexCandidateAroundTetFace(mesh, list[i], *record->threshold, &store, record);
        converter->MakeHexCandidateAroundTetEdge(mesh, list[i], *record->threshold, &store, record);
        converter->MakeHexCandidateAroundTet(mesh, list[i], *record->threshold, &store, record);
        if (store.GetN() == first) continue;
        for (int64_t k = first; k < store.GetN(); ++k) {
            store[k].elemRank = rank;
            store[k].dropped = 0;
        }
        {
            // Readers on different threads run at once; publishing holds all.
            std::lock_guard<std::mutex> own(mutexes[record->threadIndex]);
            for (int64_t k = store.GetN() - 1; k >= first; --k) {
                // A copy published for a later element gives way after the join.
                if (!HasEarlierCopy(mesh, table, store[k].node, rank)) continue;
                const int64_t last = store.GetN() - 1;
                if (k != last) store[k] = store[last];
                store.Resize(last);
                store.SetN(last);
            }
        }
        if (store.GetN() == first) continue;
        for (int m = 0; m < record->nThread; ++m) mutexes[m].lock();
        for (int64_t k = first; k < store.GetN(); ++k) {
            uint32_t key[8];
            NodeKeys(mesh, store[k].node, key);
            table.AddElement(8, key, &store[k]);
        }
        for (int m = record->nThread - 1; m >= 0; --m) mutexes[m].unlock();
    }
}

// ---- The whole search ------------------------------------------------------------------------

void KvTetToHdomConverter::SearchHexCandidate(const KvHexDominantMesh* mesh, const KvHdomCandidateThreshold& threshold,
                                              int nThread, CandidateStore store[], DuplicateTable& duplicates) {
    std::unique_ptr<KvArray<KvMeshElem3dHandle>[]> elemList(new KvArray<KvMeshElem3dHandle>[nThread]);
    int64_t nElem = 0;
    for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh->FindNextElem3d(h))
        elemList[nElem++ % nThread].Append(h);

    MutexArray mutexes;
    mutexes.Resize(nThread);
    mutexes.SetN(nThread);
    std::mutex progressMutex;
    KvProgressCounter progress;
    progress.Begin(nElem);
    std::unique_ptr<SearchRecord[]> record(new SearchRecord[nThread]);
    for (int t = 0; t < nThread; ++t) {
        SearchRecord& r = record[t];
        r.converter = this;
        r.mesh = mesh;
        r.elemList = &elemList[t];
        r.threshold = &threshold;
        r.store = &store[t];
        r.duplicates = &duplicates;
        r.progress.Begin(&progress, &progressMutex);
        r.threadIndex = t;
        r.nThread = nThread;
        r.mutexes = &mutexes;
    }
    KvRunInParallel(MakeHexCandidateThread, nThread, record.get());
    progress.End();

    // Of the copies of one hexahedron, those of the earliest element stay.
    for (int t = 0; t < nThread; ++t)
        for (int64_t k = 0; k < store[t].GetN(); ++k)
            if (HasEarlierCopy(mesh, duplicates, store[t][k].node, store[t][k].elemRank)) store[t][k].dropped = 1;
}
