// Face recovery: every polygon of the boundary shell becomes a face of the
// mesh, or a set of faces through nodes that lie on it, with the polygon's
// face-group id. Quads first (by flips, else split in the shell), then the
// triangles, whose crossing edges are flipped away or split.

#include <algorithm>
#include <cmath>

#include "foundation/inside.h"
#include "foundation/intersection.h"
#include "foundation/log_file.h"
#include "foundation/matrix.h"
#include "foundation/plane.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "hexmesh/region_transfer.h"
#include "foundation/rotation.h"
#include "meshopt/local_transformation.h"
#include "tetmesh/delaunay_tet.h"
#include "foundation/flat_key_set.h"

namespace {

// The face-group id that marks recovered boundary faces while the bulk
// working set is made.
constexpr int32_t kMarkedFace = 2147483647;

// The shell and the mesh are tied by keys: the first attribute word of a shell vertex holds the
// search key of its mesh node, so the lookup gives a null handle when no node has that key.
KvMeshNodeHandle NodeOfVertex(const KvHexDominantMesh* mesh, KvShellVertexHandle v) {
    return mesh->FindNodeFromSearchKey(static_cast<uint32_t>(v->payload.attribute[0]));
}

// Mesh nodes of the polygon's vertices; false when one is missing.
bool PolygonNodes(const KvHexDominantMesh* mesh, KvShellPolygonHandle p, KvArray<KvMeshNodeHandle, 16>& node) {
    const KvShellCornerList& v = p->payload.vertexList;
    node.Set(0, nullptr);
    bool all = true;
    for (int64_t i = 0; i < v.GetN(); ++i) {
        // A missing node still takes its place as a null handle, so node[i] stays matched with
        // vertex i. SplitUnrecoveredQuad and ReportUnrecoveredFace rely on this, since they go on
        // without looking at the result.
        node.Append(NodeOfVertex(mesh, v[i]));
        if (node[i].IsNull()) all = false;
    }
    return all;
}

// The quad's triangle pair along diagonal i: (i, i+1, i+2) and (i+2, i+3, i).
void QuadTriangles(const KvMeshNodeHandle q[4], int i, KvMeshNodeHandle t0[3], KvMeshNodeHandle t1[3]) {
    // Both triangles keep the quad's winding. For i = 1 they are (q1, q2, q3) and (q3, q0, q1),
    // which share the diagonal q1-q3.
    t0[0] = q[i];
    t0[1] = q[(i + 1) % 4];
    t0[2] = q[(i + 2) % 4];
    t1[0] = q[(i + 2) % 4];
    t1[1] = q[(i + 3) % 4];
    t1[2] = q[i];
}

// Asks for no more than the face's existence. RecoverTriangle is stricter and also wants a tet on
// the face.
bool IsFace(const KvHexDominantMesh* mesh, const KvMeshNodeHandle t[3]) {
    return !mesh->FindElem2dFromNodeList(KVMESH_TRI, t).IsNull();
}

// A quad has two diagonals, so callers try i = 0 and i = 1; i = 2 would give the pair of i = 0
// again.
bool BothFaces(const KvHexDominantMesh* mesh, const KvMeshNodeHandle q[4], int i) {
    KvMeshNodeHandle t0[3], t1[3];
    QuadTriangles(q, i, t0, t1);
    return IsFace(mesh, t0) && IsFace(mesh, t1);
}

// Splits a quad of the shell along diagonal i: a new triangle (i+2, i+3, i)
// with the quad's attribute words, the quad keeping (i, i+1, i+2).
void SplitQuadInShell(KvDelaunayTetBoundary* boundary, KvShellPolygonHandle quad, int i) {
    KvShell& shell = boundary->boundaryShell;
    KvShellVertexHandle v[4];
    // The corners are copied out first because ModifyPolygon below replaces the vertex list they
    // come from, and the split record needs all four in their old order.
    for (int k = 0; k < 4; ++k) v[k] = quad->payload.vertexList[k];
    const KvShellVertexHandle added[3] = {v[(i + 2) % 4], v[(i + 3) % 4], v[i]};
    const KvShellVertexHandle kept[3] = {v[i], v[(i + 1) % 4], v[(i + 2) % 4]};
    // The new triangle is added before the quad is touched: if the shell refuses it, the quad
    // keeps its four corners and nothing is recorded.
    const KvShellPolygonHandle t = shell.AddPolygon(3, added);
    if (!t) return;
    // Word 1 is the face-group id that recovery gives to the mesh faces, so both halves must carry
    // it to end up in the same group.
    for (int a = 0; a < 4; ++a) t->payload.attribute[a] = quad->payload.attribute[a];
    shell.ModifyPolygon(quad, 3, kept);
    KvDelaunayTetSplitQuad r;
    r.quad = quad;
    r.addedTriangle = t;
    for (int k = 0; k < 4; ++k) r.vertex[k] = v[k];
    boundary->splitQuad.Append(r);
}

bool IsQuad(KvShellPolygonHandle p) { return p->payload.vertexList.GetN() == 4; }

// The corners of the box the insertion began with: each is a node of a tet
// on every side of the part's hull, so a search that spread through them
// would look at a share of the whole mesh for every polygon.
bool IsInitialNode(const KvDelaunayTet* tet, KvMeshNodeHandle n) {
    for (int64_t i = 0; i < tet->initialNode.GetN(); ++i)
        if (tet->initialNode[i] == n) return true;
    return false;
}

}  // namespace

