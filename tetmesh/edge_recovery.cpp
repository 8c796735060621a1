// Edge recovery: every edge of the boundary shell becomes a mesh edge, or a
// chain of mesh edges through nodes on it, by piercing walks through the
// tets that flip or split whatever stands in the way.

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#include "foundation/intersection.h"
#include "foundation/inside.h"
#include "foundation/interrupt.h"
#include "foundation/log_file.h"
#include "foundation/plane.h"
#include "foundation/printf.h"
#include "hexmesh/region_transfer.h"
#include "meshopt/local_transformation.h"
#include "meshopt/mesh_quality.h"
#include "tetmesh/delaunay_tet.h"

namespace {

// Flips one walk may make before it only inserts nodes: a 2-3 and a 3-2
// flip undo each other, so without a bound a walk could cycle for ever.
constexpr int kMaxFlipsPerWalk = 1000;
// The recovery nodes allowed: a sound part needs about one per boundary
// polygon (the test parts need 0.6 to 1.1), a surface that folds or overlaps
// itself asks for tens per polygon and more with every split.
constexpr int64_t kRecoveryNodesPerPolygon = 4;
// Added whatever the size of the shell, so that a small one is not starved: 12 polygons give 100 +
// 4 * 12 = 148 nodes, not 48.
constexpr int64_t kRecoveryNodesAtLeast = 100;
// A fan of m polygons around one vertex, as CAD exporters make of caps and of
// flat faces between loops, needs about m² / 4 more: each edge of the fan
// crosses the splits made for the edge beside it. Vertices of up to this many
// polygons, as in any mesher-made surface, ask for nothing more.
constexpr int64_t kPolygonsOfAPlainVertex = 8;
// The tets the walks may make per node of the allowance, kept or undone. A
// walk makes 15 to 20 per node it adds, and sound surfaces add well under
// two thirds of their allowance (the CAD block at scale 2 makes 10 per
// allowed node, the test parts 3 at most); on collapsed corners the splits
// crowd around a few nodes, every split makes more tets than the last, and
// the walks make 25 to 40 per allowed node before the node allowance ends
// them.
constexpr int64_t kRecoveryTetsPerAllowedNode = 16;

// A handle that names no live node gives 0, so callers can look up a record by key without testing
// the handle first.
uint32_t NodeKey(const KvHexDominantMesh* mesh, KvMeshNodeHandle n) {
    const KvMeshNode* r = mesh->GetNode(n);
    return r ? r->searchKey : 0;
}

// A set of unordered key pairs with open addressing, sized for the pairs
// expected and doubled only past them.
class KvSidePairSet {
public:
    // The slot count is a power of two, since Insert masks the probe index with size - 1, and
    // large enough that the expected pairs fill at most three quarters of it. For 1500 pairs the
    // loop stops at 2048, as 2048 * 3 = 6144 >= 6000, and Grow is not reached before those pairs
    // are in.
    explicit KvSidePairSet(int64_t expected) {
        size_t n = 16;
        while (n * 3 < static_cast<size_t>(expected) * 4) n *= 2;
        slot_.assign(n, kEmpty);
        // The hash keeps the top bits of the product: with 2048 slots the shift is 64 - 11 = 53,
        // which leaves 11 bits, an index from 0 to 2047. The minimum of 16 slots keeps the shift
        // at 60 or less.
        shift_ = 64 - std::countr_zero(n);
    }
    // False when the pair was in the set already.
    bool Insert(uint32_t a, uint32_t b) {
        // Sorting the two keys makes the pair unordered: (7, 3) and (3, 7) both become 3 in the
        // high half and 7 in the low half.
        if (a > b) std::swap(a, b);
        const uint64_t key = (static_cast<uint64_t>(a) << 32) | b;
        // The one pair that looks like an empty slot is kept aside.
        if (key == kEmpty) return !std::exchange(hasEmptyKey_, true);
        const size_t mask = slot_.size() - 1;
        // Linear probing that wraps at the end of the table. It ends because the load limit below
        // keeps a quarter of the slots empty, and because pairs are not removed, so an empty slot
        // proves the pair is absent.
        for (size_t at = static_cast<size_t>((key * 0x9e3779b97f4a7c15ull) >> shift_);; at = (at + 1) & mask) {
            if (slot_[at] == key) return false;
            if (slot_[at] == kEmpty) {
                slot_[at] = key;
                // Past three quarters full the probes grow long: double.
                if (++n_ * 4 > slot_.size() * 3) Grow();
                return true;
            }
        }
    }

private:
    static constexpr uint64_t kEmpty = ~uint64_t(0);
    // Rehashes every key into twice the slots. Dropping the shift by one gives the index the extra
    // bit the doubled table needs. The keys in the old table differ from each other, so the probe
    // looks only for an empty slot, and the count n_ stays as it is.
    void Grow() {
        std::vector<uint64_t> old(slot_.size() * 2, kEmpty);
        old.swap(slot_);
        --shift_;
        const size_t mask = slot_.size() - 1;
        for (uint64_t key : old) {
            if (key == kEmpty) continue;
            size_t at = static_cast<size_t>((key * 0x9e3779b97f4a7c15ull) >> shift_);
            while (slot_[at] != kEmpty) at = (at + 1) & mask;
            slot_[at] = key;
        }
    }
    std::vector<uint64_t> slot_;
    int shift_ = 0;
    size_t n_ = 0;
    bool hasEmptyKey_ = false;
};

// A shell vertex carries the search key of its mesh node in attribute 0. The lookup can come back
// null, when the node is not in the mesh, and the callers test for that.
KvMeshNodeHandle NodeOfVertex(const KvHexDominantMesh* mesh, KvShellVertexHandle v) {
    return mesh->FindNodeFromSearchKey(static_cast<uint32_t>(v->payload.attribute[0]));
}

// The largest radius ratio of the tets at a node (1e32 when it has none),
// and whether one of them is inverted.
double WorstRatioAtNode(const KvHexDominantMesh* mesh, KvMeshNodeHandle node, bool& inverted) {
    // Cleared before the early return, so the flag has a defined value for a node without tets
    // too.
    inverted = false;
    const KvMeshNode* n = mesh->GetNode(node);
    if (!n || n->elem3dList.GetN() == 0) return 1e32;
    const KvMeshQuality quality;
    double worst = 0.0;
    for (int32_t i = 0; i < n->elem3dList.GetN(); ++i) {
        // Set anew for each tet, so a ratio that is not filled in counts as the worst possible one
        // instead of repeating the value of the tet before.
        double r = 1e32;
        quality.GetRadiusRatioOfTet(mesh, r, n->elem3dList[i], nullptr);
        worst = std::max(worst, r);
        if (mesh->CheckElem3dOrientation(n->elem3dList[i])) inverted = true;
    }
    return worst;
}

// Takes back a split or flip whose old tets were frozen, not deleted. The new tets fill the same
// space as the old ones, so they go first and the old ones come back after. The node that was
// inserted is left in the mesh, for the caller to use again or delete.
void UndoSplit(KvHexDominantMesh* mesh, const KvArray<KvMeshElem3dHandle, 16>& oldTet,
               const KvArray<KvMeshElem3dHandle, 16>& newTet) {
    for (int64_t i = 0; i < newTet.GetN(); ++i) mesh->DeleteElem3d(newTet[i]);
    for (int64_t i = 0; i < oldTet.GetN(); ++i) mesh->UnfreezeElem3d(oldTet[i]);
}

// A single inverted tet is enough to refuse a split; PierceEdge asks this before it logs the tets
// as part of the walk.
bool AnyInverted(const KvHexDominantMesh* mesh, const KvArray<KvMeshElem3dHandle, 16>& tets) {
    for (int64_t i = 0; i < tets.GetN(); ++i)
        if (mesh->CheckElem3dOrientation(tets[i])) return true;
    return false;
}

// The face, opposite the current node P, through which the segment leaves
// P within the tolerance of P: its tet is a sliver whose far face passes by
// P, so the star of P holds no event a tolerance ahead. Null when none.
KvMeshElem2dHandle FaceLeftAtNode(const KvHexDominantMesh* mesh, KvMeshNodeHandle current, const KvVec3& B) {
    const KvMeshNode* cn = mesh->GetNode(current);
    const KvVec3& P = cn->pos;
    for (int32_t i = 0; i < cn->elem3dList.GetN(); ++i) {
        const KvMeshElem3d* T = mesh->GetElem3d(cn->elem3dList[i]);
        if (!T || T->GetType() != KVMESH_TET) continue;
        for (int k = 0; k < T->GetNumFace(); ++k) {
            const KvMeshElem2d* f = mesh->GetElem2d(T->face[k]);
            KvMeshNodeHandle fn[4];
            if (!f || f->GetType() != KVMESH_TRI) continue;
            f->GetNodeList(fn);
            // Of a tet's four faces three hold the current node, and the segment can only touch
            // those at the node or run inside them. What remains is the one face opposite it.
            if (fn[0] == current || fn[1] == current || fn[2] == current) continue;
            const KvVec3 corner[3] = {mesh->GetNodePosition(fn[0]), mesh->GetNodePosition(fn[1]),
                                      mesh->GetNodePosition(fn[2])};
            KvVec3 normal = (corner[1] - corner[0]).Cross(corner[2] - corner[0]);
            // P and B on opposite sides: the segment goes through the face.
            if (!normal.Normalize() || normal.Dot(P - corner[0]) * normal.Dot(B - corner[0]) >= 0.0) continue;
            // The hit is wanted less than a tolerance from P, the very range that the face test of
            // the walk refuses, so the two tests do not compete for the same face.
            const KvPlane plane(corner[0], normal);
            KvVec3 R;
            if (plane.GetIntersection(R, P, B - P) && (R - P).Length() < KvTolerance &&
                KvCheckInsidePolygon3(R, 3, corner, normal) == KVINSIDE)
                return T->face[k];
        }
    }
    return KvMeshElem2dHandle();
}

// The edge of P's link that the segment toward B crosses within the
// tolerance of P: P lies all but on that edge (as a node of a flat face lies
// beside an edge of the face's triangulation), so the walk's edge event,
// wanted a tolerance ahead, passes it by and the segment leaves the star
// there. Null when none.
KvMeshEdgeHandle EdgeLeftAtNode(const KvHexDominantMesh* mesh, KvMeshNodeHandle current, const KvVec3& B) {
    const KvMeshNode* cn = mesh->GetNode(current);
    const KvVec3& P = cn->pos;
    for (int32_t i = 0; i < cn->elem3dList.GetN(); ++i) {
        const KvMeshElem3d* T = mesh->GetElem3d(cn->elem3dList[i]);
        if (!T || T->GetType() != KVMESH_TET) continue;
        for (int k = 0; k < T->GetNumEdge(); ++k) {
            const KvMeshEdge* e = mesh->GetEdge(T->edge[k]);
            // An edge that ends at the current node meets the segment's line there, which is no
            // crossing. The other three edges of each tet form the link of the node.
            if (!e || e->node[0] == current || e->node[1] == current) continue;
            const KvVec3& Q0 = mesh->GetNodePosition(e->node[0]);
            const KvVec3& Q1 = mesh->GetNodePosition(e->node[1]);
            KvVec3 R, S;
            if (!KvGetNearestPointOfTwoLines(R, S, P, B, Q0, Q1)) continue;
            // Crossed ahead of P, inside the edge and not at one of its
            // nodes (those are node events).
            if ((R - S).Length() < KvTolerance && (R - P).Length() < KvTolerance && (R - P).Dot(B - P) > 0.0 &&
                KvCheckInBetween3(S, Q0, Q1) && (S - Q0).Length() >= KvTolerance &&
                (S - Q1).Length() >= KvTolerance)
                return T->edge[k];
        }
    }
    return KvMeshEdgeHandle();
}

// One change of a walk: a tet it froze (undone by unfreezing) or created
// (undone by deleting).
struct Change {
    KvMeshElem3dHandle tet;
    // 1 for a tet the walk froze, 0 for one it created.
    int frozen;
};

}  // namespace

