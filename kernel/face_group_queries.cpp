// Read-only queries of face groups and const edges: the const edges around
// a face group and its boundary loop, the face group across a const edge,
// const-edge directions and the vertex fan.
#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/sort.h"
#include "kernel/shell_group.h"

namespace {

// The vertices of a const edge and whether it is a loop.
struct ConstEdgeVertices {
    int64_t n = 0;
    const KvShellVertexHandle* v = nullptr;
    int loop = 0;
};

ConstEdgeVertices VerticesOf(const KvShellConstEdgeContainer& container, KvShellConstEdgeHandle ce) {
    ConstEdgeVertices e;
    // A failed lookup leaves n at 0, which the users of this struct test before they read v.
    if (!container.GetConstEdge(ce, e.n, e.v)) e.n = 0;
    e.loop = container.IsLoop(ce) == 1 ? 1 : 0;
    return e;
}

}  // namespace

int64_t JdShell::GetNumConstEdgeAtVertex(KvShellVertexHandle vertex) const {
    int64_t count = 0;
    const KvShellConstEdgeHandle* list = nullptr;
    return constEdge.FindConstEdgeFromVertex(shl, vertex, count, list) ? count : 0;
}

// Looks up the const edges on each edge of each live polygon, so const edges inside the group are
// collected as well as those on its outline. The search through out keeps each one once, in the
// order met. The result is 1 even when nothing is found, so callers must look at the count.
int JdShell::GetConstEdgeAroundFaceGroup(KvArray<KvShellConstEdgeHandle>& out, JdShellFaceGroupHandle fg) const {
    out.Set(0, nullptr);
    KvArray<KvShellPolygonHandle> polygons;
    if (!GetFaceGroupLivePolygon(polygons, fg)) return 1;
    for (const KvShellPolygonHandle p : polygons) {
        int64_t m = 0;
        const KvShellVertexHandle* v = nullptr;
        if (!shl.GetVertexListOfPolygon(m, v, p)) continue;
        for (int64_t i = 0; i < m; ++i) {
            int64_t count = 0;
            const KvShellConstEdgeHandle* list = nullptr;
            if (!constEdge.FindConstEdgeFromEdgePiece(shl, v[i == 0 ? m - 1 : i - 1], v[i], count, list)) continue;
            for (int64_t k = 0; k < count; ++k)
                if (std::find(out.begin(), out.end(), list[k]) == out.end()) out.Append(list[k]);
        }
    }
    return 1;
}

// Chains the const edges of the group into one loop and turns it so that the longest comes first.
// Returns 0 with both outputs untouched when there are no const edges, when one is itself a loop
// or has fewer than 2 vertices, or when they do not assemble.
int JdShell::GetFaceGroupBoundaryLoop(KvArray<KvShellConstEdgeHandle>& constEdges,
                                      KvArray<KvShellVertexHandle>& corners, JdShellFaceGroupHandle fg) const {
    KvArray<KvShellConstEdgeHandle> around;
    GetConstEdgeAroundFaceGroup(around, fg);
    if (around.GetN() == 0) return 0;
    using Record = KvEdgeLoopRecord<KvShellVertexHandle, KvShellConstEdgeHandle>;
    std::vector<Record> records(static_cast<size_t>(around.GetN()));
    for (int64_t i = 0; i < around.GetN(); ++i) {
        const ConstEdgeVertices e = VerticesOf(constEdge, around[i]);
        if (e.loop == 1 || e.n < 2) return 0;
        // Chaining needs just the two end vertices. The chain will hold pointers into records, so
        // the vector must not be resized after this.
        records[i] = Record{e.v[0], e.v[e.n - 1], around[i], nullptr, nullptr};
    }
    KvArray<Record*> chain;
    KvArray<KvShellVertexHandle> vertices;
    if (!KvAssembleEdgeLoop(chain, vertices, around.GetN(), records.data())) return 0;
    const int64_t n = chain.GetN();
    int64_t longest = 0;
    // Starting below zero lets an edge of length 0 be chosen, and the strict comparison keeps the
    // first of equal lengths.
    double best = -1.0;
    for (int64_t i = 0; i < n; ++i) {
        const double length = GetConstEdgeLength(chain[i]->value);
        if (length > best) {
            best = length;
            longest = i;
        }
    }
    constEdges.Set(n, nullptr);
    corners.Set(n, nullptr);
    for (int64_t i = 0; i < n; ++i) {
        // Edges and corners turn by the same amount and stay paired: with n = 4 and longest = 2
        // the order is 2, 3, 0, 1.
        constEdges[i] = chain[(longest + i) % n]->value;
        corners[i] = vertices[(longest + i) % n];
    }
    return 1;
}

