/*
 * Refines surface triangles around edges whose two ends see too large a turn of the reference
 * normal. MarkEdge chooses the edges, AddMidNode gives them mid nodes, and the split and bisect
 * steps rebuild the triangles on those nodes, with BisectMarkedEdge last because it also cleans
 * up. Since splitting creates and deletes edges, marked edges are remembered by search key and
 * looked up again, which drops those that have vanished. Replacement triangles keep the corner
 * order and face group of the triangle they come from.
 */
#include "hexstage/pre_refinement.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "meshopt/smoother.h"

namespace {

// A triangle the refinement may replace: no volume element uses it.
bool IsRefinableTriangle(const KvHexDominantMesh* mesh, KvMeshElem2dHandle h) {
    const KvMeshElem2d* f = mesh->GetElem2d(h);
    return f && f->GetType() == KVMESH_TRI && f->IsUnused();
}

// Every face on the edge is a refinable triangle, and there is one.
bool HasOnlyRefinableTriangles(const KvHexDominantMesh* mesh, const KvMeshEdge* e) {
    if (e->elem2dList.GetN() == 0 || e->elem3dList.GetN() > 0) return false;
    for (KvMeshElem2dHandle f : e->elem2dList)
        if (!IsRefinableTriangle(mesh, f)) return false;
    return true;
}

// The triangle's corners with each listed node replaced by its stand-in.
KvMeshElem2dHandle AddReplaced(KvHexDominantMesh* mesh, const KvMeshNodeHandle c[3], int n,
                               const KvMeshNodeHandle from[], const KvMeshNodeHandle to[], int32_t faceGroup) {
    KvMeshNodeHandle t[3] = {c[0], c[1], c[2]};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < n; ++i)
            if (c[k] == from[i]) t[k] = to[i];
    const KvMeshElem2dHandle h = mesh->AddElem2d(KVMESH_TRI, t);
    if (!h.IsNull()) mesh->SetElem2dFaceGroupId(h, faceGroup);
    return h;
}

KvMeshElem2dHandle AddTriangle(KvHexDominantMesh* mesh, KvMeshNodeHandle a, KvMeshNodeHandle b, KvMeshNodeHandle c,
                               int32_t faceGroup) {
    const KvMeshNodeHandle t[3] = {a, b, c};
    const KvMeshElem2dHandle h = mesh->AddElem2d(KVMESH_TRI, t);
    if (!h.IsNull()) mesh->SetElem2dFaceGroupId(h, faceGroup);
    return h;
}

}  // namespace

// The angle is in radians. Between 0 and pi a larger angle gives a lower cosine and so marks fewer
// edges.
void KvHdomPreRefiner::SetAngle(double angle) { cosThreshold = std::cos(angle); }

int KvHdomPreRefiner::MarkEdge(KvHexDominantMesh* mesh) {
    markedEdge.Set(0, nullptr);
    for (KvMeshEdgeHandle h = mesh->FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = mesh->FindNextEdge(h)) {
        const KvMeshEdge* e = mesh->GetEdge(h);
        if (!HasOnlyRefinableTriangles(mesh, e)) continue;
        const double c = meshSmoother->GetReferenceNormalCosBetweenNodes(mesh, e->node[0], e->node[1],
                                                                         referenceSmoother);
        // A smaller cosine is a larger turn: with the default threshold of about 0.766, normals 60
        // degrees apart (0.5) mark the edge and normals 30 degrees apart (0.866) do not.
        if (c < cosThreshold) markedEdge.Append(h);
    }
    return 1;
}

void KvHdomPreRefiner::AddMidNode(KvHexDominantMesh* mesh) {
    for (KvMeshEdgeHandle h : markedEdge) {
        const KvMeshEdge* e = mesh->GetEdge(h);
        if (!e) continue;
        const KvMeshNodeHandle p = e->node[0], q = e->node[1];
        const int32_t constEdgeId = e->constEdgeId;
        const KvMeshNodeHandle m = mesh->AddNode(mesh->GetEdgeCenter(h));
        if (m.IsNull()) continue;
        mesh->GetNode(m)->SetKind(KVMESH_NODE_SURFACE);
        mesh->GetEdge(h)->SetMidNode(mesh, m);
        midNodeEdgeKey.Append(mesh->GetEdge(h)->searchKey);
        // A negative id means the edge is no const edge. Otherwise both halves are created now and
        // take over the id, so that they carry it once the whole edge is replaced.
        if (constEdgeId < 0) continue;
        mesh->SetEdgeConstEdgeId(mesh->AddEdge(p, m), constEdgeId);
        mesh->SetEdgeConstEdgeId(mesh->AddEdge(m, q), constEdgeId);
    }
}

