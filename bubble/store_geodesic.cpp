// Distances over the boundary surface: the walk along the cut of the shell
// by a plane through both points, and the search for the departure
// direction whose walk reaches the other point's polygon soonest.
#include <numbers>
#include <cmath>

#include "bubble/store.h"
#include "foundation/printf.h"
#include "shell/shell_store.h"

namespace {

// Stands for "no distance" and is larger than any real path, so a failed search cannot pass for a
// short one.
const double kNoPath = 1e32;

KVRESULT ReportPlace(const char* function, int place) {
    KvPrintf("%s %d\n", function, place);
    return KVERR;
}

// The straight answer of two points on one polygon.
KVRESULT Straight(KvVec3& direction, double& distance, const KvVec3& a, const KvVec3& b) {
    direction = b - a;
    // The length has to be taken before Normalize, which discards it.
    distance = direction.Length();
    direction.Normalize();
    return KVOK;
}

// Callers test ok to move on to another pair of vectors when a cross product has no direction, as
// happens for parallel or zero input.
KvVec3 Unit(const KvVec3& v, bool& ok) {
    KvVec3 u = v;
    ok = u.Normalize() == KVOK;
    return u;
}

}  // namespace

// Handles only two bubbles that both lie on faces; a null bubble counts as one without a face. The
// search limit is five times the first size of a, so 0.2 gives 1.0, and swapping a and b can
// change the limit.
KVRESULT KvBubbleStore::FindGeodesicDistance(KvVec3& direction, double& distance, KvBubbleSurfacePath* path,
                                             const KvBubble* a, const KvBubble* b,
                                             const KvBubble* /*watched*/) const {
    const KvBubbleFace* fa = a ? a->GetFace() : nullptr;
    const KvBubbleFace* fb = b ? b->GetFace() : nullptr;
    distance = kNoPath;
    if (path) path->Set(0, nullptr);
    if (!fa || !fb) {
        ReportPlace("KvBubbleStore::FindGeodesicDistance", 1);
        KvPrintf("  This function is currently limited to face bubble to face bubble.\n");
        return KVERR;
    }
    if (fa->handle == fb->handle) return Straight(direction, distance, a->position, b->position);
    return FindGeodesicDistance(direction, distance, path, fa->handle, a->position, fb->handle, b->position,
                                5.0 * a->size[0], 0);
}

