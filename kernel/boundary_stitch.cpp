// Boundary-loop stitching and the strip fill between two boundary chains.
#include "kernel/boundary_stitch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <numbers>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/constants.h"
#include "foundation/intersection.h"
#include "foundation/polygon_division.h"
#include "foundation/printf.h"
#include "kernel/compound_edit.h"
#include "kernel/face_group_boundary_edges.h"
#include "kernel/feature_lines.h"
#include "kernel/flat_triangle_collapse.h"
#include "kernel/hole_queries.h"
#include "kernel/polygon_list_utilities.h"

namespace {

using VertexList = KvArray<KvShellVertexHandle>;

// The reference follows the vertex when it is moved; code that needs the old or a planned position
// must keep a copy, as Candidate does with its target.
const KvVec3& At(KvShellVertexHandle v) { return v->payload.GetPosition(); }

// The range is half open: from 1 to GetN() - 1 it covers the inner vertices of a chain and leaves
// out both ends.
bool Contains(const VertexList& list, int64_t from, int64_t to, KvShellVertexHandle v) {
    for (int64_t i = from; i < to; ++i)
        if (list[i] == v) return true;
    return false;
}

// The polygons along chain a: the one polygon of a single boundary edge, or
// every polygon using an inner vertex.
KvArray<KvShellPolygonHandle> PolygonsAlong(const JdShell& s, const VertexList& a) {
    // An edge with no polygon or with two gives an empty list, on which the caller gives up. For a
    // longer chain the count and the offset skip the ends: of five vertices, a[1] to a[3] are
    // used.
    KvArray<KvShellPolygonHandle> out;
    if (a.GetN() == 2) {
        const KvShellPolygonView users = s.searchTable.FindPolygonListByEdge(&s.shl, a[0], a[1]);
        if (users && users->GetN() == 1) out.Append((*users)[0]);
    } else if (a.GetN() > 2) {
        s.GetPolygonListOfVertices(out, a.GetN() - 2, a.GetArray() + 1);
    }
    return out;
}

// Rotates the loop until its ends are b's ends (either way round); false
// when no rotation fits.
bool RotateToEnds(VertexList& loop, const VertexList& b) {
    // Each turn moves the first vertex to the back. With loop p, q, r, s and b running from r to
    // q, two turns give r, s, p, q, whose ends match. The gap between last and first is then where
    // the chain b belongs.
    const KvShellVertexHandle b0 = b[0], b1 = b[b.GetN() - 1];
    for (int64_t turn = 0; turn <= loop.GetN(); ++turn) {
        const KvShellVertexHandle first = loop[0], last = loop[loop.GetN() - 1];
        if ((first == b0 && last == b1) || (first == b1 && last == b0)) return true;
        loop.Delete(0);
        loop.Append(first);
    }
    return false;
}

// The triangles of the outline as search-key triples with their normals;
// false when a piece is not a proper triangle.
bool Triangulate(const JdShell& s, const VertexList& outline, std::vector<std::array<uint32_t, 3>>& pieces,
                 std::vector<KvVec3>& normals) {
    // Search keys go through the triangulation as vertex ids, so the caller can look up the
    // corners after it has edited the shell. On failure the output may already hold some pieces.
    KvArray<KvVec3> points;
    KvArray<int32_t> keys;
    for (KvShellVertexHandle v : outline) {
        points.Append(At(v));
        keys.Append(static_cast<int32_t>(s.shl.GetSearchKey(v)));
    }
    KvSword sword;
    if (!sword.SetInitialPolygon(static_cast<int>(outline.GetN()), points.GetArray(), keys.GetArray()) ||
        !sword.Triangulate(0))
        return false;
    for (int32_t k = 0; k < sword.GetNumPolygon(); ++k) {
        const KvArray<KvVec3, 1>* corners = sword.GetPolygon(k);
        const KvArray<int32_t, 2>* ids = sword.GetVertexIdList(k);
        if (!corners || !ids || corners->GetN() != 3 || ids->GetN() != 3) return false;
        KvVec3 n = ((*corners)[1] - (*corners)[0]).Cross((*corners)[2] - (*corners)[0]);
        // Written as a negated comparison so that a NaN length is rejected along with a degenerate
        // triangle.
        if (!(n.Length() > KvTolerance)) return false;
        n.Normalize();
        pieces.push_back({static_cast<uint32_t>((*ids)[0]), static_cast<uint32_t>((*ids)[1]),
                          static_cast<uint32_t>((*ids)[2])});
        normals.push_back(n);
    }
    return true;
}

// Undoes everything since the mark and then empties the redo list, so the abandoned steps cannot
// be redone. It returns 0 so that a caller can return it directly.
int RollBack(JdShellGroup& group, JdShellUndoMark mark) {
    group.UndoToMark(mark);
    group.ClearRedoList();
    return 0;
}

}  // namespace

