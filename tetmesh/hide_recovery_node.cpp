// Hiding the nodes that boundary recovery put on the diagonal of a boundary
// quad or on a const-edge segment: the node is pushed into the volume and
// the dent is closed by two tets, so that the boundary shows the quad (or
// the edge) whole again.

#include <cstdio>
#include <mutex>

#include "foundation/parallel.h"
#include "foundation/printf.h"
#include "foundation/sort.h"
#include "meshopt/mesh_quality.h"
#include "meshopt/smoother.h"
#include "tetmesh/delaunay_tet.h"

namespace {

// Polygons a worker takes per visit to the lock. It also sizes the worker's two stack arrays, so
// the fill loop must stop at this number.
constexpr int kGrab = 16;

// One found quad with the place of its polygon in the shell, so that the
// workers' results can be put back into shell order.
struct FoundQuad {
    // Counted from 0 over every polygon of the shell, triangles included, so places are unique and
    // rise in shell order.
    int64_t place = 0;
    KvDelaunayTetQuadApex quad;
};

// The next polygon to hand out and its place. Both fields advance together, and only while the
// workers' lock is held, or a place would be paired with the wrong polygon.
struct PolygonCursor {
    KvShellPolygonHandle next = nullptr;
    int64_t place = 0;
};

}  // namespace

// One record per worker. The cursor and the lock point to objects shared by all workers, while
// found belongs to one worker and is therefore filled without locking.
struct KvDelaunayTet::HideNodeCreatedOnQuad_FindApexNode_ThreadInfo {
    KvDelaunayTet* tet = nullptr;
    KvShell* shell = nullptr;
    KvArray<FoundQuad, 1> found;
    PolygonCursor* cursor = nullptr;
    std::mutex* lock = nullptr;
};

// Succeeds only for a polygon of three or four vertices that all lead to mesh nodes. On failure n
// is 0, though node may already hold the first few handles, so callers must test the result before
// using it.
int KvDelaunayTet::GetPolygonNode(KvDelaunayTet* tet, KvShell* shell, KvShellPolygonHandle polygon, int& n,
                                  KvMeshNodeHandle node[4]) {
    n = 0;
    if (!tet || !tet->mesh || !polygon) return 0;
    const KvShellPolygon& p = polygon->payload;
    const int64_t count = p.vertexList.GetN();
    if (count != 3 && count != 4) return 0;
    (void)shell;
    for (int64_t i = 0; i < count; ++i) {
        // The first attribute of a shell vertex holds the search key of its mesh node.
        node[i] = KvMeshNodeOfKey(tet->mesh, p.vertexList[i]->payload.attribute[0]);
        if (node[i].IsNull()) return 0;
    }
    n = static_cast<int>(count);
    return 1;
}

// Finds the node that forms a boundary triangle with each of the four sides of the quad. For a
// quad split into a fan around x, side q0-q1 might give {x, p} and side q1-q2 {x, r}; only x turns
// up for all four sides. A null handle means there is no such node.
KvMeshNodeHandle KvDelaunayTet::FindApexNodeOfQuad(KvDelaunayTet* tet, const KvMeshNodeHandle q[4]) {
    const KvHexDominantMesh* mesh = tet->mesh;
    KvArray<KvMeshNodeHandle, 8> third[4];
    for (int s = 0; s < 4; ++s) {
        KvMeshEdgeHandle e;
        // A side that is not a single mesh edge rules out a plain four-triangle fan, so the search
        // ends here.
        if (!mesh->FindEdgeByNodes(e, q[s], q[(s + 1) % 4])) return KvMeshNodeHandle();
        const KvMeshEdge* r = mesh->GetEdge(e);
        for (KvMeshElem2dHandle f : r->elem2dList) {
            if (!mesh->IsBoundaryElem2d(f)) continue;
            KvMeshNodeHandle c[4];
            const int nc = mesh->GetElem2d(f)->GetNodeList(c);
            // The first corner that is not an end of the edge, which for a triangle is the one
            // opposite to it.
            KvMeshNodeHandle found;
            for (int k = 0; k < nc && found.IsNull(); ++k)
                if (c[k] != r->node[0] && c[k] != r->node[1]) found = c[k];
            if (found.IsNull()) return KvMeshNodeHandle();
            third[s].Append(found);
        }
    }
    // A node common to all four lists must be in the first one, so only its entries need to be
    // looked up in the others.
    for (KvMeshNodeHandle x : third[0]) {
        bool everywhere = true;
        for (int s = 1; s < 4 && everywhere; ++s) {
            bool in = false;
            for (KvMeshNodeHandle y : third[s]) in = in || y == x;
            everywhere = in;
        }
        if (everywhere) return x;
    }
    return KvMeshNodeHandle();
}

