// The tet-to-hex conversion: search (hex_candidate_search.cpp), sort best
// first, greedy creation. Sorting and creation run on the calling thread.

#include "hexgen/tet_to_hdom_converter.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "foundation/key_store.h"
#include "hexmesh/candidate_face_tests.h"
#include "hexmesh/node_key_store.h"
#include "hexmesh/region_transfer.h"

namespace {

const char kConversionName[] =
    "KvTetToHdomConverter::AutomaticConversionFromTetMeshToPsudoConformedHexDominantMeshBasedOnTet";

// Trace lines go straight to standard output, not through the printer.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    std::fflush(stdout);
}

// Keeps const-id edges while replaced elements are deleted; the old value
// comes back however the conversion ends.
class PreserveConstEdgeScope {
public:
    explicit PreserveConstEdgeScope(KvHexDominantMesh* mesh) : mesh_(mesh), saved_(mesh->GetPreserveConstEdge()) {
        mesh_->SetPreserveConstEdge(1);
    }
    ~PreserveConstEdgeScope() { mesh_->SetPreserveConstEdge(saved_); }
    PreserveConstEdgeScope(const PreserveConstEdgeScope&) = delete;
    PreserveConstEdgeScope& operator=(const PreserveConstEdgeScope&) = delete;

private:
    KvHexDominantMesh* mesh_;
    int saved_;
};

// Sorted search keys of a candidate's nodes: the order among equal scores.
void SortedKeys(const KvHexDominantMesh* mesh, const KvMeshNodeHandle node[8], uint32_t key[8]) {
    for (int i = 0; i < 8; ++i) key[i] = mesh->nodeStore.Slot(node[i])->searchKey;
    std::sort(key, key + 8);
}

// Every node has a volume element in the mesh (not only in the store).
bool IsInMainMesh(const KvHexDominantMesh* mesh, int n, const KvMeshNodeHandle node[]) {
    for (int i = 0; i < n; ++i) {
        const KvMeshNode* r = mesh->GetNode(node[i]);
        if (!r || r->elem3dList.GetN() == 0) return false;
    }
    return true;
}

}  // namespace

// ---- Main conversion -------------------------------------------------------------------------

int KvTetToHdomConverter::AutomaticConversionFromTetMeshToPsudoConformedHexDominantMeshBasedOnTet(
    KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk, int64_t nodesPerBulk, const KvHdomCandidateThreshold& threshold,
    int nThread) {
    nThread = KvClampThreadCount(nThread);
    const PreserveConstEdgeScope keep(mesh);
    std::unique_ptr<CandidateStore[]> store(new CandidateStore[nThread]);

    if (!bulk || nodesPerBulk <= 0) {
        Trace("%s %d\n", kConversionName, 91);
        Trace("2014/03/04 Watch area >> \n");
        SearchHexCandidate(mesh, threshold, nThread, store.get());
        Trace("2014/03/04 Watch area << \n");
        Trace("%s %d\n", kConversionName, 118);
        SortAndConvertHexCandidate(mesh, bulk, nodesPerBulk, nThread, store.get());
        mesh->RebuildSearchTables();
    } else {
        KvArray<uint32_t> key;
        KvArray<double> coordinate;
        KvMeshMakeNodeKeyListSortedByAxis(key, coordinate, *mesh, mesh->GetLongestAxis());
        const int64_t nKey = key.GetN();
        for (int64_t s = 0, i0 = 0; i0 < nKey; ++s, i0 = s * nodesPerBulk) {
            Trace("Bulk %d (i0=%d of %d)\n", static_cast<int>(s), static_cast<int>(i0), static_cast<int>(nKey));
            KvMeshNodeKeyStore slice(mesh);
            for (int64_t k = i0; k < std::min(i0 + nodesPerBulk, nKey); ++k) slice.AddKey(key[k]);
            KvMeshElem3dList moved;
            KvMeshPullFromBulkAroundNode(&moved, *mesh, bulk, slice, 2, 0, nullptr, nullptr, nThread, KVBULK_ALL);
            KvArray<uint32_t> edgeKey;
            KvMeshCollectEdgeInRegion(edgeKey, *mesh, slice, static_cast<int>(moved.GetN()), moved.GetArray(), bulk);
            SearchHexCandidate(mesh, threshold, nThread, store.get());
            SortAndConvertHexCandidate(mesh, nullptr, 0, nThread, store.get());
            for (int t = 0; t < nThread; ++t) store[t].CleanUp();
            bulk->PushBackToBulk(edgeKey, *mesh);
            mesh->RebuildSearchTables();
        }
    }
    mesh->CheckConformity();
    return 1;
}

