/*
 * Flips tets locally so that those standing on the front or back face groups reach a node of the
 * opposite side. CollectPairNode has to run first, because the side tests read the node sets it
 * fills. After it, CollectCrossEdge records the edges that already cross, CollectOpenFace makes
 * the lists ConnectOpenFace works through, and RemoveInnerEdge walks the collected nodes. Flips
 * replace faces and edges, so the walks that flip hold search keys and look each one up again
 * before use.
 */
#include "meshopt/front_back_connector.h"

#include <cstdio>

namespace {

// Upper limit on a new tet's radius ratio, where lower is better: 900 passes and 1000 is refused,
// so shape alone stops only very flat tets.
constexpr double kThreshold = 1000.0;

}  // namespace

KvMeshFrontBackConnector::KvMeshFrontBackConnector() { crossEdge.EnableAutoResizing(); }

// Neither CollectPairNode nor CollectCrossEdge empties this set, so without this call the edges of
// an earlier pair stay in it.
void KvMeshFrontBackConnector::ClearCrossEdge() { crossEdge.ClearKeepingBuckets(); }

// A handle that is null or has no record is on no side. A node used by both surfaces is in both
// sets and answers true for either side.
bool KvMeshFrontBackConnector::OnSide(const KvHexDominantMesh* mesh, KvMeshNodeHandle node, int side) const {
    const KvMeshNode* r = node.IsNull() ? nullptr : mesh->GetNode(node);
    return r && sideNode[side].IsIncluded(r->searchKey);
}

bool KvMeshFrontBackConnector::JoinsSides(const KvHexDominantMesh* mesh, KvMeshNodeHandle a,
                                          KvMeshNodeHandle b) const {
    return (OnSide(mesh, a, 0) && OnSide(mesh, b, 1)) || (OnSide(mesh, a, 1) && OnSide(mesh, b, 0));
}

// Front groups fill side 0 and back groups side 1. A null pair leaves both sides empty, so OnSide
// is then false for any node.
int KvMeshFrontBackConnector::CollectPairNode(KvHexDominantMesh* mesh, const KvMeshFrontBackPair* pair) {
    for (int side = 0; side < 2; ++side) {
        sideNode[side].ClearKeepingBuckets();
        sideNodeList[side].Set(0, nullptr);
        if (!pair) continue;
        const auto& groups = side == 0 ? pair->front : pair->back;
        for (const KvMeshFaceGroupItem* g : groups) {
            KvArray<KvMeshElem2dHandle> faces;
            mesh->GetFaceGroup(faces, g);
            for (KvMeshElem2dHandle f : faces) {
                const KvMeshElem2d* r = mesh->GetElem2d(f);
                if (!r) continue;
                KvMeshNodeHandle c[4];
                const int nc = r->GetNodeList(c);
                for (int k = 0; k < nc; ++k) {
                    const KvMeshNode* n = mesh->GetNode(c[k]);
                    // Neighbouring faces share corners; AddKey's result keeps a node from entering
                    // the list twice.
                    if (n && sideNode[side].AddKey(n->searchKey)) sideNodeList[side].Append(c[k]);
                }
            }
        }
    }
    return 0;
}

// Looks from each collected node along its edges for a far end on the other side. The second side
// meets the same edges from their other end, and the IsIncluded test skips them. Edges made by
// later flips are not added.
void KvMeshFrontBackConnector::CollectCrossEdge(KvHexDominantMesh* mesh) {
    for (int side = 0; side < 2; ++side)
        for (KvMeshNodeHandle v : sideNodeList[side]) {
            const KvMeshNode* r = mesh->GetNode(v);
            if (!r) continue;
            for (KvMeshEdgeHandle g : r->edgeList) {
                const KvMeshEdge* e = mesh->GetEdge(g);
                if (!e || crossEdge.IsIncluded(e->searchKey)) continue;
                if (OnSide(mesh, mesh->GetOtherNodeOfEdge(g, v), 1 - side)) crossEdge.AddKey(e->searchKey);
            }
        }
}

