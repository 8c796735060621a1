/*
 * Builds one tall prism or hexahedron on each wall face that takes layers, then cuts it into one
 * element per layer. The cutting runs on node columns: SubdivideLayer stores layer nodes as mid
 * nodes of the hair edges, then reads them back as chains to split side faces and elements.
 * Columns of one element must hold equal numbers of nodes, so UnifyLayerCount belongs before the
 * subdivision. Side faces next to groups without layers are collected in one step and given their
 * group in a second. The finished columns of border hairs can be copied out as plain positions.
 */
#include <cstdint>
#include <vector>

#include "blayer/hair_container.h"
#include "blayer/hair_reserve.h"
#include "blayer/layer_groups.h"
#include "foundation/printf.h"
#include "hexmesh/bulk_store.h"

namespace {

// A live edge's record, without the report a dead handle would give.
const KvMeshEdge* LiveEdge(const KvHexDominantMesh& mesh, KvMeshEdgeHandle h) {
    return !h.IsNull() && mesh.edgeStore.IsLive(h) ? mesh.GetEdge(h) : nullptr;
}

// The nodes along an edge from `from`: from, its mid nodes in that
// direction, the far end. Empty when the edge has no mid node.
std::vector<KvMeshNodeHandle> ChainAlong(const KvHexDominantMesh& mesh, KvMeshEdgeHandle h, KvMeshNodeHandle from) {
    std::vector<KvMeshNodeHandle> chain;
    const KvMeshEdge* e = LiveEdge(mesh, h);
    if (!e) return chain;
    const int m = e->GetNumMidNode(&mesh);
    // An edge that does not touch `from` gives an empty chain too, just like one without mid
    // nodes.
    if (m <= 0 || (e->node[0] != from && e->node[1] != from)) return chain;
    const bool forward = e->node[0] == from;
    chain.push_back(from);
    // Mid nodes are stored from node[0] to node[1]; coming from the other end, three of them are
    // read as 2, 1, 0. The chain is then 5 nodes long and stands for 4 layers.
    for (int i = 0; i < m; ++i) chain.push_back(e->GetMidNode(&mesh, forward ? i : m - 1 - i));
    chain.push_back(forward ? e->node[1] : e->node[0]);
    return chain;
}

// Chains along the edge slots of an element from the given corners: 1 when
// all have the same positive length, -1 when some carry layers and others
// none or another number, 0 when none carries any.
int ColumnChains(const KvHexDominantMesh& mesh, const KvMeshElem3d& el, const KvMeshNodeHandle node[], int n,
                 const int slot[], const int start[], std::vector<KvMeshNodeHandle> chain[]) {
    bool any = false, same = true;
    for (int k = 0; k < n; ++k) {
        chain[k] = ChainAlong(mesh, el.edge[slot[k]], node[start[k]]);
        any = any || !chain[k].empty();
        // An empty chain clears `same` even when all are empty, so a column set without layers is
        // told apart by `any` and gives 0, not 1.
        same = same && !chain[k].empty() && chain[k].size() == chain[0].size();
    }
    return same ? 1 : any ? -1 : 0;
}

// Gives the node list of the hair's mid nodes to its edge, in the edge's
// direction.
void SetEdgeMidNodes(KvHexDominantMesh& mesh, const KvPlgHair& hair, const KvMeshEdge& edge) {
    // hair.midNodes runs from root to tip, while the edge may point either way. The nodes are
    // added to what the edge holds, so its old mid nodes must be deleted first, as SubdivideLayer
    // does.
    const int64_t n = hair.midNodes.GetN();
    const bool fromRoot = edge.node[0] == hair.rootNode;
    for (int64_t i = 0; i < n; ++i) edge.AddMidNode(&mesh, hair.midNodes[fromRoot ? i : n - 1 - i]);
}

}  // namespace

