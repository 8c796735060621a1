// Removing the nodes that boundary recovery had to create, by edge
// collapses; smoothing the ones that stay; and the shell of the boundary
// faces that are still missing from the mesh.

#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "foundation/hash_table.h"
#include "foundation/log_file.h"
#include "foundation/printf.h"
#include "foundation/sort.h"
#include "meshopt/local_transformation.h"
#include "meshopt/mesh_quality.h"
#include "tetmesh/delaunay_tet.h"

namespace {

// Removes nodes that were added during boundary recovery by collapsing an edge at each onto a
// neighbour, smooths those that stay, and builds a shell of the boundary faces the mesh still
// lacks. SuppressNodeCreatedForBoundaryRecovery repeats passes over the created nodes until none
// goes, while the Force variant makes one pass with multi-step collapses. Both also treat the apex
// nodes of quads and the nodes on constrained edges, and both end in
// SmoothNodeCreatedForBoundaryRecovery. They share the boundary's createdNode list and the
// const-edge items, which shrink as nodes go.
bool IsLiveNode(const KvHexDominantMesh* mesh, KvMeshNodeHandle h) { return !h.IsNull() && mesh->nodeStore.IsLive(h); }

// insertion matters only with multiStep 1; the single-step collapse ignores it. Callers take a
// nonzero result to mean that going has been merged into the edge's other node.
int Collapse(KvDelaunayTet* tet, KvMeshEdgeHandle edge, KvMeshNodeHandle going, double threshold, int multiStep,
             int insertion) {
    KvMeshLocalTransformation ltfm;
    if (multiStep == 1) return ltfm.RemoveNodeByEdgeCollapse(tet->mesh, edge, going, threshold, insertion);
    return ltfm.TetCollapseEdge(tet->mesh, edge, going, threshold);
}

bool HasTriangle(const KvHexDominantMesh* mesh, KvMeshNodeHandle a, KvMeshNodeHandle b, KvMeshNodeHandle c) {
    const KvMeshNodeHandle t[3] = {a, b, c};
    return !mesh->FindElem2dFromNodeList(KVMESH_TRI, t).IsNull();
}

}  // namespace

// Tries one neighbour after another and stops at the first collapse accepted, storing that
// neighbour in staying; on 0 staying is left as it was. A node with no boundary or face-group face
// collects no edges, so it is refused without a try.
int KvDelaunayTet::SuppressNode(KvDelaunayTet* tet, KvMeshNodeHandle node, double threshold, int multiStep,
                                int insertion, KvMeshNodeHandle* staying) {
    KvHexDominantMesh* mesh = tet->mesh;
    if (!IsLiveNode(mesh, node)) return 0;
    const KvMeshNode* rec = mesh->GetNode(node);
    // Edges of the node on the boundary or on a face group, shortest first;
    // kept by key, since a refused collapse may have rebuilt elements.
    KvArray<uint32_t, 16> key;
    KvArray<double, 16> length;
    for (KvMeshElem2dHandle f : rec->elem2dList) {
        const KvMeshElem2d* face = mesh->GetElem2d(f);
        if (!face || (face->elem3dList.GetN() != 1 && face->faceGroupId < 0)) continue;
        for (int k = 0; k < face->GetNumEdge(); ++k) {
            const KvMeshEdge* e = mesh->GetEdge(face->edge[k]);
            if (!e || (e->node[0] != node && e->node[1] != node)) continue;
            bool seen = false;
            for (uint32_t s : key) seen = seen || s == e->searchKey;
            if (seen) continue;
            key.Append(e->searchKey);
            length.Append((mesh->GetNodePosition(e->node[0]) - mesh->GetNodePosition(e->node[1])).Length());
        }
    }
    if (key.GetN() > 1) KvSortDoubleWithKnownRange(length.GetN(), length.GetArray(), key.GetArray());
    for (uint32_t k : key) {
        const KvMeshEdgeHandle e = mesh->FindEdgeFromSearchKey(k);
        if (e.IsNull() || !IsLiveNode(mesh, node)) continue;
        const KvMeshNodeHandle other = mesh->GetOtherNodeOfEdge(e, node);
        if (Collapse(tet, e, node, threshold, multiStep, insertion)) {
            if (staying) *staying = other;
            return 1;
        }
    }
    return 0;
}

