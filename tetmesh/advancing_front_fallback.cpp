// What the advancing front does when a cycle finds no removable pair:
// single-step swaps, a vertex between the two nearest front edges, undoing
// layers of tets around a polygon, and at last filling each remaining
// chunk of front from its centre.

#include <algorithm>
#include <cstdio>
#include <vector>

#include "foundation/inside.h"
#include "foundation/intersection.h"
#include "foundation/printf.h"
#include "shell/shell_store.h"
#include "shelltools/crawl/polygon_group.h"
#include "tetmesh/advancing_front.h"

namespace {

// A tet's corners, copied before the tet is undone. Its handle is of no use after that, and
// RedoTet needs only the four vertices to build the tet again.
struct TetCorners {
    KvShellVertexHandle v[4];
};

}  // namespace

// Works out the plan from the front as it is now, not as it was when the tet was made, since
// neighbours may have come or gone. Faces now on the front are deleted; the others return to it,
// turned to face the other way.
KVRESULT KvShellAdvancingFront::UndoTet(KvShellTetHandle tet) {
    const KvShellVertexHandle* v = GetTet(tet);
    RemoveTetInfo info;
    if (!v || !BuildRemoveTetInfo(info, v[0], v[1], v[2], v[3])) return KVERR;
    info.ReverseNewTriangles();
    return UndoRemoveTet(info, tet);
}

// Puts back a tet that was undone, with a fresh plan and no removability test. It is meant for a
// front that has returned to the state it had just after the undo. The new tet has its own handle,
// so old handles must not be kept.
KvShellTetHandle KvShellAdvancingFront::RedoTet(const KvShellVertexHandle v[4]) {
    RemoveTetInfo info;
    if (!BuildRemoveTetInfo(info, v[0], v[1], v[2], v[3])) return nullptr;
    return RemoveTet(info);
}

// Tries both kinds of swap on the front's edges. The edges are listed as key pairs first, because
// a swap changes the table that the iterator walks. Step 2 uses the same list even when step 1
// succeeded; pairs that no longer fit are turned down by the checks in the swap methods.
KVBOOL KvShellAdvancingFront::FindRemoveAnyTetBySingleStepSwapping() {
    KvPrintf("--FindRemoveAnyTetBySingleStepSwapping\n");
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    KvShellEdgeHandle edge = nullptr;
    for (KVRESULT ok = searchTable.RewindEdgeIterator(this, edge); ok && edge; ok = searchTable.FindNextEdge(this, edge)) {
        uint32_t k1 = 0, k2 = 0;
        if (searchTable.GetEdge(this, k1, k2, edge)) pairs.emplace_back(k1, k2);
    }
    bool any = false;
    for (int step = 1; step <= 2; ++step) {
        KvPrintf(step == 1 ? "Step 1/2\n" : "Step 2/2\n");
        KvProgressCounter progress;
        progress.Begin(static_cast<int64_t>(pairs.size()));
        for (const auto& [a, b] : pairs) {
            progress.Increment();
            if ((step == 1 ? TrySingleStepSwapping1(a, b) : TrySingleStepSwapping2(a, b)) == KVOK) any = true;
        }
        progress.End();
    }
    return any ? 1 : 0;
}

// For (a, b, c) and (b, a, d) the edge is a, b and the wings are c, d. Two triangles on the same
// three vertices share three and fail, as do triangles that share only one. The outputs may be
// partly written on failure, so use them only after KVOK.
KVRESULT KvShellAdvancingFront::GetEdgeAndWingVertexOfTwoTriangles(KvShellVertexHandle edge[2],
                                                                  KvShellVertexHandle wing[2],
                                                                  const KvShellVertexHandle t0[3],
                                                                  const KvShellVertexHandle t1[3]) {
    auto in = [](KvShellVertexHandle v, const KvShellVertexHandle t[3]) { return v == t[0] || v == t[1] || v == t[2]; };
    for (const KvShellVertexHandle* t : {t0, t1})
        if (!t[0] || !t[1] || !t[2] || t[0] == t[1] || t[1] == t[2] || t[2] == t[0]) return KVERR;
    int nShared = 0, nWing0 = 0, nWing1 = 0;
    for (int k = 0; k < 3; ++k) {
        if (in(t0[k], t1)) {
            // Counting goes on past two, but storing stops there, so identical triangles cannot
            // write beyond edge[1].
            if (nShared < 2) edge[nShared] = t0[k];
            ++nShared;
        } else {
            wing[0] = t0[k];
            ++nWing0;
        }
        if (!in(t1[k], t0)) {
            wing[1] = t1[k];
            ++nWing1;
        }
    }
    return nShared == 2 && nWing0 == 1 && nWing1 == 1 ? KVOK : KVERR;
}

