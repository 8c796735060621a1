// Boundary bubbles carried over their boundary item: edge bubbles along the
// chain of their const edge, face bubbles over the polygons.
#include "bubble/boundary_motion.h"

#include <cmath>

#include "bubble/store.h"
#include "bubble/walk_helpers.h"
#include "foundation/intersection.h"
#include "foundation/printf.h"

using kvbubble::Coincide;
using kvbubble::FrameView;

namespace {

KvBubbleFaceExit VertexExit(KvShellVertexHandle v, double distance) {
    KvBubbleFaceExit e;
    e.vertex0 = e.vertex1 = v;
    e.distance = distance;
    return e;
}

// Reports a crossing of side i at x. The parameter is x's distance from corner i over the side's
// length, so it holds only for x between the two corners: on a side from (0,0) to (4,0), x = (1,0)
// gives 0.25. EntryPoint() interpolates from vertex0 to vertex1, so the handles must keep this
// order.
KvBubbleFaceExit SideExit(const FrameView& f, int i, const KvVec2& x, double distance) {
    const int j = f.Next(i);
    KvBubbleFaceExit e;
    e.vertex0 = f.v[i];
    e.vertex1 = f.v[j];
    e.t = (x - f.q[i]).Length() / (f.q[j] - f.q[i]).Length();
    e.distance = distance;
    return e;
}

// The side the line from s along w meets first in the order of the sides,
// ahead of s.
bool FindForwardExit(KvBubbleFaceExit& exit, const FrameView& f, const KvVec2& s, const KvVec2& w) {
    for (int i = 0; i < f.n; ++i) {
        const int j = f.Next(i);
        KvVec2 x;
        if (!KvGetLineIntersection2(x, s, s + w, f.q[i], f.q[j])) continue;
        // The intersection is with the whole line, so hits behind s or at s itself are dropped.
        if (!((x - s).Dot(w) > 0.0)) continue;
        // Corners are tested before the side's interior, so a line through a corner leaves by the
        // vertex and the caller can try the polygons around it instead of just the one across the
        // side.
        if (Coincide(x, f.q[i])) {
            exit = VertexExit(f.v[i], (x - s).Length());
            return true;
        }
        if (Coincide(x, f.q[j])) {
            exit = VertexExit(f.v[j], (x - s).Length());
            return true;
        }
        if (KvCheckInBetween2(x, f.q[i], f.q[j])) {
            exit = SideExit(f, i, x, (x - s).Length());
            return true;
        }
    }
    return false;
}

// A start on or outside the border: the nearest foot on a side.
bool FindNearestSideExit(KvBubbleFaceExit& exit, const FrameView& f, const KvVec2& s, const KvVec2& w) {
    double best = 1e32;
    int side = -1;
    KvVec2 foot;
    for (int i = 0; i < f.n; ++i) {
        const int j = f.Next(i);
        KvVec2 h;
        KvGetNearestPointOnLine2(h, f.q[i], f.q[j], s);
        // A foot beyond the ends of its side is no border point. When no side has a foot within
        // it, side stays -1 and the search fails.
        if (!KvCheckInBetween2(h, f.q[i], f.q[j])) continue;
        const double d2 = (h - s).SquareLength();
        if (d2 < best) {
            best = d2;
            side = i;
            foot = h;
        }
    }
    if (side < 0) return false;
    const int j = f.Next(side);
    if (Coincide(foot, f.q[side])) {
        exit = VertexExit(f.v[side], 0.0);
    } else if (Coincide(foot, f.q[j])) {
        exit = VertexExit(f.v[j], 0.0);
    } else {
        // A foot behind the start costs no distance, so a start slightly past the border does not
        // use up the move's remaining length.
        exit = SideExit(f, side, foot, (foot - s).Dot(w) >= 0.0 ? (foot - s).Length() : 0.0);
    }
    return true;
}

// Finds the exit in the polygon's 2D frame in three tries: a start on a corner leaves there at
// distance 0 whatever the direction, then a side ahead is sought, then the nearest side. The last
// try matters to a walk, whose next start already lies on the side it is about to cross and may
// have no hit ahead.
bool FindFaceExit(KvBubbleFaceExit& exit, const FrameView& f, const KvVec3& p, const KvVec3& d) {
    const KvVec2 s = f.face->GetPosition2(p);
    KvVec2 w = f.face->GetVector2(d);
    w.Normalize();
    for (int i = 0; i < f.n; ++i) {
        if (Coincide(s, f.q[i])) {
            exit = VertexExit(f.v[i], 0.0);
            return true;
        }
    }
    return FindForwardExit(exit, f, s, w) || FindNearestSideExit(exit, f, s, w);
}

// The exit point as the entered polygon sees it; false when the polygon
// does not have the vertex or side it came through.
bool EntryPoint(KvVec2& s, const FrameView& f, const KvBubbleFaceExit& exit) {
    if (exit.IsVertex()) {
        const int vertex = f.IndexOf(exit.vertex0);
        if (vertex < 0) return false;
        s = f.q[vertex];
        return true;
    }
    if (f.SideOf(exit.vertex0, exit.vertex1) < 0) return false;
    // Positions are looked up by handle, since this polygon may list the side in the opposite
    // order. With t = 0.25 the point is three quarters of vertex0 plus one quarter of vertex1
    // either way.
    const KvVec2 a = f.q[f.IndexOf(exit.vertex0)];
    const KvVec2 b = f.q[f.IndexOf(exit.vertex1)];
    s = a * (1.0 - exit.t) + b * exit.t;
    return true;
}

KVRESULT FailMoveIn() {
    KvErrorPrintf("KvBubbleStoreWithoutBoundary::MoveInFaceBubble()\n");
    KvErrorPrintf("  Cannot find an incoming point!\n");
    return KVERR;
}

KVRESULT FailFaceMove(const char* detail) {
    KvErrorPrintf("KvBubbleStore::MoveFaceBubbleOverEdge()\n");
    KvErrorPrintf("%s", detail);
    return KVERR;
}

}  // namespace