// Each item holds a chain: nodeKey[0], the created nodes in order, then nodeKey[1]. A pass walks
// it backwards, merging a created node into its successor, and then tries the first one left
// against nodeKey[0]. With ends A and B, created nodes n0, n1 and n2, and every collapse accepted,
// n2 goes into B, n1 is passed over, n0 goes into n1, and n1 goes into A. Returns 1 if any node
// went, so callers can repeat until it gives 0.
int KvDelaunayTet::DeleteNodeCreatedOnConstEdge(KvDelaunayTet* tet, double threshold, int multiStep, int insertion) {
    KvHexDominantMesh* mesh = tet->mesh;
    int count = 0;
    for (KvDelaunayTetConstEdgeItem* item = tet->constEdgeList.FindNext(nullptr); item;
         item = tet->constEdgeList.FindNext(item)) {
        KvDelaunayTetConstEdge& r = item->payload;
        bool collapsed = true;
        while (r.newNodeKey.GetN() > 0 && collapsed) {
            collapsed = false;
            KvMeshNodeHandle d = KvMeshNodeOfKey(mesh, r.nodeKey[1]);
            for (int64_t i = r.newNodeKey.GetN() - 1; i >= 0; --i) {
                const KvMeshNodeHandle f = KvMeshNodeOfKey(mesh, r.newNodeKey[i]);
                if (f.IsNull()) continue;
                KvMeshEdgeHandle e;
                // After a collapse d is the node that has just gone. The live test then skips the
                // next node, which gets its turn in a later pass or at the chain's start below.
                if (!d.IsNull() && IsLiveNode(mesh, d) && mesh->FindEdgeByNodes(e, d, f) &&
                    Collapse(tet, e, f, threshold, multiStep, insertion)) {
                    // Walking down keeps the lower indexes valid. The remaining keys must stay in
                    // chain order, because neighbours are read from it here and in
                    // SmoothConstEdgeNode.
                    r.newNodeKey.Delete(i);
                    ++count;
                    collapsed = true;
                }
                d = f;
            }
            if (r.newNodeKey.GetN() > 0) {
                const KvMeshNodeHandle f = KvMeshNodeOfKey(mesh, r.newNodeKey[0]), g = KvMeshNodeOfKey(mesh, r.nodeKey[0]);
                KvMeshEdgeHandle e;
                if (!f.IsNull() && !g.IsNull() && mesh->FindEdgeByNodes(e, g, f) &&
                    Collapse(tet, e, f, threshold, multiStep, insertion)) {
                    r.newNodeKey.Delete(0);
                    ++count;
                    collapsed = true;
                }
            }
        }
    }
    KvPrintf("%d nodes created on const-edge have been deleted.\n", count);
    return count > 0 ? 1 : 0;
}

