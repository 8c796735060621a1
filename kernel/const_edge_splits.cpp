// Const edges cut where meshing needs their ends: at junctions, where they
// have turned too far, and around loops (closed ones and rings of two
// const edges).
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "foundation/polygon_measure.h"
#include "kernel/compound_edit.h"
#include "kernel/const_edge_derivations.h"

namespace {

using VertexList = KvArray<KvShellVertexHandle>;
// 60 degrees in radians, used both as the turning allowed per piece and as the width of a loop's
// sectors.
constexpr double kSector = std::numbers::pi / 3;

// The handles are collected up front so that parts created by later cuts are not visited in the
// same run. A collected handle can go stale meanwhile, so the callers check that it is still live.
std::vector<KvShellConstEdgeHandle> AllConstEdges(const JdShell& s) {
    std::vector<KvShellConstEdgeHandle> all;
    for (KvShellConstEdgeHandle ce = s.FindNextConstEdge(nullptr); ce; ce = s.FindNextConstEdge(ce)) all.push_back(ce);
    return all;
}

VertexList VerticesOf(const JdShell& s, KvShellConstEdgeHandle ce, int& loop) {
    VertexList list;
    s.GetConstEdge(list, loop, ce);
    return list;
}

// The other open const edges at e's first vertex (of at least minCount
// vertices) that join e's two end vertices, in either direction.
std::vector<KvShellConstEdgeHandle> ParallelConstEdges(const JdShell& s, KvShellConstEdgeHandle e, int64_t minCount,
                                                       bool includeSelf) {
    int loop = 0;
    const VertexList list = VerticesOf(s, e, loop);
    std::vector<KvShellConstEdgeHandle> out;
    if (list.GetN() < 2) return out;
    const KvShellVertexHandle a = list[0], b = list[list.GetN() - 1];
    KvShellConstEdgeList at;
    // A const edge that joins both ends must touch the first one, so looking at that vertex alone
    // is enough.
    s.FindConstEdgeFromVertex(a, at);
    for (KvShellConstEdgeHandle c : at) {
        // The search in out keeps a const edge that is listed twice at the vertex from being
        // returned twice.
        if ((c == e && !includeSelf) || std::find(out.begin(), out.end(), c) != out.end()) continue;
        int cLoop = 0;
        const VertexList other = VerticesOf(s, c, cLoop);
        if (cLoop || other.GetN() < minCount) continue;
        const KvShellVertexHandle x = other[0], y = other[other.GetN() - 1];
        if ((x == a && y == b) || (x == b && y == a)) out.push_back(c);
    }
    return out;
}

// The turning summed up to each vertex, the turn at the vertex included
// (0 at the first; no turn at the last).
std::vector<double> SummedTurning(const KvShell& shl, const VertexList& list) {
    const int64_t n = list.GetN();
    // With turns of 30 and 45 degrees at the two inner vertices of a four-vertex list, the sums
    // are 0, 30, 75, 75, so the last entry is the total.
    std::vector<double> t(static_cast<size_t>(n), 0.0);
    for (int64_t i = 1; i < n; ++i) {
        double turn = 0.0;
        // Rounding can push a cosine slightly beyond 1 or -1, where acos would return NaN and
        // spoil every later sum; hence the clamp.
        if (i + 1 < n) turn = std::acos(std::clamp(shl.ComputeAngleCos(list[i - 1], list[i], list[i + 1]), -1.0, 1.0));
        t[static_cast<size_t>(i)] = t[static_cast<size_t>(i - 1)] + turn;
    }
    return t;
}

// Cuts the const edge into 1 + floor(T / 60 degrees) pieces of equal turning.
void CutByTurning(JdShellGroup& group, JdShellHandle shell, KvShellConstEdgeHandle ce) {
    int loop = 0;
    const VertexList list = VerticesOf(*shell, ce, loop);
    if (list.GetN() < 3) return;
    const std::vector<double> t = SummedTurning(shell->shl, list);
    const double total = t.back();
    // A total of 150 degrees gives k = 1 + 2 = 3 and a step of 50, so cuts are wanted at 50 and
    // 100 degrees. Below 60 degrees k is 1 and nothing is cut.
    const int k = 1 + static_cast<int>(std::floor(total / kSector));
    const double step = total / k;
    double mark = step;
    int made = 0;
    for (int64_t i = 1; i + 1 < list.GetN() && made < k - 1; ++i) {
        // The cut falls on the first inner vertex whose sum reaches the mark. One vertex uses up
        // one mark only, so after a sharp corner that passes two marks the next inner vertex is
        // cut as well.
        if (!(mark <= t[static_cast<size_t>(i)])) continue;
        group.SplitConstEdgeAtVertex(shell, list[i]);
        mark += step;
        ++made;
    }
}

// A loop is cut where the midpoints of its pieces pass from one 60-degree
// sector around its centre to the next.
void CutLoopBySector(JdShellGroup& group, JdShellHandle shell, const VertexList& list) {
    const KvShell& shl = shell->shl;
    const int64_t n = list.GetN();
    std::vector<KvVec3> p(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) shl.GetVertexPosition(p[static_cast<size_t>(i)], list[i]);
    KvVec3 centre, normal;
    // Without a centre or a normal there is no plane to measure angles in, and the loop stays
    // uncut.
    if (!KvGetLargestTriangleCenter(centre, static_cast<int>(n), p.data()) ||
        !KvGetLargestTriangleNormal(normal, static_cast<int>(n), p.data()))
        return;
    // r and s, both perpendicular to the normal, are the two axes in the loop's plane from which
    // the angle is measured.
    KvVec3 r = normal.GetArbitraryPerpendicularVector();
    if (r.Length() > KvTolerance) r.Normalize();
    const KvVec3 s = normal.Cross(r);
    std::vector<int> sector(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        // Entry i belongs to the piece from vertex i to the next one, and the modulo closes the
        // last piece onto vertex 0.
        const KvVec3 m = (p[static_cast<size_t>(i)] + p[static_cast<size_t>((i + 1) % n)]) * 0.5;
        // The midpoint is projected onto the plane through the centre, so a loop that isn't flat
        // still gets a well-defined angle.
        KvVec3 q = m - normal * (m - centre).Dot(normal) - centre;
        if (q.Length() > KvTolerance) q.Normalize();
        double theta = std::atan2(q.Dot(s), q.Dot(r));
        // atan2 returns negative angles for half the circle. Shifted by a full turn, -10 degrees
        // becomes 350 and lands in sector 6, while 200 degrees lands in sector 4.
        if (theta < 0) theta += 2 * std::numbers::pi;
        sector[static_cast<size_t>(i)] = 1 + static_cast<int>(std::floor(theta / kSector));
    }
    std::vector<KvShellVertexHandle> cuts;
    // When two consecutive pieces lie in different sectors, the cut goes to the vertex they share,
    // which is i + 1.
    for (int64_t i = 0; i < n; ++i)
        if (sector[static_cast<size_t>(i)] != sector[static_cast<size_t>((i + 1) % n)]) cuts.push_back(list[(i + 1) % n]);
    for (KvShellVertexHandle v : cuts) group.SplitConstEdgeAtVertex(shell, v);
}

// The vertices of a closed run (first and last the same, c vertices) at
// which it is cut into at most six, or five, parts.
std::vector<int64_t> LoopCutPositions(const KvShell& shl, const VertexList& list) {
    const int64_t c = list.GetN();
    std::vector<int64_t> at;
    // c counts the closing vertex too, so six entries are five distinct vertices, and each of them
    // becomes a cut.
    if (c <= 6) {
        for (int64_t i = 0; i < c; ++i) at.push_back(i);
    } else if (c <= 32) {
        std::vector<int64_t> kept;
        // piece starts as the lengths between neighbouring kept positions and stays one entry
        // shorter than kept, since each round removes one entry from both.
        std::vector<double> piece;
        for (int64_t i = 0; i < c; ++i) kept.push_back(i);
        for (int64_t i = 0; i + 1 < c; ++i) {
            KvVec3 a, b;
            shl.GetVertexPosition(a, list[i]);
            shl.GetVertexPosition(b, list[i + 1]);
            piece.push_back((b - a).Length());
        }
        while (kept.size() > 6) {
            const size_t j = static_cast<size_t>(std::min_element(piece.begin(), piece.end()) - piece.begin());
            if (j + 1 == piece.size()) {
                piece[j - 1] += piece[j];
                piece.erase(piece.begin() + static_cast<int64_t>(j));
                kept.pop_back();
            } else {
                // The shortest piece is joined to the one after it and the position between them
                // is dropped: lengths 5, 1, 3 become 5, 4 and position 2 goes. Position 0 is never
                // removed.
                piece[j] += piece[j + 1];
                piece.erase(piece.begin() + static_cast<int64_t>(j) + 1);
                kept.erase(kept.begin() + static_cast<int64_t>(j) + 1);
            }
        }
        at = kept;
    } else {
        // Multiplying before dividing spreads the rounding: c = 34 gives 6, 13, 19, 26 and 33, the
        // last being the closing vertex.
        for (int64_t j = 1; j <= 5; ++j) at.push_back(j * (c - 1) / 5);
    }
    return at;
}

}  // namespace