// ---- The phase ------------------------------------------------------------------------------

KVRESULT KvDelaunayTet::RecoverFaceAll(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk, KvDelaunayTet* tet,
                                       KvBubbleInterrupt* interrupt, KvKeyStore* boundaryNodeKey,
                                       KvArray<KvMeshNodeHandle, 1>& createdNode, KvDelaunayTetBoundary* boundary,
                                       int nThread) {
    tet->interrupt = interrupt;
    KvShell& shell = boundary->boundaryShell;
    // Must come before the first polygon: RecoverPolygon consults this allowance through
    // recoveryStopped and before each node it would insert.
    tet->BeginRecoveryBudget(shell);
    if (bulk) {
        // The working set: the tets on constraints (the recovered boundary
        // faces marked for the while) and four layers around the polygons
        // that are not faces yet.
        bulk->PopFromBulkAndDeleteFromNodeKeyStore_NShare(nullptr, *mesh, *boundaryNodeKey, 3, nThread, KVBULK_ALL);
        KvMeshNodeKeyStore around(mesh);
        KvArray<KvMeshElem2dHandle> marked;
        // Fills two things at once: the faces already recovered get the temporary group id, and
        // the corners of polygons that are not faces yet go into the key set the pull below grows
        // its layers from.
        ReportUnrecoveredFace(&marked, &around, mesh, boundary);
        KvMeshPushToBulk(*mesh, bulk);
        // The marks have to last through the push above and go right after it. Since just faces
        // with a negative id were marked, -1 returns them to having no group, and faces with a
        // real group id are untouched.
        for (int64_t i = 0; i < marked.GetN(); ++i) mesh->SetElem2dFaceGroupId(marked[i], -1);
        KvMeshPullFromBulkAroundNode(nullptr, *mesh, bulk, around, 4, static_cast<int>(tet->initialNode.GetN()),
                                     tet->initialNode.GetArray(), nullptr, nThread, KVBULK_ALL);
    }
    KvPrintf::PrintTo(&KvGetBubbleLogFile(), "*Face Recovery\n");
    KvProgressCounter progress;
    progress.Begin(shell.GetNumPolygon());
    tet->lastPollSecond = kPollAtOnce;
    KvPrintf("Recovering quads.\n");
    // This pass changes the mesh but not the shell. Quads are dealt with in three separate passes,
    // so that each quad has had its chance by flips before any is cut along a diagonal.
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        RecoverQuadByFlip(mesh, tet, &shell, p);
        tet->PollInterrupt();
    }
    // Looks at the mesh afresh instead of keeping the first pass's results, because the flips made
    // for one quad can take away faces of another. Triangles added to the shell on the way are
    // turned back by the corner count.
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        SplitRecoveredQuad(mesh, tet, boundary, p);
        tet->PollInterrupt();
    }
    // Quads split by the pass before now have three corners and return at once; the ones left are
    // cut here whether or not their diagonal can be made an edge.
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        SplitUnrecoveredQuad(createdNode, mesh, tet, boundary, p);
        tet->PollInterrupt();
    }
    KvPrintf("Recovering triangles.\n");
    KvArray<KvMeshNodeHandle> created;
    // Both halves of each split quad are polygons of the shell by now, so each is recovered here
    // as a triangle of its own.
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        progress.Increment();
        RecoverTriangle(mesh, tet, createdNode, created, &shell, p);
        // Flips leave the tets they replace frozen so that a swap can be undone. They are cleared
        // between polygons, when no undo is pending, and in batches, so that the cost is not paid
        // for each polygon.
        mesh->DeleteFrozenElem3dAllIfAbovePercent(3);
        tet->PollInterrupt();
    }
    progress.End();
    mesh->DeleteFrozenElem3dAll();
    return KVOK;
}

