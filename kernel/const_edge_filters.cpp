// Const-edge filters for lines from badly faceted geometry: needle-thin
// wedges between two const edges are re-routed to a wider neighbour, and
// corners where a const edge steps around a few polygons on a flat area
// are replaced by the direct path over the shell's edges.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "foundation/key_store.h"
#include "kernel/compound_edit.h"
#include "kernel/shell_group.h"
#include "shelltools/crawl/polygon_group.h"

namespace {

using VertexList = KvArray<KvShellVertexHandle>;

// The largest cosine between a->b and a->w over the other const-edge
// neighbours w of a: -1 when b is a's only neighbour, 1 when a has none
// or a->b has no length.
double ClearanceCos(const JdShell& s, KvShellVertexHandle a, KvShellVertexHandle b,
                    const KvShellConstEdgeContainer& container) {
    // Callers take the result as crowding: the higher the value, the closer another const edge
    // lies to the direction a->b. Hence the value 1 for a vertex without const edges ranks worst,
    // and -1 ranks best.
    KvArray<KvShellVertexHandle> joined;
    container.GetConstEdgeConnectedVertex(joined, s.shl, a);
    if (joined.GetN() == 0) return 1.0;
    if (std::all_of(joined.begin(), joined.end(), [&](KvShellVertexHandle w) { return w == b; })) return -1.0;
    return s.GetMaxCosineToOtherConstEdgePiece(a, b, container);
}

// Cuts every const edge of the container into two-vertex pieces.
void CutIntoPieces(const KvShell& shl, KvShellConstEdgeContainer& container) {
    // Handles are gathered first, because the splits below add const edges to the container being
    // walked.
    std::vector<KvShellConstEdgeHandle> all;
    for (KvShellConstEdgeHandle ce = container.FindNextConstEdge(nullptr); ce; ce = container.FindNextConstEdge(ce))
        all.push_back(ce);
    for (KvShellConstEdgeHandle ce : all) {
        int64_t n = 0;
        const KvShellVertexHandle* list = nullptr;
        // A loop is split at its first vertex beforehand, so that the cuts at list[1] below work
        // on an open line.
        if (container.IsLoop(ce) == 1 && container.GetConstEdge(ce, n, list) && n > 0) {
            KvShellConstEdgeHandle none = nullptr;
            container.SplitConstEdge(none, ce, shl, list[0]);
        }
        for (KvShellConstEdgeHandle rest = ce; rest;) {
            // The list is fetched anew each round, since a split changes it. 1 2 3 4 is cut into 1
            // 2 and 2 3 4, then the tail into 2 3 and 3 4; a list of two vertices ends the work.
            if (!container.GetConstEdge(rest, n, list) || n <= 2) break;
            KvShellConstEdgeHandle tail = nullptr;
            container.SplitConstEdge(tail, rest, shl, list[1]);
            rest = tail;
        }
    }
}

// Gives the cosine of the angle at s between the directions to w1 and w2. Returns false, with
// cosine untouched, when either vertex practically coincides with s and has no direction to
// normalize.
bool SameVertexDirection(const KvShell& shl, KvShellVertexHandle s, KvShellVertexHandle w1, KvShellVertexHandle w2,
                         double& cosine) {
    KvVec3 ps, p1, p2;
    shl.GetVertexPosition(ps, s);
    shl.GetVertexPosition(p1, w1);
    shl.GetVertexPosition(p2, w2);
    KvVec3 d1 = p1 - ps, d2 = p2 - ps;
    if (!(d1.Length() > KvTolerance) || !(d2.Length() > KvTolerance)) return false;
    d1.Normalize();
    d2.Normalize();
    cosine = d1.Dot(d2);
    return true;
}

// The face groups of the polygons along the pieces, each once.
std::vector<JdShellFaceGroupHandle> FaceGroupsAlong(const JdShell& s, const VertexList& path) {
    std::vector<JdShellFaceGroupHandle> out;
    for (int64_t i = 0; i + 1 < path.GetN(); ++i) {
        int64_t n = 0;
        KvShellPolygonView users;
        s.searchTable.FindPolygonListByEdge(n, users, &s.shl, path[i], path[i + 1]);
        for (int64_t k = 0; k < n; ++k) {
            JdShellFaceGroupHandle fg = s.FindFaceGroupFromPolygon(users[k]);
            // A polygon without a face group enters as null and takes a place in the list, so the
            // size counts "no group" as one more side.
            if (std::find(out.begin(), out.end(), fg) == out.end()) out.push_back(fg);
        }
    }
    return out;
}

// Replaces sharp corners of one const edge by the shortest path over shell edges, one corner at a
// time. Each round reads the list afresh, changes the first corner that passes the tests in
// TryCorner, and starts over, because a change shifts the indices. If the corner separated two
// face groups, the polygons cut off by the new route move to the other group.
class Straightening {
public:
    // p and q are angles in radians, kept as cosines: a larger cosine means a smaller angle, so
    // the comparisons run the opposite way from the angles.
    Straightening(JdShellGroup& group, JdShellHandle shell, KvShellConstEdgeHandle e, double p, double q)
        : group_(group), shell_(shell), s_(*shell), e_(e), cp_(std::cos(p)), cq_(std::cos(q)) {}