// Keeps the marks twice: markedKey answers IsMarked, and markedKeyOrder lets RebuildMarkedEdge
// restore the list in order. Run this before using IsMarked, because changes to markedEdge do not
// reach the set.
void KvHdomPreRefiner::RememberMarkedKeys(const KvHexDominantMesh* mesh) {
    markedKey.CleanUp();
    markedKey.Resize(markedEdge.GetN() + 16);
    markedKeyOrder.Set(0, nullptr);
    for (KvMeshEdgeHandle h : markedEdge) {
        const KvMeshEdge* e = mesh->GetEdge(h);
        if (!e) continue;
        markedKey.AddKey(e->searchKey);
        markedKeyOrder.Append(e->searchKey);
    }
}

void KvHdomPreRefiner::RebuildMarkedEdge(const KvHexDominantMesh* mesh) {
    markedEdge.Set(0, nullptr);
    for (uint32_t key : markedKeyOrder) {
        const KvMeshEdgeHandle h = mesh->FindEdgeFromSearchKey(key);
        if (!h.IsNull()) markedEdge.Append(h);
    }
}

// Longest first; equal lengths by search key, so that runs repeat exactly.
void KvHdomPreRefiner::SortMarkedEdgeByLength(const KvHexDominantMesh* mesh) {
    // Squared lengths sort like lengths. Squared lengths 4, 9 and 9 with keys 7, 5 and 3 give the
    // key order 3, 5, 7.
    std::vector<std::pair<double, uint32_t>> order;
    for (KvMeshEdgeHandle h : markedEdge)
        order.emplace_back(mesh->GetEdgeSquaredLength(h), mesh->GetEdge(h)->searchKey);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    markedKeyOrder.Set(0, nullptr);
    for (const auto& o : order) markedKeyOrder.Append(o.second);
    RebuildMarkedEdge(mesh);
}

// Works from the key, so the caller needs no live edge. The first node of the list counts; a
// missing or empty list gives a null handle.
KvMeshNodeHandle KvHdomPreRefiner::MidNodeOfKey(const KvHexDominantMesh* mesh, uint32_t edgeKey) const {
    const KvArray<KvMeshNodeHandle, 2>* list = mesh->GetEdgeMidNodeListFromKey(edgeKey);
    return list && list->GetN() > 0 ? (*list)[0] : KvMeshNodeHandle();
}

bool KvHdomPreRefiner::IsMarked(const KvHexDominantMesh* mesh, KvMeshEdgeHandle edge) const {
    const KvMeshEdge* e = mesh->GetEdge(edge);
    return e && markedKey.IsIncluded(e->searchKey) == 1;
}

void KvHdomPreRefiner::SplitFullyMarkedTriangle(KvHexDominantMesh* mesh) {
    RememberMarkedKeys(mesh);
    // Triangles are collected first and replaced in a second loop, because replacing them changes
    // the elements being walked.
    KvArray<KvMeshElem2dHandle> full;
    for (KvMeshElem2dHandle h = mesh->FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull();
         h = mesh->FindNextElem2d(h)) {
        const KvMeshElem2d* f = mesh->GetElem2d(h);
        if (f->GetType() != KVMESH_TRI) continue;
        bool all = true;
        for (int k = 0; k < 3 && all; ++k) all = IsMarked(mesh, f->edge[k]);
        if (all) full.Append(h);
    }
    for (KvMeshElem2dHandle h : full) {
        const KvMeshElem2d* f = mesh->GetElem2d(h);
        if (!f || !IsRefinableTriangle(mesh, h)) continue;
        KvMeshNodeHandle c[3];
        f->GetNodeList(c);
        const int32_t group = f->faceGroupId;
        KvMeshNodeHandle mid[3];
        bool complete = true;
        for (int k = 0; k < 3; ++k) {
            mid[k] = MidNodeOfKey(mesh, mesh->GetEdge(mesh->FindEdge(c[k], c[(k + 1) % 3]))->searchKey);
            complete = complete && !mid[k].IsNull();
        }
        if (!complete) continue;
        const KvMeshNodeHandle x = mid[0], y = mid[1], z = mid[2];
        // Three corner triangles and the middle one, all in the old orientation. Corners (0,0),
        // (2,0), (0,2) have mid nodes x (1,0), y (1,1), z (0,1), and the middle triangle runs
        // counter-clockwise like the original.
        AddTriangle(mesh, c[0], x, z, group);
        AddTriangle(mesh, x, y, z, group);
        AddTriangle(mesh, x, c[1], y, group);
        AddTriangle(mesh, z, y, c[2], group);
        mesh->DeleteElem2d(h);
    }
    RebuildMarkedEdge(mesh);
}