// Tries to get the quad as two faces with flips alone, adding no node and leaving the shell as it
// is. KVOK means that one of the two triangle pairs is in the mesh on return.
KVRESULT KvDelaunayTet::RecoverQuadByFlip(KvHexDominantMesh* mesh, KvDelaunayTet* tet, KvShell* shell,
                                          KvShellPolygonHandle polygon) {
    if (!IsQuad(polygon)) return KVERR;
    KvArray<KvMeshNodeHandle, 16> q;
    if (!PolygonNodes(mesh, polygon, q)) return KVERR;
    // Each side of the quad is a side of a triangle in either pair, so one side that is not a mesh
    // edge rules out both pairs and the flips would be wasted.
    for (int i = 0; i < 4; ++i)
        if (mesh->FindEdge(q[i], q[(i + 1) % 4]).IsNull()) return KVERR;
    if (BothFaces(mesh, q.GetArray(), 0) || BothFaces(mesh, q.GetArray(), 1)) return KVOK;
    const uint32_t key = shell->GetSearchKey(polygon);
    const int32_t group = polygon->payload.attribute[1];
    KvArray<KvMeshNodeHandle> created;
    for (int i = 0; i < 2; ++i) {
        // The same holds for the diagonal: without the edge q[i]-q[i+2] neither triangle of this
        // pair can be a face. With i at most 1, i + 2 stays within the four corners.
        if (mesh->FindEdge(q[i], q[i + 2]).IsNull()) continue;
        KvMeshNodeHandle t0[3], t1[3];
        QuadTriangles(q.GetArray(), i, t0, t1);
        // The arguments 1, 0 allow flips and forbid insertion. Nodes found lying on either
        // triangle are recorded under the quad's own key.
        RecoverPolygon(tet, created, 3, t0, 1, 0, key, group);
        RecoverPolygon(tet, created, 3, t1, 1, 0, key, group);
        // Both are looked up again after the second call, because RecoverPolygon returns KVOK even
        // when edges still cross, and the flips for t1 may have undone t0.
        if (IsFace(mesh, t0) && IsFace(mesh, t1)) return KVOK;
    }
    return KVERR;
}

KVRESULT KvDelaunayTet::SplitRecoveredQuad(KvHexDominantMesh* mesh, KvDelaunayTet* tet,
                                           KvDelaunayTetBoundary* boundary, KvShellPolygonHandle polygon) {
    (void)tet;
    if (!IsQuad(polygon)) return KVERR;
    KvArray<KvMeshNodeHandle, 16> q;
    if (!PolygonNodes(mesh, polygon, q)) return KVERR;
    for (int i = 0; i < 2; ++i)
        if (BothFaces(mesh, q.GetArray(), i)) {
            SplitQuadInShell(boundary, polygon, i);
            return KVOK;
        }
    return KVERR;
}

KVRESULT KvDelaunayTet::SplitUnrecoveredQuad(KvArray<KvMeshNodeHandle, 1>& createdNode, KvHexDominantMesh* mesh,
                                             KvDelaunayTet* tet, KvDelaunayTetBoundary* boundary,
                                             KvShellPolygonHandle polygon) {
    if (!IsQuad(polygon)) return KVERR;
    KvArray<KvMeshNodeHandle, 16> q;
    // The result is ignored on purpose: a quad with a missing node is still split in the shell,
    // and the null tests below keep such nodes out of the edge searches.
    PolygonNodes(mesh, polygon, q);
    KvVec3 p[4];
    for (int i = 0; i < 4; ++i) p[i] = mesh->GetNodePosition(q[i]);
    int diagonal;
    // A diagonal that is already an edge wins, since its two triangles then have all the inner
    // edge they need; diagonal 0 is preferred when both are edges.
    if (!q[0].IsNull() && !q[2].IsNull() && !mesh->FindEdge(q[0], q[2]).IsNull()) {
        diagonal = 0;
    } else if (!q[1].IsNull() && !q[3].IsNull() && !mesh->FindEdge(q[1], q[3]).IsNull()) {
        diagonal = 1;
    } else {
        // With no diagonal present the shorter one is taken, and a tie goes to 1. For corners
        // (0,0), (3,0), (4,2), (0,1) the squared lengths are 20 and 10, so diagonal 1 is chosen.
        diagonal = (p[0] - p[2]).SquareLength() < (p[1] - p[3]).SquareLength() ? 0 : 1;
        if (!q[diagonal].IsNull() && !q[diagonal + 2].IsNull()) {
            KvArray<KvMeshNodeHandle> created;
            // Nodes added while forcing the diagonal through are passed on to the caller's list. A
            // failure is not fatal: the split goes ahead and the triangle pass meets the two
            // halves as they are.
            if (PierceEdgeRemovingObstacle(tet, created, 5, q[diagonal], q[diagonal + 2], 1))
                for (int64_t k = 0; k < created.GetN(); ++k) createdNode.Append(created[k]);
        }
    }
    SplitQuadInShell(boundary, polygon, diagonal);
    return KVOK;
}