// Works out the edit that hides c below the line a-b, without changing the mesh. It expects c to
// be the centre of four boundary triangles with the ring a, e, b, d. The new tets are then c, a,
// e, b and c, a, d, b: together they bury the four old triangles and expose a, b, e and a, b, d
// instead. Returns 0 when the surroundings do not fit, and cfg may then be partly filled.
int KvDelaunayTet::GetCoverConfiguration(KvDelaunayTet* tet, KvDelaunayTetCoverConfig& cfg, KvMeshNodeHandle a,
                                         KvMeshNodeHandle b, KvMeshNodeHandle c) {
    KvHexDominantMesh* mesh = tet->mesh;
    if (a.IsNull() || b.IsNull() || c.IsNull()) return 0;
    KvVec3 n;
    if (!mesh->GetBoundaryNormalOfNode(n, c)) return 0;
    const KvMeshNode* rc = mesh->GetNode(c);
    if (!rc) return 0;
    int nTri = 0;
    for (KvMeshElem2dHandle f : rc->elem2dList) {
        if (!mesh->IsBoundaryElem2d(f)) continue;
        // Testing the count before the store keeps a fifth triangle from being written past the
        // four expected ones.
        if (mesh->GetElem2d(f)->GetType() != KVMESH_TRI || nTri == 4) return 0;
        cfg.oldTriangle[nTri++] = f;
    }
    if (nTri != 4) return 0;

    KvMeshNodeHandle e, d;
    KvMeshElem2dHandle fe, fd;
    // The two triangles touching a supply e and d, in whatever order the node lists them. If b
    // were next to a in the ring, the triangle a, b, c would supply no third corner, d would stay
    // null and the attempt would be refused.
    for (KvMeshElem2dHandle f : cfg.oldTriangle) {
        KvMeshNodeHandle corner[3];
        mesh->GetElem2d(f)->GetNodeList(corner);
        if (corner[0] != a && corner[1] != a && corner[2] != a) continue;
        for (KvMeshNodeHandle x : corner) {
            if (x == c || x == a || x == b) continue;
            if (e.IsNull()) {
                e = x;
                fe = f;
            } else if (x != e) {
                d = x;
                fd = f;
            }
        }
    }
    if (e.IsNull() || d.IsNull()) return 0;

    cfg.node = c;
    cfg.savedPosition = rc->pos;
    // Measured against the boundary normal, the direction in which c will be pushed.
    const double u = mesh->GetMovableDistanceOfNode(c, -n);
    // Written as a negated comparison so that a NaN distance is refused too.
    if (!(u > KvTolerance)) return 0;
    // Going only half of the movable distance keeps c short of the limit; a distance of 0.2 gives
    // a factor of 0.1 on the normal.
    cfg.displacement = -n * (u * 0.5);

    int nt = 0, ns = 0;
    KvMeshNodeHandle t[4], s[4];
    if (!mesh->GetFaceNodeListOfBoundaryElem2d(nt, t, fe) || nt != 3) return 0;
    if (!mesh->GetFaceNodeListOfBoundaryElem2d(ns, s, fd) || ns != 3) return 0;
    // Swapping the second and third node reverses the winding of the face, because the new tet
    // lies on the other side of it from the existing element. The fourth node b closes the tet.
    const KvMeshNodeHandle tet0[4] = {t[0], t[2], t[1], b}, tet1[4] = {s[0], s[2], s[1], b};
    for (int k = 0; k < 4; ++k) {
        cfg.newTetNode[0][k] = tet0[k];
        cfg.newTetNode[1][k] = tet1[k];
    }
    const KvMeshNodeHandle tri0[3] = {a, b, e}, tri1[3] = {a, b, d};
    for (int k = 0; k < 3; ++k) {
        cfg.newTriangleNode[0][k] = tri0[k];
        cfg.newTriangleNode[1][k] = tri1[k];
    }
    // Each new triangle inherits the group of the old triangle on its own side of a-b, so a line
    // between two face groups keeps them apart.
    cfg.newTriangleFaceGroup[0] = mesh->GetElem2d(fe)->faceGroupId;
    cfg.newTriangleFaceGroup[1] = mesh->GetElem2d(fd)->faceGroupId;
    return 1;
}