// A face gets an element when it is in wallFaceKeys, its group does not rule out layers, and a
// corner list can be made for it. A face without a group is not ruled out.
void KvPlgHairContainer::MakeLayerElem(KvHexDominantMesh& mesh) {
    // Handles are gathered first so that the walk over the faces is finished before AddElem3d
    // changes the mesh.
    KvArray<KvMeshElem2dHandle> faces;
    for (KvMeshElem2dHandle f = mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh.FindNextElem2d(f))
        faces.Append(f);
    for (int64_t i = 0; i < faces.GetN(); ++i) {
        const KvMeshElem2dHandle f = faces[i];
        const KvMeshElem2d* face = mesh.GetElem2d(f);
        const KvMeshFaceGroupProp* g = KvPlgFaceGroupOf(mesh, f);
        if (g && g->nLayer <= 0) continue;
        uint32_t key = face->searchKey;
        if (wallFaceKeys.FindElement(key, &key) != KVOK) continue;
        int type = 0;
        KvMeshNodeHandle node[8];
        if (!GetLayerElemNodeList(mesh, f, type, node)) continue;
        // The face record is not read through the old pointer after this call; it is looked up
        // again by its handle.
        mesh.AddElem3d(type, node);
        // The wall face outlives the tall element when it is split.
        if (KvMeshElem2d* kept = mesh.GetElem2d(f)) kept->state |= KVMESH_ELEM2D_PROTECTED;
    }
}

// Finds the faces without a group that border on a group of zero layers and could be taken into
// it. Nothing is assigned here: the test for a missing group would otherwise give other results
// for groups visited later.
void KvPlgHairContainer::CollectZeroLayerGroup(const KvHexDominantMesh& mesh) {
    zeroLayerGroupList.CleanUp();
    const KvPlgFacesByGroup byGroup(mesh);
    for (KvMeshFaceGroupItem* g = mesh.FindNextFaceGroup(nullptr); g; g = mesh.FindNextFaceGroup(g)) {
        KvListItem<KvPlgZeroLayerGroup>* item = zeroLayerGroupList.Create();
        if (!item) continue;
        KvPlgZeroLayerGroup& record = item->payload;
        // The record exists before the layer count is tested, so a group with another count leaves
        // one with id -1 and no faces, on which AssignZeroLayerSideFace does nothing.
        record.faceGroupId = -1;
        record.sideFaces.Set(0, nullptr);
        if (g->payload.nLayer != 0) continue;
        record.faceGroupId = g->payload.id;
        const std::vector<KvMeshElem2dHandle>* faces = byGroup.Of(g->payload.id);
        if (!faces) continue;
        for (KvMeshElem2dHandle f : *faces) {
            const KvMeshElem2d* face = mesh.GetElem2d(f);
            for (int k = 0; k < face->GetNumEdge(); ++k) {
                const KvMeshEdge* e = LiveEdge(mesh, face->edge[k]);
                if (!e) continue;
                for (KvMeshElem2dHandle side : e->elem2dList) {
                    const KvMeshElem2d* s = mesh.GetElem2d(side);
                    // A side face must have no group, lie on the boundary and belong to exactly
                    // one element, which also makes elem3dList[0] valid below.
                    if (s->faceGroupId >= 0 || s->elem3dList.GetN() != 1 || !mesh.IsBoundaryElem2d(side)) continue;
                    const KvMeshElem2dHandle opposite = mesh.GetOpposingFace(s->elem3dList[0], side);
                    // A face whose opposite in the element already has a group is left out; having
                    // no opposite face is no obstacle.
                    if (!opposite.IsNull() && mesh.GetElem2d(opposite)->faceGroupId >= 0) continue;
                    // A face that meets the group along two edges is listed twice, which only sets
                    // the same id twice later.
                    record.sideFaces.Append(side);
                }
            }
        }
    }
}

void KvPlgHairContainer::AssignZeroLayerSideFace(KvHexDominantMesh& mesh) {
    for (auto* item = zeroLayerGroupList.FindNext(nullptr); item; item = zeroLayerGroupList.FindNext(item)) {
        const KvPlgZeroLayerGroup& record = item->payload;
        for (int64_t i = 0; i < record.sideFaces.GetN(); ++i)
            mesh.SetElem2dFaceGroupId(record.sideFaces[i], record.faceGroupId);
    }
}