    int Run() {
        int result = 0;
        // Each change shortens a detour; the bound only guards against a cycle.
        for (int64_t round = 0; round <= static_cast<int64_t>(s_.searchTable.GetNumEdge()); ++round) {
            // A round without a replacement means no corner of the present list qualifies, so
            // further rounds would find nothing either.
            if (!ScanOnce()) break;
            result = 1;
        }
        return result;
    }

private:
    double Turn(KvShellVertexHandle a, KvShellVertexHandle b, KvShellVertexHandle c) const {
        return s_.shl.ComputeAngleCos(a, b, c);
    }
    double Junction(KvShellVertexHandle a, KvShellVertexHandle b) const {
        return s_.constEdge.GetMinContinuationCos(s_.shl, a, b, e_);
    }

    // true when a corner was replaced.
    bool ScanOnce() {
        VertexList list;
        int loop = 0;
        if (!s_.GetConstEdge(list, loop, e_)) return false;
        const int64_t n = list.GetN();
        if (n < 3) return false;
        std::vector<int64_t> corners;
        // In a loop every vertex is a corner, including the two at the seam. In an open const edge
        // the two ends are left out, so they stay where they are.
        if (loop) {
            corners.push_back(n - 1);
            for (int64_t i = 0; i + 1 < n; ++i) corners.push_back(i);
        } else {
            for (int64_t i = 1; i + 1 < n; ++i) corners.push_back(i);
        }
        // Stops at the first success, because the copied list no longer matches the const edge
        // after that.
        for (int64_t b : corners)
            if (TryCorner(list, loop, b)) return true;
        return false;
    }

    // Tests whether the corner at ib may be replaced, and does so only when the direct path is no
    // sharper than the corner anywhere along it, including where it joins the rest of the line and
    // the other const edges.
    bool TryCorner(const VertexList& list, int loop, int64_t ib) {
        const int64_t n = list.GetN();
        // The indices wrap around for loops: with n = 5 and ib = 0, ia is 4 and ic is 1. Corners
        // of an open const edge are inner vertices and do not reach the wrap.
        const int64_t ia = (ib + n - 1) % n, ic = (ib + 1) % n;
        const KvShellVertexHandle a = list[ia], b = list[ib], c = list[ic];
        const double t = Turn(a, b, c);
        const double j = std::min({t, Junction(a, b), Junction(c, b)});
        // The corner must be sharper than q, and the surface across both of its edges flatter than
        // p. With q at 30 degrees cq_ is about 0.866: a corner with t = 0.5 goes on, one with 0.9
        // is left alone.
        if (!(t < cq_) || !(KvShellGetEdgeNormalCosine(s_.shl, a, b) > cp_) ||
            !(KvShellGetEdgeNormalCosine(s_.shl, b, c) > cp_))
            return false;
        VertexList path;
        if (!KvShellFindShortestVertexPath(path, s_.shl, a, c) || path.GetN() < 2) return false;
        const int64_t m = path.GetN();
        for (int64_t k = 1; k + 1 < m; ++k)
            if (Turn(path[k - 1], path[k], path[k + 1]) < t) return false;
        // The path is the present route itself; accepting it would change nothing and repeat in
        // every round.
        if (m == 3 && path[1] == b) return false;
        // An open const edge has no vertex before a when ib is 1, nor after c when c is the last,
        // so there is no joint to test at that end.
        const bool hasBefore = loop || ib > 1, hasAfter = loop || ic < n - 1;
        // With a path of only two vertices, path[1] is c and path[m - 2] is a, so both joint tests
        // also hold for the direct edge.
        if (hasBefore && Turn(list[(ia + n - 1) % n], a, path[1]) < t) return false;
        if (hasAfter && Turn(path[m - 2], c, list[(ic + 1) % n]) < t) return false;
        if (Junction(path[1], path[0]) < j || Junction(path[m - 2], path[m - 1]) < j) return false;
        // Inner vertices of the path may not lie on another const edge, or the new route would
        // touch that line and make a junction.
        for (int64_t k = 1; k + 1 < m; ++k) {
            KvShellConstEdgeList users;
            s_.FindConstEdgeFromVertex(path[k], users);
            for (KvShellConstEdgeHandle u : users)
                if (u != e_) return false;
        }
        Replace(list, loop, ib, path);
        return true;
    }