KVRESULT KvBubbleStore::FindGeodesicDistance(KvVec3& direction, double& distance, KvBubbleSurfacePath* path,
                                             KvShellPolygonHandle pa, const KvVec3& a, KvShellPolygonHandle pb,
                                             const KvVec3& b, double maxDistance, int trace) const {
    distance = kNoPath;
    if (path) path->Set(0, nullptr);
    // Tested before the search table, so two points on one polygon need no table. The path stays
    // empty in this case, and maxDistance is not applied.
    if (pa == pb) return Straight(direction, distance, a, b);
    if (!shell.GetSearchTable()) {
        ReportPlace("KvBubbleStore::FindGeodesicDistance", 2);
        KvErrorPrintf("  This function requires shell search table.\n");
        KvErrorPrintf("  (Must call PrepareBoundaryShellSearch() before this function)\n");
        return KVERR;
    }
    const KvVec3 nA = shell.GetNormalOfPolygon(pa);
    const KvVec3 nB = shell.GetNormalOfPolygon(pb);
    // For unit normals this means less than 60 degrees between the two polygons.
    if (nA.Dot(nB) > 0.5) {
        // Nearly one plane: the chord's direction in A's tangent plane, or
        // its reverse, reaches B.
        const KvVec3 d = b - a;
        bool ok = false;
        KvVec3 n = nA;
        KvVec3 w = Unit(nA.Cross(d), ok);
        // The chord has no direction in A's tangent plane when it runs along A's normal, so B's
        // normal is tried in its place. If both fail, as for coinciding points, there is no
        // departure direction.
        if (!ok) {
            n = nB;
            w = Unit(nB.Cross(d), ok);
            if (!ok) return KVERR;
        }
        // This is the chord with its part along n removed. For n = (0, 0, 1) and d = (3, 0, 4), w
        // is (0, 1, 0) and u is (1, 0, 0).
        KvVec3 u = w.Cross(n);
        if (u.Length() >= KvTolerance) u.Normalize();
        if (u.Length() <= KvTolerance) return KVERR;
        // The first direction that arrives is taken, without comparing it to the other. The
        // reverse is walked only if the forward walk fails, for example by passing maxDistance.
        for (const KvVec3& v : {u, -u}) {
            if (CalculateDistanceOverBoundarySurface(distance, path, pa, a, pb, b, v, maxDistance, trace)) {
                direction = v;
                return KVOK;
            }
        }
        return KVERR;
    }
    // Across a fold: sweep eight departure directions, then refine around
    // the best in steps of a sixteenth turn.
    KvVec3 s = nA.GetArbitraryPerpendicularVector();
    s.Normalize();
    // s and t span A's tangent plane at right angles, so along() turns an angle into a departure
    // direction in that plane.
    const KvVec3 t = nA.Cross(s);
    auto along = [&](double theta) { return s * std::cos(theta) + t * std::sin(theta); };
    double best = kNoPath, bestAngle = 0.0;
    bool found = false;
    for (int k = 0; k < 8; ++k) {
        const double theta = k * std::numbers::pi / 4.0;
        double g = kNoPath;
        // No path is passed while directions are being compared, since a later, worse walk would
        // overwrite the points of the best one.
        if (CalculateDistanceOverBoundarySurface(g, nullptr, pa, a, pb, b, along(theta), maxDistance, trace) &&
            (!found || g < best)) {
            best = g;
            bestAngle = theta;
            found = true;
        }
    }
    if (!found) return KVERR;
    // The second sweep covers 22.5 degrees to either side of the best angle in steps of 11.25. For
    // a best angle of 90 it tries 67.5, 78.75, 90, 101.25 and 112.5; the middle one repeats a
    // known walk and cannot win against the strict comparison.
    const double lo = bestAngle - std::numbers::pi / 8.0, hi = bestAngle + std::numbers::pi / 8.0;
    double angle = bestAngle;
    for (int i = 0; i <= 4; ++i) {
        const double theta = (1.0 - i / 4.0) * lo + (i / 4.0) * hi;
        double g = kNoPath;
        if (CalculateDistanceOverBoundarySurface(g, nullptr, pa, a, pb, b, along(theta), maxDistance, trace) &&
            g < best) {
            best = g;
            angle = theta;
        }
    }
    direction = along(angle);
    // The winner is walked once more, now with the caller's distance and path, so that both
    // describe the direction returned.
    return CalculateDistanceOverBoundarySurface(distance, path, pa, a, pb, b, direction, maxDistance, trace);
}