// A face is open when it has a single element, a tet, whose fourth corner is not on the other
// side. The caller's lists are emptied first, and the result is 1 even when nothing is found.
int KvMeshFrontBackConnector::CollectOpenFace(KvArray<KvMeshElem2dHandle> openFace[2], KvHexDominantMesh* mesh,
                                              const KvMeshFrontBackPair* pair) {
    for (int side = 0; side < 2; ++side) {
        openFace[side].Set(0, nullptr);
        if (!pair) continue;
        const auto& groups = side == 0 ? pair->front : pair->back;
        for (const KvMeshFaceGroupItem* g : groups) {
            KvArray<KvMeshElem2dHandle> faces;
            mesh->GetFaceGroup(faces, g);
            for (KvMeshElem2dHandle f : faces) {
                const KvMeshElem2d* r = mesh->GetElem2d(f);
                if (!r || r->elem3dList.GetN() != 1) continue;
                const KvMeshElem3d* t = mesh->GetElem3d(r->elem3dList[0]);
                if (!t || t->GetType() != KVMESH_TET) continue;
                if (!OnSide(mesh, mesh->GetTetNodeOppositeToFace(r->elem3dList[0], f), 1 - side))
                    openFace[side].Append(f);
            }
        }
    }
    return 1;
}

void KvMeshFrontBackConnector::ConnectOpenFace(const KvArray<KvMeshElem2dHandle> openFace[2],
                                               KvHexDominantMesh* mesh) {
    // The flips replace faces: take their keys first.
    KvArray<uint32_t> key[2];
    for (int side = 0; side < 2; ++side)
        for (KvMeshElem2dHandle f : openFace[side])
            if (const KvMeshElem2d* r = mesh->GetElem2d(f)) key[side].Append(r->searchKey);
    // An earlier flip may have removed this face or closed it, hence the new look-up and the
    // second test. A face gets one ConnectFace call, so at most one flip.
    for (int side = 0; side < 2; ++side)
        for (uint32_t k : key[side]) {
            const KvMeshElem2dHandle f = mesh->FindElem2dFromSearchKey(k);
            if (f.IsNull()) continue;
            if (IsOpenFace(f, side, mesh)) ConnectFace(f, side, mesh);
        }
}

// Differs from the test in CollectOpenFace in one case: a lone element that is not a tet counts as
// open, and ConnectFace then returns 0 for it.
int KvMeshFrontBackConnector::IsOpenFace(KvMeshElem2dHandle face, int side, KvHexDominantMesh* mesh) {
    const KvMeshElem2d* r = mesh->GetElem2d(face);
    if (!r || r->elem3dList.GetN() != 1) return 0;
    const KvMeshElem3d* t = mesh->GetElem3d(r->elem3dList[0]);
    if (!t) return 0;
    if (t->GetType() != KVMESH_TET) return 1;
    return OnSide(mesh, mesh->GetTetNodeOppositeToFace(r->elem3dList[0], face), 1 - side) ? 0 : 1;
}

int KvMeshFrontBackConnector::SwapBoundaryEdgeAcross(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge) {
    const KvMeshEdge* e = mesh->GetEdge(edge);
    if (!e) return 0;
    KvMeshNodeHandle wing[2];
    int n = 0;
    for (KvMeshElem2dHandle f : e->elem2dList) {
        if (!mesh->IsBoundaryElem2d(f)) continue;
        const KvMeshElem2d* r = mesh->GetElem2d(f);
        // A third boundary triangle would not fit in wing, and a boundary quad has no single
        // corner off the edge, so both refuse the swap.
        if (n == 2 || r->GetType() != KVMESH_TRI) return 0;
        KvMeshNodeHandle c[3];
        r->GetNodeList(c);
        for (KvMeshNodeHandle h : c)
            if (h != e->node[0] && h != e->node[1]) wing[n] = h;
        ++n;
    }
    // The wings are the corners of the two boundary triangles off the edge; the swap is tried only
    // when they lie on opposite sides.
    if (n != 2 || !JoinsSides(mesh, wing[0], wing[1])) return 0;
    KvMeshElem3dList newTet, oldTet;
    const double c = KvTolerance, t = kThreshold;
    return ltfm.TetAdvancedSwapBoundaryEdge(mesh, newTet, oldTet, edge, c, KVMESH_RADIUSRATIO, t, nullptr);
}