// Asks for an interrupt at most once per second of the process clock, since the walk calls this on
// every pass: clock values 12340 and 12900 both give 12, and the second call returns at once.
// RecoverEdgeAll resets the remembered second when the phase begins.
void KvDelaunayTet::PollInterrupt() {
    const uint32_t second = KvGetProcessClock() / 1000;
    if (second == lastPollSecond) return;
    lastPollSecond = second;
    KvExitIfInterrupted(interrupt);
}

// Sets the two allowances the walks share, nodes and tets. A limit already set is kept together
// with its counts, so a repeated call does not hand out a fresh allowance. Example: 1000 polygons
// and one vertex used by 20 of them give 100 + 4000 + 12 * 12 = 4244 nodes and 16 * 4244 = 67904
// tets.
void KvDelaunayTet::BeginRecoveryBudget(const KvShell& shell) {
    if (recoveryNodeLimit > 0) return;
    recoveryNodeLimit = kRecoveryNodesAtLeast + kRecoveryNodesPerPolygon * shell.GetNumPolygon();
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) {
        // Only the polygons beyond the plain count matter, and the difference is clamped at zero,
        // as a vertex of 5 polygons would otherwise add (-3) * (-3) = 9 nodes.
        const int64_t fan = std::max<int64_t>(0, v->payload.referenceCount - kPolygonsOfAPlainVertex);
        recoveryNodeLimit += fan * fan;
    }
    // The nodes present now are the zero point; MayAddRecoveryNode measures growth from here.
    recoveryNodeStart = mesh ? mesh->GetNumNode() : 0;
    recoveryWorkLimit = kRecoveryTetsPerAllowedNode * recoveryNodeLimit;
    recoveryWork = 0;
    recoveryStopped = false;
}

// Adds tets to the shared work count and tells whether the walk may go on. The stop flag is sticky
// and shared with MayAddRecoveryNode: whichever allowance runs out first ends both, and the
// message is printed once. A limit of zero or less means no limit. The count goes on growing after
// the stop.
bool KvDelaunayTet::ChargeRecoveryWork(int64_t tets) {
    recoveryWork += tets;
    if (recoveryStopped) return false;
    if (recoveryWorkLimit <= 0 || recoveryWork <= recoveryWorkLimit) return true;
    recoveryStopped = true;
    KvPrintf("Boundary recovery stops: its walks have made %lld tets, the most a surface of this size needs.\n",
             static_cast<long long>(recoveryWork));
    KvPrintf::PrintTo(&KvGetBubbleLogFile(), "*Boundary recovery stopped after %lld tets.\n",
                      static_cast<long long>(recoveryWork));
    return false;
}

// Asked before a node is added. It compares the growth of the mesh with the limit: from 5000 nodes
// with a limit of 4244, the answer turns to false at 9244. Nodes are measured by what the mesh
// holds, so those a failed walk deletes are free again, while the tets it made stay charged.
bool KvDelaunayTet::MayAddRecoveryNode() {
    if (recoveryStopped) return false;
    if (recoveryNodeLimit <= 0 || !mesh || mesh->GetNumNode() - recoveryNodeStart < recoveryNodeLimit) return true;
    recoveryStopped = true;
    KvPrintf("Boundary recovery stops: it has added %lld nodes, the most a surface of this size needs.\n",
             static_cast<long long>(mesh->GetNumNode() - recoveryNodeStart));
    KvPrintf::PrintTo(&KvGetBubbleLogFile(), "*Boundary recovery stopped after %lld nodes.\n",
                      static_cast<long long>(mesh->GetNumNode() - recoveryNodeStart));
    return false;
}

// True when the two nodes are the ends of a constrained edge on record. RecoverEdge uses it to
// decide which list receives the nodes made on the edge.
KVBOOL KvDelaunayTet::IsConstEdgeSegment(KvDelaunayTet* tet, KvMeshNodeHandle a, KvMeshNodeHandle b) {
    return tet->FindConstEdgeRecord(NodeKey(tet->mesh, a), NodeKey(tet->mesh, b)) ? 1 : 0;
}

