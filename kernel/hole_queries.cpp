/*
 * Answers questions about holes and polygon groups by walking edges through the search table. One
 * query traces boundary chains into a loop; two others take a loop and compare the polygons along
 * it with a reference direction, one using stored normals and the other the winding of a trial
 * triangulation. The last merges polygons into a single outline, one shared edge at a time. Loops
 * are handed back through an output array, and the result is 1 or 0; an array may hold vertices
 * even when the result is 0.
 */
#include "kernel/hole_queries.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/inside.h"
#include "foundation/polygon_division.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "kernel/facet_cleanup.h"
#include "kernel/feature_lines.h"

namespace {

using Chain = std::vector<KvShellVertexHandle>;

void Positions(std::vector<KvVec3>& out, const KvShell& shell, int64_t n, const KvShellVertexHandle* loop) {
    out.resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) shell.GetVertexPosition(out[i], loop[i]);
}

// The normal of the polygon's largest triangle: it runs with the vertex order.
KvVec3 WindingNormal(const KvShell& shell, KvShellPolygonHandle polygon) {
    KvArray<KvVec3, 16> at;
    shell.GetPolygonVertexPositions(at, polygon);
    return KvGetLargestTriangleNormal(static_cast<int>(at.GetN()), at.GetArray());
}

}  // namespace

// Prefers a chain that closes by itself, and pairs open chains only when no neighbour gives one.
// The loop is emptied first, so it is empty whenever 0 is returned.
int JdFindHoleLoopThroughVertex(KvArray<KvShellVertexHandle>& loop, JdShellGroup& group, JdShellHandle shell,
                                KvShellVertexHandle vertex) {
    loop.Set(0, nullptr);
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    KvArray<KvShellVertexHandle, 8> joined;
    s->searchTable.GetConnectedVertexList(joined, &s->shl, vertex);
    // The boundary chains from the vertex: each ends at a junction, a dead
    // end, or back at the vertex (repeated there).
    JdShellFeatureEdgeCriterion boundary;
    boundary.mode = 0;
    std::vector<Chain> open;
    KvArray<KvShellVertexHandle> trace;
    for (KvShellVertexHandle n : joined) {
        if (!s->TestFeatureEdge(trace, vertex, n, boundary)) continue;
        // trace is filled anew for each neighbour, so the chain is copied before it is kept.
        const Chain chain(trace.begin(), trace.end());
        if (chain.size() > 2 && chain.back() == vertex) {
            // A chain V, A, B, C, V has five entries, and the first four make the loop.
            loop.Set(static_cast<int64_t>(chain.size()) - 1, chain.data());
            return 1;
        }
        open.push_back(chain);
    }
    for (size_t i = 0; i < open.size(); ++i)
        for (size_t j = i + 1; j < open.size(); ++j) {
            if (open[i].back() != open[j].back()) continue;
            loop.Set(static_cast<int64_t>(open[i].size()), open[i].data());
            // The second chain is appended backwards without its two ends, which the first already
            // holds. V, A, B, E and V, C, D, E give V, A, B, E, D, C.
            for (size_t k = open[j].size() - 1; k-- > 1;) loop.Append(open[j][k]);
            return 1;
        }
    return 0;
}

int JdCheckSmallFlatHole(const KvShell& shell, const KvShellSearchTable& table, int64_t n,
                         const KvShellVertexHandle* loop, double diameter, double flatness) {
    if (n < 3) return 0;
    int64_t count = 0;
    KvShellPolygonView list;
    // The closing edge is tested here, because the loop below stops at the edge before it.
    if (!table.FindPolygonListByEdge(count, list, &shell, loop[0], loop[n - 1]) || count != 1) return 0;
    const KvVec3 reference = shell.GetNormalOfPolygon(list[0]);
    // The normals are compared by cosine, so a smaller value means a wider angle. A flatness of
    // 0.1 radians gives a limit of about 0.995.
    const double limit = std::cos(flatness);
    for (int64_t j = 0; j + 1 < n; ++j) {
        if (!table.FindPolygonListByEdge(count, list, &shell, loop[j], loop[j + 1]) || count != 1) return 0;
        if (shell.GetNormalOfPolygon(list[0]).Dot(reference) < limit) return 0;
    }
    std::vector<KvVec3> at;
    Positions(at, shell, n, loop);
    if (!KvCheckConvexPolygon3(static_cast<int>(n), at.data(), 0)) return 0;
    for (size_t i = 0; i < at.size(); ++i)
        for (size_t k = i + 1; k < at.size(); ++k)
            if ((at[k] - at[i]).Length() > diameter) return 0;
    return 1;
}