// Tries to hide c under the edge a-b and returns 1 if it stays hidden. Otherwise the new tets are
// removed, c goes back to its saved position and 0 is returned, so a caller can go on to try
// another pair of nodes. Pass a null mutex when no other thread touches the mesh.
int KvDelaunayTet::CoverNode(KvDelaunayTet* tet, KvMeshNodeHandle a, KvMeshNodeHandle b, KvMeshNodeHandle c,
                             std::mutex* meshMutex) {
    KvHexDominantMesh* mesh = tet->mesh;
    // The whole attempt holds the mutex: the smoothing, the quality test and
    // the face-group updates read tables that other insertions grow.
    std::unique_lock<std::mutex> guard;
    if (meshMutex) guard = std::unique_lock<std::mutex>(*meshMutex);
    KvDelaunayTetCoverConfig cfg;
    if (!GetCoverConfiguration(tet, cfg, a, b, c)) return 0;
    cfg.newTet[0] = mesh->AddElem3d(KVMESH_TET, cfg.newTetNode[0]);
    cfg.newTet[1] = mesh->AddElem3d(KVMESH_TET, cfg.newTetNode[1]);
    // While c still lies on the line a-b, both tets are flat. This move gives them volume and the
    // smoother a start to improve on.
    mesh->SetNodePosition(c, cfg.savedPosition + cfg.displacement);

    bool ok = !cfg.newTet[0].IsNull() && !cfg.newTet[1].IsNull();
    if (ok) {
        KvMeshSmoother smoother;
        smoother.useMultipleMeasure = 1;
        const double ratio = 0.03;
        for (int i = 0; i < 50; ++i) smoother.ExhaustiveOptimization(mesh, c, &ratio, 0);
        KvMeshQuality quality;
        for (int k = 0; k < 2 && ok; ++k)
            ok = quality.GetElem3dQualityMeasure(mesh, cfg.newTet[k], nullptr, KVMESH_SCALEDJACOBIAN) > KvTolerance;
    }
    if (ok) {
        // Face groups change only after the quality test has passed, so the undo path below has
        // none to restore. The old triangles are now inside the volume and lose their group.
        for (KvMeshElem2dHandle f : cfg.oldTriangle) mesh->SetElem2dFaceGroupId(f, -1);
        for (int k = 0; k < 2; ++k) {
            const KvMeshElem2dHandle f = mesh->FindElem2dFromNodeList(KVMESH_TRI, cfg.newTriangleNode[k]);
            if (!f.IsNull()) mesh->SetElem2dFaceGroupId(f, cfg.newTriangleFaceGroup[k]);
        }
        return 1;
    }
    // Either handle may be null here, as a failed insertion of one tet also leads to this point.
    for (KvMeshElem3dHandle t : cfg.newTet)
        if (!t.IsNull()) mesh->DeleteElem3d(t);
    mesh->SetNodePosition(c, cfg.savedPosition);
    return 0;
}

// Worker body: takes a batch of polygons under the lock, then examines them without it. With 40
// polygons the batches hold 16, 16 and 8, and a refill that brings nothing ends the worker.
void KvDelaunayTet::HideNodeCreatedOnQuad_FindApexNode(HideNodeCreatedOnQuad_FindApexNode_ThreadInfo* info) {
    KvShellPolygonHandle batch[kGrab];
    int64_t place[kGrab];
    int n = 0;
    for (;;) {
        if (n == 0) {
            std::lock_guard<std::mutex> guard(*info->lock);
            while (n < kGrab && info->cursor->next) {
                batch[n] = info->cursor->next;
                place[n] = info->cursor->place++;
                info->cursor->next = info->shell->FindNextPolygon(info->cursor->next);
                ++n;
            }
            if (n == 0) break;
        }
        // The batch is used from its end, so even a single worker finds quads out of shell order;
        // the recorded place makes up for that.
        --n;
        int count = 0;
        FoundQuad q;
        if (!GetPolygonNode(info->tet, info->shell, batch[n], count, q.quad.quadNode) || count != 4) continue;
        q.quad.apexNode = FindApexNodeOfQuad(info->tet, q.quad.quadNode);
        if (q.quad.apexNode.IsNull()) continue;
        q.place = place[n];
        info->found.Append(q);
    }
}