// ---- Enumeration ------------------------------------------------------------------------

KVRESULT KvDelaunayTet::EnumerateUnconstrainedEdge(KvDelaunayTet* tet, KvArray<KvMeshNodeHandle>& pair,
                                                   KvShell* shell) {
    KvHexDominantMesh* mesh = tet->mesh;
    // A flat list: entries 2i and 2i + 1 are the two ends of one side that is not yet a mesh edge.
    pair.Set(0, nullptr);
    // Every side but the open ones comes twice: a flat set sized for half
    // the sides replaces a chained table that allocated per bucket.
    int64_t nSide = 0;
    // Counts corners, which equals sides seen from each polygon. A closed shell of 1000 triangles
    // has 3000 corners and 1500 distinct sides, so half the count is the size wanted.
    for (KvShellPolygonHandle p = shell->FindNextPolygon(nullptr); p; p = shell->FindNextPolygon(p))
        nSide += p->payload.vertexList.GetN();
    KvSidePairSet visited(nSide / 2);
    // The edges found go to a set sized for them, not grown on the way.
    if (tet->recoveredEdgeKey->nBucket < nSide / 2) tet->recoveredEdgeKey->Resize(nSide / 2);
    KvPrintf("Enumerating Unconstrained Edges.\n");
    KvProgressCounter progress;
    progress.Begin(shell->GetNumPolygon());
    int64_t step = 0;
    shell->RewindPolygonCursor();
    for (KvShellPolygonHandle p = shell->StepPolygonCursor(); p; p = shell->StepPolygonCursor()) {
        progress.Show(step++);
        const KvShellCornerList& v = p->payload.vertexList;
        const int64_t n = v.GetN();
        // A polygon of one corner would pair that corner with itself.
        if (n < 2) continue;
        for (int64_t i = 0; i < n; ++i) {
            // Side i joins corner i - 1 to corner i. Adding n before the remainder keeps the index
            // from going negative: for i = 0 and n = 4 it is 3, the closing side.
            const KvShellVertexHandle va = v[(i + n - 1) % n], vb = v[i];
            // The keys are those of the shell vertices, not of mesh nodes, so a side whose end has
            // no node in the mesh is also listed just once.
            if (!visited.Insert(shell->GetSearchKey(va), shell->GetSearchKey(vb))) continue;
            const KvMeshNodeHandle a = NodeOfVertex(mesh, va), b = NodeOfVertex(mesh, vb);
            KvMeshEdgeHandle edge;
            if (!a.IsNull() && !b.IsNull() && mesh->FindEdgeByNodes(edge, a, b)) {
                // The side exists already. Its key marks the edge as recovered, and edges so
                // marked are passed over when RemoveObstacleForEdgePiercing picks an edge to flip
                // and when PierceEdge looks for an edge to split in place of a face.
                tet->recoveredEdgeKey->AddKey(mesh->GetEdge(edge)->searchKey);
            } else {
                // A null handle is listed as well: RecoverEdge turns such a pair into a counted
                // failure instead of losing the side.
                pair.Append(a);
                pair.Append(b);
            }
        }
    }
    progress.End();
    return KVOK;
}

KVBOOL KvDelaunayTet::IsQuadWithoutDiagonal(KvHexDominantMesh* mesh, KvDelaunayTetBoundary* boundary,
                                            KvShellPolygonHandle polygon) {
    (void)boundary;
    const KvShellCornerList& v = polygon->payload.vertexList;
    if (v.GetN() != 4) return 0;
    KvMeshNodeHandle n[4];
    for (int i = 0; i < 4; ++i) {
        n[i] = NodeOfVertex(mesh, v[i]);
        // Without all four nodes no diagonal can be walked, so the quad is not put forward.
        if (n[i].IsNull()) return 0;
    }
    // Either diagonal splits the quad into two triangles, so it counts only while both are
    // missing.
    return mesh->FindEdge(n[0], n[2]).IsNull() && mesh->FindEdge(n[1], n[3]).IsNull() ? 1 : 0;
}

KVRESULT KvDelaunayTet::CollectNodeOfUnconstrainedEdge(KvKeyStore* keys, KvHexDominantMesh* mesh,
                                                       KvDelaunayTetBoundary* boundary) {
    // Gathers the end nodes of the sides that are not mesh edges, as the centres around which
    // RecoverEdgeAll pulls tets from the bulk store. The set is emptied first, so it describes the
    // mesh as it stands at this call.
    keys->ClearKeepingBuckets();
    KvShell& shell = boundary->boundaryShell;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        const KvShellCornerList& v = p->payload.vertexList;
        for (int64_t i = 0; i < v.GetN(); ++i) {
            const KvShellVertexHandle va = v[i], vb = v[(i + 1) % v.GetN()];
            const KvMeshNodeHandle a = NodeOfVertex(mesh, va), b = NodeOfVertex(mesh, vb);
            // Only a side with both nodes and an edge between them is skipped. When a node is
            // missing the keys are still added, since they are read from the shell vertices.
            if (!a.IsNull() && !b.IsNull() && !mesh->FindEdge(a, b).IsNull()) continue;
            keys->AddKey(static_cast<uint32_t>(va->payload.attribute[0]));
            keys->AddKey(static_cast<uint32_t>(vb->payload.attribute[0]));
        }
    }
    return KVOK;
}

// ---- The phase ----------------------------------------------------------------------------

KVRESULT KvDelaunayTet::RecoverEdgeAll(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk, KvDelaunayTet* tet,
                                       KvBubbleInterrupt* interrupt, KvKeyStore* boundaryNodeKey,
                                       KvArray<KvMeshNodeHandle, 1>& createdNode,
                                       KvArray<int32_t, 1>& createdConstEdgeNodeKey, int& edgeFailureCount,
                                       KvArray<KvMeshNodeHandle>& unrecoveredEdge, KvDelaunayTetBoundary* boundary,
                                       int nThread) {
    // The phase in order: set the allowances, list the missing sides and the quads without a
    // diagonal, narrow the mesh to a working set, walk the quad diagonals, walk the missing sides,
    // drop the frozen tets and send the far ones to the bulk store. The lists come before the
    // narrowing because the working set is built around what is still missing.
    tet->interrupt = interrupt;
    tet->lastPollSecond = kPollAtOnce;
    KvShell& shell = boundary->boundaryShell;
    tet->BeginRecoveryBudget(shell);
    if (bulk)
        bulk->PopFromBulkAndDeleteFromNodeKeyStore_NShare(nullptr, *mesh, *boundaryNodeKey, 3, nThread, KVBULK_ALL);
    KvArray<KvMeshNodeHandle> pair;
    EnumerateUnconstrainedEdge(tet, pair, &shell);
    KvArray<KvShellPolygonHandle> quad;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p))
        if (IsQuadWithoutDiagonal(mesh, boundary, p)) quad.Append(p);
    if (bulk) {
        // The working set: the tets within four layers of the nodes of the
        // edges to recover and of the quads without a diagonal.
        bulk->PopFromBulkAndDeleteFromNodeKeyStore_NShare(nullptr, *mesh, *boundaryNodeKey, 3, nThread, KVBULK_ALL);
        // Holds the nodes of the missing sides and the corners of the quads. Both kinds of walk
        // run inside the tets pulled around these nodes.
        KvMeshNodeKeyStore around(mesh);
        CollectNodeOfUnconstrainedEdge(&around, mesh, boundary);
        for (int64_t i = 0; i < quad.GetN(); ++i)
            for (int64_t k = 0; k < quad[i]->payload.vertexList.GetN(); ++k)
                around.AddKey(static_cast<uint32_t>(quad[i]->payload.vertexList[k]->payload.attribute[0]));
        KvMeshPushAllToBulk(*mesh, bulk);
        KvMeshPullFromBulkAroundNode(nullptr, *mesh, bulk, around, 4, static_cast<int>(tet->initialNode.GetN()),
                                     tet->initialNode.GetArray(), nullptr, nThread, KVBULK_ALL);
    }

    KvPrintf::PrintTo(&KvGetBubbleLogFile(), "*Edge Recovery\n");
    KvArray<KvMeshNodeHandle> newNode;
    KvArray<KvMeshNodeHandle> created;
    // The quads are walked before the sides, with flips only. The result is not looked at: a quad
    // whose two diagonals both resist is simply left without one.
    for (int64_t i = 0; i < quad.GetN(); ++i) {
        RecoverQuadDiagonal(mesh, tet, created, &shell, quad[i]);
        for (int64_t k = 0; k < created.GetN(); ++k) newNode.Append(created[k]);
        tet->PollInterrupt();
    }
    KvProgressCounter progress;
    progress.Begin(pair.GetN());
    // Steps by two, one pair of ends at a time. RecoverEdge clears the created list on entry, so
    // its nodes are copied to newNode before the next edge.
    for (int64_t i = 0; i + 1 < pair.GetN(); i += 2) {
        progress.Show(i);
        RecoverEdge(mesh, tet, pair[i], pair[i + 1], created, unrecoveredEdge, createdNode, createdConstEdgeNodeKey,
                    edgeFailureCount);
        for (int64_t k = 0; k < created.GetN(); ++k) newNode.Append(created[k]);
        // A walk needs its frozen tets only while it may still be undone. Between two edges
        // nothing is pending, so this is the place to drop them, and doing it past a percentage
        // spares a sweep per edge.
        mesh->DeleteFrozenElem3dAllIfAbovePercent(3);
        tet->PollInterrupt();
    }
    progress.End();
    // The tets still frozen go before the far ones are sorted out, so that only the tets of the
    // final mesh are left to look at.
    mesh->DeleteFrozenElem3dAll();
    PushFarElem3dToBulk(mesh, bulk, boundary, newNode.GetN(), newNode.GetArray());
    return KVOK;
}