KVRESULT KvDelaunayTet::RecoverTriangle(KvHexDominantMesh* mesh, KvDelaunayTet* tet,
                                        KvArray<KvMeshNodeHandle, 1>& createdNode,
                                        KvArray<KvMeshNodeHandle>& created, KvShell* shell,
                                        KvShellPolygonHandle polygon) {
    KvArray<KvMeshNodeHandle, 16> node;
    if (!PolygonNodes(mesh, polygon, node)) return KVERR;
    const int n = static_cast<int>(node.GetN());
    const int32_t group = polygon->payload.attribute[1];
    if (n == 3) {
        const KvMeshElem2dHandle f = mesh->FindElem2dFromNodeList(KVMESH_TRI, node.GetArray());
        const KvMeshElem2d* fr = f.IsNull() ? nullptr : mesh->GetElem2d(f);
        // A face with a tet on it needs just its group id. A face without any tet does not count
        // as recovered and goes through the full search below.
        if (fr && fr->elem3dList.GetN() > 0) {
            mesh->SetElem2dFaceGroupId(f, group);
            return KVOK;
        }
    }
    if (n > 3) {
        // Only polygons left with more than three corners come here. When one 3-D element already
        // holds all the corners, the polygon is passed over.
        KvArray<KvMeshElem3dHandle, 128> holder;
        if (mesh->FindElem3dIncludingNodes(holder, n, node.GetArray())) return KVERR;
    }
    // The search key passed here is the one MarkBoundaryTriangle later looks up in plgToNewNode to
    // find the nodes lying on this polygon.
    RecoverPolygon(tet, created, n, node.GetArray(), 1, 1, shell->GetSearchKey(polygon), group);
    // RecoverPolygon empties its list on entry, before any early return, so what is appended here
    // belongs to this polygon alone even though the array is shared by the whole pass.
    for (int64_t k = 0; k < created.GetN(); ++k) createdNode.Append(created[k]);
    return KVOK;
}

// ---- One polygon -------------------------------------------------------------------------------

