// A point slid over the boundary shell polygon by polygon, its direction
// turned over every fold it crosses.
#include <cmath>

#include "bubble/boundary_motion.h"
#include "bubble/walk_helpers.h"
#include "foundation/intersection.h"
#include "foundation/printf.h"
#include "shell/search_table.h"

using kvbubble::Coincide;
using kvbubble::FrameView;

namespace {

constexpr const char* kSlide = "KvBubbleSlidePointOnShell()\n";
constexpr const char* kNeedNormals = "  Normal vectors of the polygons must be set for this function.\n";

// Both texts go through a %s format, so a percent sign in them prints as it stands. The returned
// KVERR lets a caller report and leave in one statement.
KVRESULT Fail(const char* heading, const char* detail) {
    KvErrorPrintf("%s", heading);
    KvErrorPrintf("%s", detail);
    return KVERR;
}

// A normal no longer than the tolerance counts as not set. Directions are turned from the normals
// on both sides of a fold, so the walk stops with an error rather than turn by a missing one.
bool HasNormal(const KvBubbleShell& shell, KvShellPolygonHandle p) {
    return shell.GetNormalOfPolygon(p).Length() > KvTolerance;
}

// The start point against its polygon: inside, on a side or at a vertex.
bool ClassifyStart(KvBubbleSlideState& state, const FrameView& f, const KvVec2& s) {
    state.point = s;
    if (f.HoldsStrictly(s)) {
        state.state = 0;
        state.vertex0 = state.vertex1 = nullptr;
        return true;
    }
    double vertexBest = 1e64, sideBest = 1e64;
    int vertex = -1, side = -1;
    KvVec2 foot;
    for (int i = 0; i < f.n; ++i) {
        const double dv = (f.q[i] - s).SquareLength();
        if (dv < vertexBest) {
            vertexBest = dv;
            vertex = i;
        }
        KvVec2 h;
        KvGetNearestPointOnLine2(h, f.q[i], f.q[f.Next(i)], s);
        const double ds = (h - s).SquareLength();
        if (ds < sideBest) {
            sideBest = ds;
            side = i;
            foot = h;
        }
    }
    // A side wins only when strictly nearer than every corner. For the square (0,0) to (1,1) and s
    // = (0.5,-0.1), the bottom side gives 0.01 and the nearest corner 0.26, so the state is 1 and
    // the point moves to (0.5,0). With s on a corner both are 0 and the corner wins.
    if (side >= 0 && sideBest < vertexBest) {
        state.state = 1;
        state.vertex0 = f.v[side];
        state.vertex1 = f.v[f.Next(side)];
        state.point = foot;
        return true;
    }
    // A corner that only ties with a side is accepted within the tolerance; a tie farther out
    // leaves the start undecided.
    if (vertex < 0 || (vertexBest >= sideBest && vertexBest >= KvTolerance * KvTolerance)) return false;
    state.state = 2;
    state.vertex0 = state.vertex1 = f.v[vertex];
    state.point = f.q[vertex];
    return true;
}

struct SlideExit {
    bool found = false;
    KvBubbleFaceExit exit;  // exit.distance holds the squared distance
};

// The nearest point ahead of s along w where the polygon's border is met,
// leaving out the side or the vertex the walk stands on.
SlideExit FindSlideExit(const FrameView& f, const KvBubbleSlideState& state, const KvVec2& s, const KvVec2& w) {
    SlideExit best;
    best.exit.distance = 1.0e64;
    auto offer = [&best](const KvBubbleFaceExit& e) {
        // Strictly nearer, so on a tie the earlier offer stays, as when two sides report the
        // corner they share.
        if (!(e.distance < best.exit.distance)) return false;
        best.exit = e;
        best.found = true;
        return true;
    };
    KvVec2 unit = w;
    unit.Normalize();
    for (int j = 0; j < f.n; ++j) {
        const int k = f.Next(j);
        // The point lies on this side, which would answer at distance zero and send the walk
        // straight back over it.
        if (state.state == 1 && f.SideJoins(j, state.vertex0, state.vertex1)) continue;
        if (state.state == 2 && f.SideTouches(j, state.vertex0)) continue;
        bool taken = false;
        // Corners are tried before the crossing, since a ray through a corner has to leave by the
        // vertex, where more than two polygons may meet, and not by one of the sides ending there.
        for (int c : {j, k}) {
            if ((f.q[c] - s).Dot(w) < 0.0) continue;
            KvVec2 onLine;
            KvGetNearestPointOnLine2(onLine, s, s + unit, f.q[c]);
            if (!Coincide(onLine, f.q[c])) continue;
            KvBubbleFaceExit e;
            e.vertex0 = e.vertex1 = f.v[c];
            e.distance = (onLine - s).SquareLength();
            if (offer(e)) {
                taken = true;
                break;
            }
        }
        // A corner that is behind, off the ray or no nearer than the best still leaves the side's
        // own crossing to be tried.
        if (taken) continue;
        KvVec2 x;
        if (!KvGetLineIntersection2(x, s, s + unit, f.q[j], f.q[k])) continue;
        if ((x - s).Dot(w) < 0.0 || !KvCheckInBetween2(x, f.q[j], f.q[k])) continue;
        KvBubbleFaceExit e;
        if (Coincide(x, f.q[j]) || Coincide(x, f.q[k])) {
            e.vertex0 = e.vertex1 = Coincide(x, f.q[j]) ? f.v[j] : f.v[k];
        } else {
            e.vertex0 = f.v[j];
            e.vertex1 = f.v[k];
            // The share of the way from vertex0 to vertex1, from which CrossSide places the point
            // in space. With s = (0.5,0.25), w = (1,0) and a side from (1,0) to (1,1), x is
            // (1,0.25), t is 0.25 and the squared distance is 0.25.
            e.t = (x - f.q[j]).Length() / (f.q[k] - f.q[j]).Length();
        }
        e.distance = (x - s).SquareLength();
        offer(e);
    }
    return best;
}

// Whether the ray from corner j along w runs into the polygon: the midpoint
// to the nearest border point ahead lies strictly inside.
bool RayEntersAtCorner(const FrameView& f, int j, const KvVec2& w) {
    const KvVec2 o = f.q[j];
    KvVec2 unit = w;
    unit.Normalize();
    double best = 1e64;
    KvVec2 hit;
    for (int i = 0; i < f.n; ++i) {
        // The sides meeting at this corner contain the ray's origin and would give a hit at
        // distance zero.
        if (f.SideTouches(i, f.v[j])) continue;
        const int k = f.Next(i);
        for (int c : {i, k}) {
            KvVec2 onLine;
            KvGetNearestPointOnLine2(onLine, o, o + unit, f.q[c]);
            const double d2 = (f.q[c] - o).SquareLength();
            if (Coincide(onLine, f.q[c]) && (f.q[c] - o).Dot(w) >= 0.0 && d2 < best) {
                best = d2;
                hit = f.q[c];
            }
        }
        KvVec2 x;
        if (!KvGetLineIntersection2(x, o, o + unit, f.q[i], f.q[k])) continue;
        const double d2 = (x - o).SquareLength();
        if ((x - o).Dot(w) >= 0.0 && KvCheckInBetween2(x, f.q[i], f.q[k]) && d2 < best) {
            best = d2;
            hit = x;
        }
    }
    // In a polygon that is not convex, a ray can leave outward and still meet the border farther
    // on, so a hit alone proves nothing. In the triangle (0,0), (1,0), (0,1), from (0,0), w =
    // (1,1) hits (0.5,0.5) and the midpoint (0.25,0.25) is inside; w = (1,0) hits (1,0), whose
    // midpoint lies on a side, so the answer is no.
    return best < 1e64 && f.HoldsStrictly((o + hit) * 0.5);
}

// Whether the ray from corner j along w runs along one of the two sides that
// meet there: a walk may go on along a side shared by two polygons.
bool RayRunsAlongSideAtCorner(const FrameView& f, int j, const KvVec2& w) {
    const KvVec2 o = f.q[j];
    KvVec2 unit = w;
    unit.Normalize();
    for (int c : {f.Next(j), j == 0 ? f.n - 1 : j - 1}) {
        if ((f.q[c] - o).Dot(w) <= 0.0) continue;
        KvVec2 onLine;
        KvGetNearestPointOnLine2(onLine, o, o + unit, f.q[c]);
        if (Coincide(onLine, f.q[c])) return true;
    }
    return false;
}

// The whole walk; `at` is the state of the current point on R.
class Slide {
public:
    Slide(const KvBubbleShell& shell, const KvShellSearchTable& table, KvBubbleSlideResult& out)
        : shell_(shell), table_(table), out_(out) {}