KVRESULT KvDelaunayTet::PushFarElem3dToBulk(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                            KvDelaunayTetBoundary* boundary, int64_t n, const KvMeshNodeHandle* node) {
    // Without a bulk store every element stays in the mesh.
    if (!bulk) return KVOK;
    // The keys of all shell vertices and of the nodes the walks added, that is, the nodes that may
    // lie on the recovered surface.
    KvKeyStore near(16);
    near.EnableAutoResizing();
    KvShell& shell = boundary->boundaryShell;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p))
        for (int64_t k = 0; k < p->payload.vertexList.GetN(); ++k)
            near.AddKey(static_cast<uint32_t>(p->payload.vertexList[k]->payload.attribute[0]));
    // A handle on this list may name a node that has been deleted since it was noted, and GetNode
    // is dereferenced here, hence the test.
    for (int64_t i = 0; i < n; ++i)
        if (mesh->nodeStore.IsLive(node[i])) near.AddKey(mesh->GetNode(node[i])->searchKey);
    // Collected first and moved afterwards, because moving a tet out of the mesh while stepping
    // from element to element would pull the ground from under the iteration.
    KvArray<KvMeshElem3dHandle> far;
    for (KvMeshElem3dHandle e = mesh->FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = mesh->FindNextElem3d(e)) {
        KvMeshNodeHandle t[KVMESH_MAX_NODE];
        const int m = mesh->GetElem3d(e)->GetNodeList(t);
        int count = 0;
        for (int k = 0; k < m; ++k)
            if (near.IsIncluded(mesh->GetNode(t[k])->searchKey)) ++count;
        // A tet needs three near nodes to have a face on the surface. One with two surface nodes
        // and two inner ones goes to the bulk store; one with three stays.
        if (count < 3) far.Append(e);
    }
    for (int64_t i = 0; i < far.GetN(); ++i) bulk->MoveElem3dToBulk(*mesh, far[i]);
    return KVOK;
}

KVRESULT KvDelaunayTet::RecoverQuadDiagonal(KvHexDominantMesh* mesh, KvDelaunayTet* tet,
                                            KvArray<KvMeshNodeHandle>& created, KvShell* shell,
                                            KvShellPolygonHandle polygon) {
    (void)shell;
    created.Set(0, nullptr);
    const KvShellCornerList& v = polygon->payload.vertexList;
    if (v.GetN() != 4) return KVERR;
    KvMeshNodeHandle n[4];
    for (int i = 0; i < 4; ++i) {
        n[i] = NodeOfVertex(mesh, v[i]);
        if (n[i].IsNull()) return KVERR;
    }
    // Tested again although the quad was listed without a diagonal: the flips made for an earlier
    // quad may have created one in the meantime.
    if (!mesh->FindEdge(n[0], n[2]).IsNull() || !mesh->FindEdge(n[1], n[3]).IsNull()) return KVERR;
    const double d02 = (mesh->GetNodePosition(n[2]) - mesh->GetNodePosition(n[0])).SquareLength();
    const double d13 = (mesh->GetNodePosition(n[3]) - mesh->GetNodePosition(n[1])).SquareLength();
    // The shorter diagonal is tried first, and a tie goes to corners 1 and 3. With squared lengths
    // 4 for 0-2 and 2.25 for 1-3 the order is {1, 0}, so n[1] to n[3] is walked before n[0] to
    // n[2].
    const int order[2] = {d13 <= d02 ? 1 : 0, d13 <= d02 ? 0 : 1};
    for (int k : order) {
        // A copy, since PierceEdge takes its start by reference and moves it along with the walk.
        KvMeshNodeHandle start = n[k];
        int64_t nodeKey, edgeKey, faceKey;
        if (PierceEdge(tet, created, nodeKey, edgeKey, faceKey, start, n[k + 2], 1, 0)) return KVOK;
    }
    return KVERR;
}

KVRESULT KvDelaunayTet::RecoverEdge(KvHexDominantMesh* mesh, KvDelaunayTet* tet, KvMeshNodeHandle start,
                                    KvMeshNodeHandle end, KvArray<KvMeshNodeHandle>& created,
                                    KvArray<KvMeshNodeHandle>& unrecoveredEdge,
                                    KvArray<KvMeshNodeHandle, 1>& createdNode,
                                    KvArray<int32_t, 1>& createdConstEdgeNodeKey, int& edgeFailureCount) {
    created.Set(0, nullptr);
    // An end whose insertion failed is no node: a walk toward it would head
    // for the origin, splitting all the way.
    if (start.IsNull() || end.IsNull()) {
        // The pair is listed with its null handle, so that unrecoveredEdge keeps two entries per
        // failed edge and stays in step with the failure count.
        unrecoveredEdge.Append(start);
        unrecoveredEdge.Append(end);
        ++edgeFailureCount;
        return KVERR;
    }
    // The 5 is the number of obstacles that may be removed one after another for this edge.
    const KVRESULT ok = PierceEdgeRemovingObstacle(tet, created, 5, start, end, 1);
    if (!ok) {
        unrecoveredEdge.Append(start);
        unrecoveredEdge.Append(end);
        ++edgeFailureCount;
    }
    // Nodes made on a constrained edge are handed on by search key, the others by handle, in
    // separate lists.
    if (IsConstEdgeSegment(tet, start, end)) {
        for (int64_t i = 0; i < created.GetN(); ++i)
            createdConstEdgeNodeKey.Append(static_cast<int32_t>(NodeKey(mesh, created[i])));
    } else {
        for (int64_t i = 0; i < created.GetN(); ++i) createdNode.Append(created[i]);
    }
    return ok;
}

// ---- Obstacles --------------------------------------------------------------------------