// Handles a quad meshed as four triangles round one extra node. Merging the apex into corner q0
// flattens the two triangles at q0 and turns (q1, q2, apex) and (q2, q3, apex) into (q1, q2, q0)
// and (q2, q3, q0), the two halves along diagonal q0-q2. A quad already split along either
// diagonal is left as it is.
int KvDelaunayTet::SuppressApexNodeOfQuad(KvDelaunayTet* tet, KvShell* quadShell, KvShellPolygonHandle polygon) {
    KvHexDominantMesh* mesh = tet->mesh;
    int n = 0;
    KvMeshNodeHandle q[4];
    if (!GetPolygonNode(tet, quadShell, polygon, n, q) || n != 4) return 0;
    if ((HasTriangle(mesh, q[0], q[1], q[2]) && HasTriangle(mesh, q[2], q[3], q[0])) ||
        (HasTriangle(mesh, q[1], q[2], q[3]) && HasTriangle(mesh, q[3], q[0], q[1])))
        return 0;
    const KvMeshNodeHandle apex = FindApexNodeOfQuad(tet, q);
    const int32_t group = polygon->payload.attribute[1];
    if (apex.IsNull()) return 0;
    for (int i = 0; i < 4; ++i) {
        const KvMeshNodeHandle t[3] = {q[i], q[(i + 1) % 4], apex};
        const KvMeshElem2dHandle f = mesh->FindElem2dFromNodeList(KVMESH_TRI, t);
        if (f.IsNull()) return 0;
        const int32_t id = mesh->GetElem2d(f)->faceGroupId;
        // A side triangle may be ungrouped, with a negative id, or in the quad's own group. One in
        // another group stops the collapse, which would alter that group's faces.
        if (id >= 0 && id != group) return 0;
    }
    KvMeshLocalTransformation ltfm;
    for (int j = 0; j < 4; ++j) {
        KvMeshEdgeHandle e;
        if (mesh->FindEdgeByNodes(e, q[j], apex) && ltfm.TetCollapseEdge(mesh, e, apex, 1e32)) return 1;
    }
    return 0;
}

// Acts only when at least one side of the quad is not an edge of the mesh. It then looks for a
// diagonal, q0-q2 or q1-q3, that is a boundary edge and tries to swap it, stopping at the first
// success.
int KvDelaunayTet::RepairMissingQuad(KvDelaunayTet* tet, KvShell* quadShell, KvShellPolygonHandle polygon) {
    KvHexDominantMesh* mesh = tet->mesh;
    int n = 0;
    KvMeshNodeHandle q[4];
    if (!GetPolygonNode(tet, quadShell, polygon, n, q) || n != 4) return 0;
    int nSide = 0;
    for (int i = 0; i < 4; ++i) nSide += mesh->FindEdge(q[i], q[(i + 1) % 4]).IsNull() ? 0 : 1;
    if (nSide == 4) return 0;
    KvPrintf("Missing Quad %d-%d-%d-%d\n", static_cast<int>(mesh->GetNode(q[0])->searchKey),
             static_cast<int>(mesh->GetNode(q[1])->searchKey), static_cast<int>(mesh->GetNode(q[2])->searchKey),
             static_cast<int>(mesh->GetNode(q[3])->searchKey));
    KvMeshLocalTransformation ltfm;
    for (int d = 0; d < 2; ++d) {
        KvMeshEdgeHandle e;
        if (!mesh->FindEdgeByNodes(e, q[d], q[d + 2]) || !mesh->IsBoundaryEdge(e)) continue;
        KvMeshElem3dList newTet, oldTet;
        if (ltfm.TetAdvancedSwapBoundaryEdge(mesh, newTet, oldTet, e, 1e32, KVMESH_RADIUSRATIO, 100.0, nullptr))
            return 1;
    }
    return 0;
}