    void Replace(const VertexList& list, int loop, int64_t ib, const VertexList& path) {
        const KvShellVertexHandle a = path[0], c = path[path.GetN() - 1];
        // The face groups on both sides of the old route are noted now, since MoveCutOffPolygons
        // compares them with those along the new one.
        VertexList oldRoute;
        oldRoute.Append(a);
        oldRoute.Append(list[ib]);
        oldRoute.Append(c);
        const std::vector<JdShellFaceGroupHandle> noted = FaceGroupsAlong(s_, oldRoute);
        VertexList changed;
        for (int64_t i = 0; i < list.GetN(); ++i) {
            if (i != ib) {
                changed.Append(list[i]);
                continue;
            }
            // Only the inner path vertices go in, as a and c are already in the list. Corner 2 of
            // 1 2 3 with path 1 7 8 3 gives 1 7 8 3; with path 1 3 the corner simply disappears.
            for (int64_t k = 1; k + 1 < path.GetN(); ++k) changed.Append(path[k]);
        }
        // A loop needs three vertices, so a shorter result is stored as open. The new list must be
        // in the shell before the polygons are moved, because the flood fill stops at it.
        group_.ModifyConstEdgeVtList(shell_, e_, changed.GetN(), changed.GetArray(), changed.GetN() >= 3 ? loop : 0);
        // Only a line between exactly two face groups tells which group the cut-off polygons
        // should change to.
        if (noted.size() == 2) MoveCutOffPolygons(noted, path, a, list[ib]);
    }

    // The polygons between the old and the new route change face group.
    void MoveCutOffPolygons(const std::vector<JdShellFaceGroupHandle>& noted, const VertexList& path,
                            KvShellVertexHandle a, KvShellVertexHandle b) {
        const std::vector<JdShellFaceGroupHandle> along = FaceGroupsAlong(s_, path);
        // The new route must run inside a single face group u. Then the polygons between the two
        // routes belong to u but now lie on the side of k.
        if (along.size() != 1 || !along[0]) return;
        const JdShellFaceGroupHandle u = along[0];
        if (u != noted[0] && u != noted[1]) return;
        const JdShellFaceGroupHandle k = u == noted[0] ? noted[1] : noted[0];
        int64_t count = 0;
        KvShellPolygonView users;
        s_.searchTable.FindPolygonListByEdge(count, users, &s_.shl, a, b);
        if (count != 2) return;
        // Of the two polygons at the old edge a-b, the one in u lies between the routes and starts
        // the fill. The test below gives up if neither is in u.
        const KvShellPolygonHandle seed = s_.FindFaceGroupFromPolygon(users[0]) == u ? users[0] : users[1];
        if (s_.FindFaceGroupFromPolygon(seed) != u) return;
        KvArray<KvShellPolygonHandle> flooded;
        KvKeyStore seen;
        seen.EnableAutoResizing();
        flooded.Append(seed);
        seen.AddKey(s_.shl.GetSearchKey(seed));
        // The array is also the queue: polygons appended below are visited later by this same
        // loop, which ends when no new ones turn up.
        for (int64_t at = 0; at < flooded.GetN(); ++at) {
            const KvShellPolygonHandle p = flooded[at];
            const int64_t m = p->payload.vertexList.GetN();
            for (int64_t i = 0; i < m; ++i) {
                // The new route is a const edge by now and stops the fill on one side. On the old
                // route, which no longer is one, the face group test below stops it, since the
                // polygons beyond belong to k.
                if (s_.IsEdgePieceConstrained(p->payload.vertexList[i], p->payload.vertexList[(i + 1) % m]) == 1)
                    continue;
                const KvShellPolygonHandle q = s_.GetNeighborPolygon(p, i);
                // AddKey returns 1 for a new key, so each polygon is taken once. It stands last so
                // that polygons of other groups are not entered.
                if (!q || s_.FindFaceGroupFromPolygon(q) != u || seen.AddKey(s_.shl.GetSearchKey(q)) != 1) continue;
                flooded.Append(q);
            }
        }
        // Taken out of u before they enter k, so that no polygon is in two face groups at once.
        group_.RemoveFaceGroupPolygon(shell_, u, flooded.GetN(), flooded.GetArray());
        group_.AddFaceGroupPolygon(shell_, k, flooded.GetN(), flooded.GetArray());
    }