// Searches for apex nodes in parallel, then hides them one by one. Returns 1 if at least one node
// was hidden, and 0 also when there was nothing to hide.
int KvDelaunayTet::HideNodeCreatedOnQuad(KvDelaunayTet* tet, KvShell* shell, int nThread) {
    KvHexDominantMesh* mesh = tet->mesh;
    const int n = KvClampThreadCount(nThread < 1 ? 1 : nThread);
    PolygonCursor cursor;
    cursor.next = shell->FindNextPolygon(nullptr);
    std::mutex lock;
    KvArray<HideNodeCreatedOnQuad_FindApexNode_ThreadInfo, 1> info;
    KvArray<FoundQuad> found;
    // If the records cannot be set up, found stays empty and the function ends with no node
    // hidden.
    if (info.Set(n, nullptr)) {
        for (int i = 0; i < n; ++i) {
            info[i].tet = tet;
            info[i].shell = shell;
            info[i].cursor = &cursor;
            info[i].lock = &lock;
        }
        KvRunInParallel(HideNodeCreatedOnQuad_FindApexNode, n, info.GetArray());
        // Back into shell order, whichever worker found what.
        for (int i = 0; i < n; ++i)
            for (const FoundQuad& q : info[i].found) found.Append(q);
        // The guard also protects the reads of key[0] below, which need at least one entry.
        if (found.GetN() > 1) {
            KvArray<int64_t> key;
            KvArray<int64_t> index;
            for (int64_t i = 0; i < found.GetN(); ++i) {
                key.Append(found[i].place);
                index.Append(i);
            }
            int64_t lo = key[0], hi = key[0];
            for (int64_t k : key) {
                if (k < lo) lo = k;
                if (k > hi) hi = k;
            }
            // The index array is permuted along with the keys: places 7, 2, 5 become 2, 5, 7 and
            // the indices become 1, 2, 0.
            KvQuickSortRange(key.GetN(), key.GetArray(), index.GetArray(), lo, hi);
            KvArray<FoundQuad> ordered;
            for (int64_t i : index) ordered.Append(found[i]);
            found = ordered;
        }
    }

    KvMeshNodeKeyStore apexKey(mesh);
    for (const FoundQuad& q : found)
        if (const KvMeshNode* r = mesh->GetNode(q.quad.apexNode)) apexKey.AddKey(r->searchKey);
    auto isApex = [&](KvMeshNodeHandle h, KvMeshNodeHandle self) {
        if (h == self || h.IsNull()) return false;
        const KvMeshNode* r = mesh->GetNode(h);
        return r && apexKey.IsIncluded(r->searchKey);
    };
    // An apex is adjacent when it shares an edge or a volume element with another apex. The split
    // is finished before the first edit, so it describes the mesh as the search saw it.
    KvArray<KvDelaunayTetQuadApex> isolated, adjacent;
    for (const FoundQuad& q : found) {
        const KvMeshNodeHandle apex = q.quad.apexNode;
        const KvMeshNode* r = mesh->GetNode(apex);
        bool near = false;
        if (r) {
            for (KvMeshEdgeHandle e : r->edgeList)
                near = near || isApex(mesh->GetOtherNodeOfEdge(e, apex), apex);
            for (KvMeshElem3dHandle e : r->elem3dList) {
                KvMeshNodeHandle c[KVMESH_MAX_NODE];
                const int nc = mesh->GetElem3d(e)->GetNodeList(c);
                for (int k = 0; k < nc; ++k) near = near || isApex(c[k], apex);
            }
        }
        (near ? adjacent : isolated).Append(q.quad);
    }
    printf("%s %d\n", "KvDelaunayTet::HideNodeCreatedOnQuad", 3347);

    // Hidden one after the other on this thread: every attempt edits the
    // mesh, so workers would only queue on the mesh lock, and the order of
    // the edits (and so the element order of the output) must not depend on
    // thread timing.
    int total = 0;
    // Each quad is tried along one diagonal, then along the other. The second attempt runs only if
    // the first returned 0, so a quad counts at most once.
    for (const KvDelaunayTetQuadApex& q : isolated)
        if (CoverNode(tet, q.quadNode[0], q.quadNode[2], q.apexNode, nullptr) ||
            CoverNode(tet, q.quadNode[1], q.quadNode[3], q.apexNode, nullptr))
            ++total;
    printf("%s %d\n", "KvDelaunayTet::HideNodeCreatedOnQuad", 3377);
    for (const KvDelaunayTetQuadApex& q : adjacent)
        if (CoverNode(tet, q.quadNode[0], q.quadNode[2], q.apexNode, nullptr) ||
            CoverNode(tet, q.quadNode[1], q.quadNode[3], q.apexNode, nullptr))
            ++total;
    KvPrintf("%d nodes created on diagonal of a quad have been covered.\n", total);
    return total > 0 ? 1 : 0;
}