KVRESULT KvBubbleStoreWithoutBoundary::MoveInFaceBubble(KvBubbleFaceEntry& out, const KvBubbleShell& shell,
                                                        KvShellPolygonHandle entered, KvShellPolygonHandle left,
                                                        const KvBubbleFaceExit& exit, const KvVec3& d,
                                                        double remaining) {
    out = KvBubbleFaceEntry();
    const KvVec3 a = shell.GetNormalOfPolygon(left);
    const KvVec3 b = shell.GetNormalOfPolygon(entered);
    // Nearly parallel or opposed normals give no usable fold axis, so the direction is taken over
    // as it is, or reversed when the normals oppose each other.
    if (a.Cross(b).Length() > KvTolerance)
        out.direction = kvbubble::TurnAcrossFold(d, a, b);
    else
        out.direction = a.Dot(b) < 0.0 ? -d : d;

    const FrameView f(shell.GetPolygon(entered));
    if (!f.face) return FailMoveIn();
    KvVec2 w = f.face->GetVector2(out.direction);
    if (!w.Normalize()) return KVOK;  // the direction is normal to the polygon
    if (f.Empty()) return FailMoveIn();

    KvVec2 s;
    if (!EntryPoint(s, f, exit)) return FailMoveIn();
    const KvVec2 z = s + w * remaining;
    if (f.Holds(z)) {
        out.position = f.face->GetPosition3(z);
        out.found = out.stopped = 1;
        out.travelled = remaining;
        return KVOK;
    }
    for (int i = 0; i < f.n; ++i) {
        // The entry point lies on these sides, so they could be hit at s itself with travelled 0
        // and end the step before it began.
        if (exit.IsVertex() ? f.SideTouches(i, exit.vertex0) : f.SideJoins(i, exit.vertex0, exit.vertex1))
            continue;
        KvVec2 x;
        if (!KvGetLineIntersection2(x, s, z, f.q[i], f.q[f.Next(i)])) continue;
        if (!KvCheckInBetween2(x, s, z) || !KvCheckInBetween2(x, f.q[i], f.q[f.Next(i)])) continue;
        out.position = f.face->GetPosition3(x);
        out.found = 1;
        out.travelled = (x - s).Length();
        return KVOK;
    }
    return KVOK;
}