// Handles an edge where a single tet shows two of its faces on the front. The tet is undone, the
// edge is forbidden, and the two faces this exposes look for other partners. One new tet is enough
// to keep the change; otherwise the old tet is put back.
KVRESULT KvShellAdvancingFront::TrySingleStepSwapping1(uint32_t ka, uint32_t kb) {
    const char* heading = "KvShellAdvancingFront::TrySingleStepSwapping1()\n";
    const KvShellVertexHandle a = searchTable.FindVertex(this, ka), b = searchTable.FindVertex(this, kb);
    if (!a || !b) return KVERR;
    const KvShellTetArray* tets = edgToTetTable->FindTetListByEdge(ka, kb);
    int64_t nPolygon = 0;
    KvShellPolygonView polygons;
    if (!tets || tets->GetN() != 1 || !searchTable.FindPolygonListByEdge(nPolygon, polygons, this, a, b) ||
        nPolygon != 2)
        return KVERR;
    const KvShellTetHandle tet = (*tets)[0];
    // The two polygons must be two faces of the tet.
    KvShellVertexHandle tri[2][3];
    for (int i = 0; i < 2; ++i) {
        const KvShellPolygon* p = GetPolygon(polygons[i]);
        if (!p || p->vertexList.GetN() != 3) return KVERR;
        for (int k = 0; k < 3; ++k) tri[i][k] = p->vertexList[k];
    }
    KvShellVertexHandle shared[2], apart[2];
    if (!GetEdgeAndWingVertexOfTwoTriangles(shared, apart, tri[0], tri[1])) return KVERR;
    std::vector<uint32_t> wing{shared[0]->payload.searchKey, shared[1]->payload.searchKey,
                               apart[0]->payload.searchKey, apart[1]->payload.searchKey};
    // Both key lists are sorted, so comparing them tells whether the two triangles span exactly
    // the corners of the tet, whatever order they are stored in.
    std::sort(wing.begin(), wing.end());
    const KvShellVertexHandle* tv = GetTet(tet);
    if (!tv) return KVERR;
    std::vector<uint32_t> corner{tv[0]->payload.searchKey, tv[1]->payload.searchKey, tv[2]->payload.searchKey,
                                 tv[3]->payload.searchKey};
    std::sort(corner.begin(), corner.end());
    if (corner != wing) return KVERR;
    RemoveTetInfo info;
    if (!BuildRemoveTetInfo(info, tv[0], tv[1], tv[2], tv[3])) {
        KvPrintf("%s", heading);
        KvPrintf("  Error (1)  Trying next one\n");
        return KVERR;
    }
    info.ReverseNewTriangles();
    // Two faces on the front leave two to be exposed. Any other count means that the tet is not
    // attached in the way this swap expects.
    if (info.nNewTriangle != 2) return KVERR;
    // The corners are copied now because the undo deletes the tet that tv was read from.
    const TetCorners saved{{tv[0], tv[1], tv[2], tv[3]}};
    UndoRemoveTet(info, tet);
    // The edge is listed before the search starts, so the entry is in place when candidates are
    // tested. After a success it stays until the forbidden edges are cleared.
    forbiddenEdge.Append(KvForbiddenEdge{{ka, kb}});
    bool made = false;
    for (int t = 0; t < 2; ++t) {
        KvArray<KvShellPolygonHandle, 16> found;
        searchTable.FindPolygonListByVertexList(found, this, 3, info.newTriangle[t]);
        if (found.GetN() != 1) {
            KvPrintf("%s", heading);
            KvPrintf("  Error (2)  Trying next one\n");
            continue;
        }
        if (FindRemovePairOfPolygon(found[0], 1)) made = true;
    }
    if (made) return KVOK;
    // Nothing was made, so the last entry is still the one appended above and the front is as the
    // undo left it. Both are needed for the old tet to go back in place.
    forbiddenEdge.Delete(forbiddenEdge.GetN() - 1);
    RedoTet(saved.v);
    return KVERR;
}