KVRESULT KvDelaunayTet::PierceEdgeRemovingObstacle(KvDelaunayTet* tet, KvArray<KvMeshNodeHandle>& created, int depth,
                                                   KvMeshNodeHandle start, KvMeshNodeHandle end, int flipsAllowed) {
    KvHexDominantMesh* mesh = tet->mesh;
    int64_t nodeKey = -1, edgeKey = -1, faceKey = -1;
    // PierceEdge advances the node it is given, while the retry after an obstacle is removed has
    // to begin at the original start; hence the copy.
    KvMeshNodeHandle from = start;
    // With the allowance spent no walk can add the node it would need, and
    // its flips (up to a thousand, undone at the dead end) are wasted work
    // that, repeated over every edge left, keeps a broken surface running
    // for hours: only an edge already there, or one through nodes already on
    // it, is taken.
    if (tet->recoveryStopped) return PierceEdge(tet, created, nodeKey, edgeKey, faceKey, from, end, 0, 0);
    // The full walk, with flips and new nodes both allowed. A failure leaves in the three keys the
    // last event the walk met, at most one of them set.
    if (PierceEdge(tet, created, nodeKey, edgeKey, faceKey, from, end, flipsAllowed, 1)) return KVOK;
    // Each level removes one obstacle and calls itself with one less, so a depth of 5 allows five
    // removals and six walks.
    if (depth < 1 || tet->recoveryStopped) return KVERR;
    // Obstacles are passed as search keys, not handles, as the failed walk has taken back its
    // changes and the element it met may be gone. Minus one stands for no obstacle of that kind,
    // and a key no longer found gives a null handle.
    const KvMeshNodeHandle node =
        nodeKey >= 0 ? mesh->FindNodeFromSearchKey(static_cast<uint32_t>(nodeKey)) : KvMeshNodeHandle();
    const KvMeshEdgeHandle edge =
        edgeKey >= 0 ? mesh->FindEdgeFromSearchKey(static_cast<uint32_t>(edgeKey)) : KvMeshEdgeHandle();
    const KvMeshElem2dHandle face =
        faceKey >= 0 ? mesh->FindElem2dFromSearchKey(static_cast<uint32_t>(faceKey)) : KvMeshElem2dHandle();
    if (!face.IsNull()) {
        KvArray<KvMeshElem3dHandle, 16> newTet, oldTet;
        if (RemoveObstacleForEdgePiercing(tet, created, newTet, oldTet, face)) {
            if (PierceEdgeRemovingObstacle(tet, created, depth - 1, start, end, flipsAllowed)) {
                KvPrintf("Succeeded after removing obstacles.\n");
                return KVOK;
            }
            // The retry failed as well, so the flip made to clear the way is taken back. Each
            // level of the recursion takes back its own.
            UndoSplit(mesh, oldTet, newTet);
        }
    }
    if (!edge.IsNull()) KvPrintf("RemoveObstacleForEdgePiercing(edge) is not implemented yet.\n");
    if (!node.IsNull()) KvPrintf("RemoveObstacleForEdgePiercing(node) is not implemented yet.\n");
    return KVERR;
}

KVRESULT KvDelaunayTet::RemoveObstacleForEdgePiercing(KvDelaunayTet* tet, KvArray<KvMeshNodeHandle>& created,
                                                      KvArray<KvMeshElem3dHandle, 16>& newTet,
                                                      KvArray<KvMeshElem3dHandle, 16>& oldTet,
                                                      KvMeshElem2dHandle face) {
    KvHexDominantMesh* mesh = tet->mesh;
    created.Set(0, nullptr);
    newTet.Set(0, nullptr);
    oldTet.Set(0, nullptr);
    const KvMeshElem2d* f = mesh->GetElem2d(face);
    // A face with a tet on one side only lies on the boundary of the mesh, and there is no pair of
    // tets to choose between.
    if (!f || f->elem3dList.GetN() != 2) return KVERR;
    const KvMeshQuality quality;
    double ratio[2] = {1e32, 1e32};
    for (int k = 0; k < 2; ++k) quality.GetRadiusRatioOfTet(mesh, ratio[k], f->elem3dList[k], nullptr);
    // A larger radius ratio is a worse tet. With ratios 40 and 3 the first is chosen, and on a tie
    // the second.
    const int worse = ratio[0] > ratio[1] ? 0 : 1;
    const KvMeshElem3dHandle w = f->elem3dList[worse];
    const double r = ratio[worse];
    const KvMeshElem3d* we = mesh->GetElem3d(w);
    if (!we || we->GetType() != KVMESH_TET) return KVERR;
    KvMeshEdgeHandle pair[2];
    // The worse tet is treated as a sliver, a flat tet whose two opposite edges cross when seen
    // from above. Flipping either edge away removes the tet, so both are tried in turn.
    if (!mesh->GetCrossingEdgePairOfSliver(pair, w)) return KVERR;
    const KvMeshLocalTransformation flip;
    for (int k = 0; k < 2; ++k) {
        const KvMeshEdgeHandle e = pair[k], other = pair[1 - k];
        const KvMeshEdge* er = mesh->GetEdge(e);
        // An edge already recovered must survive: flipping it away would undo the work of an
        // earlier walk.
        if (!er || tet->recoveredEdgeKey->IsIncluded(er->searchKey)) continue;
        // Three tets around the edge can be replaced by two that share the triangle of the loop
        // nodes, which is a 3-2 flip. The ratio r of the sliver goes along as the quality bound.
        if (er->elem3dList.GetN() == 3) {
            KvMeshElem3dHandle n[2], o[3];
            KvMeshNodeHandle loop[3];
            if (flip.TetMakeLoopKillEdge(mesh, n, o, loop, e, KvTolerance, KVMESH_RADIUSRATIO, r, nullptr)) {
                for (const auto& h : n) newTet.Append(h);
                for (const auto& h : o) oldTet.Append(h);
                return KVOK;
            }
        } else if (er->elem3dList.GetN() == 4) {
            const KvMeshEdge* oe = mesh->GetEdge(other);
            if (!oe) continue;
            // With four tets around the edge the swap puts a new edge across the ring of four
            // nodes. The two ends of the opposite edge are neighbours on that ring, so each stands
            // for a different one of its two diagonals, and both are tried.
            for (const KvMeshNodeHandle a : {oe->node[0], oe->node[1]}) {
                KvMeshElem3dHandle n[4], o[4];
                KvMeshNodeHandle edge[2];
                if (flip.SwapEdge(mesh, n, o, edge, e, a, KvTolerance, KVMESH_RADIUSRATIO, r, nullptr)) {
                    for (const auto& h : n) newTet.Append(h);
                    for (const auto& h : o) oldTet.Append(h);
                    return KVOK;
                }
            }
        }
    }
    KvPrintf("An attempt for removing obstacle for edge piercing failed.\n");
    return KVERR;
}

// ---- Moving nodes ---------------------------------------------------------------------------