    JdShellGroup& group_;
    JdShellHandle shell_;
    JdShell& s_;
    KvShellConstEdgeHandle e_;
    double cp_, cq_;
};

}  // namespace

// Widens the wedge at s between the pieces to w1 and w2 by moving the far end of one of them. Each
// piece in turn is frozen, candidates for its new end are scored, and the piece is restored; the
// best move over both is made at the end. Returns 0 when no candidate beats the present wedge.
int JdShell::ReRouteWedgePiece(KvShellConstEdgeContainer& scratch, KvShellVertexHandle s, KvShellVertexHandle w1,
                               KvShellVertexHandle w2, double cp, double c) {
    double best = 0.0;
    KvShellConstEdgeHandle keptPiece = nullptr;
    KvShellVertexHandle keptEnd = nullptr;
    for (KvShellVertexHandle v : {w1, w2}) {
        // Only a piece on a nearly flat part of the surface, with normals across it within the
        // angle of cp, may be moved.
        if (!(KvShellGetEdgeNormalCosine(shl, s, v) >= cp)) continue;
        KvShellConstEdgeList on;
        scratch.FindConstEdgeFromEdgePiece(shl, s, v, on);
        int64_t n = 0;
        const KvShellVertexHandle* list = nullptr;
        // The piece must be the only const edge there and have exactly two vertices, as
        // CutIntoPieces leaves them; moving its end then cannot drag other pieces along.
        if (on.GetN() != 1 || !scratch.GetConstEdge(on[0], n, list) || n != 2) continue;
        const KvShellConstEdgeHandle piece = on[0];
        // Frozen so that the piece does not count as a neighbour of its own replacement. It has to
        // be melted again below, whatever the scores are.
        scratch.FreezeConstEdge(shl, piece);
        KvArray<KvShellVertexHandle> candidates;
        WalkVertexRingAlongConstEdge(candidates, s, v, scratch);
        for (KvShellVertexHandle w : candidates) {
            // Positive only if the nearest const edge at either end of the new piece is further
            // off than the wedge was. With c = 0.98, a candidate whose worse end has 0.90 scores
            // 0.08, while one with 0.99 scores -0.01 and is dropped, as best starts at 0.
            const double score = c - std::max(ClearanceCos(*this, s, w, scratch), ClearanceCos(*this, w, s, scratch));
            if (score > best) {
                best = score;
                keptPiece = piece;
                keptEnd = w;
            }
        }
        scratch.MeltConstEdge(shl, piece);
    }
    if (!keptPiece) return 0;
    if (scratch.IsEdgePieceConstrained(shl, s, keptEnd) != 1) {
        KvShellConstEdgeList taken;
        scratch.FindConstEdgeFromEdgePiece(shl, s, keptEnd, taken);
        if (taken.GetN() == 0) {
            const KvShellVertexHandle moved[2] = {s, keptEnd};
            scratch.ModifyConstEdgeVtList(keptPiece, shl, 2, moved);
        }
    }
    return 1;
}

