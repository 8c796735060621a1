// Tetrahedra left after the hex conversion combined into prisms: candidates
// around every tetrahedron from the common neighbours of its nodes, sorted
// best first and created by the converter's greedy creation. The search
// runs on the calling thread.

#include <algorithm>
#include <numeric>

#include "foundation/printf.h"
#include "hexgen/tet_to_hdom_converter.h"
#include "hexmesh/node_key_store.h"
#include "hexmesh/region_transfer.h"
#include "meshopt/mesh_quality.h"

namespace {

// The face opposite each corner of a tetrahedron, as positions.
constexpr int kOppositeFace[4][3] = {{1, 2, 3}, {3, 2, 0}, {0, 1, 3}, {0, 2, 1}};

bool IsOneOf(KvMeshNodeHandle x, const KvMeshNodeHandle node[], int n) {
    return std::find(node, node + n, x) != node + n;
}

// The order of equal scores: the candidates' sorted node keys, then the
// order they were found in.
bool IsBefore(const KvHexDominantMesh* mesh, const KvArray<double>& key,
              const KvArray<KvTetToHdomConverter::PrismCandidate>& candidate, int64_t a, int64_t b) {
    // Keys are negated scores, so the smaller key is the better candidate. The node lookups below
    // are made for ties alone.
    if (key[a] != key[b]) return key[a] < key[b];
    uint32_t ka[6], kb[6];
    for (int i = 0; i < 6; ++i) {
        ka[i] = mesh->GetNode(candidate[a].node[i])->searchKey;
        kb[i] = mesh->GetNode(candidate[b].node[i])->searchKey;
    }
    // Sorting makes the tie-break independent of the order in which a candidate lists its nodes.
    std::sort(ka, ka + 6);
    std::sort(kb, kb + 6);
    if (!std::equal(ka, ka + 6, kb)) return std::lexicographical_compare(ka, ka + 6, kb, kb + 6);
    // Two candidates on the same six nodes fall back to their index, which keeps the order strict,
    // as std::sort requires, and the result repeatable.
    return a < b;
}

}  // namespace

// Appends to key and candidate in step, one entry each per accepted prism, and never clears them,
// so a caller can gather over many elements. A null element or one that is not a tetrahedron
// returns 0 with count already at 0.
int KvTetToHdomConverter::MakePrismCandidateAroundTet(const KvHexDominantMesh* mesh, int& count, KvArray<double>& key,
                                                      KvArray<PrismCandidate>& candidate, KvMeshElem3dHandle elem,
                                                      const KvHdomCandidateThreshold& threshold) const {
    count = 0;
    const KvMeshElem3d* r = mesh->GetElem3d(elem);
    if (!r || r->GetType() != KVMESH_TET) return 0;
    KvMeshNodeHandle tet[4];
    r->GetNodeList(tet);
    const KvMeshQuality quality;
    KvMeshHexNodeList a, b;
    for (int p = 0; p < 4; ++p) {
        const KvMeshNodeHandle t = tet[p];
        const KvMeshNodeHandle f[3] = {tet[kOppositeFace[p][0]], tet[kOppositeFace[p][1]], tet[kOppositeFace[p][2]]};
        // Four choices of t times three rotations give 12 placements. For p = 0, i = 0 the
        // tetrahedron's nodes 0, 3, 1, 2 become t, W, R, V.
        for (int i = 0; i < 3; ++i) {
            const KvMeshNodeHandle R = f[i], V = f[(i + 1) % 3], W = f[(i + 2) % 3];
            mesh->FindCommonNeighbourNode(a, R, V);
            mesh->FindCommonNeighbourNode(b, V, W);
            const KvMeshNodeHandle fixed[4] = {t, W, R, V};
            for (KvMeshNodeHandle an : a)
                for (KvMeshNodeHandle y : b) {
                    KvMeshEdgeHandle edge;
                    // The tetrahedron's own t and W neighbour both R and V, so they turn up in the
                    // list a, as t and R do in b. Without this test the prism would repeat a node.
                    if (IsOneOf(y, fixed, 4) || IsOneOf(an, fixed, 4) || y == an) continue;
                    // Of the prism's nine edges this is the one still unproven: the tetrahedron
                    // supplies t-W, W-R, R-t and t-V, list a supplies R-an and V-an, and list b
                    // supplies V-y and W-y.
                    if (!mesh->FindEdgeByNodes(edge, an, y) || edge.IsNull()) continue;
                    const PrismCandidate c{{t, W, R, V, y, an}};
                    double score = 0.0;
                    if (quality.GetHdomCandidateQuality(mesh, score, KVMESH_PRISM, c.node, threshold, nullptr) != 1)
                        continue;
                    // Negated so that an ascending sort puts the best first: scores 0.9 and 0.5
                    // become -0.9 and -0.5.
                    key.Append(-score);
                    candidate.Append(c);
                    ++count;
                }
        }
    }
    return 1;
}