// Removes the polygons along a together with a's inner vertices and fills the space up to b with
// new triangles. The checks up to the rotation change nothing and simply return; from the const
// edge replacement on, a failure has to go through RollBack.
int JdShellRepairByDeleteAndFill(JdShellGroup& group, JdShellHandle shell, const VertexList& a, const VertexList& b) {
    JdShell* s = group.GetShell(shell);
    if (!s || b.GetN() < 2 || a.GetN() < 2) return 0;
    const JdShellUndoMark mark = group.GetUndoMark();
    const KvArray<KvShellPolygonHandle> along = PolygonsAlong(*s, a);
    VertexList loop;
    if (along.GetN() == 0 || !JdGetOuterBoundaryOfPolygonGroup(loop, s->shl, along.GetN(), along.GetArray()))
        return 0;
    // Runs backwards so that a deletion does not shift entries still to be tested.
    for (int64_t i = loop.GetN() - 1; i >= 0; --i)
        if (Contains(a, 1, a.GetN() - 1, loop[i])) loop.Delete(i);
    if (loop.GetN() < 3 || !RotateToEnds(loop, b)) return 0;

    // Const edges along a are moved to b first, since the inner vertices of a are about to
    // disappear.
    if (!group.ReplaceVertexSequenceInConstEdges(shell, a.GetN(), a.GetArray(), b.GetN(), b.GetArray()))
        return RollBack(group, mark);
    // An inner vertex that still carries a const edge cannot be deleted without breaking it, so
    // the whole repair is taken back.
    for (int64_t i = 1; i + 1 < a.GetN(); ++i) {
        if (s->GetNumConstEdgeAtVertex(a[i]) == 0) continue;
        KvPrintf("JdShellRepairByDeleteAndFill: Cannot maintain const-edge.  Giving up.\n");
        KvPrintf("  First piece of the const edge: %d %d\n", static_cast<int>(s->shl.GetSearchKey(a[0])),
                 static_cast<int>(s->shl.GetSearchKey(a[1])));
        return RollBack(group, mark);
    }

    VertexList outline = loop;
    // The outline continues from the last loop vertex along b to the first, without repeating the
    // ends. For b of x, p, q, y and a loop ending at y, the inner vertices are added as q, p; if
    // the loop ends at x they are added as p, q. A b of two vertices adds none.
    if (b[0] != loop[loop.GetN() - 1])
        for (int64_t i = b.GetN() - 2; i >= 1; --i) outline.Append(b[i]);
    else
        for (int64_t i = 1; i + 1 < b.GetN(); ++i) outline.Append(b[i]);
    std::vector<std::array<uint32_t, 3>> pieces;
    std::vector<KvVec3> normals;
    // Done while the old polygons still exist, so a failed triangulation costs only the const edge
    // replacement.
    if (!Triangulate(*s, outline, pieces, normals)) return RollBack(group, mark);

    JdShellFaceGroupHandle fg = nullptr;
    for (KvShellPolygonHandle p : along) {
        // Asked before the deletion, while the polygon can still be found in its face group. The
        // first face group met receives all new triangles.
        if (!fg) fg = s->FindFaceGroupFromPolygon(p);
        group.DeletePolygon(shell, p);
    }
    // By now no polygon uses these vertices, because the strip contained every polygon at an inner
    // vertex of a longer chain.
    for (int64_t i = 1; i + 1 < a.GetN(); ++i) {
        group.RemoveVertexFromConstEdge(shell, a[i]);
        group.DeleteVertex(shell, a[i]);
    }
    // Live members only: the deleted polygons are not handed back.
    KvArray<KvShellPolygonHandle> members;
    if (fg) s->GetFaceGroupLivePolygon(members, fg);
    for (size_t k = 0; k < pieces.size(); ++k) {
        KvShellVertexHandle corner[3];
        // Keys become handles only here, after the deletions.
        for (int j = 0; j < 3; ++j) corner[j] = s->searchTable.FindVertex(&s->shl, pieces[k][j]);
        KvShellPolygonHandle t = group.InsertPolygon(shell, 3, corner);
        if (!t) continue;
        group.SetColorOfPolygon(shell, t, KvBlueColor());
        group.SetNormalOfPolygon(shell, t, normals[k]);
        members.Append(t);
    }
    // The setter replaces the whole list, so the surviving members are passed together with the
    // new triangles.
    if (fg) group.SetFaceGroupPolygon(shell, fg, members.GetN(), members.GetArray());
    for (int64_t k = 0; k + 1 < b.GetN(); ++k) JdConstrainFaceGroupBoundaryEdge(group, shell, b[k], b[k + 1]);
    return 1;
}