KVRESULT KvDelaunayTet::RecoverPolygon(KvDelaunayTet* tet, KvArray<KvMeshNodeHandle>& created, int n,
                                       const KvMeshNodeHandle* node, int flipsAllowed, int insertionAllowed,
                                       uint32_t polygonKey, int32_t faceGroupId) {
    // Finds the mesh edges that pierce the polygon, removes each by a flip or cuts it with a node
    // at the crossing, then gives the group id to the faces made of the polygon's nodes. KVOK says
    // that the work was carried through, not that the polygon is now a face, so callers that need
    // to know must look it up.
    KvHexDominantMesh* mesh = tet->mesh;
    created.Set(0, nullptr);
    // With the allowance spent a polygon that is not a face yet stays so:
    // the search for the tets it meets costs as much as the polygon is wide,
    // and for folded or collapsed surfaces that is the whole volume, polygon
    // after polygon.
    if (tet->recoveryStopped) return KVERR;
    KvArray<KvMeshElem3dHandle> tets;
    KvArray<KvMeshEdgeHandle> crossing;
    KvArray<KvMeshNodeHandle> onPolygon;
    KvPlane plane;
    if (!FindPolygonIntersection(tet, tets, crossing, onPolygon, plane, n, node)) return KVERR;
    const uint32_t key[1] = {polygonKey};
    // Nodes that already lie on the polygon are recorded too: the faces replacing it run through
    // them, and the marking step accepts a face just when each of its nodes is known for that
    // polygon.
    for (int64_t i = 0; i < onPolygon.GetN(); ++i) tet->plgToNewNode.AddElement(1, key, onPolygon[i]);

    const KvMeshLocalTransformation flip;
    const double tol = KvTolerance;
    for (int64_t i = 0; i < crossing.GetN(); ++i) {
        const KvMeshEdgeHandle edge = crossing[i];
        // The crossing list was made before any change, so a flip or insertion for an earlier edge
        // may have removed this one.
        if (!mesh->edgeStore.IsLive(edge)) continue;
        const KvMeshEdge* e = mesh->GetEdge(edge);
        const KvVec3 A = mesh->GetNodePosition(e->node[0]), B = mesh->GetNodePosition(e->node[1]);
        KvVec3 X;
        // The crossing point is computed again for the flip and insertion below. A point within
        // tol of an end is skipped: there the edge touches the plane at a node, and a new node
        // would nearly coincide with it.
        if (!plane.GetIntersection(X, A, B - A) || !KvCheckInBetween3(X, A, B) || (X - A).Length() < tol ||
            (X - B).Length() < tol)
            continue;
        if (flipsAllowed) {
            KvMeshElem3dHandle n2[2], o3[3];
            KvMeshNodeHandle loop[3];
            // Cheapest way first: an edge with three tets round it goes away when they are
            // replaced by two, which adds no node.
            if (flip.TetMakeLoopKillEdge(mesh, n2, o3, loop, edge, tol, KVMESH_ZERO, 1e32, nullptr)) continue;
            // With four tets round the edge, the other four nodes form a ring a, b, c, d, and the
            // edge can be replaced by a-c or b-d. The first tet holds two neighbours of the ring,
            // say a and b, so its two nodes stand for the two choices.
            if (e->elem3dList.GetN() == 4) {
                KvMeshNodeHandle candidate[2];
                int nCandidate = 0;
                const KvMeshElem3d* first = mesh->GetElem3d(e->elem3dList[0]);
                KvMeshNodeHandle fn[KVMESH_MAX_NODE];
                const int m = first ? first->GetNodeList(fn) : 0;
                for (int k = 0; k < m && nCandidate < 2; ++k)
                    if (fn[k] != e->node[0] && fn[k] != e->node[1]) candidate[nCandidate++] = fn[k];
                bool swapped = false;
                for (int c = 0; c < nCandidate && !swapped; ++c) {
                    KvMeshElem3dHandle n4[4], o4[4];
                    KvMeshNodeHandle ends[2];
                    if (!flip.SwapEdge(mesh, n4, o4, ends, edge, candidate[c], tol, KVMESH_ZERO, 1e32, nullptr))
                        continue;
                    const int s0 = plane.GetSideOfPlane(mesh->GetNodePosition(ends[0]));
                    const int s1 = plane.GetSideOfPlane(mesh->GetNodePosition(ends[1]));
                    // A swap is kept only if the new edge does not pierce the plane in turn. Sides
                    // 1 and 1, or 1 and 0, are kept; 1 and -1 would trade one crossing for another
                    // and are undone.
                    if (s0 == s1 || s0 == 0 || s1 == 0) {
                        swapped = true;
                    } else {
                        // The new tets go before the old ones are thawed, so that the two sets do
                        // not fill the same space together. The old edge is then back for the next
                        // candidate or for the insertion.
                        for (const auto& h : n4) mesh->DeleteElem3d(h);
                        for (const auto& h : o4) mesh->UnfreezeElem3d(h);
                    }
                }
                if (swapped) continue;
            }
        }
        if (!insertionAllowed) continue;
        // Leaves the loop rather than the function, so that faces already in place still get their
        // group id below.
        if (!tet->MayAddRecoveryNode()) break;
        const KvMeshNodeHandle nn = mesh->AddNode(X);
        if (nn.IsNull()) continue;
        KvArray<KvMeshElem3dHandle, 16> oldTet, newTet;
        if (!mesh->InsertNodeOnEdge(oldTet, newTet, nn, edge)) {
            // The node was added before the edge was cut, so a refused insertion must take it out
            // again or it would stay in the mesh without any tet.
            mesh->DeleteNode(nn);
            continue;
        }
        // Recorded under the polygon's key, so the marking step can follow the faces across the
        // new node.
        tet->plgToNewNode.AddElement(1, key, nn);
        created.Append(nn);
    }
    // A negative id means no group to hand out. Otherwise the corners, the nodes found on the
    // polygon and the nodes just created form one set, and each face with its nodes all in that
    // set gets the id. A face is met once from each of its nodes, which merely writes the same id
    // again.
    if (faceGroupId >= 0) {
        KvArray<KvMeshNodeHandle> set;
        for (int i = 0; i < n; ++i) set.Append(node[i]);
        for (int64_t i = 0; i < onPolygon.GetN(); ++i) set.Append(onPolygon[i]);
        for (int64_t i = 0; i < created.GetN(); ++i) set.Append(created[i]);
        KvKeyStore keys(std::max<int64_t>(16, set.GetN()));
        for (int64_t i = 0; i < set.GetN(); ++i)
            if (const KvMeshNode* r = mesh->GetNode(set[i])) keys.AddKey(r->searchKey);
        for (int64_t i = 0; i < set.GetN(); ++i) {
            const KvMeshNode* r = mesh->GetNode(set[i]);
            if (!r) continue;
            for (int32_t k = 0; k < r->elem2dList.GetN(); ++k) {
                const KvMeshElem2d* f = mesh->GetElem2d(r->elem2dList[k]);
                if (!f) continue;
                KvMeshNodeHandle fn[4];
                const int m = f->GetNodeList(fn);
                bool inside = true;
                for (int j = 0; j < m && inside; ++j) inside = keys.IsIncluded(mesh->GetNode(fn[j])->searchKey);
                if (inside) mesh->SetElem2dFaceGroupId(r->elem2dList[k], faceGroupId);
            }
        }
    }
    return KVOK;
}