// Gathers all candidates before creating any prism, so the greedy choice ranks them across slices.
// nThread reaches only the bulk pull.
int KvTetToHdomConverter::AutomaticConversionFromTetMeshToPrismBasedOnTet(KvHexDominantMesh* mesh,
                                                                          KvBulkElem3dStore* bulk, int64_t nodesPerBulk,
                                                                          const KvHdomCandidateThreshold& threshold,
                                                                          int nThread) {
    KvProgressCounter progress;
    KvArray<PrismCandidate> candidate;
    KvArray<double> key;
    int64_t total = 0;
    // Walks whatever the mesh holds at the time of the call, adding to the shared arrays.
    const auto searchAll = [&] {
        progress.Begin(mesh->GetNumElem3d());
        for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull();
             h = mesh->FindNextElem3d(h)) {
            progress.Increment();
            int n = 0;
            MakePrismCandidateAroundTet(mesh, n, key, candidate, h, threshold);
            total += n;
        }
        progress.End();
    };
    // A step of zero or less would never advance the slice loop below, so it means one search of
    // the mesh as it stands.
    if (!bulk || nodesPerBulk <= 0) {
        searchAll();
    } else {
        KvArray<uint32_t> nodeKey;
        KvArray<double> coordinate;
        KvMeshMakeNodeKeyListSortedByAxis(nodeKey, coordinate, *mesh, mesh->GetLongestAxis());
        // With 2500 keys and 1000 nodes per slice, the slices start at 0, 1000 and 2000, and the
        // last holds 500.
        for (int64_t i0 = 0; i0 < nodeKey.GetN(); i0 += nodesPerBulk) {
            KvMeshNodeKeyStore slice(mesh);
            for (int64_t k = i0; k < std::min(i0 + nodesPerBulk, nodeKey.GetN()); ++k) slice.AddKey(nodeKey[k]);
            KvMeshPullFromBulkAroundNode(nullptr, *mesh, bulk, slice, 2, 0, nullptr, nullptr, nThread, KVBULK_ALL);
            searchAll();
            bulk->PushBackToBulk(KvArray<uint32_t>(), *mesh);
        }
    }

    // Indices are sorted, not the candidates, because key and candidate must stay matched by
    // position. Keys -0.5, -0.9, -0.7 give the order 1, 2, 0.
    KvArray<int64_t> order;
    order.Alloc(candidate.GetN(), 0);
    std::iota(order.begin(), order.end(), int64_t{0});
    std::sort(order.begin(), order.end(),
              [&](int64_t a, int64_t b) { return IsBefore(mesh, key, candidate, a, b); });
    // These point into the storage of candidate, which must not grow or be released until the
    // conversion returns.
    KvArray<const KvMeshNodeHandle*> pointer;
    pointer.Alloc(order.GetN(), 0);
    for (int64_t i = 0; i < order.GetN(); ++i) pointer[i] = candidate[order[i]].node;

    KvPrintf("%d candidates.\n", static_cast<int>(total));
    progress.Begin(total);
    ConvertCandidateList(progress, mesh, bulk, nodesPerBulk, KVMESH_PRISM, pointer.GetN(), pointer.GetArray(), 1);
    progress.End();
    return 1;
}