KVRESULT KvBubbleStore::FaceBubbleIsMovingOutOf(KvBubbleFaceExit& exit, KvShellPolygonHandle polygon,
                                                const KvVec3& p, const KvVec3& d) const {
    const FrameView f(shell.GetPolygon(polygon));
    if (f.Empty()) return KVERR;
    if (FindFaceExit(exit, f, p, d)) return KVOK;
    KvErrorPrintf("KvBubbleStore::FaceBubbleIsMovingOutOf()\n");
    KvErrorPrintf("  Cannot find an edge from which the bubble is moving out.\n");
    return KVERR;
}

KVRESULT KvBubbleStore::MoveFaceBubbleOverEdge(KvBubble* bubble, const KvVec3& previous) {
    const KvBubbleFace* face = bubble ? bubble->GetFace() : nullptr;
    if (!face) return KVERR;
    return MoveFaceBubbleOverEdge(bubble, face->handle, previous);
}

// Walks the bubble from the previous point over the folds until its travel is used up, one polygon
// per turn of the loop. The bubble is written only on the way to a KVOK, so after a failure it
// still has the position and link it came with.
KVRESULT KvBubbleStore::MoveFaceBubbleOverEdge(KvBubble* bubble, KvShellPolygonHandle polygon,
                                               const KvVec3& previous) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) {
        return FailFaceMove(
            "  This function requires shell search table.\n"
            "  (Must call PrepareBoundaryShellSearch() before this function)\n");
    }
    const KvBubbleFace* face = shell.GetPolygon(polygon);
    if (!face) return KVERR;
    // The length comes from the position as given, the direction from its projection onto the
    // polygon's plane, so an off-plane part still counts as distance to travel.
    double g = (bubble->position - previous).Length();
    KvVec3 d = face->GetPosition3(face->GetPosition2(bubble->position)) - previous;
    if (!(d.Length() > KvTolerance)) {
        bubble->position = previous;
        return KVOK;
    }
    d.Normalize();

    KvShellPolygonHandle r = polygon;
    KvVec3 f = previous;
    kvbubble::CrossingBound bound(r);
    for (;;) {
        if (g <= 0.0) return FailFaceMove("  Ran out of moving distance.\n");
        KvBubbleFaceExit exit;
        const FrameView view(shell.GetPolygon(r));
        if (view.Empty() || !FindFaceExit(exit, view, f, d)) return FailFaceMove("  Cannot find outgoing edge.\n");
        // The distance is charged in two parts, up to the exit here and across the entered polygon
        // at the end of the turn. With g = 5, an exit at 2 leaves 3 for MoveInFaceBubble(), and 1
        // travelled there leaves 2 for the next turn.
        g -= exit.distance;

        KvBubbleFaceEntry entry;
        KvShellPolygonHandle q = nullptr;
        int64_t count = 0;
        KvShellPolygonView list;
        if (exit.IsVertex()) {
            table->FindPolygonListByVertex(count, list, &shell, exit.vertex0);
            // The first polygon that takes the move wins, and the loop ends at once so that entry
            // still holds that polygon's result.
            for (int64_t i = 0; i < count && !q; ++i) {
                if (list[i] == r) continue;
                if (KvBubbleStoreWithoutBoundary::MoveInFaceBubble(entry, shell, list[i], r, exit, d, g) &&
                    entry.found == 1)
                    q = list[i];
            }
            if (!q) {
                // No polygon beyond the vertex takes the move: it stops there.
                shell.GetVertexPosition(bubble->position, exit.vertex0);
                bubble->boundaryLink = shell.GetPolygon(r);
                return KVOK;
            }
        } else {
            // Crossing a side needs exactly one polygon beyond it; a border side or one shared by
            // three or more polygons fails the move.
            if (!table->FindPolygonListByEdge(count, list, &shell, exit.vertex0, exit.vertex1) || count != 2)
                return KVERR;
            if (list[0] != r && list[1] != r) return FailFaceMove("  Conflicting edge->polyg table.\n");
            q = list[0] == r ? list[1] : list[0];
            if (!KvBubbleStoreWithoutBoundary::MoveInFaceBubble(entry, shell, q, r, exit, d, g) || entry.found != 1)
                return KVERR;
        }
        if (!bound.Cross(q)) return FailFaceMove("  Too many crossings.\n");
        d = entry.direction;
        if (entry.stopped) {
            bubble->position = entry.position;
            bubble->boundaryLink = shell.GetPolygon(q);
            return KVOK;
        }
        f = entry.position;
        r = q;
        g -= entry.travelled;
    }
}