namespace {

constexpr double kMoveLimitDegrees = 15.0;

// Closes one boundary loop. Run finds the loop, tries the method that suits its number of tips and
// falls back to closing tip by tip. The methods share loop_, which holds handles, so a vertex
// deleted from the shell must also leave loop_ before the loop is read again.
class LoopStitcher {
public:
    // The parameter s is the cosine of the stitch angle, not the angle. The shell handle is
    // dereferenced at once, so it must have been checked before construction.
    LoopStitcher(JdShellGroup& group, JdShellHandle shell, double s)
        : g_(group), h_(shell), s_(*group.GetShell(shell)), cosTip_(s),
          limit_(std::cos(kMoveLimitDegrees * std::numbers::pi / 180.0)) {}

    // Returns 1 when the shell was changed and 0 when not. The special methods return -1 when they
    // cannot be used, and the loop then goes to TipByTip. With fewer than three vertices left the
    // loop counts as closed and openEdges stays empty.
    int Run(VertexList& openEdges, KvShellVertexHandle a, KvShellVertexHandle b) {
        JdShellFeatureEdgeCriterion boundary;
        boundary.mode = 0;
        if (!s_.FindFeatureLoop(loop_, a, b, boundary) || loop_.GetN() < 3) return 0;
        KvArray<int, 16> tips;
        JdFindTurningCornerOfLoop(tips, s_.shl, loop_.GetN(), loop_.GetArray(), &cosTip_);
        if (tips.GetN() == 2) {
            const int r = TwoTips(openEdges, tips[0], tips[1]);
            if (r >= 0) return r;
        } else if (tips.GetN() == 1) {
            const int r = OneTip(openEdges, tips[0]);
            if (r >= 0) return r;
        }
        const bool changed = TipByTip();
        if (!changed) return 0;
        if (loop_.GetN() >= 3) LoopEdges(openEdges);
        return 1;
    }

private:
    // The count passed is 0 without an excluded polygon, so the null entry behind the pointer is
    // not counted.
    bool MayMove(double& score, KvShellVertexHandle v, const KvVec3& to, KvShellPolygonHandle excluded = nullptr) {
        return JdCheckVertexMove(score, s_.shl, s_.searchTable, v, to, limit_, excluded ? 1 : 0, &excluded) == 1;
    }
    bool Fixed(KvShellVertexHandle v) const { return s_.IsVertexNodeConst(v) == 1; }
    // The handle gone is dead afterwards; the caller has to drop it from its own lists.
    void Merge(KvShellVertexHandle gone, KvShellVertexHandle kept) {
        g_.CollapseEdge(h_, gone, kept);
        g_.DeleteVertex(h_, gone);
    }
    void Remove(KvShellVertexHandle v) {
        for (int64_t i = loop_.GetN() - 1; i >= 0; --i)
            if (loop_[i] == v) loop_.Delete(i);
    }
    // Writes a flat list of vertex pairs, closing edge included: p, q, r becomes p, q, q, r, r, p.
    void LoopEdges(VertexList& openEdges) const {
        const int64_t n = loop_.GetN();
        for (int64_t i = 0; i < n; ++i) {
            openEdges.Append(loop_[i]);
            openEdges.Append(loop_[(i + 1) % n]);
        }
    }
    KvShellVertexHandle LoopAt(int64_t i) const {
        const int64_t n = loop_.GetN();
        // The C++ remainder keeps the sign of i, hence the second step: for n of 5 and i of -1, -1
        // + 5 gives index 4.
        return loop_[((i % n) + n) % n];
    }

