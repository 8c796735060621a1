// Removal of what the tetrahedral mesh should not keep: edges shorter than a
// length (collapsed directly or through a neighbouring edge), elements
// smaller than a volume (one of their boundary edges collapsed to its
// midpoint) and volume pieces apart from the largest one.

#include <algorithm>
#include <cstdint>

#include "foundation/array.h"
#include "foundation/printf.h"
#include "foundation/vector.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_key_store.h"
#include "hexmesh/region_transfer.h"
#include "hexstage/improvement_steps.h"
#include "meshopt/local_transformation.h"
#include "meshopt/save_list.h"

namespace {

constexpr int kShortEdgeTries = 5;

// Merges `going` into the other end of the edge, moves the kept node to the
// point and commits; 0 with the mesh as before.
int CollapseEdgeAt(KvHexDominantMesh* mesh, const KvMeshLocalTransformation& ltfm, KvMeshEdgeHandle edge,
                   KvMeshNodeHandle going, KvMeshNodeHandle staying, const KvVec3& point) {
    KvMeshElem3dList newTet, oldTet;
    KvMeshEdgeIdSaveList edgeSave;
    KvMeshFaceIdSaveList faceSave;
    if (!ltfm.CollapseEdgeToNode(mesh, newTet, oldTet, edgeSave, faceSave, edge, going)) return 0;
    mesh->SetNodePosition(staying, point);
    // The replaced tetrahedra are only frozen until this point. They go before the node, which
    // they still have as a corner.
    for (KvMeshElem3dHandle t : oldTet) mesh->DeleteFrozenElem3d(t);
    KvMeshDeleteNodeAndUnusedEdges(mesh, going);
    return 1;
}

// The collapse of the edge as its collapse services choose it.
int CollapseEdgeByChoice(KvHexDominantMesh* mesh, const KvMeshLocalTransformation& ltfm, KvMeshEdgeHandle edge) {
    KvVec3 point;
    KvMeshNodeHandle going, staying;
    // Worked out on the mesh as it is now, so that the effect of earlier collapses is taken into
    // account.
    if (!ltfm.GetEdgeCollapsePoint(point, going, staying, mesh, edge)) return 0;
    return CollapseEdgeAt(mesh, ltfm, edge, going, staying, point);
}

}  // namespace

double KvHdomBatchGetShortestEdgeAfterCollapse(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, const KvVec3& point) {
    // Predicts without changing the mesh: every other edge at either end would run from the point
    // to its far node, so those distances are measured. Far nodes 3 and 0.5 away give 0.5. A
    // missing edge, or ends without other edges, gives 1e32.
    double shortest = 1e32;
    const KvMeshEdge* e = mesh->GetEdge(edge);
    if (!e) return shortest;
    for (KvMeshNodeHandle end : e->node) {
        const KvMeshNode* r = mesh->GetNode(end);
        if (!r) continue;
        for (KvMeshEdgeHandle g : r->edgeList) {
            if (g == edge) continue;
            const KvMeshNodeHandle far = mesh->GetOtherNodeOfEdge(g, end);
            shortest = std::min(shortest, (mesh->GetNodePosition(far) - point).Length());
        }
    }
    return shortest;
}