int JdCheckHoleClosable(KvArray<KvShellVertexHandle>& loop, int strict, const KvShell& shell,
                        const KvShellSearchTable& table, int64_t n, const KvShellVertexHandle* hole, int verbose) {
    loop.Set(n, hole);
    if (n < 2) return 0;
    // With the first vertex repeated at the end, each pair j, j + 1 is an edge, the closing one
    // included. A, B, C, D and A, B, C, D, A both leave m = 4 further down.
    if (hole[n - 1] != hole[0]) loop.Append(hole[0]);
    int64_t count = 0;
    KvShellPolygonView list;
    // An edge whose last polygon is gone has no record: no polygon uses it.
    if (!table.FindPolygonListByEdge(count, list, &shell, loop[0], loop[1])) count = 0;
    if (count >= 2 || (strict == 1 && count != 1)) return 0;
    if (verbose == 1) {
        KvPrintf("JdCheckHoleClosable nHoleVt=%d\n", static_cast<int>(n));
        for (int64_t i = 0; i < std::min<int64_t>(3, n); ++i)
            KvPrintf("VtKey[%d]=%d\n", static_cast<int>(i), static_cast<int>(shell.GetSearchKey(hole[i])));
    }
    // Reversing a closed list keeps it closed, so the edge pairs stay valid.
    if (count == 1 && KvShellPolygonRunsFromTo(shell, list[0], loop[0], loop[1])) loop.Reverse();
    const int64_t m = loop.GetN() - 1;
    std::vector<KvVec3> at;
    Positions(at, shell, m, loop.GetArray());
    if (verbose == 1) KvPrintf("nVt %d\n", static_cast<int>(m));
    KvSword sword;
    if (!sword.SetInitialPolygon(static_cast<int>(m), at.data(), nullptr) || !sword.Triangulate(0) ||
        sword.GetNumPolygon() == 0)
        return 0;
    if (verbose == 1) KvPrintf("Triangulated.\n");
    const KvArray<KvVec3, 1>* first = sword.GetPolygon(0);
    if (!first) return 0;
    // The first triangle alone gives the direction of the whole patch.
    const KvVec3 normal = KvGetLargestTriangleNormal(static_cast<int>(first->GetN()), first->GetArray());
    for (int64_t j = 0; j < m; ++j) {
        const bool found = table.FindPolygonListByEdge(count, list, &shell, loop[j], loop[j + 1]);
        if (found && count == 1) {
            // Both normals follow vertex order. Since the loop runs against its neighbours, a flat
            // continuation gives a dot product near 1, and 0.707107 is the cosine of 45 degrees.
            if (WindingNormal(shell, list[0]).Dot(normal) < 0.707107) return 0;
        } else if (strict == 1 && (!found || count == 0)) {
            return 0;
        }
    }
    loop.Alloc(m, 1);
    return 1;
}

// Grows one outline from the last polygon given, joining others as they come to share an edge with
// it. On failure the loop stays empty.
int JdGetOuterBoundaryOfPolygonGroup(KvArray<KvShellVertexHandle>& loop, const KvShell& shell, int64_t n,
                                     const KvShellPolygonHandle* polygons) {
    loop.Set(0, nullptr);
    if (!shell.GetSearchTable()) {
        KvErrorPrintf("JdGetOuterBoundaryOfPolygonGroup()\n");
        KvErrorPrintf("  Search table is needed.\n");
        return 0;
    }
    // The list is consumed during the merge, so it is a copy and the caller's array is left as it
    // was.
    std::vector<KvShellPolygonHandle> remaining(polygons, polygons + n);
    Chain outline;
    auto corners = [&](KvShellPolygonHandle p) {
        int64_t m = 0;
        const KvShellVertexHandle* v = nullptr;
        shell.GetVertexListOfPolygon(m, v, p);
        return Chain(v, v + m);
    };
    auto hasEdge = [](const Chain& c, KvShellVertexHandle a, KvShellVertexHandle b) {
        for (size_t k = 0; k < c.size(); ++k) {
            const KvShellVertexHandle x = c[k], y = c[(k + 1) % c.size()];
            if ((x == a && y == b) || (x == b && y == a)) return true;
        }
        return false;
    };
    auto join = [&](const Chain& polygon) {
        for (size_t k = 0; k < outline.size(); ++k) {
            const KvShellVertexHandle a = outline[k], b = outline[(k + 1) % outline.size()];
            if (!hasEdge(polygon, a, b)) continue;
            // The two sizes together are room enough: a quad and a triangle joined along one edge
            // need 4 + 3 - 2 = 5 of the 7 places.
            Chain merged(outline.size() + polygon.size());
            int64_t m = 0;
            if (!JdMergeVertexLoopAlongEdge(m, merged.data(), static_cast<int64_t>(outline.size()), outline.data(),
                                            static_cast<int64_t>(polygon.size()), polygon.data(), a, b))
                continue;
            merged.resize(static_cast<size_t>(m));
            outline = merged;
            return true;
        }
        return false;
    };
    for (;;) {
        if (remaining.empty()) break;
        bool removed = false;
        // Going downwards makes the removal work: the last entry, moved into place i, has already
        // been tried in this pass. Polygons that do not touch the outline yet are tried again in
        // the next one.
        for (size_t i = remaining.size(); i-- > 0;) {
            const Chain polygon = corners(remaining[i]);
            if (!outline.empty() && !join(polygon)) continue;
            if (outline.empty()) outline = polygon;
            remaining[i] = remaining.back();
            remaining.pop_back();
            removed = true;
        }
        // A full pass without a join means that the rest cannot be attached to the outline.
        if (!removed) return 0;
    }
    // An empty group also ends here, with no outline at all.
    if (outline.size() <= 2) return 0;
    loop.Set(static_cast<int64_t>(outline.size()), outline.data());
    return 1;
}