// Moves the node to the mean of its neighbours on boundary faces and puts it back if that harms
// the elements round it. Returns 0 only when the move was undone; a missing node or one without
// such neighbours gives 1.
int KvDelaunayTet::SmoothCreatedNode(KvDelaunayTet* tet, KvMeshNodeHandle node) {
    KvHexDominantMesh* mesh = tet->mesh;
    const KvMeshNode* rec = mesh->GetNode(node);
    if (!rec) return 1;
    KvMeshQuality quality;
    auto worstRatio = [&]() {
        // Starting at 3.0 makes all ratios up to 3 count as equal. A worst ratio going from 2.0 to
        // 2.8 reads as 3.0 both times and passes, while 5.0 to 5.5 is refused.
        double worst = 3.0;
        for (KvMeshElem3dHandle e : mesh->GetNode(node)->elem3dList) {
            double r = 0.0;
            if (quality.GetRadiusRatioOfTet(mesh, r, e, nullptr) && r > worst) worst = r;
        }
        return worst;
    };
    // The volume of the node's elements: an interior node keeps it wherever
    // it goes; a boundary node keeps it only while it stays on the surface.
    auto starVolume = [&]() {
        double sum = 0.0;
        for (KvMeshElem3dHandle e : mesh->GetNode(node)->elem3dList) {
            double v = 0.0;
            if (mesh->GetElem3dVolume(v, e)) sum += v;
        }
        return sum;
    };
    const double before = worstRatio();
    const double volumeBefore = starVolume();
    KvArray<KvMeshNodeHandle, 32> around;
    for (KvMeshElem3dHandle e : rec->elem3dList) {
        const KvMeshElem3d* el = mesh->GetElem3d(e);
        for (int k = 0; k < el->GetNumFace(); ++k) {
            const KvMeshElem2d* f = mesh->GetElem2d(el->face[k]);
            // A face with exactly one element is on the boundary. If none of the node's elements
            // has such a face, the list stays empty and the node does not move.
            if (!f || f->elem3dList.GetN() != 1) continue;
            KvMeshNodeHandle c[4];
            const int nc = f->GetNodeList(c);
            for (int j = 0; j < nc; ++j) {
                if (c[j] == node) continue;
                bool seen = false;
                for (KvMeshNodeHandle h : around) seen = seen || h == c[j];
                if (!seen) around.Append(c[j]);
            }
        }
    }
    if (around.GetN() == 0) return 1;
    const KvVec3 x0 = rec->pos;
    KvVec3 sum;
    for (KvMeshNodeHandle h : around) sum += mesh->GetNodePosition(h);
    mesh->SetNodePosition(node, sum / static_cast<double>(around.GetN()));
    bool inverted = false;
    for (KvMeshElem3dHandle e : mesh->GetNode(node)->elem3dList) inverted = inverted || mesh->CheckElem3dOrientation(e);
    const double volumeChange = std::fabs(starVolume() - volumeBefore);
    // The volume change is measured against the star's own size, so a volume of 2.0 may drift by
    // 2e-9, which leaves room for rounding.
    if (inverted || before < worstRatio() || volumeChange > 1e-9 * std::fabs(volumeBefore)) {
        mesh->SetNodePosition(node, x0);
        return 0;
    }
    return 1;
}

// Passes each inner node of a chain to MoveNodeAlongLine with the current positions of its two
// neighbours, so a node moved earlier in the round already affects the next. The first and last
// nodes of the chain stay put.
void KvDelaunayTet::SmoothConstEdgeNode(KvDelaunayTet* tet) {
    KvHexDominantMesh* mesh = tet->mesh;
    for (KvDelaunayTetConstEdgeItem* item = tet->constEdgeList.FindNext(nullptr); item;
         item = tet->constEdgeList.FindNext(item)) {
        const KvDelaunayTetConstEdge& r = item->payload;
        KvArray<KvMeshNodeHandle, 16> chain;
        const KvMeshNodeHandle a = KvMeshNodeOfKey(mesh, r.nodeKey[0]), b = KvMeshNodeOfKey(mesh, r.nodeKey[1]);
        if (!a.IsNull()) chain.Append(a);
        for (int32_t key : r.newNodeKey) {
            const KvMeshNodeHandle h = KvMeshNodeOfKey(mesh, key);
            if (!h.IsNull()) chain.Append(h);
        }
        if (!b.IsNull()) chain.Append(b);
        if (chain.GetN() <= 2) continue;
        for (int round = 0; round < 4; ++round) {
            int moved = 0;
            for (int64_t i = 1; i + 1 < chain.GetN(); ++i)
                moved += MoveNodeAlongLine(tet, chain[i], mesh->GetNodePosition(chain[i - 1]),
                                           mesh->GetNodePosition(chain[i + 1]));
            // One or two created nodes get a single round. With more, a shift can spread along the
            // chain, so up to four rounds run while something still moves.
            if (!(r.newNodeKey.GetN() > 2 && moved > 0)) break;
        }
    }
}