KVRESULT KvBubbleStore::MoveEdgeBubbleAcrossBoundary(KvBubble* bubble, const KvVec3& previous) {
    KvBubbleEdge* e = bubble ? bubble->GetEdge() : nullptr;
    if (!e) return KVERR;
    KvVec3 a, c;
    shell.GetVertexPosition(a, e->vertex0);
    shell.GetVertexPosition(c, e->vertex1);
    KvVec3 axis = c - a;
    axis.Normalize();
    // Both points are projected onto the edge's line, so sideways drift is dropped before lengths
    // are compared.
    const KvVec3 from = a + axis * (previous - a).Dot(axis);
    const KvVec3 target = a + axis * (bubble->position - a).Dot(axis);
    KvVec3 u = target - from;
    const double m = u.Length();
    u.Normalize();
    bool towards1 = u.Dot(axis) > 0.0;
    // What is left beyond the end being approached. On an edge of length 10, a move from 7 to 12
    // has m = 5 and 3 to the end, so r = 2; a negative r means the target is still on this edge.
    double r = m - ((towards1 ? c : a) - from).Length();
    if (r < 0.0) {
        bubble->position = target;
        return KVOK;
    }
    // Unroll the rest along the chain, one record at a time.
    const KvBubbleEdge* firstSkipped = nullptr;
    while (r >= 0.0) {
        const KvShellVertexHandle crossed = towards1 ? e->vertex1 : e->vertex0;
        e = towards1 ? e->neighbourAt1 : e->neighbourAt0;
        if (!e) return KVERR;
        if (!e->HasVertex(crossed)) {
            KvErrorPrintf("KvBubbleStore::MoveEdgeBubbleAcrossBoundary()\n");
            KvErrorPrintf("  Edge connection is broken.\n");
            return KVERR;
        }
        // Neighbouring records may run either way, so the direction is worked out anew: entering
        // at vertex0 heads for vertex1, and the reverse.
        towards1 = e->vertex0 == crossed;
        KvVec3 p0, p1;
        shell.GetVertexPosition(p0, crossed);
        shell.GetVertexPosition(p1, towards1 ? e->vertex1 : e->vertex0);
        const double length = (p1 - p0).Length();
        if (!(length > KvTolerance)) {
            // A record without length holds no position; a chain of nothing
            // else would be walked round for ever.
            if (e == firstSkipped) return KVERR;
            if (!firstSkipped) firstSkipped = e;
            continue;
        }
        // Only an unbroken run of skipped records counts, since a record with length reduces r and
        // so brings the walk nearer its end.
        firstSkipped = nullptr;
        if (length >= r) {
            // A rest of 2 on a record of length 8 lands a quarter of the way from the crossed
            // vertex.
            bubble->position = p0 + (p1 - p0) * (r / length);
            bubble->boundaryLink = e;
            return KVOK;
        }
        r -= length;
    }
    // Reached only when r is not a number, as from a NaN position: it fails both r < 0.0 and r >=
    // 0.0.
    return KVERR;
}