// Tries the pieces of the const edge one by one and answers from the first that has exactly two
// polygons, one in fg and the other in some face group. When both lie in fg, the answer is fg
// itself.
JdShellFaceGroupHandle JdShell::GetOppositeFaceGroup(JdShellFaceGroupHandle fg, KvShellConstEdgeHandle ce) const {
    const ConstEdgeVertices e = VerticesOf(constEdge, ce);
    if (e.n < 2) return nullptr;
    auto across = [&](KvShellVertexHandle a, KvShellVertexHandle b) -> JdShellFaceGroupHandle {
        int64_t count = 0;
        KvShellPolygonView polygons;
        if (!searchTable.FindPolygonListByEdge(count, polygons, &shl, a, b) || count != 2) return nullptr;
        const JdShellFaceGroupHandle f0 = FindFaceGroupFromPolygon(polygons[0]);
        const JdShellFaceGroupHandle f1 = FindFaceGroupFromPolygon(polygons[1]);
        if (f0 == fg && f1) return f1;
        if (f1 == fg && f0) return f0;
        return nullptr;
    };
    // The closing piece of a loop runs from the last vertex to the first, which the loop over
    // neighbouring vertices below does not reach.
    if (e.loop == 1)
        if (JdShellFaceGroupHandle other = across(e.v[e.n - 1], e.v[0])) return other;
    for (int64_t i = 0; i + 1 < e.n; ++i)
        if (JdShellFaceGroupHandle other = across(e.v[i], e.v[i + 1])) return other;
    return nullptr;
}

// Measures how closely another const edge piece at a follows the direction from a to b. With b
// along +x and other pieces along +y and -x the cosines are 0 and -1, so the result is 0. It is
// 1.0 when a and b coincide or there is no other piece to measure.
double JdShell::GetMaxCosineToOtherConstEdgePiece(KvShellVertexHandle a, KvShellVertexHandle b,
                                                  const KvShellConstEdgeContainer& container) const {
    KvVec3 pa, pb;
    shl.GetVertexPosition(pa, a);
    shl.GetVertexPosition(pb, b);
    KvVec3 d = pb - pa;
    if (d.Length() < KvTolerance || d.Normalize() != 1) return 1.0;
    KvArray<KvShellVertexHandle> joined;
    container.GetConstEdgeConnectedVertex(joined, shl, a);
    double best = -2.0;
    for (const KvShellVertexHandle w : joined) {
        if (w == b) continue;
        KvVec3 pw;
        shl.GetVertexPosition(pw, w);
        KvVec3 u = pw - pa;
        if (u.Normalize() != 1) continue;
        best = std::max(best, d.Dot(u));
    }
    // No cosine can be near -2, so a value below -1.5 means that no piece was measured.
    return best < -1.5 ? 1.0 : best;
}

// Walks the fan of polygons around the vertex, crossing from one to the next over their shared
// edge and adding one vertex for each polygon entered.
int JdShell::GetVertexRing(KvArray<KvShellVertexHandle>& out, KvShellVertexHandle vertex) const {
    out.Set(0, nullptr);
    KvArray<KvShellVertexHandle> joined;
    searchTable.GetConnectedVertexList(joined, &shl, vertex);
    KvShellVertexHandle start = nullptr;
    // An open fan has to be entered at an edge with one polygon, or the walk would miss the part
    // behind it. A closed fan can start at an edge with two.
    for (const KvShellVertexHandle j : joined)
        if (searchTable.GetNumPolygonUsingEdge(&shl, vertex, j) == 1) {
            start = j;
            break;
        }
    if (!start)
        for (const KvShellVertexHandle j : joined)
            if (searchTable.GetNumPolygonUsingEdge(&shl, vertex, j) == 2) start = j;
    if (!start) return 0;
    int64_t count = 0;
    KvShellPolygonView polygons;
    searchTable.FindPolygonListByEdge(count, polygons, &shl, vertex, start);
    KvShellPolygonHandle p = polygons[0];
    const KvShellPolygonHandle first = p;
    KvShellVertexHandle m = start;
    // Each step enters a new polygon; more steps than polygons at the vertex
    // means the fan does not close on itself.
    for (int64_t guard = 0; guard <= 2 * static_cast<int64_t>(joined.GetN()) + 2; ++guard) {
        out.Append(m);
        int64_t k = 0;
        const KvShellVertexHandle* v = nullptr;
        shl.GetVertexListOfPolygon(k, v, p);
        const int64_t c = std::find(v, v + k, vertex) - v;
        if (c == k) break;
        const KvShellVertexHandle before = v[(c + k - 1) % k], after = v[(c + 1) % k];
        // In this polygon m is the side the walk came in by, so the corner on the other side of
        // the vertex leads on.
        const KvShellVertexHandle next = before == m ? after : before;
        const int64_t users = searchTable.GetNumPolygonUsingEdge(&shl, next, vertex);
        // The walk ends at an open edge or on returning to the start.
        if (users == 1 || (users == 2 && next == start)) {
            int64_t fk = 0;
            const KvShellVertexHandle* fv = nullptr;
            shl.GetVertexListOfPolygon(fk, fv, first);
            const int64_t fc = std::find(fv, fv + fk, vertex) - fv;
            // The list follows the corner order of the first polygon: in (vertex, A, B), A comes
            // before B. A walk that started at B ran the other way and is reversed.
            if (fc < fk && fv[(fc + fk - 1) % fk] == start) std::reverse(out.begin(), out.end());
            return 1;
        }
        if (users != 2) break;
        const KvShellPolygonHandle q = searchTable.GetNeighborPolygon(&shl, p, next, vertex);
        if (!q) break;
        m = next;
        p = q;
    }
    // A fan that branches or does not close leaves no partial ring behind.
    out.Set(0, nullptr);
    return 0;
}