// Tries 2-3 flips, then 4-4 swaps, then boundary swaps on the tet behind the face, and stops at
// the first that succeeds.
int KvMeshFrontBackConnector::ConnectFace(KvMeshElem2dHandle face, int side, KvHexDominantMesh* mesh) {
    const KvMeshElem2d* r = mesh->GetElem2d(face);
    if (!r || r->elem3dList.GetN() != 1) return 0;
    const KvMeshElem3dHandle tet = r->elem3dList[0];
    const KvMeshElem3d* t = mesh->GetElem3d(tet);
    if (!t || t->GetType() != KVMESH_TET) return 0;
    KvMeshElem2dHandle faces[4];
    KvMeshEdgeHandle edges[6];
    // Copied before any try, since even a flip that Commit undoes adds and deletes tets on the
    // way.
    for (int k = 0; k < 4; ++k) faces[k] = t->face[k];
    for (int k = 0; k < 6; ++k) edges[k] = t->edge[k];
    const double c = KvTolerance, th = kThreshold;

    // Example: the open face is abc on tet abcd, and the tet across face bcd has its far corner z
    // on the other side. The flip replaces both tets by three around the new edge a-z, one of them
    // abcz, so the open face now stands on a tet that reaches z.
    for (KvMeshElem2dHandle f : faces) {
        const KvMeshElem2d* fr = mesh->GetElem2d(f);
        if (!fr || fr->elem3dList.GetN() != 2) continue;
        const KvMeshElem3dHandle other = fr->elem3dList[0] == tet ? fr->elem3dList[1] : fr->elem3dList[0];
        if (!OnSide(mesh, mesh->GetTetNodeOppositeToFace(other, f), 1 - side)) continue;
        KvMeshElem3dHandle fn[3], fo[2];
        KvMeshNodeHandle newEdge[2];
        if (ltfm.TetMakeEdgeKillLoop(mesh, fn, fo, newEdge, f, c, KVMESH_RADIUSRATIO, th, nullptr)) return 1;
    }
    for (KvMeshEdgeHandle g : edges) {
        const KvMeshEdge* ge = mesh->GetEdge(g);
        if (!ge || mesh->IsBoundaryEdge(g) || ge->elem3dList.GetN() != 4) continue;
        KvMeshNodeList ring;
        KvMeshEdgeList ringEdge;
        if (!mesh->GetOrderedNodeListAroundEdge(ring, ringEdge, g) || ring.GetN() != 4) continue;
        for (int d = 0; d < 2; ++d) {
            // With four ring nodes the diagonals are 0-2 and 1-3; only one that joins the two
            // sides is worth making here.
            if (!JoinsSides(mesh, ring[d], ring[d + 2])) continue;
            KvMeshElem3dHandle fn[4], fo[4];
            KvMeshNodeHandle newEdge[2];
            if (ltfm.SwapEdge(mesh, fn, fo, newEdge, g, ring[d], c, KVMESH_RADIUSRATIO, th, nullptr)) return 1;
        }
    }
    for (KvMeshEdgeHandle g : edges) {
        if (mesh->GetEdge(g) && mesh->IsBoundaryEdge(g) && SwapBoundaryEdgeAcross(mesh, g)) return 1;
    }
    return 0;
}

int KvMeshFrontBackConnector::SwapEdgeToCross(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, int side) {
    (void)side;
    const KvMeshEdge* e = mesh->GetEdge(edge);
    if (!e) return 0;
    if (mesh->IsBoundaryEdge(edge)) return SwapBoundaryEdgeAcross(mesh, edge);
    KvMeshNodeList ring;
    KvMeshEdgeList ringEdge;
    if (!mesh->GetOrderedNodeListAroundEdge(ring, ringEdge, edge)) return 0;
    const double c = KvTolerance, th = kThreshold;
    const int64_t nTet = e->elem3dList.GetN();
    // The 3-2 flip removes the edge and makes no new one, so there is no side test, unlike the
    // four-tet case below.
    if (nTet == 3 && ring.GetN() == 3) {
        KvMeshElem3dHandle fn[2], fo[3];
        KvMeshNodeHandle loop[3];
        return ltfm.TetMakeLoopKillEdge(mesh, fn, fo, loop, edge, c, KVMESH_RADIUSRATIO, th, nullptr) ? 1 : 0;
    }
    if (nTet == 4 && ring.GetN() == 4) {
        for (int d = 0; d < 2; ++d) {
            if (!JoinsSides(mesh, ring[d], ring[d + 2])) continue;
            KvMeshElem3dHandle fn[4], fo[4];
            KvMeshNodeHandle newEdge[2];
            if (ltfm.SwapEdge(mesh, fn, fo, newEdge, edge, ring[d], c, KVMESH_RADIUSRATIO, th, nullptr)) return 1;
        }
        return 0;
    }
    printf("edge %d\n", static_cast<int>(e->searchKey));
    return 0;
}