int JdSplitConstEdgeAtJunction(JdShellGroup& group, JdShellHandle shell) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 1;
    // Parts cut off are appended to the container and visited in turn.
    for (KvShellConstEdgeHandle ce = s->FindNextConstEdge(nullptr); ce; ce = s->FindNextConstEdge(ce)) {
        int loop = 0;
        // The vertices are read before any cut, so the loop below still covers the whole original
        // list after the const edge has been shortened.
        const VertexList list = VerticesOf(*s, ce, loop);
        for (KvShellVertexHandle v : list)
            if (s->GetNumConstEdgeAtVertex(v) >= 2) group.SplitConstEdgeAtVertex(shell, v);
    }
    return 1;
}

int JdSplitConstEdgeByTurning(JdShellGroup& group, JdShellHandle shell, double threshold) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 1;
    for (KvShellConstEdgeHandle ce : AllConstEdges(*s)) {
        // A cut made for an earlier const edge may have used this one up, so each handle is
        // checked before use.
        if (!s->IsLiveConstEdge(ce)) continue;
        int loop = 0;
        const VertexList list = VerticesOf(*s, ce, loop);
        if (loop) {
            CutLoopBySector(group, shell, list);
            continue;
        }
        // The parallels are gathered before anything is cut, because once ce is in pieces no
        // single piece joins both ends any more.
        std::vector<KvShellConstEdgeHandle> cut = ParallelConstEdges(*s, ce, 3, false);
        if (cut.empty()) {
            // A const edge without parallels is cut only when its summed turning, in radians,
            // reaches the threshold. Those with parallels skip this test, though CutByTurning
            // still leaves a total below 60 degrees whole.
            if (list.GetN() >= 3 && SummedTurning(s->shl, list).back() >= threshold) cut.push_back(ce);
        } else {
            cut.insert(cut.begin(), ce);
        }
        for (KvShellConstEdgeHandle c : cut) CutByTurning(group, shell, c);
    }
    return 1;
}

