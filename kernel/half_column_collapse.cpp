/*
 * Removes columns of thin quads by merging the two ends of each rung. JdCollapseHalfColumn opens
 * one compound edit and runs sweeps under a shrinking column limit. A sweep first gathers the
 * short boundary edges, then orders them by length, and for each one walks a column inward, tests
 * it whole and collapses it. Reads go straight to the shell and its search table, while changes go
 * through the group, so a column that spoils a polygon can be undone to its mark. Between
 * collapses, edges are remembered by vertex search keys rather than handles.
 */
#include "kernel/half_column_collapse.h"

#include <cstdio>
#include <vector>

#include "foundation/inside.h"
#include "foundation/sort.h"
#include "kernel/compound_edit.h"

namespace {

using Rung = std::pair<KvShellVertexHandle, KvShellVertexHandle>;

const KvShellPolygonView Users(const KvShell& shell, const KvShellSearchTable& table,
                                              KvShellVertexHandle a, KvShellVertexHandle b) {
    return table.FindPolygonListByEdge(&shell, a, b);
}

// A missing polygon list counts as zero users, so callers need no null test of their own.
int64_t UserCount(const KvShell& shell, const KvShellSearchTable& table, KvShellVertexHandle a,
                  KvShellVertexHandle b) {
    const KvShellPolygonView users = Users(shell, table, a, b);
    return users ? users->GetN() : 0;
}

// Index k of the quad's side (corner k, corner k+1) that holds a and b in
// either order, else -1.
int SideOf(const KvShell& shell, KvShellPolygonHandle quad, KvShellVertexHandle a, KvShellVertexHandle b) {
    if (shell.GetNumVertexOfPolygon(quad) != 4) return -1;
    const KvShellVertexHandle* c = shell.GetVertexListOfPolygon(quad);
    for (int k = 0; k < 4; ++k) {
        const KvShellVertexHandle p = c[k], q = c[(k + 1) % 4];
        if ((p == a && q == b) || (p == b && q == a)) return k;
    }
    return -1;
}

// A vertex is on the boundary as soon as one of its edges is used by exactly one polygon.
bool IsBoundaryVertex(const KvShell& shell, const KvShellSearchTable& table, KvShellVertexHandle v) {
    KvArray<KvShellVertexHandle, 8> joined;
    table.GetConnectedVertexList(joined, &shell, v);
    for (KvShellVertexHandle w : joined)
        if (UserCount(shell, table, v, w) == 1) return true;
    return false;
}

KvVec3 At(const KvShell& shell, KvShellVertexHandle v) {
    KvVec3 p;
    shell.GetVertexPosition(p, v);
    return p;
}

class HalfColumnCollapse {
public:
    // shl_ and table_ are references into the shell behind the handle, so that shell must outlive
    // this object.
    HalfColumnCollapse(JdShellGroup& group, JdShellHandle shell, double length)
        : group_(group), shell_(shell), shl_(shell->shl), table_(shell->searchTable), length_(length) {}

    // 1 when at least one column collapsed, 0 when none did, -1 when there
    // was no candidate.
    int Sweep(int limit);

private:
    std::vector<Rung> Column(KvShellVertexHandle a, KvShellVertexHandle b, int limit) const;
    bool Collapsible(const std::vector<Rung>& column) const;
    bool Collapse(const std::vector<Rung>& column);

