/*
 * Walks over the polygons a shell had at the start and repairs the flat triangles among them that
 * stick out from their surroundings. Each triangle is tested for shape and tilt, then either has
 * two corners merged or has an edge swapped with a neighbour. A merge tidies the const edges after
 * the vertices have changed, while a swap reroutes them before the polygons change, because it
 * looks up the old triangles. Reading goes straight to the shell; changes go through the group,
 * inside one undo group.
 */
#include "kernel/noise_flat_triangles.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <numbers>
#include <vector>

#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "foundation/sort.h"
#include "kernel/compound_edit.h"
#include "kernel/flat_triangle_collapse.h"
#include "kernel/local_shape.h"

namespace {

// Angles are compared by their cosines here, so the comparisons run the other way round: a smaller
// cosine is a wider angle.
double Cos(double degrees) { return std::cos(degrees * std::numbers::pi / 180.0); }

using Vertices = std::vector<KvShellVertexHandle>;

// Bound to one shell for one run. It holds references into that shell, which has to stay in place
// as long as the object is used.
class NoiseTriangleRemoval {
public:
    NoiseTriangleRemoval(JdShellGroup& group, JdShellHandle shell, double angle)
        : group_(group), shell_(shell), s_(*shell), shl_(shell->shl), flat_(std::cos(angle)) {}

    int Treat(KvShellPolygonHandle t);

private:
    bool Tilted(const KvVec3 p[3], KvShellPolygonHandle k, KvShellPolygonHandle l) const;
    int MergeNeedle(KvShellVertexHandle s, KvShellVertexHandle z);
    int SwapCap(KvShellPolygonHandle t, KvShellVertexHandle a, KvShellVertexHandle q, KvShellPolygonHandle n);
    void RerouteAcrossSwap(KvShellVertexHandle a, KvShellVertexHandle q, const JdSwapQuad& quad,
                           KvShellPolygonHandle t, KvShellPolygonHandle n);
    void CleanConstEdgesThrough(KvShellVertexHandle v);
    bool IsJunction(KvShellVertexHandle v) const;
    // The value of moving a vertex, or -2 if the move is refused. Callers test for -1 or more,
    // which keeps a refusal apart from a poor but permitted move. The excluded polygons are the
    // ones on the edge that is about to vanish.
    double MoveValue(KvShellVertexHandle v, const KvVec3& to, const KvArray<KvShellPolygonHandle, 4>& excluded) const {
        double value = 0.0;
        return JdCheckVertexMove(value, shl_, s_.searchTable, v, to, Cos(15), excluded.GetN(), excluded.GetArray())
                   ? value
                   : -2.0;
    }
    KvVec3 At(KvShellVertexHandle v) const {
        KvVec3 p;
        shl_.GetVertexPosition(p, v);
        return p;
    }
    void Store(KvShellConstEdgeHandle ce, const Vertices& list, int loop) {
        group_.ModifyConstEdgeVtList(shell_, ce, static_cast<int64_t>(list.size()), list.data(), loop);
    }