// Raises layered groups that meet at an edge to the largest count among them; groups with zero
// layers stay at zero. Counts of 3, 5 and 0 become 5, 5 and 0. Counts only rise, and not above the
// largest one present, so the sweeps end.
void KvPlgHairContainer::UnifyLayerCount(KvHexDominantMesh& mesh) {
    for (bool changed = true; changed;) {
        changed = false;
        for (KvMeshEdgeHandle h = mesh.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh.FindNextEdge(h)) {
            const KvMeshEdge* e = mesh.GetEdge(h);
            int most = 0;
            for (KvMeshElem2dHandle f : e->elem2dList)
                if (const KvMeshFaceGroupProp* g = KvPlgFaceGroupOf(mesh, f)) most = std::max(most, g->nLayer);
            for (KvMeshElem2dHandle f : e->elem2dList) {
                KvMeshFaceGroupProp* g = const_cast<KvMeshFaceGroupProp*>(KvPlgFaceGroupOf(mesh, f));
                if (g && g->nLayer > 0 && g->nLayer != most) {
                    // The count belongs to the group, so this changes it for all its faces, also
                    // at edges already visited; hence the further sweep.
                    g->nLayer = most;
                    changed = true;
                }
            }
        }
    }
}

// The three stages depend on their order: the first puts mid nodes on the hair edges, and the
// other two find their columns from them. With `bulk` given, the new elements go to that store
// instead of through the mesh's own AddElem3d.
void KvPlgHairContainer::SubdivideLayer(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk) {
    // 1. Layer nodes.
    for (KvPlgHairItem* item = hairList.FindNext(nullptr); item; item = hairList.FindNext(item)) {
        KvPlgHair& h = item->payload;
        const KvMeshNode* root = mesh.GetNode(h.rootNode);
        const KvMeshEdge* edge = LiveEdge(mesh, h.hairEdge);
        if (!root || !edge) continue;
        const KvMeshFaceGroupProp* group = nullptr;
        for (KvMeshElem2dHandle f : root->elem2dList) {
            const KvMeshFaceGroupProp* g = KvPlgFaceGroupOf(mesh, f);
            // The first layered group at the root sets the heights for the whole hair, even if
            // other groups meet there.
            if (g && g->nLayer > 0) {
                group = g;
                break;
            }
        }
        // Done before the group test, so a hair that gets no layers does not keep mid nodes on its
        // edge from before.
        edge->DeleteMidNode(&mesh);
        // A hair whose root no longer touches a layered face gets no layers.
        if (!group) continue;
        KvArray<double, 16> f;
        group->GetRelativeLayerHeight(f);
        const int n = static_cast<int>(f.GetN());
        const KvVec3 r = mesh.GetNodePosition(h.rootNode), t = mesh.GetNodePosition(h.tipNode);
        if (h.fixedTip) {
            const int64_t have = h.midNodes.GetN();
            // A hair with a fixed tip keeps its nodes, and missing ones are spread evenly between
            // the last of them and the tip. With 5 layers and 2 nodes present, m is 3 and two more
            // go in at 1/3 and 2/3, which makes the 4 needed.
            if (have < n - 1) {
                const KvVec3 p = have > 0 ? mesh.GetNodePosition(h.midNodes[have - 1]) : r;
                const int m = n - static_cast<int>(have);
                for (int i = 1; i < m; ++i) {
                    const double s = static_cast<double>(i) / m;
                    h.midNodes.Append(KvPlgAddPlacedNode(mesh, p * (1.0 - s) + t * s));
                }
            }
        } else {
            h.midNodes.Set(0, nullptr);
            h.midNodes.Shrink();
            // The last height is not used, as the tip closes the last layer. Heights 0.2, 0.5 and
            // 1 give nodes at 20 and 50 percent of the hair.
            for (int i = 0; i + 1 < n; ++i)
                h.midNodes.Append(KvPlgAddPlacedNode(mesh, r * (1.0 - f[i]) + t * f[i]));
        }
        SetEdgeMidNodes(mesh, h, *mesh.GetEdge(h.hairEdge));
        if (h.fixedTip || h.constEdgeId < 0) continue;
        KvMeshNodeHandle prev = h.rootNode;
        // Hands the const edge id of the hair to each short edge from root to tip. Without mid
        // nodes the loop runs once and marks the edge from root to tip itself.
        for (int64_t i = 0; i <= h.midNodes.GetN(); ++i) {
            const KvMeshNodeHandle next = i < h.midNodes.GetN() ? h.midNodes[i] : h.tipNode;
            KvMeshEdgeHandle e = mesh.FindEdge(prev, next);
            if (e.IsNull()) e = mesh.AddEdge(prev, next);
            if (!e.IsNull()) mesh.SetEdgeConstEdgeId(e, h.constEdgeId);
            prev = next;
        }
    }

    // 2. Side faces of groups: one quadrilateral per layer.
    KvArray<KvMeshElem2dHandle> quads;
    // Listed before splitting, because the pieces are quadrilaterals with a group too and would
    // otherwise be met in the same walk.
    for (KvMeshElem2dHandle q = mesh.FindNextElem2d(KvMeshElem2dHandle()); !q.IsNull(); q = mesh.FindNextElem2d(q)) {
        const KvMeshElem2d* face = mesh.GetElem2d(q);
        if (face->GetType() == KVMESH_QUAD && face->faceGroupId >= 0) quads.Append(q);
    }
    for (int64_t i = 0; i < quads.GetN(); ++i) {
        const KvMeshElem2d* face = mesh.GetElem2d(quads[i]);
        if (!face) continue;
        KvMeshNodeHandle c[4];
        face->GetNodeList(c);
        const int group = face->faceGroupId;
        // Group, corners and edges are copied out before AddElem2d is called; the face pointer is
        // not used after this.
        const KvMeshEdgeHandle edges[4] = {face->edge[0], face->edge[1], face->edge[2], face->edge[3]};
        // Opposite sides 0 and 2 from corners 0 and 3, or 1 and 3 from corners 1 and 0.
        const int side[2][2] = {{0, 2}, {1, 3}}, from[2][2] = {{0, 3}, {1, 0}};
        // Both chains of a pair run the same way across the face: side 0 from corner 0 to 1, side
        // 2 from corner 3 to 2. If the first pair has no matching layers the second is tried, and
        // if neither has, the face stays whole.
        for (int pair = 0; pair < 2; ++pair) {
            const std::vector<KvMeshNodeHandle> a = ChainAlong(mesh, edges[side[pair][0]], c[from[pair][0]]);
            const std::vector<KvMeshNodeHandle> b = ChainAlong(mesh, edges[side[pair][1]], c[from[pair][1]]);
            if (a.empty() || a.size() != b.size()) continue;
            for (size_t k = 0; k + 1 < a.size(); ++k) {
                // Going up one chain and back down the other keeps the turning sense of the
                // original face.
                const KvMeshNodeHandle q[4] = {a[k], a[k + 1], b[k + 1], b[k]};
                KvMeshElem2dHandle piece = mesh.FindElem2dFromNodeList(KVMESH_QUAD, q);
                if (piece.IsNull()) piece = mesh.AddElem2d(KVMESH_QUAD, q);
                if (!piece.IsNull()) mesh.SetElem2dFaceGroupId(piece, group);
            }
            // The group passes from the whole face to its pieces, so the area is not counted in it
            // twice.
            mesh.SetElem2dFaceGroupId(quads[i], -1);
            break;
        }
    }

    // 3. Elements: one per layer.
    KvArray<KvMeshElem3dHandle> elems;
    // The list is fixed before pieces are added, so they are not visited themselves.
    mesh.GetElem3dList(elems);
    int uneven = 0;
    for (int64_t i = 0; i < elems.GetN(); ++i) {
        const KvMeshElem3d* el = mesh.GetElem3d(elems[i]);
        if (!el) continue;
        KvMeshNodeHandle node[8];
        el->GetNodeList(node);
        std::vector<KvMeshNodeHandle> chain[4];
        int n = 0, found = 0;
        bool unevenHere = false;
        if (el->GetType() == KVMESH_PRISM) {
            const int slot[3] = {3, 4, 5}, start[3] = {0, 1, 2};
            n = 3;
            found = ColumnChains(mesh, *el, node, n, slot, start, chain);
            unevenHere = found == -1;
        } else if (el->GetType() == KVMESH_HEX) {
            const int slot[3][4] = {{4, 5, 6, 7}, {0, 2, 10, 8}, {1, 3, 11, 9}};
            const int start[3][4] = {{0, 1, 2, 3}, {0, 3, 7, 4}, {1, 0, 4, 5}};
            n = 4;
            // A hexahedron may have its layers along any of its three edge directions. The first
            // set of four parallel edges with equal chains wins, even if an earlier set was
            // uneven.
            for (int set = 0; set < 3 && found != 1; ++set) {
                found = ColumnChains(mesh, *el, node, n, slot[set], start[set], chain);
                unevenHere = unevenHere || found == -1;
            }
        }
        if (found != 1) {
            if (unevenHere) ++uneven;
            continue;
        }
        const int type = n == 3 ? KVMESH_PRISM : KVMESH_HEX;
        // Read now, because the record is not to be relied on once elements are added.
        const int32_t volumeId = el->volumeId;
        // Consecutive chain nodes form the two ends of a piece: chains of 4 nodes give 3 elements,
        // the first at the starting corners.
        for (size_t k = 0; k + 1 < chain[0].size(); ++k) {
            KvMeshNodeHandle piece[8];
            for (int j = 0; j < n; ++j) {
                piece[j] = chain[j][k];
                piece[n + j] = chain[j][k + 1];
            }
            if (bulk) {
                bulk->AddElem3d(mesh, type, piece, volumeId);
            } else if (KvMeshElem3d* added = mesh.GetElem3d(mesh.AddElem3d(type, piece))) {
                added->volumeId = volumeId;
            }
        }
        mesh.DeleteElem3d(elems[i]);
    }
    // Left whole beside split neighbours, such an element leaves hanging
    // layer nodes: say so rather than hand on a broken layer in silence.
    if (uneven > 0)
        KvErrorPrintf("Warning! %d layer elements are left whole: their columns hold different numbers of layers.\n",
                      uneven);
}