KVRESULT KvDelaunayTet::MoveNodeAlongLine(KvDelaunayTet* tet, KvMeshNodeHandle node, const KvVec3& a,
                                          const KvVec3& b) {
    KvHexDominantMesh* mesh = tet->mesh;
    const KvMeshNode* n = mesh->GetNode(node);
    if (!n) return KVERR;
    // The smallest volume among the node's tets before the move. The move is kept only if no tet
    // ends up below it.
    double smallest = 1e32;
    for (int32_t i = 0; i < n->elem3dList.GetN(); ++i) {
        double v;
        if (mesh->GetElem3dVolume(v, n->elem3dList[i])) smallest = std::min(smallest, v);
    }
    // The node's place is a + d * t, with t = 0 at a and t = 1 at b. The range starts at [-1, 1]
    // and each tet around the node narrows it.
    double lo = -1.0, hi = 1.0;
    const KvVec3 d = b - a;
    for (int32_t i = 0; i < n->elem3dList.GetN(); ++i) {
        const KvMeshElem3d* e = mesh->GetElem3d(n->elem3dList[i]);
        if (!e || e->GetType() != KVMESH_TET) return KVERR;
        KvMeshNodeHandle t[KVMESH_MAX_NODE];
        e->GetNodeList(t);
        int nFace, size[KVMESH_MAX_FACE];
        KvMeshNodeHandle face[KVMESH_MAX_FACE][4];
        KvHexDominantMesh::MakeFaceListFromNodeList(nFace, size, face, KVMESH_TET, t);
        int j = 0;
        while (j < 4 && t[j] != node) ++j;
        // Face j of the list is taken as the one opposite node j of the tet, so the index of the
        // moving node also picks the face it must not pass through.
        if (j == 4) continue;
        const KvVec3& pd = mesh->GetNodePosition(face[j][0]);
        const KvVec3 normal =
            (mesh->GetNodePosition(face[j][1]) - pd).Cross(mesh->GetNodePosition(face[j][2]) - pd);
        // The rate at which the place moves along the face normal per unit of t. Near zero the
        // line runs parallel to the face, which then sets no bound.
        const double s = normal.Dot(d);
        if (std::fabs(s) < KvTolerance) continue;
        // The t at which the line meets the face plane. A place on the side against the normal
        // needs t below this value when s is positive and above it when s is negative, so the
        // first case lowers hi and the second raises lo.
        const double at = -normal.Dot(a - pd) / s;
        if (s > 0) {
            if (at < hi) hi = at;
        } else if (at > lo) {
            lo = at;
        }
    }
    const KvVec3 before = n->pos;
    // The middle of the range left, as far as possible from the faces on both sides: bounds of 0.2
    // and 0.6 put the node at 0.4 of the way from a to b.
    const KvVec3 goal = a + d * ((lo + hi) * 0.5);
    mesh->SetNodePosition(node, goal);
    for (int32_t i = 0; i < n->elem3dList.GetN(); ++i) {
        double v;
        if (mesh->GetElem3dVolume(v, n->elem3dList[i]) && v < smallest) {
            // The middle of the range suits the line, not the volumes, so the old place is
            // restored as soon as one tet has become smaller than the smallest was.
            mesh->SetNodePosition(node, before);
            return KVERR;
        }
    }
    // KVOK means the node really moved. A shift below the tolerance stays in place but answers
    // KVERR. PierceEdge, which calls this in two places, ignores the answer.
    return (goal - before).SquareLength() >= KvTolerance * KvTolerance ? KVOK : KVERR;
}

// ---- The walk ---------------------------------------------------------------------------------