// Finds the vertices opposite the edge in its two front triangles, the ends of the edge that would
// replace it. Triangles (a, b, c) and (b, a, d) give c and d. Three or more point to a polygon
// that is not a triangle, fewer than two to triangles lying on each other.
KVRESULT KvShellAdvancingFront::TrySingleStepSwapping2(uint32_t ka, uint32_t kb) {
    const char* heading = "KvShellAdvancingFront::TrySingleStepSwapping2()\n";
    const KvShellVertexHandle a = searchTable.FindVertex(this, ka), b = searchTable.FindVertex(this, kb);
    if (!a || !b) return KVERR;
    int64_t nPolygon = 0;
    KvShellPolygonView polygons;
    if (!searchTable.FindPolygonListByEdge(nPolygon, polygons, this, a, b) || nPolygon != 2) return KVERR;
    const KvShellTetArray* tets = edgToTetTable->FindTetListByEdge(ka, kb);
    if (!tets) return KVERR;
    std::vector<KvShellVertexHandle> across;
    for (int i = 0; i < 2; ++i) {
        const KvShellPolygon* p = GetPolygon(polygons[i]);
        if (!p) return KVERR;
        for (const KvShellVertexHandle v : p->vertexList)
            if (v != a && v != b && std::find(across.begin(), across.end(), v) == across.end()) across.push_back(v);
    }
    if (across.size() > 2) {
        KvPrintf("%s", heading);
        KvPrintf("  More than 1 possibilities of new edge\n");
        KvPrintf("  Non-triangular polygon may exist\n");
        return KVERR;
    }
    if (across.size() < 2) {
        KvPrintf("%s", heading);
        KvPrintf("  Cannot make new edge.\n");
        KvPrintf("  Implies overlapping polygon.\n");
        return KVERR;
    }
    // The undo steps change the edge table while the list is being walked, so the loop gets its
    // own copy.
    const KvShellTetArray copy = *tets;
    return TrySingleStepSwapping2(a, b, across[0], across[1], copy);
}

// Clears out the tets given for edge a-b and tries to fill the space using c0-c1 instead. If the
// geometry tests fail or neither attempt works, the undone tets are rebuilt from their saved
// corners.
KVRESULT KvShellAdvancingFront::TrySingleStepSwapping2(KvShellVertexHandle a, KvShellVertexHandle b,
                                                       KvShellVertexHandle c0, KvShellVertexHandle c1,
                                                       const KvShellTetArray& tets) {
    const char* heading = "KvShellAdvancingFront::TrySingleStepSwapping2()\n";
    std::vector<TetCorners> undone;
    for (const KvShellTetHandle tet : tets) {
        const KvShellVertexHandle* v = GetTet(tet);
        const TetCorners corners = v ? TetCorners{{v[0], v[1], v[2], v[3]}} : TetCorners{};
        if (!v || !UndoTet(tet)) {
            KvPrintf("%s", heading);
            KvPrintf("  Internal Error(1)\n");
            continue;
        }
        undone.push_back(corners);
    }
    const KvVec3 mid = (a->payload.position + b->payload.position) * 0.5;
    // The new edge and its triangles must not run into the front, and the middle of the old edge
    // must now lie in unmeshed space. These tests come after the undo because the old tets would
    // otherwise still occupy that space.
    const bool clear = !CheckEdgePenetration(c0, c1) && !CheckTriangleIntersection(a, c0, c1) &&
                       !CheckNewTriangleOverlapWithFront(a, c0, c1) && !CheckNewTriangleOverlapWithFront(b, c0, c1) &&
                       lattice->CheckInsideSolid(mid) == KVINSIDE;
    if (clear) {
        forbiddenEdge.Append(KvForbiddenEdge{{a->payload.searchKey, b->payload.searchKey}});
        // First the two front triangles at edge c0-a are joined to c1, and only if that fails the
        // two at c1-b are joined to c0. A failed attempt undoes its own tets, so the second starts
        // from the same front.
        if (TrySingleStepSwapping2_Level3(c0, a, c1) || TrySingleStepSwapping2_Level3(c1, b, c0)) return KVOK;
        forbiddenEdge.Delete(forbiddenEdge.GetN() - 1);
    }
    for (const TetCorners& t : undone) {
        if (!RedoTet(t.v)) {
            KvPrintf("%s", heading);
            KvPrintf("  Internal Error(2)\n");
        }
    }
    return KVERR;
}