    JdShellGroup& group_;
    JdShellHandle shell_;
    JdShell& s_;
    KvShell& shl_;
    double flat_;
};

// Decides whether the triangle stands out from both neighbours. Its normal is computed from the
// corners and turned to the side of the first neighbour, so the triangle's own orientation does
// not matter.
bool NoiseTriangleRemoval::Tilted(const KvVec3 p[3], KvShellPolygonHandle k, KvShellPolygonHandle l) const {
    const KvVec3 nK = shl_.GetNormalOfPolygon(k), nL = shl_.GetNormalOfPolygon(l);
    KvVec3 n = KvGetLargestTriangleNormal(3, p);
    if (nK.Dot(n) < 0) n = -n;
    const double a = nK.Dot(n), b = nL.Dot(n), c = nK.Dot(nL);
    const double one = Cos(1), thirty = Cos(30);
    // At least 1 degree from both neighbours, at least 30 from one, and no closer to both than
    // they are to each other. At 40 degrees from two neighbours that lie 5 degrees apart it
    // passes; halfway between two neighbours at 90 degrees it fails, since 45 degrees to each is
    // less than 90.
    return a <= one && b <= one && (a <= thirty || b <= thirty) && (a <= c || b <= c);
}

int NoiseTriangleRemoval::Treat(KvShellPolygonHandle t) {
    if (shl_.GetNumVertexOfPolygon(t) != 3) return 0;
    const KvShellVertexHandle* corners = shl_.GetVertexListOfPolygon(t);
    const KvShellVertexHandle v[3] = {corners[0], corners[1], corners[2]};
    const KvVec3 p[3] = {At(v[0]), At(v[1]), At(v[2])};
    if (!JdHasSharpCorner(p, flat_)) return 0;
    int r = 0;
    const int kind = JdClassifyFlatTriangle(r, p);
    const int r1 = (r + 1) % 3, r2 = (r + 2) % 3;
    // The neighbours across the two sides that meet at corner r. A triangle lacking either one is
    // left as it is.
    const KvShellPolygonHandle k = s_.GetNeighborPolygon(t, r), l = s_.GetNeighborPolygon(t, r2);
    if (!k || !l || !Tilted(p, k, l)) return 0;
    // In a needle the side opposite corner r is the one to vanish, so its two ends are merged.
    if (kind == 1) return MergeNeedle(v[r1], v[r2]);
    if (kind != 2) return 0;
    // The longer of the two sides at r is swapped, together with the neighbour across that same
    // side: with lengths 5 to r1 and 3 to r2, the edge to r1 and polygon k are taken.
    const bool far1 = (p[r1] - p[r]).Length() > (p[r2] - p[r]).Length();
    return SwapCap(t, v[r], far1 ? v[r1] : v[r2], far1 ? k : l);
}

// Merges z into s at the best of three places: the middle or either old position. Returns 0 with
// nothing changed if none of them is permitted.
int NoiseTriangleRemoval::MergeNeedle(KvShellVertexHandle s, KvShellVertexHandle z) {
    int64_t n = 0;
    KvShellPolygonView onEdge;
    s_.searchTable.FindPolygonListByEdge(n, onEdge, &shl_, z, s);
    KvArray<KvShellPolygonHandle, 4> excluded;
    onEdge.CopyTo(excluded);
    const KvVec3 ps = At(s), pz = At(z), middle = (ps + pz) * 0.5;
    struct Candidate {
        KvVec3 at;
        double value;
    };
    // For the middle both vertices move, so the worse of the two values counts and one refusal
    // rules the place out. For an end only the other vertex moves.
    const double zm = MoveValue(z, middle, excluded), sm = MoveValue(s, middle, excluded);
    const Candidate candidates[] = {
        {middle, zm >= -1 && sm >= -1 ? std::min(zm, sm) : -2.0},
        {ps, MoveValue(z, ps, excluded)},
        {pz, MoveValue(s, pz, excluded)},
    };
    const Candidate* chosen = nullptr;
    // Only a strictly better value replaces the choice, so on a tie the earlier candidate stays
    // and the middle is preferred.
    for (const Candidate& c : candidates)
        if (c.value >= -1 && (!chosen || c.value > chosen->value)) chosen = &c;
    if (!chosen) return 0;
    const KvVec3 target = chosen->at;
    // The vertex s survives in every case, even when the chosen place is where z was; it is moved
    // there once z is gone.
    group_.CollapseEdge(shell_, z, s);
    group_.DeleteVertex(shell_, z);
    group_.ModifyVertexPosition(shell_, s, target);
    CleanConstEdgesThrough(s);
    return 1;
}

int NoiseTriangleRemoval::SwapCap(KvShellPolygonHandle t, KvShellVertexHandle a, KvShellVertexHandle q,
                                  KvShellPolygonHandle n) {
    JdSwapQuad quad;
    KvShellPolygonHandle pair[2];
    if (!JdMakeQuadForSwapping(quad, pair, shl_, a, q)) return 0;
    KvShellVertexHandle present[2][3], swapped[2][3];
    JdSplitQuadBothWays(present, swapped, quad);
    // Rates a split by the sharpest corner in its two triangles, as a cosine, so lower is better.
    // A split whose sharpest corner is 2 degrees rates about 0.999, one with 20 degrees about
    // 0.940.
    auto rating = [&](KvShellVertexHandle tri[2][3]) {
        double worst = -1.0;
        for (int i = 0; i < 2; ++i) {
            const KvVec3 p[3] = {At(tri[i][0]), At(tri[i][1]), At(tri[i][2])};
            worst = std::max(worst, JdGetSharpestCornerCosine(3, p));
        }
        return worst;
    };
    // A tie is not enough, so an edge is not swapped to and fro between two equally good splits.
    if (!(rating(swapped) < rating(present))) return 0;
    int64_t count = 0;
    const KvShellConstEdgeHandle* users = nullptr;
    // Has to come before the polygons are changed: the edge from a to q and the triangles on it
    // are looked up in their old form.
    if (s_.FindConstEdgeFromEdgePiece(a, q, count, users) && count > 0) RerouteAcrossSwap(a, q, quad, t, n);
    // The triangle takes over the neighbour's normal in place of its own, which was found to stand
    // off from the surface.
    const KvVec3 normal = shl_.GetNormalOfPolygon(n);
    group_.ModifyPolygon(shell_, t, 3, swapped[0]);
    group_.SetNormalOfPolygon(shell_, t, normal);
    group_.ModifyPolygon(shell_, n, 3, swapped[1]);
    return 1;
}

// The edge from a to q disappears in the swap, so const edges on it are led round through one of
// the other two quad corners, x. The triangle on the side of x then ends up on the other side of
// the const edge, and its face group has to follow.
void NoiseTriangleRemoval::RerouteAcrossSwap(KvShellVertexHandle a, KvShellVertexHandle q, const JdSwapQuad& quad,
                                             KvShellPolygonHandle t, KvShellPolygonHandle n) {
    const KvShellVertexHandle q1 = quad.q[1], q3 = quad.q[3];
    const double via3 = shl_.GetEdgeLength(a, q3) + shl_.GetEdgeLength(q3, q);
    const double via1 = shl_.GetEdgeLength(a, q1) + shl_.GetEdgeLength(q1, q);
    // The shorter way round wins, and a tie goes to q3. With 7 through q3 and 9 through q1, x is
    // q3 and y is q1.
    const KvShellVertexHandle x = via3 <= via1 ? q3 : q1, y = x == q3 ? q1 : q3;
    KvArray<KvShellPolygonHandle, 16> found;
    const KvShellVertexHandle set[] = {a, y, q};
    s_.searchTable.FindPolygonListByVertexList(found, &shl_, 3, set);
    // The triangle on the side of y keeps its side of the const edge, so its face group becomes
    // the group of both. Unless exactly one of the pair is found there, the face groups stay as
    // they are.
    if (found.GetN() == 1 && (found[0] == t || found[0] == n)) {
        const KvShellPolygonHandle mover = found[0] == t ? n : t;
        const JdShellFaceGroupHandle from = s_.FindFaceGroupFromPolygon(mover);
        const JdShellFaceGroupHandle to = s_.FindFaceGroupFromPolygon(found[0]);
        if (from) group_.RemoveFaceGroupPolygon(shell_, from, mover);
        if (to) group_.AddFaceGroupPolygon(shell_, to, mover);
    }
    KvArray<KvShellConstEdgeHandle, 4> users;
    s_.FindConstEdgeFromEdgePiece(a, q, users);
    // The loop below treats every passage of a const edge over the piece at once; a second visit
    // to the same const edge would be wasted.
    KvRemoveDuplicateItems(users);
    for (KvShellConstEdgeHandle ce : users) {
        KvArray<KvShellVertexHandle> list;
        int loop = 0;
        if (!s_.GetConstEdge(list, loop, ce)) continue;
        Vertices out;
        const int64_t m = list.GetN();
        bool changed = false;
        for (int64_t i = 0; i < m; ++i) {
            out.push_back(list[i]);
            const bool last = i + 1 == m;
            if (last && loop != 1) break;
            const KvShellVertexHandle u = list[i], w = list[last ? 0 : i + 1];
            // The piece is matched in either direction: a, q, b becomes a, x, q, b. In a closed
            // const edge the step from the last vertex back to the first is tested too, and x then
            // goes to the end of the list.
            if ((u == a && w == q) || (u == q && w == a)) {
                out.push_back(x);
                changed = true;
            }
        }
        if (changed) Store(ce, out, loop);
    }
}

// A vertex counts as a junction with more than two uses by const edges, or with uses by different
// ones.
bool NoiseTriangleRemoval::IsJunction(KvShellVertexHandle v) const {
    int64_t count = 0;
    const KvShellConstEdgeHandle* users = nullptr;
    if (!s_.FindConstEdgeFromVertex(v, count, users)) return false;
    if (count > 2) return true;
    for (int64_t i = 1; i < count; ++i)
        if (users[i] != users[0]) return true;
    return false;
}

// Repairs the const edges at a merged vertex in two rounds: first detours that return to the same
// vertex are cut out, then end pieces that run along another const edge are trimmed.
void NoiseTriangleRemoval::CleanConstEdgesThrough(KvShellVertexHandle v) {
    KvArray<KvShellConstEdgeHandle, 4> through;
    s_.FindConstEdgeFromVertex(v, through);
    for (KvShellConstEdgeHandle ce : through) {
        KvArray<KvShellVertexHandle> list;
        int loop = 0;
        if (!s_.IsLiveConstEdge(ce) || !s_.GetConstEdge(list, loop, ce)) continue;
        Vertices r(list.begin(), list.end());
        bool removed = false;
        for (bool again = true; again;) {
            again = false;
            const int64_t n = static_cast<int64_t>(r.size());
            for (int64_t j = 0; j < n && !again;) {
                int64_t resume = j + 1;
                for (int64_t k = j + 1; k < n; ++k) {
                    // Cuts from the first occurrence up to, but not including, the second: a, s,
                    // s, b becomes a, s, b. A list whose first and last vertex are the same is
                    // closed as a whole and is not cut for that.
                    if (r[k] == r[j] && !(j == 0 && k == n - 1)) {
                        r.erase(r.begin() + j, r.begin() + k);
                        removed = again = true;
                        break;
                    }
                    // A detour through a junction is kept, because other const edges meet it
                    // there. The search goes on behind that vertex.
                    if (k < n - 1 && IsJunction(r[k])) {
                        resume = k + 1;
                        break;
                    }
                }
                j = resume;
            }
        }
        if (removed) Store(ce, r, loop);
    }
    KvArray<KvShellConstEdgeHandle, 4> again;
    // Asked for again because the first round may have stored new vertex lists.
    s_.FindConstEdgeFromVertex(v, again);
    auto onMoreThanOne = [&](KvShellVertexHandle a, KvShellVertexHandle b, KvArray<KvShellConstEdgeHandle, 4>& on) {
        s_.FindConstEdgeFromEdgePiece(a, b, on);
        return on.GetN() > 1;
    };
    for (KvShellConstEdgeHandle ce : again) {
        KvArray<KvShellVertexHandle> list;
        int loop = 0;
        // Earlier turns of this loop may have deleted a const edge, and a closed one has no ends
        // to trim.
        if (!s_.IsLiveConstEdge(ce) || !s_.GetConstEdge(list, loop, ce) || loop != 0 || list.GetN() < 2) continue;
        Vertices r(list.begin(), list.end());
        bool dropped = false;
        KvArray<KvShellConstEdgeHandle, 4> on;
        if (onMoreThanOne(r[0], r[1], on)) {
            r.erase(r.begin());
            for (KvShellConstEdgeHandle c : on) group_.SetConstEdgeLabel(shell_, c, "");
            dropped = true;
        }
        // The front trim may have left a single vertex, so the size is tested again. Nothing has
        // been stored yet, so the lookup still sees the const edge with its old list.
        if (r.size() >= 2 && onMoreThanOne(r[r.size() - 1], r[r.size() - 2], on)) {
            r.pop_back();
            for (KvShellConstEdgeHandle c : on) group_.SetConstEdgeLabel(shell_, c, "");
            dropped = true;
        }
        if (!dropped) continue;
        // One vertex makes no piece, so a const edge of two vertices that loses its only piece is
        // removed altogether.
        if (r.size() < 2)
            group_.DeleteConstEdge(shell_, ce);
        else
            Store(ce, r, loop);
    }
}

}  // namespace