KVRESULT KvDelaunayTet::PierceEdge(KvDelaunayTet* tet, KvArray<KvMeshNodeHandle>& created, int64_t& obstacleNodeKey,
                                   int64_t& obstacleEdgeKey, int64_t& obstacleFaceKey, KvMeshNodeHandle& start,
                                   KvMeshNodeHandle end, int flipsAllowed, int insertionAllowed) {
    // The walk stands at a node and searches the tets around it for what the segment to the end
    // meets next: a node first, then an edge, then a face. A node is stepped to, an edge or face
    // is flipped away or split by a node on the segment. Any such change rebuilds the
    // surroundings, so the search starts over. It succeeds once the end node belongs to a tet at
    // the current node, as the two then share an edge.
    KvHexDominantMesh* mesh = tet->mesh;
    const KvMeshLocalTransformation flip;
    const double tol = KvTolerance;
    created.Set(0, nullptr);
    obstacleNodeKey = obstacleEdgeKey = obstacleFaceKey = -1;
    // Copied once and kept although start moves on. Node and edge events are measured against this
    // fixed line, so small offsets of nodes passed on the way do not add up to a drift.
    const KvVec3 A = mesh->GetNodePosition(start);
    const KvVec3 B = mesh->GetNodePosition(end);
    const uint32_t startKey = NodeKey(mesh, start), endKey = NodeKey(mesh, end);
    // The nodes stepped on, from the start onward. The flag beside each is 1 for a node this walk
    // inserted and 0 for one that was there before.
    KvArray<KvMeshNodeHandle, 32> path;
    KvArray<int, 32> pathFlag;
    KvArray<Change, 32> change;
    path.Append(start);
    pathFlag.Append(0);
    int nFlip = 0;
    // Tets made since the work allowance was last charged.
    int64_t made = 0;

    // Logs tets for the undo and counts the new ones as work. Callers log the frozen tets of a
    // change before the created ones, so reading the log backward deletes the new tets before it
    // unfreezes those they replaced.
    auto logTets = [&](const KvMeshElem3dHandle* h, int n, int frozen) {
        for (int i = 0; i < n; ++i) change.Append(Change{h[i], frozen});
        if (!frozen) made += n;
    };
    // start is the caller's variable and the walk's position at once: setting it is what makes the
    // next pass search around the new node.
    auto advanceTo = [&](KvMeshNodeHandle x, int flag) {
        path.Append(x);
        pathFlag.Append(flag);
        start = x;
    };

    for (;;) {
        tet->PollInterrupt();
        // Charged once per pass and reset to zero, so no tet is counted twice. When the allowance
        // is spent the break leads to the undo at the end.
        if (made > 0 && !tet->ChargeRecoveryWork(std::exchange(made, 0))) break;
        const KvMeshNodeHandle current = start;
        const KvVec3 P = mesh->GetNodePosition(current);
        // Squared distance still to go. A node, edge or face event must lie strictly closer to B
        // than this, so the walk cannot turn back to a node it has left.
        const double d = (P - B).SquareLength();
        // Past the flip limit the walk goes on, but splits what it meets.
        const bool mayFlip = flipsAllowed && nFlip < kMaxFlipsPerWalk;
        bool restart = false;
        // The recovery's node allowance is spent: the walk gives up.
        bool exhausted = false;
        const KvMeshNode* cn = mesh->GetNode(current);
        if (!cn) return KVERR;
        // Copied: a change below rewrites the node's element list.
        KvArray<KvMeshElem3dHandle, 64> around;
        for (int32_t i = 0; i < cn->elem3dList.GetN(); ++i) around.Append(cn->elem3dList[i]);

        for (int64_t ti = 0; ti < around.GetN() && !restart && !exhausted; ++ti) {
            const KvMeshElem3d* T = mesh->GetElem3d(around[ti]);
            if (!T) continue;
            KvMeshNodeHandle tn[KVMESH_MAX_NODE];
            const int nNode = T->GetNodeList(tn);
            // Nodes: the end node ends the walk; a node on the segment ahead is
            // passed through.
            for (int k = 0; k < nNode && !restart; ++k) {
                const KvMeshNodeHandle x = tn[k];
                // The end node is in a tet of the current node, and in a tet every two nodes are
                // joined by an edge, so the last link of the chain exists.
                if (x == end) {
                    // The end is not on the path yet and entry 0 is the start, so the entries from
                    // 1 on are exactly the nodes between. They are filed under the two end keys,
                    // which lets the edge be followed through its new nodes later.
                    for (int64_t i = 1; i < path.GetN(); ++i) {
                        const uint32_t key[2] = {startKey, endKey};
                        tet->edgeToNewNode.AddElement(2, key, path[i]);
                    }
                    if (KvDelaunayTetConstEdge* r = tet->FindConstEdgeRecord(startKey, endKey); r && path.GetN() >= 2)
                        for (int64_t i = 1; i < path.GetN(); ++i)
                            r->newNodeKey.Append(static_cast<int32_t>(NodeKey(mesh, path[i])));
                    path.Append(end);
                    pathFlag.Append(0);
                    // Every link of the chain is marked as recovered. A path of start, m and end
                    // marks start-m and m-end.
                    for (int64_t i = 0; i + 1 < path.GetN(); ++i) {
                        KvMeshEdgeHandle e;
                        if (mesh->FindEdgeByNodes(e, path[i], path[i + 1]))
                            tet->recoveredEdgeKey->AddKey(mesh->GetEdge(e)->searchKey);
                    }
                    // Nodes the walk inserted sit where the segment happened to cross something,
                    // perhaps very near a neighbour. They are slid along the line between their
                    // neighbours on the path. Nodes with flag 0 belonged to the mesh before and
                    // keep their place.
                    if (path.GetN() >= 3)
                        for (int64_t i = 1; i + 1 < path.GetN(); ++i)
                            if (pathFlag[i] == 1)
                                MoveNodeAlongLine(tet, path[i], mesh->GetNodePosition(path[i - 1]),
                                                  mesh->GetNodePosition(path[i + 1]));
                    start = current;
                    // Trial splits of this pass may still be waiting to be charged. The edge is
                    // done, so the answer is not needed here; a spent allowance takes effect on
                    // the next walk.
                    tet->ChargeRecoveryWork(made);
                    return KVOK;
                }
                const KvVec3& X = mesh->GetNodePosition(x);
                KvVec3 R;
                // R is the foot of node x on the line from A to B. The node counts as lying on the
                // segment when it is within the tolerance of R, and R must be at least a tolerance
                // past P, between P and B.
                if (!KvGetNearestPointOnLine3(R, A, B, X)) continue;
                if ((R - X).Length() < tol && (R - P).Length() >= tol && KvCheckInBetween3(R, P, B) &&
                    (X - B).SquareLength() < d) {
                    advanceTo(x, 0);
                    // Each event overwrites the last one and clears the other two keys, so after a
                    // dead end the caller sees only the latest.
                    obstacleNodeKey = NodeKey(mesh, x);
                    obstacleEdgeKey = obstacleFaceKey = -1;
                    restart = true;
                }
            }
            if (restart) break;
            // Edges.
            for (int k = 0; k < T->GetNumEdge() && !restart; ++k) {
                const KvMeshEdgeHandle q = T->edge[k];
                const KvMeshEdge* qe = mesh->GetEdge(q);
                // An edge at the current node starts where the walk stands and is not in the way.
                if (!qe || qe->node[0] == current || qe->node[1] == current) continue;
                const KvVec3& Q0 = mesh->GetNodePosition(qe->node[0]);
                const KvVec3& Q1 = mesh->GetNodePosition(qe->node[1]);
                KvVec3 R, S;
                // R is the nearest point on the segment's line and S the one on the edge. They
                // count as a crossing when they are within the tolerance of each other, R lies
                // ahead of P and S lies between the edge's ends.
                if (!KvGetNearestPointOfTwoLines(R, S, A, B, Q0, Q1)) continue;
                if (!((R - S).Length() < tol && (R - P).Length() >= tol && KvCheckInBetween3(R, P, B) &&
                      KvCheckInBetween3(S, Q0, Q1) && (R - B).SquareLength() < d))
                    continue;
                // The segment crosses edge q at R.
                if (mayFlip) {
                    // Flips are tried before a node is added, as they keep the node count down.
                    // Three kinds fit an edge: 3 tets to 2, 4 tets to 4, and 2 to 2 on the
                    // boundary.
                    KvMeshElem3dHandle n2[2], o3[3], n4[4], o4[4], n22[2], o22[2];
                    KvMeshNodeHandle loop[3], edge2[2];
                    if (flip.TetMakeLoopKillEdge(mesh, n2, o3, loop, q, tol, KVMESH_ZERO, 1e32, nullptr)) {
                        logTets(o3, 3, 1);
                        logTets(n2, 2, 0);
                        ++nFlip;
                        restart = true;
                        break;
                    }
                    // The current node is passed so that the new edge starts from it. The walk has
                    // not advanced after a flip; it looks again from the same node at the changed
                    // tets.
                    if (flip.SwapEdge(mesh, n4, o4, edge2, q, current, tol, KVMESH_ZERO, 1e32, nullptr)) {
                        logTets(o4, 4, 1);
                        logTets(n4, 4, 0);
                        ++nFlip;
                        restart = true;
                        break;
                    }
                    // An edge on the boundary with two tets has no closed ring around it, so the
                    // two flips above do not fit; here the two tets are exchanged for two others.
                    if (qe->elem3dList.GetN() == 2 && mesh->IsBoundaryEdge(q) &&
                        flip.TetSwapBoundaryEdge(mesh, n22, o22, edge2, q, tol, KVMESH_ZERO, 1e32, nullptr)) {
                        logTets(o22, 2, 1);
                        logTets(n22, 2, 0);
                        ++nFlip;
                        restart = true;
                        break;
                    }
                }
                if (!insertionAllowed) return KVERR;
                if (!tet->MayAddRecoveryNode()) {
                    exhausted = true;
                    break;
                }
                // The node is placed at R, on the segment, and not at S on the edge, so the chain
                // stays straight. The two points differ by less than the tolerance.
                const KvMeshNodeHandle nn = mesh->AddNode(R);
                KvArray<KvMeshElem3dHandle, 16> oldTet, newTet;
                // Read before the insertion, which replaces the tets around the edge and may take
                // the edge record with them.
                const uint32_t qKey = qe->searchKey;
                if (nn.IsNull() || !mesh->InsertNodeOnEdge(oldTet, newTet, nn, q)) {
                    KvErrorPrintf("Could not insert a node on an edge.\n");
                    if (!nn.IsNull()) mesh->DeleteNode(nn);
                    return KVERR;
                }
                logTets(oldTet.GetArray(), static_cast<int>(oldTet.GetN()), 1);
                logTets(newTet.GetArray(), static_cast<int>(newTet.GetN()), 0);
                advanceTo(nn, 1);
                created.Append(nn);
                obstacleEdgeKey = qKey;
                obstacleNodeKey = obstacleFaceKey = -1;
                restart = true;
            }
            if (restart || exhausted) break;
            // Faces.
            for (int k = 0; k < T->GetNumFace() && !restart && !exhausted; ++k) {
                const KvMeshElem2dHandle fh = T->face[k];
                const KvMeshElem2d* f = mesh->GetElem2d(fh);
                if (!f) continue;
                if (f->GetType() != KVMESH_TRI) {
                    KvErrorPrintf("Non-tet elements are included.\n");
                    return KVERR;
                }
                KvMeshNodeHandle fn[4];
                f->GetNodeList(fn);
                // The faces at the current node are passed over, which leaves the one opposite it
                // in each tet.
                if (fn[0] == current || fn[1] == current || fn[2] == current) continue;
                const KvVec3 F0 = mesh->GetNodePosition(fn[0]), F1 = mesh->GetNodePosition(fn[1]),
                             F2 = mesh->GetNodePosition(fn[2]);
                KvVec3 normal = (F1 - F0).Cross(F2 - F0);
                if (!normal.Normalize()) continue;
                const KvPlane plane(F0, normal);
                KvVec3 R;
                // Faces are met by the line from the current node to B, not from A, because the
                // segment has to leave the tets around this very node.
                if (!plane.GetIntersection(R, P, B - P)) continue;
                const KvVec3 corner[3] = {F0, F1, F2};
                if (!((R - P).Length() >= tol && KvCheckInBetween3(R, P, B) &&
                      KvCheckInsidePolygon3(R, 3, corner, normal) == KVINSIDE && (R - B).SquareLength() < d))
                    continue;
                // The segment pierces face f at R.
                if (mayFlip) {
                    // Two tets that share the face become three around a new edge joining their
                    // far nodes, a 2-3 flip. The ratio bound of 1000 turns away flips that would
                    // leave very flat tets, and the walk then splits the face.
                    KvMeshElem3dHandle n3[3], o2[2];
                    KvMeshNodeHandle edge2[2];
                    if (flip.TetMakeEdgeKillLoop(mesh, n3, o2, edge2, fh, tol, KVMESH_RADIUSRATIO, 1000.0, nullptr)) {
                        logTets(o2, 2, 1);
                        logTets(n3, 3, 0);
                        ++nFlip;
                        restart = true;
                        break;
                    }
                }
                if (!insertionAllowed) return KVERR;
                if (!tet->MayAddRecoveryNode()) {
                    exhausted = true;
                    break;
                }
                const KvMeshNodeHandle nn = mesh->AddNode(R);
                if (nn.IsNull()) return KVERR;
                // The nearest edge of the face to the segment, as an
                // alternative to splitting the face.
                KvMeshEdgeHandle alt;
                // Where the segment passes close to one of the face's edges, splitting the face
                // there makes thin tets. The nearest edge is kept as a second choice to compare,
                // except that a recovered edge is not offered.
                double best = 1e32;
                for (int j = 0; j < f->GetNumEdge(); ++j) {
                    const KvMeshEdge* ee = mesh->GetEdge(f->edge[j]);
                    if (!ee || tet->recoveredEdgeKey->IsIncluded(ee->searchKey)) continue;
                    const KvVec3& E0 = mesh->GetNodePosition(ee->node[0]);
                    const KvVec3& E1 = mesh->GetNodePosition(ee->node[1]);
                    KvVec3 S, U;
                    if (!KvGetNearestPointOfTwoLines(S, U, E0, E1, A, B)) continue;
                    // Both nearest points must lie on their own pieces, the edge and the segment
                    // from A to B, as the lines may come close to each other far outside.
                    if (!KvCheckInBetween3(S, E0, E1) || !KvCheckInBetween3(U, A, B)) continue;
                    const double dist = (S - U).SquareLength();
                    if (dist < best) {
                        best = dist;
                        alt = f->edge[j];
                    }
                }
                // Stays at this value if the trial below does not succeed, so a real face ratio
                // cannot exceed it and the face split is kept.
                double edgeRatio = 1e32;
                if (!alt.IsNull()) {
                    KvArray<KvMeshElem3dHandle, 16> oldTet, newTet;
                    // A trial: the edge is split with the new node, the worst ratio is noted and
                    // the split is undone. An inverted tet rules the edge out. The tets made count
                    // as work although they do not stay.
                    if (mesh->InsertNodeOnEdge(oldTet, newTet, nn, alt)) {
                        bool inverted;
                        const KvMeshNode* nr = mesh->GetNode(nn);
                        if (nr && nr->elem3dList.GetN() > 0) {
                            edgeRatio = WorstRatioAtNode(mesh, nn, inverted);
                            if (inverted) alt = KvMeshEdgeHandle();
                        }
                        made += newTet.GetN();
                        UndoSplit(mesh, oldTet, newTet);
                    }
                }
                // Read before the face is split, for the same reason as the edge key above.
                const uint32_t fKey = f->searchKey;
                KvArray<KvMeshElem3dHandle, 16> oldTet, newTet;
                if (!mesh->InsertNodeOnTriangle(oldTet, newTet, nn, fh)) {
                    KvErrorPrintf("Could not insert a node on a face.\n");
                    mesh->DeleteNode(nn);
                    return KVERR;
                }
                obstacleFaceKey = fKey;
                obstacleNodeKey = obstacleEdgeKey = -1;
                if (!alt.IsNull()) {
                    bool inverted;
                    const double faceRatio = WorstRatioAtNode(mesh, nn, inverted);
                    // The lower worst ratio wins and a tie keeps the face split. With 12 for the
                    // face and 8 for the edge, the face split is undone and the same node goes
                    // into the edge instead.
                    if (faceRatio > edgeRatio) {
                        UndoSplit(mesh, oldTet, newTet);
                        // Undoing the face split comes first, since the edge can be split only
                        // with the old tets back in place. Its key is read before the second
                        // insertion replaces it.
                        const uint32_t altKey = mesh->GetEdge(alt)->searchKey;
                        if (!mesh->InsertNodeOnEdge(oldTet, newTet, nn, alt)) {
                            KvErrorPrintf("Could not insert a node on an edge.\n");
                            mesh->DeleteNode(nn);
                            return KVERR;
                        }
                        obstacleEdgeKey = altKey;
                        obstacleNodeKey = obstacleFaceKey = -1;
                    }
                }
                if (AnyInverted(mesh, newTet)) {
                    // As if the face gave no event: try the next one.
                    UndoSplit(mesh, oldTet, newTet);
                    // The tets are back and nothing was logged yet, so deleting the node leaves no
                    // trace of this try on the path or in the undo log.
                    mesh->DeleteNode(nn);
                    continue;
                }
                // Only now is the split part of the walk. Trial splits are undone on the spot and
                // stay out of the log.
                logTets(oldTet.GetArray(), static_cast<int>(oldTet.GetN()), 1);
                logTets(newTet.GetArray(), static_cast<int>(newTet.GetN()), 0);
                // Slides the node along the segment to the middle of the room its tets leave. The
                // line runs from R to P, so the node stays on the segment.
                MoveNodeAlongLine(tet, nn, R, P);
                advanceTo(nn, 1);
                created.Append(nn);
                restart = true;
            }
        }
        if (restart) continue;
        // The segment leaves P's star through a sliver's far face right at P:
        // no event lies a tolerance ahead, but the 2-3 flip of that face joins
        // P to the node beyond it, and the walk goes on from there.
        if (mayFlip) {
            // Reached when no tet around the node gave an event. The flips here do not step
            // forward, but they count toward the flip limit, so the repeated passes come to an
            // end.
            const KvMeshElem2dHandle fh = FaceLeftAtNode(mesh, current, B);
            KvMeshElem3dHandle n3[3], o2[2];
            KvMeshNodeHandle edge2[2];
            if (!fh.IsNull() && flip.TetMakeEdgeKillLoop(mesh, n3, o2, edge2, fh, tol, KVMESH_ZERO, 1e32, nullptr)) {
                logTets(o2, 2, 1);
                logTets(n3, 3, 0);
                ++nFlip;
                continue;
            }
            // Likewise through an edge of the link right at P: the flip that
            // removes the edge joins P to the node across it.
            const KvMeshEdgeHandle q = EdgeLeftAtNode(mesh, current, B);
            const KvMeshEdge* qe = q.IsNull() ? nullptr : mesh->GetEdge(q);
            if (qe) {
                KvMeshElem3dHandle n2[2], o3[3], n4[4], o4[4], n22[2], o22[2];
                KvMeshNodeHandle loop[3], edge2[2];
                if (flip.TetMakeLoopKillEdge(mesh, n2, o3, loop, q, tol, KVMESH_ZERO, 1e32, nullptr)) {
                    logTets(o3, 3, 1);
                    logTets(n2, 2, 0);
                    ++nFlip;
                    continue;
                }
                if (flip.SwapEdge(mesh, n4, o4, edge2, q, current, tol, KVMESH_ZERO, 1e32, nullptr)) {
                    logTets(o4, 4, 1);
                    logTets(n4, 4, 0);
                    ++nFlip;
                    continue;
                }
                if (qe->elem3dList.GetN() == 2 && mesh->IsBoundaryEdge(q) &&
                    flip.TetSwapBoundaryEdge(mesh, n22, o22, edge2, q, tol, KVMESH_ZERO, 1e32, nullptr)) {
                    logTets(o22, 2, 1);
                    logTets(n22, 2, 0);
                    ++nFlip;
                    continue;
                }
            }
        }
        break;
    }

    {
        // Dead end (or the work allowance spent): everything this walk did
        // is undone.
        const char* ta = A.Txt(KV_VEC3_PRINT_FORMAT);
        const char* tb = B.Txt(KV_VEC3_PRINT_FORMAT);
        KvErrorPrintf("Could not pierce an edge. (%s)-(%s)\n", ta, tb);
        // Newest change first, because a later step may have frozen tets that an earlier step
        // created: those must be unfrozen before the earlier step is taken back and deletes them.
        for (int64_t i = change.GetN() - 1; i >= 0; --i) {
            if (change[i].frozen) mesh->UnfreezeElem3d(change[i].tet);
            else mesh->DeleteElem3d(change[i].tet);
        }
        // The inserted nodes go after the tets that used them. Nodes passed through with flag 0
        // are not on this list and stay in the mesh.
        for (int64_t i = 0; i < created.GetN(); ++i) mesh->DeleteNode(created[i]);
        // Emptied so that the caller does not file nodes that are gone. The obstacle keys are left
        // as they are, for PierceEdgeRemovingObstacle to act on.
        created.Set(0, nullptr);
        return KVERR;
    }
}