// Joins both front triangles at edge x-y to z, all or nothing. With triangles (x, y, u) and (y, x,
// w) this makes the tets xyuz and yxwz, which share the face xyz. If only one can be made, it is
// undone again.
KVRESULT KvShellAdvancingFront::TrySingleStepSwapping2_Level3(KvShellVertexHandle x, KvShellVertexHandle y,
                                                              KvShellVertexHandle z) {
    int64_t n = 0;
    KvShellPolygonView list;
    if (!searchTable.FindPolygonListByEdge(n, list, this, x, y) || n != 2) return KVERR;
    // The handles are copied out of the view because the first removal changes the table behind
    // it.
    const KvShellPolygonHandle polygons[2] = {list[0], list[1]};
    KvShellTetHandle made[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
        const KvShellPolygon* p = GetPolygon(polygons[i]);
        if (!p || p->vertexList.GetN() != 3) continue;
        RemoveTetInfo info;
        // The second plan is built after the first tet has been cut off, so it finds their common
        // face on the front and deletes it.
        if (BuildRemoveTetInfo(info, p->vertexList[0], p->vertexList[1], p->vertexList[2], z) &&
            CheckTetRemovable(info, 0))
            made[i] = RemoveTet(info);
    }
    if (made[0] && made[1]) return KVOK;
    for (KvShellTetHandle t : made) {
        if (t && !UndoTet(t)) {
            KvPrintf("KvShellAdvancingFront::TrySingleStepSwapping2_Level3()\n");
            KvPrintf("  Cannot undo failed opration.\n");
        }
    }
    return KVERR;
}

// Goes through the front triangles in shuffled order, so that undoing does not always begin in the
// same corner of the front. Keys are kept because the work on one triangle can delete others. With
// an empty front the shuffle loop does not run, so there is no division by zero.
KVBOOL KvShellAdvancingFront::FindRemovePairByUndoingLayer(int mode, int nLayer) {
    std::vector<uint32_t> keys;
    for (KvShellPolygonHandle p = FindNextPolygon(nullptr); p; p = FindNextPolygon(p)) keys.push_back(p->payload.searchKey);
    const size_t n = keys.size();
    for (size_t i = 0; i < n; ++i) std::swap(keys[i], keys[static_cast<size_t>(random.Next()) % n]);
    KvPrintf("FindRemovePairByUndoingLayer()\n");
    KvProgressCounter progress;
    progress.Begin(static_cast<int64_t>(n));
    bool any = false;
    for (uint32_t key : keys) {
        progress.Increment();
        const KvShellPolygonHandle p = searchTable.FindPolygon(this, key);
        if (p && FindRemovePairByUndoingLayer(p, mode, nLayer)) any = true;
    }
    progress.End();
    return any ? 1 : 0;
}