    // Merges p and q (at their midpoint, or one onto the other); the
    // survivor, or null when neither may move.
    KvShellVertexHandle MergePair(KvShellVertexHandle p, KvShellVertexHandle q, KvShellPolygonHandle excluded) {
        double score = 0.0;
        const KvVec3 mid = (At(p) + At(q)) * 0.5;
        // Meeting halfway is tried first and needs both vertices to be free. Both moves are tested
        // before the first edit; the survivor q is moved to the midpoint only after the merge.
        if (!Fixed(p) && !Fixed(q) && MayMove(score, p, mid, excluded) && MayMove(score, q, mid, excluded)) {
            Merge(p, q);
            g_.ModifyVertexPosition(h_, q, mid);
            return q;
        }
        if (!Fixed(p) && MayMove(score, p, At(q), excluded)) {
            Merge(p, q);
            return q;
        }
        if (!Fixed(q) && MayMove(score, q, At(p), excluded)) {
            Merge(q, p);
            return p;
        }
        return nullptr;
    }

    // -1: go on with the tip-by-tip method.
    int TwoTips(VertexList& openEdges, int c0, int c1) {
        // Cuts the loop at the tips into two chains that both run from c0 to c1, A forwards and B
        // backwards. With six vertices and tips 1 and 4, A is 1, 2, 3, 4 and B is 1, 0, 5, 4.
        const int64_t n = loop_.GetN();
        VertexList A, B;
        for (int64_t i = c0; i <= c1; ++i) A.Append(loop_[i]);
        for (int64_t i = c0;; --i) {
            B.Append(LoopAt(i));
            if (((i % n) + n) % n == c1) break;
        }
        const int64_t L = A.GetN();
        // Only chains of equal length can be paired vertex by vertex; three is the least with an
        // inner pair.
        if (L == B.GetN() && L >= 3) {
            bool merged = false;
            for (int64_t j = 1; j <= L - 2; ++j) {
                if (!s_.CanMergeBoundaryVertices(A[j], B[j])) continue;
                KvShellVertexHandle kept = MergePair(A[j], B[j], nullptr);
                if (!kept) continue;
                // Both chains get the survivor, so the next pair is joined to the right vertex and
                // equal entries later mark a closed place.
                A[j] = B[j] = kept;
                merged = true;
                JdConstrainFaceGroupBoundaryEdge(g_, h_, A[j - 1], kept);
                JdConstrainFaceGroupBoundaryEdge(g_, h_, kept, A[j + 1]);
            }
            if (merged) {
                for (int64_t k = 1; k <= L - 1; ++k) {
                    // A section closed at both ends needs no further work; any other one
                    // contributes its edge on each side. With four vertices per chain and only the
                    // first inner pair merged, two sections remain open, giving four edges or
                    // eight entries.
                    if (A[k - 1] == B[k - 1] && A[k] == B[k]) continue;
                    for (KvShellVertexHandle v : {A[k - 1], A[k], B[k - 1], B[k]}) openEdges.Append(v);
                }
                return 1;
            }
        }
        // A failed attempt leaves the shell as it found it or rolls itself back, so the second
        // one, with the roles swapped, starts from the same state.
        if (JdShellRepairByDeleteAndFill(g_, h_, A, B) || JdShellRepairByDeleteAndFill(g_, h_, B, A)) {
            openEdges.Set(0, nullptr);
            return 1;
        }
        return -1;
    }

    int OneTip(VertexList& openEdges, int c) {
        const KvShellVertexHandle t = LoopAt(c), o = LoopAt(c + 1), m = LoopAt(c - 1);
        // A polygon on the edge between o and m loses that edge in the merge, so it is left out of
        // the move test.
        const KvShellPolygonView users = s_.searchTable.FindPolygonListByEdge(&s_.shl, o, m);
        const KvShellPolygonHandle excluded = users && users->GetN() > 0 ? (*users)[0] : nullptr;
        if (!s_.CanMergeBoundaryVertices(o, m)) return -1;
        const KvShellVertexHandle kept = MergePair(o, m, excluded);
        if (!kept) return -1;
        Remove(t);
        Remove(kept == m ? o : m);
        if (loop_.GetN() >= 3) LoopEdges(openEdges);
        return 1;
    }