// Copies the node columns of border hairs without a fixed tip, from root to tip, if a face at
// their first edge belongs to a group with assemblyFlag 1. Entries are added to those already in
// the reserve.
int KvPlgHairContainer::FillHairReserve(KvMeshBoundaryLayerHairReserve& reserve, const KvHexDominantMesh& mesh) const {
    for (const KvPlgHairItem* item = hairList.FindNext(nullptr); item; item = hairList.FindNext(item)) {
        const KvPlgHair& h = item->payload;
        if (!h.atLayerBorder || h.fixedTip) continue;
        // After subdivision the first edge goes from the root to the first layer node; with a
        // single layer it goes straight to the tip.
        const KvMeshNodeHandle first = h.midNodes.GetN() > 0 ? h.midNodes[0] : h.tipNode;
        const KvMeshEdge* e = LiveEdge(mesh, mesh.FindEdge(h.rootNode, first));
        if (!e) continue;
        for (KvMeshElem2dHandle f : e->elem2dList) {
            const KvMeshFaceGroupProp* g = KvPlgFaceGroupOf(mesh, f);
            if (!g || g->assemblyFlag != 1) continue;
            reserve.reserveList.Append(KvMeshBoundaryLayerHairReserve::HairReserve());
            KvArray<KvVec3, 1>& pos = reserve.reserveList[reserve.reserveList.GetN() - 1].pos;
            pos.Append(mesh.GetNodePosition(h.rootNode));
            for (int64_t i = 0; i < h.midNodes.GetN(); ++i) pos.Append(mesh.GetNodePosition(h.midNodes[i]));
            pos.Append(mesh.GetNodePosition(h.tipNode));
            // One matching face is enough; going on would store the same column again.
            break;
        }
    }
    return 1;
}