// Only searches; the collapse is left to the caller. The outputs are written when a candidate is
// accepted, so with a return of 0 they keep the caller's values.
int KvHdomBatchFindNeighbourEdgeToCollapse(KvHexDominantMesh* mesh, KvMeshEdgeHandle& neighbour,
                                           KvMeshNodeHandle& going, KvVec3& point, KvMeshEdgeHandle shortEdge,
                                           double lengthThreshold) {
    const KvMeshEdge* s = mesh->GetEdge(shortEdge);
    if (!s) return 0;
    const KvMeshNodeHandle ends[2] = {s->node[0], s->node[1]};
    KvMeshLocalTransformation ltfm;
    bool found = false;
    double bestLength = 0.0, bestNormal = 0.0;
    for (KvMeshNodeHandle n : ends) {
        const KvMeshNode* r = mesh->GetNode(n);
        if (!r) continue;
        const bool boundaryOnly = mesh->IsBoundaryNode(n) == 1;
        KvMeshEdgeList edges;
        edges.Set(r->edgeList.GetN(), r->edgeList.GetArray());
        for (KvMeshEdgeHandle e : edges) {
            // At a boundary node only boundary edges qualify; an inner edge there is not offered.
            if (e == shortEdge || (boundaryOnly && mesh->IsBoundaryEdge(e) != 1)) continue;
            KvVec3 p;
            KvMeshNodeHandle g, k;
            if (!ltfm.GetEdgeCollapsePoint(p, g, k, mesh, e)) continue;
            const double h = KvHdomBatchGetShortestEdgeAfterCollapse(mesh, e, p);
            const double q = ltfm.GetEdgeCollapseNormalChange(mesh, e, p);
            // Below the threshold the longer result wins; above it the larger normal value wins.
            // With threshold 1, results of 0.4, 0.7, 1.5 (normal value 0.9) and 1.2 (0.95) are
            // each taken in turn, and a following 0.8 is refused. Ties keep the earlier edge.
            bool take = !found;
            if (found && h > lengthThreshold)
                take = bestLength < lengthThreshold || q > bestNormal;
            else if (found)
                take = h > bestLength;
            if (!take) continue;
            found = true;
            bestLength = h;
            bestNormal = q;
            neighbour = e;
            going = g;
            point = p;
        }
    }
    return found ? 1 : 0;
}

void KvHdomBatchDeleteShortEdgeByEdgeCollapse(KvHexDominantMesh* mesh, double lengthThreshold) {
    KvPrintf("Delete Short Edge by Edge Collapse\n");
    KvPrintf("Making Candidates\n");
    KvMeshLocalTransformation ltfm;
    struct Candidate {
        uint32_t edge;
        KvVec3 point;
    };
    KvArray<Candidate> candidate;
    // Candidates are kept by search key and collapsed after the walk, since a collapse deletes
    // edges and would disturb the iteration.
    for (KvMeshEdgeHandle e = mesh->FindNextEdge(KvMeshEdgeHandle()); !e.IsNull(); e = mesh->FindNextEdge(e)) {
        // The negated less-than also skips a length that is not a number.
        if (!(mesh->GetEdgeLength(e) < lengthThreshold)) continue;
        KvVec3 p;
        KvMeshNodeHandle g, k;
        if (ltfm.GetEdgeCollapsePoint(p, g, k, mesh, e)) candidate.Append({mesh->GetEdge(e)->searchKey, p});
    }
    KvPrintf("Collapsing\n");
    for (const Candidate& c : candidate) {
        const KvMeshEdgeHandle e = mesh->FindEdgeFromSearchKey(c.edge);
        if (!e.IsNull()) CollapseEdgeByChoice(mesh, ltfm, e);
    }
    KvPrintf(".\n");
}

void KvHdomBatchDeleteShortEdgeByNeighbourEdgeCollapse(KvHexDominantMesh* mesh, double lengthThreshold) {
    KvPrintf("Delete Short Edge by Neighbor-Edge Collapse\n");
    KvPrintf("Making Candidates\n");
    struct Candidate {
        uint32_t edge;
        uint32_t node;
        KvVec3 point;
    };
    KvArray<Candidate> candidate;
    for (KvMeshEdgeHandle e = mesh->FindNextEdge(KvMeshEdgeHandle()); !e.IsNull(); e = mesh->FindNextEdge(e)) {
        if (!(mesh->GetEdgeLength(e) < lengthThreshold)) continue;
        KvMeshEdgeHandle neighbour;
        KvMeshNodeHandle going;
        KvVec3 p;
        // What is recorded is the neighbour to collapse, not the short edge. Several short edges
        // may choose the same neighbour; once it is gone, its key finds nothing and the repeats
        // are skipped.
        if (KvHdomBatchFindNeighbourEdgeToCollapse(mesh, neighbour, going, p, e, lengthThreshold))
            candidate.Append({mesh->GetEdge(neighbour)->searchKey, mesh->GetNode(going)->searchKey, p});
    }
    KvPrintf("Collapsing\n");
    KvMeshLocalTransformation ltfm;
    for (const Candidate& c : candidate) {
        const KvMeshEdgeHandle e = mesh->FindEdgeFromSearchKey(c.edge);
        const KvMeshNodeHandle n = mesh->FindNodeFromSearchKey(c.node);
        // Earlier collapses may have removed the edge or the node, so both must still exist and
        // the node must still be an end of the edge.
        if (e.IsNull() || n.IsNull() || mesh->GetOtherNodeOfEdge(e, n).IsNull()) continue;
        CollapseEdgeByChoice(mesh, ltfm, e);
    }
    KvPrintf(".\n");
}