void KvDelaunayTet::SmoothNodeCreatedForBoundaryRecovery(KvHexDominantMesh* mesh, KvDelaunayTet* tet,
                                                         KvDelaunayTetBoundary* boundary) {
    const int64_t n = boundary->createdNode.GetN() + boundary->createdConstEdgeNodeKey.GetN();
    if (n > 0) {
        KvPrintf::PrintTo(&KvGetBubbleLogFile(), "NNEWNODEBR %d\n", static_cast<int>(n));
        for (KvMeshNodeHandle h : boundary->createdNode)
            if (IsLiveNode(mesh, h))
                KvPrintf::PrintTo(&KvGetBubbleLogFile(), "NEWNODEBR %d %s\n", 0,
                                  mesh->GetNodePosition(h).Txt("%10.6lf %10.6lf %10.6lf"));
        for (int32_t key : boundary->createdConstEdgeNodeKey) {
            const KvMeshNodeHandle h = KvMeshNodeOfKey(mesh, key);
            if (!h.IsNull())
                KvPrintf::PrintTo(&KvGetBubbleLogFile(), "NEWNODEBR %d %s\n", 0,
                                  mesh->GetNodePosition(h).Txt("%10.6lf %10.6lf %10.6lf"));
        }
    }
    KvPrintf("Smoothing Nodes Created for Boundary Recovery.\n");
    for (KvMeshNodeHandle h : boundary->createdNode)
        if (IsLiveNode(mesh, h)) SmoothCreatedNode(tet, h);
    SmoothConstEdgeNode(tet);

    // Going backwards suits DeleteBySwapping: the entry moved into slot i comes from the end and
    // has already been checked.
    for (int64_t i = boundary->createdNode.GetN() - 1; i >= 0; --i) {
        const KvMeshNodeHandle h = boundary->createdNode[i];
        if (!IsLiveNode(mesh, h) || mesh->GetNode(h)->elem3dList.GetN() == 0)
            boundary->createdNode.DeleteBySwapping(i);
    }
    for (int64_t i = boundary->createdConstEdgeNodeKey.GetN() - 1; i >= 0; --i) {
        const KvMeshNodeHandle h = KvMeshNodeOfKey(mesh, boundary->createdConstEdgeNodeKey[i]);
        if (!h.IsNull() && mesh->GetNode(h)->elem3dList.GetN() == 0)
            boundary->createdConstEdgeNodeKey.DeleteBySwapping(i);
    }
}