// Hides the nodes created on each const edge and drops the hidden ones from its list; nodes that
// could not be hidden stay listed. Returns 1 if at least one was hidden.
int KvDelaunayTet::CoverNodeCreatedOnConstEdge(KvDelaunayTet* tet) {
    KvHexDominantMesh* mesh = tet->mesh;
    int count = 0;
    for (KvDelaunayTetConstEdgeItem* item = tet->constEdgeList.FindNext(nullptr); item;
         item = tet->constEdgeList.FindNext(item)) {
        KvDelaunayTetConstEdge& r = item->payload;
        const int64_t nKey = r.newNodeKey.GetN();
        if (nKey == 0) continue;
        const KvMeshNodeHandle a = KvMeshNodeOfKey(mesh, r.nodeKey[0]), b = KvMeshNodeOfKey(mesh, r.nodeKey[1]);
        if (a.IsNull() || b.IsNull()) continue;
        if (nKey == 1) {
            const KvMeshNodeHandle c = KvMeshNodeOfKey(mesh, r.newNodeKey[0]);
            if (!c.IsNull() && CoverNode(tet, a, b, c, nullptr)) {
                r.newNodeKey.Set(0, nullptr);
                ++count;
            }
            continue;
        }
        // The chain from a to b through the created nodes, in order of the
        // distance from a.
        KvArray<KvMeshNodeHandle, 16> chain;
        // Kept parallel to chain, entry by entry, since the sort reorders both by distance. With
        // a-b of length 10 and created nodes at 7 and 3, the chain becomes a, the node at 3, the
        // node at 7, b.
        KvArray<double, 16> distance;
        const KvVec3 pa = mesh->GetNodePosition(a);
        chain.Append(a);
        distance.Append(0.0);
        chain.Append(b);
        distance.Append((mesh->GetNodePosition(b) - pa).Length());
        for (int32_t key : r.newNodeKey) {
            const KvMeshNodeHandle h = KvMeshNodeOfKey(mesh, key);
            if (h.IsNull()) continue;
            chain.Append(h);
            distance.Append((mesh->GetNodePosition(h) - pa).Length());
        }
        KvSortDoubleWithKnownRange(distance.GetN(), distance.GetArray(), chain.GetArray());
        // Keys are gathered first and removed after the loop. Swapping deletion disturbs the order
        // of newNodeKey, which does no harm because the chain is sorted by distance anyway.
        KvArray<int32_t, 16> hidden;
        for (int64_t i = 1; i + 1 < chain.GetN(); ++i)
            if (CoverNode(tet, chain[i - 1], chain[i + 1], chain[i], nullptr)) {
                ++count;
                hidden.Append(static_cast<int32_t>(mesh->GetNode(chain[i])->searchKey));
            }
        for (int32_t key : hidden)
            for (int64_t j = 0; j < r.newNodeKey.GetN(); ++j)
                if (r.newNodeKey[j] == key) {
                    r.newNodeKey.DeleteBySwapping(j);
                    break;
                }
    }
    KvPrintf("%d nodes created on const-edge have been covered.\n", count);
    return count > 0 ? 1 : 0;
}