    KVRESULT Run(const KvVec3& start, const KvVec3& displacement, KvShellPolygonHandle r, KvBubbleSlideState at);

private:
    // Go means r_, h_ and at_ already describe the next polygon; End covers a border as well as a
    // used-up length; Fail means the message has been printed.
    enum class Step { Go, End, Fail };

    Step CrossVertex(KvShellVertexHandle v);
    Step CrossSide(const KvBubbleFaceExit& e);
    Step Border() {
        out_.border = 1;
        return Step::End;
    }

    const KvBubbleShell& shell_;
    const KvShellSearchTable& table_;
    KvBubbleSlideResult& out_;
    KvShellPolygonHandle r_ = nullptr;
    KvVec3 w_;  // the current point
    KvVec3 h_;  // the direction, its length not kept
    KvBubbleSlideState at_;
};

KVRESULT Slide::Run(const KvVec3& start, const KvVec3& displacement, KvShellPolygonHandle r,
                    KvBubbleSlideState at) {
    r_ = r;
    at_ = at;
    w_ = start;
    h_ = displacement;
    // The length still to travel, taken before the direction is laid into the plane: a
    // displacement (3,0,4) on a polygon with normal (0,0,1) moves 5 along x, not 3.
    double g = displacement.Length();
    kvbubble::CrossingBound bound(r_);
    Step step = Step::Go;
    while (step == Step::Go) {
        const KvVec3 n = shell_.GetNormalOfPolygon(r_);
        if (!(n.Length() > KvTolerance)) return Fail("KvBubbleSlidePointOnShell() (initial)\n", kNeedNormals);
        const FrameView f(shell_.GetPolygon(r_));
        if (f.Empty()) return Fail(kSlide, "  Projected Polygon does not exist.\n");
        const KvVec2 s = f.face->GetPosition2(w_);
        const KvVec2 w = f.face->GetVector2(h_);
        h_ -= n * h_.Dot(n);

        const SlideExit found = FindSlideExit(f, at_, s, w);
        const double u = std::sqrt(found.exit.distance);
        // Strictly greater, so a walk whose length ends exactly on the border still crosses and
        // finishes in the next polygon with g at zero. Ending inside is the one case that hands
        // back a unit direction.
        if (found.found && u > g) {
            KvVec3 unit = h_;
            unit.Normalize();
            w_ += unit * g;
            h_ = unit;
            break;
        }
        g -= u;
        // With no exit ahead, u comes from the starting value of the search, so g is meaningless
        // from here on and the point stays where it was.
        if (!found.found) {
            step = Border();
            break;
        }
        step = found.exit.IsVertex() ? CrossVertex(found.exit.vertex0) : CrossSide(found.exit);
        // A walk that keeps crossing without getting anywhere stops on the
        // side it has just crossed, as at a border.
        if (step == Step::Go && !bound.Cross(r_)) step = Border();
        if (step == Step::Go && !(g > KvTolerance)) step = Step::End;
    }
    if (step == Step::Fail) return KVERR;
    // Written only on success; after a failure these fields stay as the entry function reset them.
    out_.point = w_;
    out_.direction = h_;
    out_.polygon = r_;
    return KVOK;
}

Slide::Step Slide::CrossVertex(KvShellVertexHandle v) {
    // The point takes the vertex's own position, so rounding from the plane coordinates does not
    // build up, and it stays there if no polygon takes the ray.
    shell_.GetVertexPosition(w_, v);
    const KvVec3 n = shell_.GetNormalOfPolygon(r_);
    int64_t count = 0;
    KvShellPolygonView list;
    table_.FindPolygonListByVertex(count, list, &shell_, v);
    // A polygon the ray enters first; failing that, one whose side the ray
    // runs along (a walk along a side through a vertex is no border).
    for (int pass = 0; pass < 2; ++pass) {
        for (int64_t i = 0; i < count; ++i) {
            const KvShellPolygonHandle q = list[i];
            if (q == r_) continue;
            // Each polygon reached in the search needs its normal, even one the ray would not
            // enter, because the direction must be turned into its plane before it can be tested.
            if (!HasNormal(shell_, q)) {
                Fail("KvBubbleSlidePointOnShell() (transition across a vertex)\n", kNeedNormals);
                return Step::Fail;
            }
            const KvVec3 turned = kvbubble::TurnAcrossFold(h_, n, shell_.GetNormalOfPolygon(q));
            const FrameView f(shell_.GetPolygon(q));
            const int j = f.IndexOf(v);
            if (j < 0) continue;
            const KvVec2 w = f.face->GetVector2(turned);
            if (pass == 0 ? !RayEntersAtCorner(f, j, w) : !RayRunsAlongSideAtCorner(f, j, w)) continue;
            r_ = q;
            h_ = turned;
            at_.state = 2;
            at_.vertex0 = at_.vertex1 = v;
            return Step::Go;
        }
    }
    return Border();
}

Slide::Step Slide::CrossSide(const KvBubbleFaceExit& e) {
    KvVec3 a, b;
    shell_.GetVertexPosition(a, e.vertex0);
    shell_.GetVertexPosition(b, e.vertex1);
    // Placed between the shell's own vertices, so the point lies on the edge that both polygons
    // share. With t = 0.25 it is three quarters a and one quarter b.
    w_ = a * (1.0 - e.t) + b * e.t;
    int64_t count = 0;
    KvShellPolygonView list;
    // The walk goes on only where exactly two polygons share the edge; an open edge or one with
    // three or more ends it as a border.
    if (!table_.FindPolygonListByEdge(count, list, &shell_, e.vertex0, e.vertex1) || count != 2) return Border();
    const KvShellPolygonHandle q = list[0] == r_ ? list[1] : list[0];
    if (!HasNormal(shell_, q)) {
        Fail("KvBubbleSlidePointOnShell() (transition across an edge)\n", kNeedNormals);
        return Step::Fail;
    }
    // The turn needs the normal of the polygon being left, so it comes before r_ changes.
    h_ = kvbubble::TurnAcrossFold(h_, shell_.GetNormalOfPolygon(r_), shell_.GetNormalOfPolygon(q));
    r_ = q;
    // Records the side just crossed, which FindSlideExit then leaves out in the new polygon.
    at_.state = 1;
    at_.vertex0 = e.vertex0;
    at_.vertex1 = e.vertex1;
    return Step::Go;
}

}  // namespace