void KvHdomPreRefiner::SplitOppositeEdgePair(KvHexDominantMesh* mesh) {
    RememberMarkedKeys(mesh);
    // The longest shared edge gets the first chance, as a split uses up both triangles and may
    // leave later edges without a partner.
    SortMarkedEdgeByLength(mesh);
    KvArray<uint32_t> order;
    order.Set(markedKeyOrder.GetN(), markedKeyOrder.GetArray());
    for (uint32_t key : order) {
        const KvMeshEdgeHandle e = mesh->FindEdgeFromSearchKey(key);
        if (!e.IsNull()) TrySplitPair(mesh, e);
    }
    RebuildMarkedEdge(mesh);
}

// The pair across e: in each triangle, taken with e in the triangle's own
// direction (p to q), exactly one other edge is marked, and it leaves from p
// in one triangle and from q in the other, so the two share no node.
bool KvHdomPreRefiner::TrySplitPair(KvHexDominantMesh* mesh, KvMeshEdgeHandle e) {
    const KvMeshEdge* er = mesh->GetEdge(e);
    // The replacement removes the shared edge altogether, so a const edge cannot take part.
    if (!er || er->constEdgeId >= 0 || er->elem2dList.GetN() != 2) return false;
    const KvMeshElem2dHandle tri[2] = {er->elem2dList[0], er->elem2dList[1]};
    KvMeshNodeHandle c[2][3];
    int start[2];   // corner of the triangle where e begins in its direction
    bool atStart[2];  // the other marked edge leaves from that corner
    for (int t = 0; t < 2; ++t) {
        const KvMeshElem2d* f = mesh->GetElem2d(tri[t]);
        if (!IsRefinableTriangle(mesh, tri[t])) return false;
        f->GetNodeList(c[t]);
        start[t] = -1;
        for (int k = 0; k < 3; ++k)
            if (mesh->FindEdge(c[t][k], c[t][(k + 1) % 3]) == e) start[t] = k;
        if (start[t] < 0) return false;
        const KvMeshNodeHandle p = c[t][start[t]], q = c[t][(start[t] + 1) % 3], r = c[t][(start[t] + 2) % 3];
        const bool fromP = IsMarked(mesh, mesh->FindEdge(r, p));
        const bool fromQ = IsMarked(mesh, mesh->FindEdge(q, r));
        if (fromP == fromQ) return false;
        atStart[t] = fromP;
    }
    const int32_t group = mesh->GetElem2d(tri[0])->faceGroupId;
    // The flags must agree because neighbours with consistent orientation run the shared edge in
    // opposite directions, so the same flag means different nodes. One face group is required
    // since two of the new triangles span the former shared edge.
    if (mesh->GetElem2d(tri[1])->faceGroupId != group || atStart[0] != atStart[1]) return false;
    // T0 = (a, b, c) with (a, c) marked, T1 = (b, a, d) with (b, d) marked.
    const int t0 = atStart[0] ? 0 : 1, t1 = 1 - t0;
    const KvMeshNodeHandle a = c[t0][start[t0]], b = c[t0][(start[t0] + 1) % 3], cc = c[t0][(start[t0] + 2) % 3];
    const KvMeshNodeHandle d = c[t1][(start[t1] + 2) % 3];
    const KvMeshNodeHandle m1 = MidNodeOfKey(mesh, mesh->GetEdge(mesh->FindEdge(a, cc))->searchKey);
    const KvMeshNodeHandle m2 = MidNodeOfKey(mesh, mesh->GetEdge(mesh->FindEdge(b, d))->searchKey);
    if (m1.IsNull() || m2.IsNull()) return false;
    const KvMeshNodeHandle first[2] = {a, d}, firstTo[2] = {m1, m2};
    const KvMeshNodeHandle second[2] = {cc, b}, secondTo[2] = {m1, m2};
    // In order, the calls turn (a, b, c) into (m1, b, c), (b, a, d) into (b, m1, m2), (a, b, c)
    // into (a, m2, m1) and (b, a, d) into (m2, a, d). Edge a-b is replaced by m1-m2.
    AddReplaced(mesh, c[t0], 2, first, firstTo, group);
    AddReplaced(mesh, c[t1], 2, first, firstTo, group);
    AddReplaced(mesh, c[t0], 2, second, secondTo, group);
    AddReplaced(mesh, c[t1], 2, second, secondTo, group);
    const uint32_t key = er->searchKey;
    const KvMeshNodeHandle own = MidNodeOfKey(mesh, key);
    // The shared edge vanishes unsplit, so its own mid node is dropped, unless something else uses
    // that node.
    mesh->DeleteEdgeMidNode(key);
    if (!own.IsNull() && mesh->GetNode(own)->IsUnused()) mesh->DeleteNode(own);
    mesh->DeleteElem2d(tri[0]);
    mesh->DeleteElem2d(tri[1]);
    return true;
}