void KvHdomBatchDeleteShortEdge(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk, int64_t nodesPerTransfer,
                                double lengthThreshold, int nThread) {
    double threshold = lengthThreshold;
    if (bulk) {
        // At most a twentieth of the transfer size may be marked: 10000 nodes for a size of
        // 200000. A size below 20 gives a limit of 0, so a single marked node is too many.
        const int64_t limit = nodesPerTransfer / 20;
        KvMeshNodeKeyStore around(mesh);
        for (int attempt = 1;; ++attempt) {
            around.CleanUp();
            bulk->MarkNodeOfShortEdgeElem3d(around, *mesh, threshold);
            if (around.GetN() <= limit) break;
            KvErrorPrintf("Warning!  Too many short edges!  Need to give up some short edges!\n");
            threshold /= 2.0;
            // Giving up returns before any element is pulled or any edge collapsed.
            if (threshold < KvTolerance || attempt >= kShortEdgeTries) {
                KvErrorPrintf("Giving up.\n");
                return;
            }
        }
        KvMeshPullFromBulkAroundNode(nullptr, *mesh, bulk, around, 3, 0, nullptr, nullptr, nThread, KVBULK_ALL);
    }
    // Both steps use the possibly halved threshold, the one the pulled nodes were chosen by. The
    // neighbour step comes second, to deal with short edges the direct collapse left.
    KvHdomBatchDeleteShortEdgeByEdgeCollapse(mesh, threshold);
    KvHdomBatchDeleteShortEdgeByNeighbourEdgeCollapse(mesh, threshold);
    if (bulk) KvMeshPushToBulk(*mesh, bulk);
}

namespace {

// Collapses the first node of a boundary edge of the element into the
// second, which goes to the edge's midpoint; 0 with the mesh as before when
// an element around would turn inside out.
int CollapseBoundaryEdgeToMidpoint(KvHexDominantMesh* mesh, const KvMeshLocalTransformation& ltfm,
                                   KvMeshEdgeHandle edge) {
    const KvMeshEdge* e = mesh->GetEdge(edge);
    if (!e) return 0;
    const KvMeshNodeHandle first = e->node[0], second = e->node[1];
    // Both positions are read before the collapse: the old one is needed to undo, and the midpoint
    // needs the edge to exist.
    const KvVec3 kept = mesh->GetNodePosition(second);
    const KvVec3 mid = mesh->GetEdgeCenter(edge);
    KvMeshElem3dList newTet, oldTet;
    KvMeshEdgeIdSaveList edgeSave;
    KvMeshFaceIdSaveList faceSave;
    if (!ltfm.CollapseEdgeToNode(mesh, newTet, oldTet, edgeSave, faceSave, edge, first)) return 0;
    mesh->SetNodePosition(second, mid);
    bool inverted = false;
    // Moving the node reshapes every element that uses it, so all of them are checked, not only
    // the new tetrahedra.
    if (const KvMeshNode* r = mesh->GetNode(second))
        for (KvMeshElem3dHandle x : r->elem3dList) inverted = inverted || mesh->CheckElem3dOrientation(x) == 1;
    if (inverted) {
        // Puts back the position, then the saved edge and face ids, then the old tetrahedra in
        // place of the new. This works only while the old ones are frozen, so it must come before
        // their deletion below.
        mesh->SetNodePosition(second, kept);
        KvMeshRestoreSavedId(mesh, edgeSave.GetN(), edgeSave.GetArray(), faceSave.GetN(), faceSave.GetArray());
        KvMeshUndoTetReplacement(mesh, newTet.GetN(), newTet.GetArray(), oldTet.GetN(), oldTet.GetArray());
        return 0;
    }
    for (KvMeshElem3dHandle t : oldTet) mesh->DeleteFrozenElem3d(t);
    KvMeshDeleteNodeAndUnusedEdges(mesh, first);
    return 1;
}

}  // namespace