// ---- Crossing analysis ----------------------------------------------------------------------------

KVBOOL KvDelaunayTet::CheckTetPolygonIntersection(KvDelaunayTet* tet, KvMeshElem3dHandle t, const KvPlane& plane,
                                                  const KvMatrix4x4& frame, int n, const KvVec2* polygon,
                                                  const KvFlatKeySet<uint32_t>* knownEdge, KvArray<KvMeshEdgeHandle>& edges,
                                                  KvArray<KvMeshNodeHandle>& nodes) {
    // Tells whether the tet meets the polygon, beyond touching its boundary at a single node, and
    // lists the edges that pierce it and the nodes on it. The lists are emptied first, so the
    // caller must take what it needs before the next call.
    KvHexDominantMesh* mesh = tet->mesh;
    edges.Set(0, nullptr);
    nodes.Set(0, nullptr);
    const KvMeshElem3d* e = mesh->GetElem3d(t);
    if (!e) return 0;
    // The frame lays the polygon's plane flat, so dropping z leaves a plain 2-D test. The
    // polygon's corners must have been taken through the same frame.
    auto locate = [&](const KvVec3& p) {
        KvVec3 q;
        frame.MulAffine(q, p, 1.0);
        const KvVec2 flat(q.x, q.y);
        return n == 3 ? KvCheckInsideTriangle2(flat, polygon[0], polygon[1], polygon[2])
                      : KvCheckInsidePolyg2(flat, n, polygon);
    };
    KvMeshNodeHandle tn[KVMESH_MAX_NODE];
    const int nNode = e->GetNodeList(tn);
    bool meets = false, above = false, below = false;
    int onBoundary = 0;
    for (int k = 0; k < nNode; ++k) {
        const KvVec3& p = mesh->GetNodePosition(tn[k]);
        const int side = plane.GetSideOfPlane(p);
        if (side > 0) above = true;
        else if (side < 0) below = true;
        if (side != 0) continue;
        const KvSide where = locate(p);
        if (where == KVINSIDE) {
            nodes.Append(tn[k]);
            meets = true;
        } else if (where == KVBOUNDARY) {
            nodes.Append(tn[k]);
            // One node on the boundary is a mere touch, as for the many tets round a corner of the
            // polygon. Two such nodes count as meeting it, since the tet may then have an edge
            // along or across the polygon. After a mere touch the node is still listed, but the
            // result is 0 and the caller does not read the list.
            if (++onBoundary >= 2) meets = true;
        }
    }
    // An edge can pierce the plane between its ends only if the tet has nodes strictly on both
    // sides.
    if (above && below) {
        for (int k = 0; k < e->GetNumEdge(); ++k) {
            const KvMeshEdge* ed = mesh->GetEdge(e->edge[k]);
            if (!ed) continue;
            // Known edges may be skipped only once the tet is seen to meet the polygon. Before
            // that, a known edge can be the sole proof that it does, so it is tested again and may
            // be listed a second time; the caller drops such repeats.
            if (meets && knownEdge->Contains(ed->searchKey)) continue;
            const KvVec3& a = mesh->GetNodePosition(ed->node[0]);
            const KvVec3& b = mesh->GetNodePosition(ed->node[1]);
            KvVec3 x;
            // Crossings at an end of the edge are left to the node test above, so the same contact
            // is not reported both as a node and as a pierced edge.
            if (!plane.GetIntersection(x, a, b - a) || !KvCheckInBetween3(x, a, b) ||
                (x - a).Length() <= KvTolerance || (x - b).Length() <= KvTolerance)
                continue;
            // A crossing on the polygon's boundary counts as well as one inside it.
            if (locate(x) == KVOUTSIDE) continue;
            edges.Append(e->edge[k]);
            meets = true;
        }
    }
    return meets ? 1 : 0;
}