// Opens up room around one triangle by undoing the tets behind its connected neighbours, and tries
// the triangle again after each layer. The next layer starts from the front this has exposed, so
// it reaches deeper. On success the undone space stays open as new front; on failure the tets are
// put back.
KVBOOL KvShellAdvancingFront::FindRemovePairByUndoingLayer(KvShellPolygonHandle polygon, int mode, int nLayer) {
    std::vector<TetCorners> record;
    const uint32_t key = polygon->payload.searchKey;
    for (int layer = 0; layer < nLayer; ++layer) {
        const KvShellPolygonHandle p = searchTable.FindPolygon(this, key);
        if (!p) break;
        KvArray<KvShellPolygonHandle> front;
        if (!KvShellMakeConnectedPolygonList(front, *this, p, 0, 65533)) break;
        // The triangle itself is taken out so that the tet behind it is not collected through it.
        // Walking backwards keeps a deletion from skipping an entry.
        for (int64_t i = front.GetN() - 1; i >= 0; --i)
            if (front[i] == p) front.Delete(i);
        std::vector<KvShellTetHandle> layerTets;
        while (front.GetN() > 0) {
            const KvShellPolygonHandle q = front[0];
            front.DeleteBySwapping(0);
            const KvShellPolygon* r = GetPolygon(q);
            if (!r || r->vertexList.GetN() != 3) continue;
            int count = 0;
            KvShellTetHandle found[KvShellEdgToTetTable::kMaxFaceTet];
            edgToTetTable->FindTetListByFace(count, found, this, r->vertexList[0], r->vertexList[1], r->vertexList[2]);
            // A front face with no tet is still part of the starting shell and has nothing to
            // undo.
            if (count == 1) {
                // A tet with several faces on the front is found through each of them, but may be
                // undone only once.
                if (std::find(layerTets.begin(), layerTets.end(), found[0]) == layerTets.end())
                    layerTets.push_back(found[0]);
            } else if (count >= 2) {
                KvPrintf("KvTetAdvancingFront::UndoLayer()\n");
                KvPrintf("  Two tets are detected for one exterior face (%d).\n", count);
            }
        }
        for (const KvShellTetHandle tet : layerTets) {
            const KvShellVertexHandle* v = GetTet(tet);
            RemoveTetInfo info;
            // The plan is built here and not while collecting, because each undo in this loop
            // changes the front for the next.
            if (!v || !BuildRemoveTetInfo(info, v[0], v[1], v[2], v[3])) continue;
            bool holdsP = false;
            for (int d = 0; d < info.nDeletedPolygon; ++d) holdsP = holdsP || info.deletedPolygon[d] == p;
            // Undoing this tet would delete the very triangle that is looking for a partner.
            if (holdsP) continue;
            info.ReverseNewTriangles();
            record.push_back(TetCorners{{v[0], v[1], v[2], v[3]}});
            UndoRemoveTet(info, tet);
        }
        if (FindRemovePairOfPolygon(p, mode)) return 1;
    }
    // Last undone goes back first. With T1, T2, T3 undone in that order, T3 is rebuilt on the
    // front its own undo left behind, then T2, then T1, so each plan matches the faces it needs.
    for (size_t i = record.size(); i-- > 0;) {
        if (!RedoTet(record[i].v)) {
            KvPrintf("KvShellAdvancingFront::FindRemovePairByUndoingLayer()\n");
            KvPrintf("  Internal Error\n");
        }
    }
    return 0;
}