// ---- Sorting ---------------------------------------------------------------------------------

void KvTetToHdomConverter::SortAndConvertHexCandidate(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                                      int64_t nodesPerBulk, int nStore, CandidateStore store[]) {
    KvPrintf("Sorting Hex Candidates...\n");
    KvArray<const KvMeshNodeHandle*> candidate;
    SortHexCandidate(candidate, mesh, nStore, store);
    KvPrintf("%d candidates.\n", static_cast<int>(candidate.GetN()));
    KvProgressCounter progress;
    progress.Begin(candidate.GetN());
    ConvertCandidateList(progress, mesh, bulk, nodesPerBulk, KVMESH_HEX, candidate.GetN(), candidate.GetArray(),
                         nStore);
    progress.End();
}

void KvTetToHdomConverter::SortHexCandidate(KvArray<const KvMeshNodeHandle*>& candidate, const KvHexDominantMesh* mesh,
                                            int nStore, const CandidateStore store[]) {
    KvArray<const HexCandidate*> order;
    for (int t = 0; t < nStore; ++t)
        for (int64_t k = 0; k < store[t].GetN(); ++k)
            if (!store[t][k].dropped) order.Append(&store[t][k]);
    // Best score first; equal scores by their sorted node keys, then by where
    // they were proposed, so the order is the same for any thread count.
    std::sort(order.begin(), order.end(), [mesh](const HexCandidate* a, const HexCandidate* b) {
        if (a->score != b->score) return a->score > b->score;
        uint32_t ka[8], kb[8];
        SortedKeys(mesh, a->node, ka);
        SortedKeys(mesh, b->node, kb);
        if (!std::equal(ka, ka + 8, kb)) return std::lexicographical_compare(ka, ka + 8, kb, kb + 8);
        if (a->elemRank != b->elemRank) return a->elemRank < b->elemRank;
        return a->proposalRank < b->proposalRank;
    });
    candidate.Set(0, nullptr);
    if (!candidate.Alloc(order.GetN(), 0)) return;
    for (int64_t i = 0; i < order.GetN(); ++i) candidate[i] = order[i]->node;
}

// ---- Creation --------------------------------------------------------------------------------

int KvTetToHdomConverter::ConvertCandidateList(KvProgressCounter& progress, KvHexDominantMesh* mesh,
                                               KvBulkElem3dStore* bulk, int64_t nodesPerBulk, int type,
                                               int64_t nCandidate, const KvMeshNodeHandle* const candidate[],
                                               int nThread) {
    if (!bulk || nodesPerBulk <= 0) {
        for (int64_t i = 0; i < nCandidate; ++i) {
            ConvertCandidate(mesh, type, candidate[i]);
            progress.Increment();
        }
        return 1;
    }
    KvArray<uint32_t> key;
    KvArray<double> coordinate;
    KvMeshMakeNodeKeyListSortedByAxis(key, coordinate, *mesh, mesh->GetLongestAxis());
    const int64_t nKey = key.GetN();
    for (int64_t i0 = 0; i0 < nKey; i0 += nodesPerBulk) {
        KvPrintf("Bulk %d/%d\n", static_cast<int>(i0), static_cast<int>(nKey));
        KvMeshNodeKeyStore slice(mesh);
        for (int64_t k = i0; k < std::min(i0 + nodesPerBulk, nKey); ++k) slice.AddKey(key[k]);
        KvMeshElem3dList moved;
        KvMeshPullFromBulkAroundNode(&moved, *mesh, bulk, slice, 2, 0, nullptr, nullptr, nThread, KVBULK_ALL);
        KvArray<uint32_t> edgeKey;
        KvMeshCollectEdgeInRegion(edgeKey, *mesh, slice, static_cast<int>(moved.GetN()), moved.GetArray(), bulk);
        int converted = 0;
        // A candidate with a node outside the pulled region cannot be
        // assembled here: not trying it changes nothing and saves the tests.
        const int nNode = KvMeshNumNodeTable[type];
        for (int64_t i = 0; i < nCandidate; ++i)
            if (IsInMainMesh(mesh, nNode, candidate[i]))
                converted += ConvertCandidate(mesh, type, candidate[i]).IsNull() ? 0 : 1;
        KvPrintf("Conversion=%d\n", converted);
        bulk->PushBackToBulk(edgeKey, *mesh);
    }
    return 1;
}