int JdSplitOneConstEdgeLoop(JdShellGroup& group, JdShellHandle shell, KvShellConstEdgeHandle e) {
    JdShell* s = group.GetShell(shell);
    if (!s || !s->IsLiveConstEdge(e)) return 1;
    int loop = 0;
    VertexList list = VerticesOf(*s, e, loop);
    if (list.GetN() < 3) return 1;
    if (loop) {
        // The loop is rewritten as an open list that repeats its first vertex, A B C becoming A B
        // C A, so it can share LoopCutPositions with a list that already ends where it starts.
        list.Append(list[0]);
        group.ModifyConstEdgeVtList(shell, e, list.GetN(), list.GetArray(), 0);
    } else if (list[0] != list[list.GetN() - 1]) {
        const std::vector<KvShellConstEdgeHandle> ring = ParallelConstEdges(*s, e, 2, true);
        if (ring.size() < 2) return 1;
        // g is the one const edge of the ring that is left whole. A two-vertex one is taken first,
        // as it has no inner vertex to cut at.
        KvShellConstEdgeHandle g = nullptr;
        for (KvShellConstEdgeHandle c : ring)
            if (!g && VerticesOf(*s, c, loop).GetN() == 2) g = c;
        if (!g) {
            auto length = [&](KvShellConstEdgeHandle c) { return s->GetConstEdgeLength(c); };
            auto byLength = [&](KvShellConstEdgeHandle a, KvShellConstEdgeHandle b) { return length(a) < length(b); };
            const KvShellConstEdgeHandle shortest = *std::min_element(ring.begin(), ring.end(), byLength);
            const KvShellConstEdgeHandle longest = *std::max_element(ring.begin(), ring.end(), byLength);
            // Lengths 3 and 10 with e the longer leave the short one whole, as 3 is under half of
            // 10. With 6 and 10, or when e itself is the shortest, g stays null and each const
            // edge with an inner vertex is cut.
            if (length(shortest) < length(e) && length(shortest) < 0.5 * length(longest)) g = shortest;
        }
        for (KvShellConstEdgeHandle c : ring) {
            const VertexList other = VerticesOf(*s, c, loop);
            // With more than two vertices, index n / 2 is always an inner one: 1 of three, 2 of
            // four or five.
            if (c != g && other.GetN() > 2) group.SplitConstEdgeAtVertex(shell, other[other.GetN() / 2]);
        }
        return 1;
    }
    for (int64_t i : LoopCutPositions(s->shl, list)) group.SplitConstEdgeAtVertex(shell, list[i]);
    return 1;
}

int JdSplitConstEdgeLoop(JdShellGroup& group, JdShellHandle shell) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 1;
    JdCompoundEdit edit(group);
    // Cuts change the container while this runs; JdSplitOneConstEdgeLoop skips any handle that is
    // no longer live.
    for (KvShellConstEdgeHandle ce : AllConstEdges(*s)) JdSplitOneConstEdgeLoop(group, shell, ce);
    return edit.Done(1);
}

int JdSplitTanglingConstEdge(JdShellGroup& group, JdShellHandle shell) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    KvShellConstEdgeContainer scratch(16);
    s->CopyConstEdgesTo(scratch);
    // Only the scratch copy has been touched at this point, so returning 0 leaves the shell's
    // const edges as they were.
    if (scratch.SplitAllPotentiallyTanglingConstEdge(s->shl) != 1) return 0;
    return group.ApplyConstEdgeContainer(shell, scratch);
}