// Spreads from a tet at the first corner through tets that share a node, going on from those that
// meet the polygon. Gives these tets, the piercing edges once each, and the nodes on the polygon
// apart from its corners. If no tet at the first corner meets it, the lists stay empty and the
// result is still KVOK.
KVRESULT KvDelaunayTet::FindPolygonIntersection(KvDelaunayTet* tet, KvArray<KvMeshElem3dHandle>& tets,
                                                KvArray<KvMeshEdgeHandle>& crossing,
                                                KvArray<KvMeshNodeHandle>& onPolygon, KvPlane& plane, int n,
                                                const KvMeshNodeHandle* node) {
    KvHexDominantMesh* mesh = tet->mesh;
    tets.Set(0, nullptr);
    crossing.Set(0, nullptr);
    onPolygon.Set(0, nullptr);
    KvArray<KvVec3, 16> pos;
    for (int i = 0; i < n; ++i) pos.Append(mesh->GetNodePosition(node[i]));
    KvVec3 normal;
    // Without a normal there is neither a plane nor a frame, so a collapsed polygon ends here.
    if (!KvGetLargestTriangleNormal(normal, n, pos.GetArray())) return KVERR;
    // A frame that lays the polygon's plane onto x-y.
    KvAttitude3 attitude;
    attitude.SetForwardVector(normal);
    attitude.SetBank(0.0);
    KvMatrix4x4 frame;
    frame.LoadIdentity();
    frame.RotateByAttitude(attitude);
    // The attitude turns the frame's forward axis onto the normal; the inverse is needed to bring
    // mesh points back into that frame, where the normal lies along z.
    if (!frame.InvertRelative()) return KVERR;
    KvArray<KvVec2, 16> flat;
    for (int i = 0; i < n; ++i) {
        KvVec3 q;
        frame.MulAffine(q, pos[i], 1.0);
        flat.Append(KvVec2(q.x, q.y));
    }
    // The plane goes through the first corner. Corners of a polygon that is not flat may lie off
    // it.
    plane.Set(pos[0], normal);

    // The mesh stands still during the search, so a node's tets, once
    // walked, are all visited: walking them again for every tet that holds
    // the node (a fan's apex holds thousands) finds nothing new.
    KvFlatKeySet<uint32_t> visited, known, walked;
    const KvMeshNode* first = mesh->GetNode(node[0]);
    if (!first || first->elem3dList.GetN() == 0) return KVERR;
    KvArray<KvMeshElem3dHandle> work;
    KvArray<KvMeshEdgeHandle> edges;
    KvArray<KvMeshNodeHandle> nodes;
    auto addNodes = [&]() {
        for (int64_t i = 0; i < nodes.GetN(); ++i) onPolygon.Append(nodes[i]);
    };
    // One starting tet is enough, so the loop stops at the first that meets the polygon. Those
    // turned down before it are marked as visited and not tested again.
    for (int32_t i = 0; i < first->elem3dList.GetN(); ++i) {
        const KvMeshElem3dHandle t = first->elem3dList[i];
        visited.Add(mesh->GetElem3d(t)->searchKey);
        if (!CheckTetPolygonIntersection(tet, t, plane, frame, n, flat.GetArray(), &known, edges, nodes)) continue;
        for (int64_t k = 0; k < edges.GetN(); ++k) {
            known.Add(mesh->GetEdge(edges[k])->searchKey);
            crossing.Append(edges[k]);
        }
        addNodes();
        work.Append(t);
        break;
    }
    while (work.GetN() > 0) {
        // This tet stays in slot 0 while its neighbours are appended behind it, and is taken out
        // at the end of the loop.
        const KvMeshElem3dHandle t = work[0];
        tets.Append(t);
        const KvMeshElem3d* te = mesh->GetElem3d(t);
        KvMeshNodeHandle tn[KVMESH_MAX_NODE];
        const int nNode = te ? te->GetNodeList(tn) : 0;
        for (int k = 0; k < nNode; ++k) {
            const KvMeshNode* r = mesh->GetNode(tn[k]);
            if (!r) continue;
            // Adding the key both asks and records whether the node's tets were walked before; the
            // box corners are turned away first.
            if (IsInitialNode(tet, tn[k]) || !walked.Add(r->searchKey)) continue;
            for (int32_t j = 0; j < r->elem3dList.GetN(); ++j) {
                const KvMeshElem3dHandle u = r->elem3dList[j];
                const KvMeshElem3d* ue = mesh->GetElem3d(u);
                if (!ue || !visited.Add(ue->searchKey)) continue;
                if (CheckTetPolygonIntersection(tet, u, plane, frame, n, flat.GetArray(), &known, edges, nodes)) {
                    for (int64_t m = 0; m < edges.GetN(); ++m) {
                        const uint32_t key = mesh->GetEdge(edges[m])->searchKey;
                        // Add succeeds just for a key not yet in the set, which drops edges that
                        // the tet test had to report again.
                        if (known.Add(key)) crossing.Append(edges[m]);
                    }
                    addNodes();
                    work.Append(u);
                }
                // Each edge of this tet has now been judged, whether or not the tet meets the
                // polygon. This must follow the loop over the new crossings: done earlier, it
                // would make their keys known and none would reach the crossing list.
                for (int m = 0; m < ue->GetNumEdge(); ++m)
                    if (const KvMeshEdge* ed = mesh->GetEdge(ue->edge[m])) known.Add(ed->searchKey);
            }
        }
        // The last entry fills the freed slot, so removal does not shift the list: with a in hand,
        // [a, b, c] becomes [c, b]. The order of the walk does not matter.
        work[0] = work[work.GetN() - 1];
        work.Alloc(work.GetN() - 1, 0);
    }
    // Each node once, the polygon's own nodes left out.
    KvKeyStore seen(16);
    seen.EnableAutoResizing();
    // The corners are entered first, so the same test that drops repeated nodes also drops them.
    for (int k = 0; k < n; ++k)
        if (const KvMeshNode* r = mesh->GetNode(node[k])) seen.AddKey(r->searchKey);
    KvArray<KvMeshNodeHandle> unique;
    for (int64_t i = 0; i < onPolygon.GetN(); ++i)
        if (seen.AddKey(mesh->GetNode(onPolygon[i])->searchKey)) unique.Append(onPolygon[i]);
    onPolygon = unique;
    return KVOK;
}