int JdShellKillNoiseFlatTriangle(JdShellGroup& group, JdShellHandle shell, const double* angle, int64_t deadline) {
    JdShell* s = group.GetShell(shell);
    if (!s || !angle) return 0;
    // Search keys are collected instead of handles, since a repair can remove polygons that are
    // still waiting their turn; their keys then simply find nothing.
    KvArray<uint32_t> keys;
    for (KvShellPolygonHandle p = s->shl.FindNextPolygon(nullptr); p; p = s->shl.FindNextPolygon(p))
        keys.Append(s->shl.GetSearchKey(p));
    NoiseTriangleRemoval removal(group, shell, *angle);
    int32_t savedStep = 0;
    group.BeginUndoGroup(savedStep);
    KvProgressCounter progress;
    progress.Begin(keys.GetN());
    int repaired = 0;
    for (uint32_t key : keys) {
        progress.Increment();
        // Leaves only the loop, so the repairs made so far are kept and the undo group is still
        // closed.
        if (deadline != 0 && std::time(nullptr) > deadline) break;
        const KvShellPolygonHandle t = s->searchTable.FindPolygon(&s->shl, key);
        if (t) repaired += removal.Treat(t);
    }
    progress.End();
    group.EndUndoGroup(savedStep);
    return repaired;
}