void KvDelaunayTet::SuppressNodeCreatedForBoundaryRecovery(KvHexDominantMesh* mesh, KvDelaunayTet* tet,
                                                           KvDelaunayTetBoundary* boundary) {
    KvArray<KvMeshNodeHandle, 1>& created = boundary->createdNode;
    // Whether a node may go depends only on its star: the elements, faces
    // and edges at it and their corners, which no collapse here moves. A
    // refused node is asked again only once a collapse has changed its star,
    // so that each pass after the first costs what the last one changed.
    struct Stamp {
        // A node is due when refused is less than touched, and the start values -1 and 0 make it
        // due at once. Refused at clock 3, it holds 3 against 0 and is skipped; when collapse 4
        // touches it, 3 is less than 4 and it is tried again.
        int64_t refused = -1;
        int64_t touched = 0;
    };
    std::unordered_map<uint32_t, Stamp> stamp;
    stamp.reserve(static_cast<size_t>(created.GetN()));
    for (KvMeshNodeHandle h : created)
        if (IsLiveNode(mesh, h)) stamp.emplace(mesh->GetNode(h)->searchKey, Stamp());
    int64_t clock = 0;
    auto touch = [&](KvMeshNodeHandle h) {
        const KvMeshNode* r = IsLiveNode(mesh, h) ? mesh->GetNode(h) : nullptr;
        if (!r) return;
        const auto it = stamp.find(r->searchKey);
        if (it != stamp.end()) it->second.touched = clock;
    };
    // Advances the clock by one collapse and marks the corners of the elements, faces and edges at
    // the staying node, which has taken over what is left of the going node's star.
    auto touchStar = [&](KvMeshNodeHandle centre) {
        ++clock;
        const KvMeshNode* r = IsLiveNode(mesh, centre) ? mesh->GetNode(centre) : nullptr;
        if (!r) return;
        KvMeshNodeHandle c[KVMESH_MAX_NODE];
        for (KvMeshElem3dHandle e : r->elem3dList)
            if (const KvMeshElem3d* el = mesh->GetElem3d(e))
                for (int k = 0, n = el->GetNodeList(c); k < n; ++k) touch(c[k]);
        for (KvMeshElem2dHandle f : r->elem2dList)
            if (const KvMeshElem2d* face = mesh->GetElem2d(f))
                for (int k = 0, n = face->GetNodeList(c); k < n; ++k) touch(c[k]);
        for (KvMeshEdgeHandle e : r->edgeList)
            if (const KvMeshEdge* edge = mesh->GetEdge(e)) {
                touch(edge->node[0]);
                touch(edge->node[1]);
            }
    };
    for (int attempt = 1;; ++attempt) {
        KvPrintf("Suppressing Nodes Created for Boundary Recovery (%dth attempt)\n", attempt);
        int removed = 0;
        for (int64_t i = created.GetN() - 1; i >= 0; --i) {
            if (i >= created.GetN()) continue;
            const KvMeshNodeHandle h = created[i];
            Stamp* s = nullptr;
            if (IsLiveNode(mesh, h)) {
                const auto it = stamp.find(mesh->GetNode(h)->searchKey);
                if (it != stamp.end()) s = &it->second;
            }
            if (s && s->refused >= s->touched) continue;
            // The going node's neighbours, taken before the collapse: one
            // that shared only elements which the collapse removes is no
            // neighbour of the staying node afterwards.
            KvArray<KvMeshNodeHandle, 32> around;
            if (IsLiveNode(mesh, h))
                for (KvMeshEdgeHandle e : mesh->GetNode(h)->edgeList)
                    if (const KvMeshEdge* edge = mesh->GetEdge(e)) around.Append(edge->node[edge->node[0] == h ? 1 : 0]);
            KvMeshNodeHandle staying;
            if (SuppressNode(tet, h, 0.001, 0, 0, &staying)) {
                created.DeleteBySwapping(i);
                ++removed;
                touchStar(staying);
                // This has to follow touchStar, which advances the clock. With the old clock, a
                // node refused just before would compare as unchanged and be skipped.
                for (KvMeshNodeHandle n : around) touch(n);
            } else if (s) {
                s->refused = clock;
            }
        }
        KvPrintf("%d nodes have been suppressed (%d remaining)\n", removed, static_cast<int>(created.GetN()));
        if (removed == 0) break;
    }
    for (KvShellPolygonHandle p = boundary->quadShell.FindNextPolygon(nullptr); p;
         p = boundary->quadShell.FindNextPolygon(p))
        SuppressApexNodeOfQuad(tet, &boundary->quadShell, p);
    while (DeleteNodeCreatedOnConstEdge(tet, 0.001, 0, 0)) {
    }
    SmoothNodeCreatedForBoundaryRecovery(mesh, tet, boundary);
}