void KvMeshFrontBackConnector::RemoveInnerEdge(KvHexDominantMesh* mesh) {
    const double c = KvTolerance, th = kThreshold;
    for (int side = 0; side < 2; ++side)
        for (KvMeshNodeHandle v : sideNodeList[side]) {
            const KvMeshNode* r = mesh->GetNode(v);
            if (!r) continue;
            // The swaps change the node's edges: walk them by key.
            KvArray<uint32_t, 32> key;
            for (KvMeshEdgeHandle g : r->edgeList)
                if (const KvMeshEdge* e = mesh->GetEdge(g)) key.Append(e->searchKey);
            // Edges already reaching the other side are left alone; the rest, including those
            // between two nodes of this side, are offered to SwapEdgeToCross, whose result is not
            // needed.
            for (int64_t i = key.GetN() - 1; i >= 0; --i) {
                const KvMeshEdgeHandle g = mesh->FindEdgeFromSearchKey(key[i]);
                if (g.IsNull()) continue;
                if (!OnSide(mesh, mesh->GetOtherNodeOfEdge(g, v), 1 - side)) SwapEdgeToCross(mesh, g, side);
            }

            // The swaps above may have changed the node's edges, so its record is read again
            // before the inner ones are gathered.
            r = mesh->GetNode(v);
            if (!r) continue;
            KvArray<uint32_t, 32> inner;
            for (KvMeshEdgeHandle g : r->edgeList) {
                const KvMeshEdge* e = mesh->GetEdge(g);
                if (!e || crossEdge.IsIncluded(e->searchKey)) continue;
                const KvMeshNodeHandle o = mesh->GetOtherNodeOfEdge(g, v);
                if (!OnSide(mesh, o, 0) && !OnSide(mesh, o, 1)) inner.Append(e->searchKey);
            }
            for (uint32_t k : inner) {
                const KvMeshEdgeHandle g = mesh->FindEdgeFromSearchKey(k);
                const KvMeshEdge* e = g.IsNull() ? nullptr : mesh->GetEdge(g);
                if (!e || mesh->IsBoundaryEdge(g)) continue;
                if (e->elem3dList.GetN() == 3) {
                    KvMeshElem3dHandle fn[2], fo[3];
                    KvMeshNodeHandle loop[3];
                    if (ltfm.TetMakeLoopKillEdge(mesh, fn, fo, loop, g, c, KVMESH_RADIUSRATIO, th, nullptr)) break;
                } else if (e->elem3dList.GetN() == 4) {
                    KvMeshNodeList ring;
                    KvMeshEdgeList ringEdge;
                    if (mesh->GetOrderedNodeListAroundEdge(ring, ringEdge, g) && ring.GetN() == 4) {
                        // The aim is only to remove the edge to the inner node, so either diagonal
                        // will do and JoinsSides is not asked.
                        for (int d = 0; d < 2; ++d) {
                            KvMeshElem3dHandle fn[4], fo[4];
                            KvMeshNodeHandle newEdge[2];
                            if (ltfm.SwapEdge(mesh, fn, fo, newEdge, g, ring[d], c, KVMESH_RADIUSRATIO, th, nullptr))
                                break;
                        }
                    }
                    // The first interior edge with four tets ends the walk for this node, swapped
                    // or not; a three-tet edge ends it only when its flip succeeds.
                    break;
                }
            }
        }
}