void KvHdomPreRefiner::BisectMarkedEdge(KvHexDominantMesh* mesh) {
    RememberMarkedKeys(mesh);
    SortMarkedEdgeByLength(mesh);
    // A triangle with two marked edges is cut twice. If ab with mid node m goes first, (a, b, c)
    // becomes (m, b, c) and (a, m, c); the marked edge bc now belongs to (m, b, c) and is cut in
    // its turn.
    for (int64_t i = 0; i < markedEdge.GetN(); ++i) {
        const KvMeshEdgeHandle h = markedEdge[i];
        const KvMeshEdge* e = mesh->GetEdge(h);
        if (!e) continue;
        const KvMeshNodeHandle m = MidNodeOfKey(mesh, e->searchKey);
        if (!m.IsNull()) BisectEdge(mesh, h, m);
    }
    DeleteLeftovers(mesh);
}

int KvHdomPreRefiner::BisectEdge(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, KvMeshNodeHandle mid) {
    const KvMeshEdge* e = mesh->GetEdge(edge);
    if (!e || !HasOnlyRefinableTriangles(mesh, e)) return 0;
    const KvMeshNodeHandle p = e->node[0], q = e->node[1];
    KvArray<KvMeshElem2dHandle, 4> users;
    // A copy, because adding and deleting triangles alters the edge's own face list.
    for (KvMeshElem2dHandle f : e->elem2dList) users.Append(f);
    for (KvMeshElem2dHandle f : users) {
        KvMeshNodeHandle c[3];
        mesh->GetElem2d(f)->GetNodeList(c);
        const int32_t group = mesh->GetElem2d(f)->faceGroupId;
        // Both halves are added before the old triangle goes, so its other edges do not lose their
        // last face in between.
        AddReplaced(mesh, c, 1, &p, &mid, group);
        AddReplaced(mesh, c, 1, &q, &mid, group);
        mesh->DeleteElem2d(f);
    }
    return 1;
}

// Marked edges that lost every face (a const edge survives its faces), and
// mid nodes on no face: a stray node on the surface would enter the
// tetrahedralisation as an interior point.
void KvHdomPreRefiner::DeleteLeftovers(KvHexDominantMesh* mesh) {
    for (uint32_t key : midNodeEdgeKey) {
        // The node must be read before the next line drops the record that leads to it.
        const KvMeshNodeHandle m = MidNodeOfKey(mesh, key);
        mesh->DeleteEdgeMidNode(key);
        const KvMeshEdgeHandle h = mesh->FindEdgeFromSearchKey(key);
        if (!h.IsNull() && mesh->GetEdge(h)->IsUnused()) mesh->DeleteEdge(h);
        const KvMeshNode* n = m.IsNull() ? nullptr : mesh->GetNodeMaybeFrozen(m);
        if (!n || n->elem2dList.GetN() > 0 || n->elem3dList.GetN() > 0) continue;
        KvArray<KvMeshEdgeHandle, 4> edges;
        // Copied because deleting an edge changes the node's edge list. Such edges are, for
        // instance, the halves AddMidNode made for a const edge that was not bisected.
        for (KvMeshEdgeHandle x : n->edgeList) edges.Append(x);
        for (KvMeshEdgeHandle x : edges)
            if (mesh->GetEdge(x)->IsUnused()) mesh->DeleteEdge(x);
        if (mesh->GetNode(m)->IsUnused()) mesh->DeleteNode(m);
    }
}