KVRESULT KvBubbleSlidePointOnShell(KvBubbleSlideResult& out, const KvBubbleShell& shell, const KvVec3& start,
                                   const KvVec3& displacement, KvShellPolygonHandle startPolygon,
                                   KvBubbleSlideState& state) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) return Fail(kSlide, "  Search table is needed for this function.\n");
    out = KvBubbleSlideResult();
    if (!HasNormal(shell, startPolygon)) return Fail(kSlide, kNeedNormals);
    const FrameView f(shell.GetPolygon(startPolygon));
    if (f.Empty()) return Fail(kSlide, "  Projected Polygon does not exist.\n");
    // A negative state asks for the start to be classified here; any other value is used as the
    // caller gave it. This comes before the length test, so the state is filled in even when the
    // point does not move.
    if (state.state < 0 && !ClassifyStart(state, f, f.face->GetPosition2(start)))
        return Fail(kSlide, "  Cannot calculate the initial state.\n");
    // Too short to give a usable direction, so the start and the displacement go back unchanged,
    // without being laid into the polygon's plane.
    if (!(displacement.Length() > KvTolerance)) {
        out.point = start;
        out.direction = displacement;
        out.polygon = startPolygon;
        return KVOK;
    }
    Slide slide(shell, *table, out);
    // The state is passed by value, so the caller keeps the state of the start point, not that of
    // the last crossing.
    return slide.Run(start, displacement, startPolygon, state);
}