    // One possible move for closing a tip. The partner also tells Apply which edit to make: a
    // merge onto the tip, a merge onto the other neighbour, or an insertion into an edge.
    struct Candidate {
        KvShellVertexHandle moved = nullptr;
        KvVec3 target;
        KvShellVertexHandle partner = nullptr;  // null: moved onto the edge (t, n)
        KvShellVertexHandle n = nullptr;
        double score = -2.0;
    };

    bool IsTip(int64_t i) const {
        // Compares the directions into and out of the vertex. For a stitch angle of 60 degrees the
        // limit is 0.5: a straight run gives 1 and is no tip, a full reversal gives -1 and is one.
        // An edge of near zero length has no usable direction and yields no tip.
        KvVec3 in = At(LoopAt(i)) - At(LoopAt(i - 1)), out = At(LoopAt(i + 1)) - At(LoopAt(i));
        if (!(in.Length() > KvTolerance) || !(out.Length() > KvTolerance)) return false;
        in.Normalize();
        out.Normalize();
        return cosTip_ > in.Dot(out);
    }

    // Gathers the ways to move m, one neighbour of the tip t: onto the other neighbour n, to the
    // middle of the edge from t to n, to the nearest point on that edge, or back onto t. TipByTip
    // calls it twice with the neighbours swapped, so either side may move.
    void Collect(std::vector<Candidate>& out, KvShellVertexHandle t, KvShellVertexHandle m, KvShellVertexHandle n) {
        double score = 0.0;
        if (!Fixed(m) && MayMove(score, m, At(n)) && s_.CanMergeBoundaryVertices(m, n))
            out.push_back({m, At(n), n, n, score});
        const KvVec3 mid = (At(t) + At(n)) * 0.5;
        double midScore = -2.0;
        const bool midOk = !Fixed(m) && MayMove(midScore, m, mid);
        const bool onto = s_.CanStitchVertexToEdge(m, t, n) == 1;
        if (midOk && onto) out.push_back({m, mid, nullptr, n, midScore});
        KvVec3 q;
        // The point must keep at least the tolerance from both ends, otherwise splitting the edge
        // there would leave a piece of almost no length.
        if (!Fixed(m) && onto && KvGetNearestPointOnLine3(q, At(t), At(n), At(m)) && KvCheckInBetween3(q, At(t), At(n)) &&
            (q - At(t)).Length() >= KvTolerance && (q - At(n)).Length() >= KvTolerance)
            out.push_back({m, q, nullptr, n, midScore});
        // Moving m onto t collapses their common edge, so its only polygon is excluded from the
        // test.
        const KvShellPolygonView users = s_.searchTable.FindPolygonListByEdge(&s_.shl, t, m);
        if (!Fixed(m) && users && users->GetN() == 1 && MayMove(score, m, At(t), (*users)[0]))
            out.push_back({m, At(t), t, n, score});
    }

    bool TipByTip() {
        bool changed = false;
        // Every applied move takes at least one vertex out of loop_, so the rounds come to an end.
        // The scan restarts at index 0 after each move because the indices have shifted.
        while (loop_.GetN() >= 3) {
            bool done = false;
            for (int64_t i = 0; i < loop_.GetN() && !done; ++i) {
                if (!IsTip(i)) continue;
                const KvShellVertexHandle t = LoopAt(i), next = LoopAt(i + 1), prev = LoopAt(i - 1);
                std::vector<Candidate> found;
                Collect(found, t, next, prev);
                Collect(found, t, prev, next);
                if (found.empty()) continue;
                // On equal scores the candidate gathered first stays.
                const Candidate* best = &found[0];
                for (const Candidate& c : found)
                    if (c.score > best->score) best = &c;
                Apply(*best, t);
                changed = done = true;
            }
            if (!done) break;
        }
        return changed;
    }

    void Apply(const Candidate& c, KvShellVertexHandle t) {
        // After a merge onto t the tip itself remains in the loop and may be treated again; after
        // a merge onto the other neighbour the tip is closed and leaves too.
        if (c.partner == t) {
            Merge(c.moved, t);
            Remove(c.moved);
        } else if (c.partner) {
            Merge(c.moved, c.partner);
            Remove(c.moved);
            Remove(t);
        } else {
            // The vertex is moved into place before the edge is split at it. The loop then runs
            // directly from the moved vertex to n, so t drops out.
            g_.ModifyVertexPosition(h_, c.moved, c.target);
            g_.InsertVertexOnEdge(h_, t, c.n, c.moved);
            JdConstrainFaceGroupBoundaryEdge(g_, h_, t, c.moved);
            JdConstrainFaceGroupBoundaryEdge(g_, h_, c.moved, c.n);
            Remove(t);
        }
    }