// Walks from polygon to polygon along the line in which a fixed plane cuts the shell, adding up
// the pieces. Each turn finds where the walk leaves the current polygon, picks the polygon beyond
// that edge or vertex, and either arrives at b or enters it.
KVRESULT KvBubbleStore::CalculateDistanceOverBoundarySurface(double& distance, KvBubbleSurfacePath* path,
                                                             KvShellPolygonHandle pa, const KvVec3& a,
                                                             KvShellPolygonHandle pb, const KvVec3& b,
                                                             const KvVec3& v, double maxDistance,
                                                             int /*trace*/) const {
    distance = kNoPath;
    if (path) path->Set(0, nullptr);
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table || !pa || !pb) return KVERR;
    // The cutting plane holds a, b and the departure direction.
    bool ok = false;
    const KvVec3 ab = b - a;
    // If v runs along the chord the two do not define a plane, so a polygon normal replaces v,
    // first A's and then B's. With a and b at the same place every product is zero and the walk
    // fails.
    KvVec3 normal = Unit(v.Cross(ab), ok);
    if (!ok) normal = Unit(ab.Cross(shell.GetNormalOfPolygon(pa)), ok);
    if (!ok) normal = Unit(ab.Cross(shell.GetNormalOfPolygon(pb)), ok);
    if (!ok) return KVERR;

    distance = 0.0;
    // Remembers the polygons already entered. A walk that comes back to one fails in enter(), so
    // it cannot circle, and the loop makes at most one turn per polygon.
    KvShellPolygonStore crossed(&shell);
    crossed.AddPolygon(pa);
    KvVec3 c = a, reference = v;
    KvShellPolygonHandle p = pa;
    // The last straight piece counts against the limit too, so no path
    // longer than the limit is ever reported.
    auto arrive = [&](const KvVec3& from) {
        distance += (b - from).Length();
        if (distance <= maxDistance) return KVOK;
        distance = kNoPath;
        return KVERR;
    };
    auto enter = [&](KvShellPolygonHandle q, const KvBubbleFaceEntry& entry) {
        if (crossed.IsIncluded(q)) return false;
        distance += entry.travelled;
        crossed.AddPolygon(q);
        c = entry.position;
        // The path gets the entry point of each polygon crossed on the way. Neither a, b nor the
        // last crossing before b is added.
        if (path) path->Append(c);
        p = q;
        // The direction after the fold becomes the reference that the next turn uses to choose its
        // sense.
        reference = entry.direction;
        return true;
    };
    while (distance < maxDistance) {
        // The cross product of the two normals lies in both planes, but its sign is arbitrary.
        // Flipping it to agree with the reference keeps the walk from turning back.
        KvVec3 e = normal.Cross(shell.GetNormalOfPolygon(p));
        if (e.Dot(reference) <= 0.0) e = -e;
        // The length vanishes when the polygon lies parallel to the cutting plane, where the cut
        // is no single line.
        if (!(e.Length() > KvTolerance)) {
            distance = kNoPath;
            return KVERR;
        }
        e.Normalize();
        KvBubbleFaceExit exit;
        if (!FaceBubbleIsMovingOutOf(exit, p, c, e)) return KVERR;
        distance += exit.distance;
        int64_t count = 0;
        KvShellPolygonView list;
        KvBubbleFaceEntry entry;
        // Through a vertex there is no single polygon on the other side, so the polygons around it
        // are tried in the table's order and the first that takes up the walk is entered. Meeting
        // B's polygon first ends the walk with a straight piece from the vertex.
        if (exit.IsVertex()) {
            shell.GetVertexPosition(c, exit.vertex0);
            table->FindPolygonListByVertex(count, list, &shell, exit.vertex0);
            KvShellPolygonHandle q = nullptr;
            for (int64_t i = 0; i < count && !q; ++i) {
                if (list[i] == pb) return arrive(c);
                if (list[i] == p) continue;
                if (KvBubbleStoreWithoutBoundary::MoveInFaceBubble(entry, shell, list[i], p, exit, e,
                                                                   2.0 * maxDistance) &&
                    entry.found == 1)
                    q = list[i];
            }
            if (!q || !enter(q, entry)) return KVERR;
            continue;
        }
        KvVec3 v0, v1;
        shell.GetVertexPosition(v0, exit.vertex0);
        shell.GetVertexPosition(v1, exit.vertex1);
        // t runs from vertex0 to vertex1: t = 0.25 lies a quarter of the way from vertex0.
        c = v0 * (1.0 - exit.t) + v1 * exit.t;
        // The walk needs exactly one polygon beyond the edge. It fails at an open border, with one
        // polygon on the edge, and where three or more meet, since the continuation would be
        // ambiguous.
        if (!table->FindPolygonListByEdge(count, list, &shell, exit.vertex0, exit.vertex1) || count != 2)
            return KVERR;
        if (list[0] != p && list[1] != p) {
            ReportPlace("KvBubbleStore::CalculateDistanceOverBoundarySurface", 1);
            KvErrorPrintf("  Conflicting edge->polyg table.\n");
            return KVERR;
        }
        const KvShellPolygonHandle q = list[0] == p ? list[1] : list[0];
        if (!KvBubbleStoreWithoutBoundary::MoveInFaceBubble(entry, shell, q, p, exit, e, 2.0 * maxDistance) ||
            entry.found != 1)
            return KVERR;
        // Comes after the entry test, so B's polygon too must take up the walk across this edge.
        // The last piece is measured from the crossing point c, not from the entry position.
        if (q == pb) return arrive(c);
        if (!enter(q, entry)) return KVERR;
    }
    distance = kNoPath;
    return KVERR;
}

// Lays the neighbour out flat: it is placed along the departure direction at its distance over the
// surface. A bubble at (1, 0, 0) whose path leaves along +x with length 3 sees its neighbour at
// (4, 0, 0).
KVRESULT KvBubbleStore::GetGeodesicNeighbourPosition(KvVec3& position, KvVec3& endPoint, const KvBubble* bubble,
                                                     const KvBubble* neighbour) const {
    if (!bubble || !neighbour) return KVERR;
    // Both outputs start at the neighbour's real position, which is what they hold if a later step
    // fails. With a null bubble they are left untouched.
    position = neighbour->position;
    endPoint = neighbour->position;
    if (!bubble->GetFace() || !neighbour->GetFace()) return KVERR;
    KvVec3 u;
    double g = 0.0;
    KvBubbleSurfacePath path;
    if (!FindGeodesicDistance(u, g, &path, bubble, neighbour, nullptr)) return KVERR;
    position = bubble->position + u * g;
    // The path is empty when both bubbles share a polygon or B's polygon is reached directly from
    // the first one; endPoint then stays at the neighbour itself.
    if (path.GetN() > 0) endPoint = path[path.GetN() - 1];
    return KVOK;
}