    JdShellGroup& group_;
    JdShellHandle shell_;
    KvShell& shl_;
    KvShellSearchTable& table_;
    double length_;
};

// Works in two phases, because collapsing while walking the edge table would change the table
// under the walk.
int HalfColumnCollapse::Sweep(int limit) {
    std::printf("A\n");
    std::vector<std::pair<uint32_t, uint32_t>> keys;
    KvArray<double> lengths;
    KvArray<int64_t> order;
    for (KvShellEdgeHandle edge = nullptr; table_.FindNextEdge(&shl_, edge) == KVOK;) {
        if (table_.GetNumPolygonUsingEdge(edge) != 1) continue;
        KvShellVertexHandle a = nullptr, b = nullptr;
        table_.GetEdge(&shl_, a, b, edge);
        const double d = (At(shl_, a) - At(shl_, b)).Length();
        if (d >= length_) continue;
        // order starts as 0, 1, 2 and so on. The sort moves it along with lengths, so keys can
        // stay where it is and be reached through the index.
        order.Append(static_cast<int64_t>(keys.size()));
        keys.emplace_back(shl_.GetSearchKey(a), shl_.GetSearchKey(b));
        lengths.Append(d);
    }
    KvSortDoubleWithKnownRange(lengths.GetN(), lengths.GetArray(), order.GetArray());
    std::printf("B\n");
    if (order.GetN() == 0) return -1;
    int success = 0;
    for (int64_t i : order) {
        // An earlier collapse in this sweep may have deleted either vertex or moved it, so both
        // are looked up again and the length is measured afresh.
        const KvShellVertexHandle a = table_.FindVertex(&shl_, keys[static_cast<size_t>(i)].first);
        const KvShellVertexHandle b = table_.FindVertex(&shl_, keys[static_cast<size_t>(i)].second);
        if (!a || !b || (At(shl_, a) - At(shl_, b)).Length() >= length_) continue;
        // This test also ensures that the edge has a polygon, which Column dereferences without
        // checking.
        if (!JdIsElongatedBoundaryQuad(shl_, table_, a, b, 1.5)) continue;
        const std::vector<Rung> column = Column(a, b, limit);
        if (!Collapsible(column)) continue;
        if (Collapse(column))
            success = 1;
        else
            std::printf("Revert!\n");
    }
    std::fflush(stdout);
    return success;
}

// Walks from quad to opposite side, at most limit quads, and returns the rungs crossed, starting
// with (a, b). In an open strip of three quads the rungs are r0 to r3. With limit 4 or more, the
// fourth step finds that r3 has one user and drops it; with limit 3 the walk ends first and r3
// stays. Limit 0 gives r0 alone.
std::vector<Rung> HalfColumnCollapse::Column(KvShellVertexHandle a, KvShellVertexHandle b, int limit) const {
    std::vector<Rung> column{{a, b}};
    const KvShellPolygonHandle first = (*Users(shl_, table_, a, b))[0];
    KvShellPolygonHandle previous = nullptr;
    for (int step = 0; step < limit; ++step) {
        const Rung last = column.back();
        const KvShellPolygonView users = Users(shl_, table_, last.first, last.second);
        KvShellPolygonHandle next = nullptr;
        if (!previous) {
            next = first;
        } else {
            if (!users || users->GetN() != 2) {
                column.pop_back();
                break;
            }
            next = (*users)[0] == previous ? (*users)[1] : (*users)[0];
        }
        // Coming back to the first quad means the column is a ring, and going on would list its
        // rungs twice.
        if (!next || (previous && next == first)) break;
        const int k = SideOf(shl_, next, last.first, last.second);
        if (k < 0) break;
        const KvShellVertexHandle* c = shl_.GetVertexListOfPolygon(next);
        // The side opposite (k, k+1) is (k+2, k+3). For k = 3, the side between corners 3 and 0,
        // that is corners 1 and 2.
        column.emplace_back(c[(k + 2) % 4], c[(k + 3) % 4]);
        previous = next;
    }
    return column;
}

bool HalfColumnCollapse::Collapsible(const std::vector<Rung>& column) const {
    std::vector<KvShellVertexHandle> seen;
    for (const Rung& r : column) {
        // Every rung is tested before the first edit, so a rejected column leaves nothing to undo.
        if (!JdIsCollapsibleColumnEdge(shl_, table_, r.first, r.second)) return false;
        // A column that meets itself would collapse a vertex already deleted.
        for (KvShellVertexHandle v : {r.first, r.second}) {
            for (KvShellVertexHandle s : seen)
                if (s == v) return false;
            seen.push_back(v);
        }
    }
    return true;
}

bool HalfColumnCollapse::Collapse(const std::vector<Rung>& column) {
    // The mark precedes the first rung, so a failure at a later rung takes back the whole column.
    const JdShellUndoMark mark = group_.GetUndoMark();
    for (const auto& [f, s] : column) {
        // The midpoint is taken while both ends still have their old positions; s survives and f
        // is deleted.
        const KvVec3 mid = (At(shl_, f) + At(shl_, s)) * 0.5;
        group_.CollapseEdge(shell_, f, s);
        group_.DeleteVertex(shell_, f);
        group_.ModifyVertexPosition(shell_, s, mid);
        int64_t n = 0;
        KvShellPolygonView around;
        if (!table_.FindPolygonListByVertex(n, around, &shl_, s)) continue;
        for (int64_t i = 0; i < n; ++i) {
            KvArray<KvVec3, 16> at;
            shl_.GetPolygonVertexPositions(at, around[i]);
            // Polygons are judged after each rung, so one lying between a collapsed rung and an
            // open one is tested in that intermediate shape.
            if (!KvCheckConvexPolygon3(static_cast<int>(at.GetN()), at.GetArray(), 1)) {
                group_.UndoToMark(mark);
                return false;
            }
        }
    }
    return true;
}

}  // namespace