void KvHdomBatchDeleteSmallElemByEdgeCollapse(KvHexDominantMesh* mesh, double volumeThreshold) {
    KvArray<uint32_t> small;
    for (KvMeshElem3dHandle h = mesh->FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = mesh->FindNextElem3d(h)) {
        // Starts at 0, so an element whose volume is not filled in counts as small for a positive
        // threshold.
        double v = 0.0;
        mesh->GetElem3dVolume(v, h);
        if (v < volumeThreshold) small.Append(mesh->GetElem3dSearchKey(h));
    }
    KvMeshLocalTransformation ltfm;
    KvProgressCounter progress;
    progress.Begin(small.GetN());
    // Runs from the last element found to the first; one that an earlier collapse removed is
    // skipped through its key.
    for (int64_t i = small.GetN() - 1; i >= 0; --i) {
        progress.Increment();
        const KvMeshElem3dHandle h = mesh->FindElem3dFromSearchKey(small[i]);
        if (h.IsNull()) continue;
        const KvMeshElem3d* el = mesh->GetElem3d(h);
        if (!el) continue;
        KvMeshEdgeHandle edge[KVMESH_MAX_EDGE];
        const int nEdge = el->GetNumEdge();
        // Copied because a successful collapse deletes the element that holds these handles.
        std::copy_n(static_cast<const KvMeshEdgeHandle*>(el->edge), nEdge, edge);
        for (int k = 0; k < nEdge; ++k) {
            // Inner edges and edges used by other element shapes are left alone, so an element
            // without a qualifying edge stays, however small.
            if (!mesh->GetEdge(edge[k]) || mesh->IsBoundaryEdge(edge[k]) != 1 || !mesh->IsEdgeUsedOnlyByTet(edge[k]))
                continue;
            // One success is enough, as it takes the element with it. A refused collapse leaves
            // the mesh as before, so the next edge can be tried.
            if (CollapseBoundaryEdgeToMidpoint(mesh, ltfm, edge[k])) break;
        }
    }
    progress.End();
}

void KvHdomBatchDeleteSmallSubVolume(KvHexDominantMesh* mesh) {
    KvArray<KvArray<KvMeshElem3dHandle>> groups;
    mesh->GetElem3dConnectedGroups(groups);
    // Group 0 is the fallback when no sum is above zero. The strict comparison below lets the
    // earlier of two equal groups win: sums of 5, 8 and 8 keep the second group.
    int64_t keep = 0;
    double largest = 0.0;
    for (int64_t g = 0; g < groups.GetN(); ++g) {
        double sum = 0.0;
        for (KvMeshElem3dHandle h : groups[g]) {
            double v = 0.0;
            mesh->GetElem3dVolume(v, h);
            sum += v;
        }
        if (sum > largest) {
            largest = sum;
            keep = g;
        }
    }
    int deleted = 0;
    for (int64_t g = 0; g < groups.GetN(); ++g) {
        if (g == keep) continue;
        for (KvMeshElem3dHandle h : groups[g]) {
            KvMeshNodeHandle corner[KVMESH_MAX_NODE];
            // The corners are read before the deletion, because they are needed afterwards to find
            // nodes left without elements.
            const int n = mesh->GetElem3d(h)->GetNodeList(corner);
            mesh->DeleteElem3d(h);
            ++deleted;
            for (int k = 0; k < n; ++k) {
                const KvMeshNode* r = mesh->GetNode(corner[k]);
                // A node goes with its last volume element; one shared with the kept piece still
                // has entries in its list and stays.
                if (r && r->elem3dList.GetN() == 0) KvMeshDeleteNodeAndUnusedEdges(mesh, corner[k]);
            }
        }
    }
    KvPrintf("%d el3ds have been deleted.\n", deleted);
}