KvMeshElem3dHandle KvTetToHdomConverter::ConvertCandidate(KvHexDominantMesh* mesh, int type,
                                                          const KvMeshNodeHandle node[]) {
    const KvMeshElem3dHandle refused;
    if (type != KVMESH_HEX && type != KVMESH_PRISM) return refused;
    // The tests hand on what they looked up: the elements the new one
    // replaces and, under mode 0, its faces' groups.
    KvMeshElem3dList replaced;
    if (!KvMeshIsHexPrismAssemblable(*mesh, type, node, replaced)) return refused;
    int32_t faceGroup[KVMESH_MAX_FACE];
    switch (conformityMode) {
    case 0:
        if (!KvMeshIsHexPrismConformed(*mesh, type, node, faceGroup)) return refused;
        break;
    case 1:
        mesh->GetFaceGroupIdOfFaces(faceGroup, type, node);
        break;
    case 2:
        if (!HexPrismRelaxedConformityTestForHdomhoopTemplate(mesh, type, node)) return refused;
        mesh->GetFaceGroupIdOfFaces(faceGroup, type, node);
        break;
    default:
        return refused;
    }

    const KvMeshElem3dHandle made = mesh->AddElem3d(type, node);
    if (made.IsNull()) return refused;
    KvMeshElem3d* r = mesh->elem3dStore.Slot(made);
    for (int f = 0; f < r->GetNumFace(); ++f) mesh->SetElem2dFaceGroupId(r->face[f], faceGroup[f]);
    // The replaced elements' volume, when they agree on one, carries over.
    int32_t volume = replaced.GetN() > 0 ? mesh->elem3dStore.Slot(replaced[0])->volumeId : -1;
    for (KvMeshElem3dHandle h : replaced)
        if (mesh->elem3dStore.Slot(h)->volumeId != volume) volume = -1;
    r->volumeId = volume;

    mesh->TakeElemDeletedFlag();
    for (KvMeshElem3dHandle h : replaced) mesh->FreezeElem3d(h);
    if (mesh->TakeElemDeletedFlag()) {
        // A const edge would be left without a volume element.
        for (KvMeshElem3dHandle h : replaced) mesh->UnfreezeElem3d(h);
        mesh->DeleteElem3d(made);
        return refused;
    }
    for (KvMeshElem3dHandle h : replaced) mesh->DeleteFrozenElem3d(h);
    return made;
}

KVBOOL KvTetToHdomConverter::HexPrismRelaxedConformityTestForHdomhoopTemplate(const KvHexDominantMesh* mesh, int type,
                                                                              const KvMeshNodeHandle node[]) const {
    const char* heading = "KvTetToHdomConverter::HexPrismRelaxedConformityTestForHdomhoopTemplate()\n";
    int nFace = 0, size[KVMESH_MAX_FACE];
    KvMeshNodeHandle face[KVMESH_MAX_FACE][4];
    if (type != KVMESH_HEX && type != KVMESH_PRISM) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  This function works only for HEX and PRISM.\n");
        return 0;
    }
    if (!KvHexDominantMesh::MakeFaceListFromNodeList(nFace, size, face, type, node)) {
        KvErrorPrintf("%s", heading);
        KvErrorPrintf("  Failed to prepare faces.\n");
        return 0;
    }
    KvArray<KvMeshElem2dHandle, 128> found;
    for (int f = 0; f < nFace; ++f) {
        if (size[f] != 4) continue;
        const KvMeshNodeHandle* c = face[f];
        for (int i = 0; i < 4; ++i) {
            const KvMeshNodeHandle tri[3] = {c[i], c[(i + 1) % 4], c[(i + 2) % 4]};
            mesh->FindElem2dIncludingNodes(found, 3, tri);
            for (KvMeshElem2dHandle h : found) {
                const KvMeshElem2d* q = mesh->elem2dStore.Slot(h);
                if (q->GetType() != KVMESH_QUAD) continue;
                KvMeshNodeHandle qc[4];
                q->GetNodeList(qc);
                const bool shared = KvHexDominantMesh::IsDiagonalOfQuad(qc[0], qc[2], c) ||
                                    KvHexDominantMesh::IsDiagonalOfQuad(qc[1], qc[3], c);
                if (!shared) return 0;
            }
        }
    }
    return 1;
}