int JdIsElongatedBoundaryQuad(const KvShell& shell, const KvShellSearchTable& table, KvShellVertexHandle a,
                              KvShellVertexHandle b, double ratio) {
    const KvShellPolygonView users = Users(shell, table, a, b);
    if (!users || users->GetN() != 1) return 0;
    const KvShellPolygonHandle quad = (*users)[0];
    const int k = SideOf(shell, quad, a, b);
    if (k < 0) return 0;
    const KvShellVertexHandle* c = shell.GetVertexListOfPolygon(quad);
    const KvVec3 pa = At(shell, c[k]), pb = At(shell, c[(k + 1) % 4]), pc = At(shell, c[(k + 2) % 4]),
                 pd = At(shell, c[(k + 3) % 4]);
    // Depth and width join the midpoints of opposite sides. For a 1 by 2 rectangle with (a, b) on
    // a short side, depth is 2 and width 1, so a ratio of 1.5 is exceeded.
    const double depth = ((pc + pd) * 0.5 - (pa + pb) * 0.5).Length();
    const double width = ((pd + pa) * 0.5 - (pb + pc) * 0.5).Length();
    if (width == 0.0) return 0;
    return depth / width > ratio ? 1 : 0;
}

int JdIsCollapsibleColumnEdge(const KvShell& shell, const KvShellSearchTable& table, KvShellVertexHandle a,
                              KvShellVertexHandle b) {
    const int64_t n = UserCount(shell, table, a, b);
    if (n == 1) return 1;
    if (n != 2) return 0;
    // Collapsing an inner edge between two boundary vertices would pinch the surface to a single
    // point there.
    return IsBoundaryVertex(shell, table, a) && IsBoundaryVertex(shell, table, b) ? 0 : 1;
}

int JdCollapseHalfColumn(JdShellGroup& group, JdShellHandle shell, double edgeLength) {
    JdCompoundEdit edit(group);
    HalfColumnCollapse collapse(group, shell, edgeLength);
    // The limit runs 16, 14, 12, 10, 8, 6, 5 and so on down to 0. There it stays, collapsing
    // single boundary edges until a sweep changes nothing or finds no candidate.
    for (int limit = 16;;) {
        const int success = collapse.Sweep(limit);
        if (success < 0) break;
        if (limit > 6)
            limit -= 2;
        else if (limit > 0)
            --limit;
        std::printf("C\n");
        std::fflush(stdout);
        if (success == 0) break;
    }
    return edit.Done(1);
}