// Compares each pair of front edges and puts a vertex midway between the closest two, so the cost
// grows with the square of the edge count. For edges (0,0,0)-(1,0,0) and
// (0.5,-0.5,0.2)-(0.5,0.5,0.2) the nearest points are (0.5,0,0) and (0.5,0,0.2), and the vertex
// goes to (0.5,0,0.1).
KvShellVertexHandle KvShellAdvancingFront::InsertVertexBetweenNearestEdges() {
    std::vector<std::pair<KvVec3, KvVec3>> edges;
    KvShellEdgeHandle edge = nullptr;
    for (KVRESULT ok = searchTable.RewindEdgeIterator(this, edge); ok && edge; ok = searchTable.FindNextEdge(this, edge)) {
        KvShellVertexHandle a = nullptr, b = nullptr;
        if (searchTable.GetEdge(this, a, b, edge)) edges.emplace_back(a->payload.position, b->payload.position);
    }
    bool found = false;
    double best = 0.0;
    KvVec3 at;
    for (size_t i = 0; i < edges.size(); ++i)
        for (size_t j = i + 1; j < edges.size(); ++j) {
            KvVec3 x, y;
            const auto& [a0, a1] = edges[i];
            const auto& [b0, b1] = edges[j];
            if (!KvGetNearestPointOfTwoLines(x, y, a0, a1, b0, b1)) continue;
            // The nearest points belong to endless lines, so a pair counts only when both points
            // fall within their edges.
            if (!KvCheckInBetween3(x, a0, a1) || !KvCheckInBetween3(y, b0, b1)) continue;
            const double d = (x - y).SquareLength();
            // Pairs that are no closer are dropped before the lattice is asked, and on a tie the
            // first pair stays.
            if (found && !(d < best)) continue;
            const KvVec3 mid = (x + y) * 0.5;
            // A midpoint in meshed space or outside the solid is useless as a vertex, however
            // close the edges are.
            if (lattice->CheckInsideSolid(mid) != KVINSIDE) continue;
            found = true;
            best = d;
            at = mid;
        }
    if (!found) return nullptr;
    const KvShellVertexHandle v = AddVertex(at);
    if (v) lattice->AddVertex(v);
    return v;
}

// Makes the whole front eligible for mode 0 again and lifts the edge bans left by successful
// swaps, since a new vertex may allow tets that were ruled out before.
KVRESULT KvShellAdvancingFront::ResetPolygonStatus() {
    SetPolygonScratchAll(kNotTried);
    ClearForbiddenEdges();
    return KVOK;
}

// Groups the remaining front into chunks joined across edges and connects each triangle to a
// vertex at the chunk's centre. No removability test is made here. A closed chunk of four
// triangles on four vertices gets one new vertex and four tets.
void KvShellAdvancingFront::FillRemainingPolygonChunks() {
    KvShellPolygonStore visited(this);
    int nChunk = 0;
    for (KvShellPolygonHandle seed = FindNextPolygon(nullptr); seed; seed = FindNextPolygon(seed)) {
        if (visited.IsIncluded(seed)) continue;
        std::vector<KvShellPolygonHandle> chunk{seed};
        visited.AddPolygon(seed);
        // The chunk grows while it is walked, so it is indexed; a push can move the storage and
        // would break an iterator.
        for (size_t i = 0; i < chunk.size(); ++i) {
            const int64_t nEdge = GetNumVertexOfPolygon(chunk[i]);
            for (int64_t e = 0; e < nEdge; ++e) {
                const KvShellPolygonHandle next = searchTable.GetNeighborPolygon(this, chunk[i], e);
                if (!next || visited.IsIncluded(next)) continue;
                // Marked when queued and not when visited, or two neighbours could both add the
                // same polygon.
                visited.AddPolygon(next);
                chunk.push_back(next);
            }
        }
        std::printf("Chunk %d\n", nChunk++);
        std::vector<KvShellVertexHandle> vertices;
        for (const KvShellPolygonHandle p : chunk)
            for (const KvShellVertexHandle v : p->payload.vertexList) vertices.push_back(v);
        std::sort(vertices.begin(), vertices.end(), [](KvShellVertexHandle a, KvShellVertexHandle b) {
            return a->payload.searchKey < b->payload.searchKey;
        });
        // Sorting has brought equal handles together, so this leaves each vertex once. Otherwise a
        // vertex shared by six triangles would pull the centre six times as hard as it should.
        vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
        std::printf("%d vtxs\n", static_cast<int>(vertices.size()));
        KvVec3 centre;
        for (const KvShellVertexHandle v : vertices) centre += v->payload.position;
        centre /= static_cast<double>(vertices.size());
        const KvShellVertexHandle c = AddVertex(centre);
        for (const KvShellPolygonHandle p : chunk) {
            const auto& v = p->payload.vertexList;
            if (v.GetN() == 3) AddTetElement(v[0], v[1], v[2], c);
        }
    }
    std::fflush(stdout);
}