// Uses multi-step collapses with a threshold of -1.0 where the method above uses single ones with
// 0.001. Quads with missing sides are treated first, const-edge nodes follow, and the created
// nodes come after them.
void KvDelaunayTet::ForceSuppressNodeCreatedForBoundaryRecovery(KvHexDominantMesh* mesh, KvDelaunayTet* tet,
                                                                KvDelaunayTetBoundary* boundary) {
    for (KvShellPolygonHandle p = boundary->quadShell.FindNextPolygon(nullptr); p;
         p = boundary->quadShell.FindNextPolygon(p))
        RepairMissingQuad(tet, &boundary->quadShell, p);
    // insertion stays off until no more nodes go without it, so only the rest are tried with it
    // on.
    while (DeleteNodeCreatedOnConstEdge(tet, -1.0, 1, 0)) {
    }
    while (DeleteNodeCreatedOnConstEdge(tet, -1.0, 1, 1)) {
    }
    KvArray<KvMeshNodeHandle, 1>& created = boundary->createdNode;
    for (int64_t i = created.GetN() - 1; i >= 0; --i) {
        if (i >= created.GetN()) continue;
        if (SuppressNode(tet, created[i], -1.0, 1, 1)) created.DeleteBySwapping(i);
    }
    for (KvShellPolygonHandle p = boundary->quadShell.FindNextPolygon(nullptr); p;
         p = boundary->quadShell.FindNextPolygon(p))
        SuppressApexNodeOfQuad(tet, &boundary->quadShell, p);
    SmoothNodeCreatedForBoundaryRecovery(mesh, tet, boundary);
}

// Empties out and fills it with those triangles and quads of the boundary shell that are not found
// as recovered in the mesh. Polygons with other corner counts, or with a corner whose mesh node
// cannot be found, are left out.
void KvDelaunayTet::MakeUnrecoveredShell(KvShell* out, KvHexDominantMesh* mesh, KvDelaunayTet* tet,
                                         KvDelaunayTetBoundary* boundary) {
    (void)tet;
    out->CleanUp();
    // Maps a boundary-shell vertex key to its copy in out, so polygons that share a corner share
    // the new vertex too.
    KvHashTable<KvShellVertexHandle> made(16);
    KvShell& shell = boundary->boundaryShell;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        const KvShellCornerList& v = p->payload.vertexList;
        const int64_t n = v.GetN();
        if (n != 3 && n != 4) continue;
        KvMeshNodeHandle q[4];
        bool missing = false;
        for (int64_t i = 0; i < n; ++i) {
            q[i] = KvMeshNodeOfKey(mesh, v[i]->payload.attribute[0]);
            missing = missing || q[i].IsNull();
        }
        if (missing) continue;
        bool recovered = false;
        if (n == 3) {
            recovered = HasTriangle(mesh, q[0], q[1], q[2]);
        } else {
            // s picks the diagonal: 0 gives (q0, q1, q2) and (q2, q3, q0), 1 gives (q1, q2, q3)
            // and (q3, q0, q1). Both halves must exist along the same diagonal.
            for (int s = 0; s < 2 && !recovered; ++s) {
                const KvMeshNodeHandle t0[3] = {q[s], q[s + 1], q[(s + 2) % 4]};
                const KvMeshNodeHandle t1[3] = {q[(s + 2) % 4], q[(s + 3) % 4], q[s]};
                const KvMeshElem2dHandle f0 = mesh->FindElem2dFromNodeList(KVMESH_TRI, t0);
                const KvMeshElem2dHandle f1 = mesh->FindElem2dFromNodeList(KVMESH_TRI, t1);
                if (f0.IsNull() || f1.IsNull()) continue;
                const KvMeshFaceGroupProp* prop =
                    mesh->GetFaceGroupProp(mesh->FindFaceGroup(mesh->GetElem2d(f0)->faceGroupId));
                // A face of an internal group is expected to have two elements, one on each side,
                // and other faces one. The group of the first half decides for both, and a half
                // with a different count does not pass as recovered.
                const int64_t g = prop && prop->internalFlag == 1 ? 2 : 1;
                recovered = mesh->GetElem2d(f0)->elem3dList.GetN() == g && mesh->GetElem2d(f1)->elem3dList.GetN() == g;
            }
        }
        if (recovered) continue;
        KvShellVertexHandle outVertex[4];
        for (int64_t i = 0; i < n; ++i) {
            const uint32_t key = shell.GetSearchKey(v[i]);
            KvShellVertexHandle h = made.FindElement(key);
            if (!h) {
                h = out->AddVertex(mesh->GetNodePosition(q[i]));
                made.AddElement(key, h);
            }
            outVertex[i] = h;
        }
        out->AddPolygon(n, outVertex);
    }
}