// Looks for wedges narrower than q on a copy of the const edges cut into single pieces, so that an
// end can be moved without touching the rest of its line. The shell's own const edges are not
// changed; the caller writes the copy back when 1 is returned.
int JdShell::FilterConstEdgeWedgeInContainer(KvShellConstEdgeContainer& scratch, double p, double q) {
    const double cp = std::cos(p), cq = std::cos(q);
    CopyConstEdgesTo(scratch);
    CutIntoPieces(shl, scratch);
    bool changed = false;
    for (KvShellVertexHandle s = shl.FindNextVertex(nullptr); s; s = shl.FindNextVertex(s)) {
        if (scratch.GetNumConstEdgeConnectedVertex(shl, s) < 2) continue;
        KvArray<KvShellVertexHandle> ring, joined, kept;
        if (!GetVertexRing(ring, s) || ring.GetN() == 0) continue;
        scratch.GetConstEdgeConnectedVertex(joined, shl, s);
        // Filtering the ring instead of taking joined directly keeps the neighbours in their order
        // around s, so that consecutive entries are pieces with no other const edge between them.
        for (KvShellVertexHandle w : ring)
            if (std::find(joined.begin(), joined.end(), w) != joined.end()) kept.Append(w);
        const int64_t k = kept.GetN();
        for (int64_t j = 1; j <= k; ++j) {
            double cosine = 0.0;
            // The modulo closes the round: for k = 3 the pairs are 0-1, 1-2 and 2-0.
            const KvShellVertexHandle w1 = kept[j - 1], w2 = kept[j % k];
            if (!SameVertexDirection(shl, s, w1, w2, cosine) || !(cosine > cq)) continue;
            if (ReRouteWedgePiece(scratch, s, w1, w2, cp, cosine)) {
                changed = true;
                // After a move the neighbours collected for s are out of date, so at most one
                // piece per vertex is re-routed in a pass.
                break;
            }
        }
    }
    if (!changed) return 0;
    // Joins the single pieces into longer const edges again before the copy is handed back.
    scratch.ReconnectConstEdge(shl, 1, 1);
    return 1;
}

int JdShellGroup::FilterConstEdgeWedge(JdShellHandle shell, const double* p, const double* q) {
    JdShell* s = GetShell(shell);
    if (!s || !p || !q) return 0;
    KvShellConstEdgeContainer scratch(16);
    if (!s->FilterConstEdgeWedgeInContainer(scratch, *p, *q)) return 0;
    return ApplyConstEdgeContainer(shell, scratch);
}

int JdShellGroup::StraightenConstEdge(JdShellHandle shell, KvShellConstEdgeHandle e, const double* p,
                                      const double* q) {
    JdShell* s = GetShell(shell);
    if (!s || !p || !q || !s->IsLiveConstEdge(e)) return 0;
    // Works on the live const edge through the group's recorded operations, not on a scratch copy
    // like the wedge filter.
    return Straightening(*this, shell, e, *p, *q).Run();
}

int JdShellGroup::StraightenConstEdgeAll(JdShellHandle shell, const double* p, const double* q) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    // Handles are collected beforehand, so that edits during the pass do not disturb the walk.
    std::vector<KvShellConstEdgeHandle> all;
    for (KvShellConstEdgeHandle ce = s->FindNextConstEdge(nullptr); ce; ce = s->FindNextConstEdge(ce)) all.push_back(ce);
    int result = 0;
    for (KvShellConstEdgeHandle ce : all) result |= StraightenConstEdge(shell, ce, p, q);
    return result;
}

namespace {

// Runs a repair on a working copy of the shell's const edges and writes the
// copy back only when the repair changed it.
template <typename Repair>
int RepairConstEdgeCopy(JdShellGroup& group, JdShellHandle shell, Repair repair) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    KvShellConstEdgeContainer scratch(16);
    s->CopyConstEdgesTo(scratch);
    // Any result other than 1 drops the working copy and makes no undo record.
    if (repair(scratch, s->shl) != 1) return 0;
    return group.ApplyConstEdgeContainer(shell, scratch);
}

// Radians per degree; 20.0 * kDegree is about 0.349.
constexpr double kDegree = std::numbers::pi / 180.0;

}  // namespace

int JdShellGroup::FixConstEdgeFoldBack(JdShellHandle shell) {
    return RepairConstEdgeCopy(*this, shell, [](KvShellConstEdgeContainer& scratch, const KvShell& shl) {
        return scratch.CutAllSharpCorner(shl, 20.0 * kDegree, 2.0 * kDegree);
    });
}

int JdShellGroup::FixConstEdgeJunctionPair(JdShellHandle shell) {
    return RepairConstEdgeCopy(*this, shell, [](KvShellConstEdgeContainer& scratch, const KvShell& shl) {
        return scratch.ResolveAdjacentJunction(shl, 15.0 * kDegree, 3.0 * kDegree, 40.0 * kDegree);
    });
}