    JdShellGroup& g_;
    JdShellHandle h_;
    JdShell& s_;
    double cosTip_;
    // Cosine of the move limit: 15 degrees gives about 0.966.
    double limit_;
    // Open boundary vertices in order; the edge from the last to the first is implied.
    VertexList loop_;
};

}  // namespace

// The list is emptied before any check, so a caller does not see edges of an earlier loop when the
// result is 0. The angle is in radians.
int JdShellStitchBoundaryLoop(VertexList& openEdges, JdShellGroup& group, JdShellHandle shell, KvShellVertexHandle a,
                              KvShellVertexHandle b, const double* stitchAngle) {
    openEdges.Set(0, nullptr);
    if (!group.GetShell(shell) || !stitchAngle) return 0;
    return LoopStitcher(group, shell, std::cos(*stitchAngle)).Run(openEdges, a, b);
}

int JdShellStitchFromEdge(JdShellGroup& group, JdShellHandle shell, KvShellVertexHandle a, KvShellVertexHandle b,
                          const double* stitchAngle) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    // Holds keys in pairs, one pair per edge, because stitching deletes vertices and would leave
    // handles dangling.
    std::vector<uint32_t> stack = {s->shl.GetSearchKey(a), s->shl.GetSearchKey(b)};
    VertexList open;
    while (stack.size() >= 2) {
        // The second key of a pair was pushed last and so comes off first.
        const uint32_t kb = stack.back();
        stack.pop_back();
        const uint32_t ka = stack.back();
        stack.pop_back();
        KvShellVertexHandle va = s->searchTable.FindVertex(&s->shl, ka), vb = s->searchTable.FindVertex(&s->shl, kb);
        // An earlier stitch may have removed a vertex or closed the edge; only an edge with
        // exactly one polygon is still open.
        if (!va || !vb || s->searchTable.GetNumPolygonUsingEdge(&s->shl, va, vb) != 1) continue;
        // One loop that cannot be stitched ends the run with 0; the loops closed before it stay
        // closed.
        if (!JdShellStitchBoundaryLoop(open, group, shell, va, vb, stitchAngle)) return 0;
        for (KvShellVertexHandle v : open) stack.push_back(s->shl.GetSearchKey(v));
    }
    return 1;
}

int JdShellAutoStitch(JdShellGroup& group, JdShellHandle shell, const double* stitchAngle, int64_t deadline) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    // The open edges are collected before the first edit, since stitching alters the edge table
    // that this walk reads.
    std::vector<std::pair<uint32_t, uint32_t>> seeds;
    for (KvShellEdgeHandle edge = nullptr; s->searchTable.FindNextEdge(&s->shl, edge) == KVOK;) {
        if (s->searchTable.GetNumPolygonUsingEdge(edge) != 1) continue;
        uint32_t k1 = 0, k2 = 0;
        s->searchTable.GetEdge(&s->shl, k1, k2, edge);
        seeds.emplace_back(k1, k2);
    }
    JdCompoundEdit edit(group);
    int result = 0;
    VertexList open;
    for (const auto& [k1, k2] : seeds) {
        // The deadline is in the seconds of std::time, and 0 means none. It is checked between
        // seeds, so a loop already begun is finished and earlier results are kept.
        if (deadline != 0 && static_cast<int64_t>(std::time(nullptr)) > deadline) break;
        // Looked up again by key, because stitching an earlier seed may have closed this edge.
        if (s->searchTable.GetNumPolygonUsingEdge(&s->shl, k1, k2) != 1) continue;
        KvShellVertexHandle a = s->searchTable.FindVertex(&s->shl, k1), b = s->searchTable.FindVertex(&s->shl, k2);
        // Edges left in open are not followed up here, unlike in JdShellStitchFromEdge. One
        // changed loop is enough for a result of 1.
        if (a && b && JdShellStitchBoundaryLoop(open, group, shell, a, b, stitchAngle) == 1) result = 1;
    }
    return edit.Done(result);
}