// ---- Report -------------------------------------------------------------------------------------

KVRESULT KvDelaunayTet::ReportUnrecoveredFace(KvArray<KvMeshElem2dHandle>* faceList, KvKeyStore* nodeKeys,
                                              KvHexDominantMesh* mesh, KvDelaunayTetBoundary* boundary) {
    // A null faceList asks for the report and the corner keys alone, without changing any face in
    // the mesh. Polygons with other than three or four corners are passed over.
    nodeKeys->ClearKeepingBuckets();
    if (faceList) faceList->Set(0, nullptr);
    KvShell& shell = boundary->boundaryShell;
    auto mark = [&](KvMeshElem2dHandle f) {
        if (!faceList || f.IsNull()) return;
        // A face with a group id keeps it and is not listed, so the caller can reset the whole
        // list. The new id is positive, so a face met twice is listed once.
        if (mesh->GetElem2dFaceGroupId(f) < 0) {
            mesh->SetElem2dFaceGroupId(f, kMarkedFace);
            faceList->Append(f);
        }
    };
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        KvArray<KvMeshNodeHandle, 16> q;
        PolygonNodes(mesh, p, q);
        const int64_t n = q.GetN();
        KvVec3 center;
        if (n == 3) {
            const KvMeshElem2dHandle f = mesh->FindElem2dFromNodeList(KVMESH_TRI, q.GetArray());
            if (f.IsNull()) {
                // The keys come from the shell's vertices rather than from the nodes found, so
                // they are entered even for a corner whose node lookup failed.
                for (int k = 0; k < 3; ++k)
                    nodeKeys->AddKey(static_cast<uint32_t>(p->payload.vertexList[k]->payload.attribute[0]));
                shell.GetCenterOfPolygon(center, p);
                KvPrintf("Unrecovered triangle near %s\n", center.Txt(KV_VEC3_PRINT_FORMAT));
            } else {
                mark(f);
            }
        } else if (n == 4) {
            int diagonal = -1;
            // Either diagonal will do; the first with both triangles in the mesh is used and -1
            // means that neither has them.
            for (int i = 0; i < 2 && diagonal < 0; ++i)
                if (BothFaces(mesh, q.GetArray(), i)) diagonal = i;
            if (diagonal >= 0) {
                KvMeshNodeHandle t0[3], t1[3];
                QuadTriangles(q.GetArray(), diagonal, t0, t1);
                mark(mesh->FindElem2dFromNodeList(KVMESH_TRI, t0));
                mark(mesh->FindElem2dFromNodeList(KVMESH_TRI, t1));
            } else {
                for (int k = 0; k < 4; ++k)
                    nodeKeys->AddKey(static_cast<uint32_t>(p->payload.vertexList[k]->payload.attribute[0]));
                shell.GetCenterOfPolygon(center, p);
                KvPrintf("Unrecovered quadrilateral near %s\n", center.Txt(KV_VEC3_PRINT_FORMAT));
            }
        }
    }
    return KVOK;
}
