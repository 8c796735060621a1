// Inside tests of a planar shell: ray voting, finite rays and edge crossings.

#include <algorithm>
#include <cmath>

#include "foundation/clip.h"
#include "foundation/inside.h"
#include "foundation/intersection.h"
#include "foundation/printf.h"
#include "shell2d/lattice.h"
#include "shell2d/shell2d.h"

namespace {




}  // namespace

// Works by parity: a ray from p that crosses the outline an odd number of times starts inside. Up
// to eight rays are tried; the first reliable one settles the answer, unreliable ones only vote. A
// shell without vertices, or a point beyond the box, gives KVOUTSIDE before any ray is shot.
int KvShell2d::CheckInsidePolygon(const KvVec2& p, int verbose) {
    UpdateProjectedPosition();
    KvVec2 lo, hi;
    if (!GetBoundingBox(lo, hi)) return KVOUTSIDE;
    if (!KvCheckInsideBoundingBox2(p, lo, hi)) return KVOUTSIDE;

    int votesOut = 0, votesIn = 0;
    // Steps of 3π/4 from π/10 give 18, 153, 288, 63, 198, 333, 108 and 243 degrees: eight
    // different directions, so a ray spoiled by a vertex is not repeated.
    double angle = 0.3141592653589793;
    for (int ray = 0; ray < 8; ++ray, angle += 2.356194490192345) {
        const KvVec2 d(std::cos(angle), std::sin(angle));
        const KvVec2 far = p + d;
        int counter = 0;
        bool reliable = true, abandoned = false;
        for (KvShell2dEdgeHandle e = FindNextEdge(nullptr); e && !abandoned; e = FindNextEdge(e)) {
            if (KvShell2dEdgeIsTransparent(e)) continue;
            const KvVec2& a = KvShell2dProjected(e->payload.vertex[0]);
            const KvVec2& b = KvShell2dProjected(e->payload.vertex[1]);
            if (KvCoincide(p, a) || KvCoincide(p, b)) return KVBOUNDARY;
            if (KvCoincide(a, b)) continue;
            if (!KvCheckReliableIntersection2(a, b, p, far)) reliable = false;
            KvVec2 x;
            if (KvGetLineIntersection2(x, a, b, p, far)) {
                if (KvCoincide(x, p) && KvCheckInBetween2(x, a, b)) return KVBOUNDARY;
                // Edges that meet in this vertex could count the crossing zero, one or two times,
                // which would spoil the parity. The test precedes the direction check, so a vertex
                // behind p abandons the ray too.
                if (KvCoincide(x, a) || KvCoincide(x, b)) {
                    abandoned = true;  // through a vertex: the ray casts no vote
                    continue;
                }
                if (verbose == 1) KvPrintf("CRS=%s\n", x.Txt("%10.6lf %10.6lf"));
                // x comes from the infinite lines, with far just a second point at distance 1, so
                // both limits are applied here: x ahead of p and between the ends of the edge.
                if ((x - p).Dot(d) > 0.0 && KvCheckInBetween2(x, a, b)) {
                    ++counter;
                    if (verbose == 1) KvPrintf("Counter++\n");
                }
            } else if (KvGetSegmentRelation2(a, b, p, far) != 4) {
                abandoned = true;
            }
        }
        if (abandoned) continue;
        if (verbose == 1) KvPrintf("CTR=%d\n", counter);
        if (reliable) return counter % 2 == 0 ? KVOUTSIDE : KVINSIDE;
        if (counter % 2 == 0)
            ++votesOut;
        else
            ++votesIn;
        if (verbose == 1) KvPrintf("Unreliable.  Vote Out %d vs. In %d\n", votesOut, votesIn);
    }
    // Reached when no ray was both complete and reliable. A tie, such as 4 to 4, or 0 to 0 when
    // all eight rays were abandoned, falls through to KVUNKNOWNSIDE.
    if (votesIn > votesOut) {
        if (verbose == 1) KvPrintf("Voted inside. %d vs %d\n", votesOut, votesIn);
        return KVINSIDE;
    }
    if (votesOut > votesIn) {
        if (verbose == 1) KvPrintf("Voted outside. %d vs %d\n", votesOut, votesIn);
        return KVOUTSIDE;
    }
    KvErrorPrintf("KvShell2d::CheckInsidePolygon\n  Could not determine inside/outside/boundary.\n");
    return KVUNKNOWNSIDE;
}

// Fills parallel lists: points[i] lies on edges[i]. Crossings come in the order the edges are
// visited, not sorted from p to q, so a caller that needs the nearest must compare distances.
KVRESULT KvShell2d::ShootFiniteRay(KvShell2dPointList& points, KvShell2dEdgeList& edges, const KvVec2& p,
                                   const KvVec2& q, const KvShell2dLattice* lattice, KvShell2dVertexHandle ignore1,
                                   KvShell2dVertexHandle ignore2) {
    UpdateProjectedPosition();
    points.Alloc(0, 0);
    edges.Alloc(0, 0);
    auto consider = [&](KvShell2dEdgeHandle e) {
        const KvShell2dVertexHandle va = e->payload.vertex[0], vb = e->payload.vertex[1];
        if ((ignore1 && (va == ignore1 || vb == ignore1)) || (ignore2 && (va == ignore2 || vb == ignore2))) return;
        KvVec2 x;
        if (!KvGetLineIntersection2(x, KvShell2dProjected(va), KvShell2dProjected(vb), p, q)) return;
        if (!KvCheckInBetween2(x, KvShell2dProjected(va), KvShell2dProjected(vb)) || !KvCheckInBetween2(x, p, q)) return;
        // An edge listed in several cells is one crossing.
        for (KvShell2dEdgeHandle f : edges)
            if (f == e) return;
        points.Append(x);
        edges.Append(e);
    };
    if (!lattice) {
        for (KvShell2dEdgeHandle e = FindNextEdge(nullptr); e; e = FindNextEdge(e)) consider(e);
        return KVOK;
    }
    KvVec2 a = p, b = q;
    KvVec2 ca, cb;
    // The clipped ends only choose the cells; consider still tests the full segment from p to q.
    if (KvClipLineSegment2(ca, cb, p, q, lattice->min, lattice->max)) {
        a = ca;
        b = cb;
    }
    // GetCellIndex takes min ≤ p < max, so an end on the upper border would have no cell. Pulling
    // it in by KvTolerance keeps it in the grid.
    auto clamp = [&](const KvVec2& v) {
        return KvVec2(std::fmin(std::fmax(v.x, lattice->min.x + KvTolerance), lattice->max.x - KvTolerance),
                      std::fmin(std::fmax(v.y, lattice->min.y + KvTolerance), lattice->max.y - KvTolerance));
    };
    int64_t c0, r0, c1, r1;
    if (!lattice->GetCellIndex(clamp(a), c0, r0) || !lattice->GetCellIndex(clamp(b), c1, r1)) return KVERR;
    // Visits the whole block of cells spanned by the two ends, not just those under the segment:
    // ends in (2, 5) and (4, 3) give columns 2 to 4 and rows 3 to 5, nine cells.
    for (int64_t i = std::min(r0, r1); i <= std::max(r0, r1); ++i)
        for (int64_t j = std::min(c0, c1); j <= std::max(c0, c1); ++j)
            for (KvShell2dEdgeHandle e : lattice->GetCell(j, i)->edges) consider(e);
    return KVOK;
}

KVRESULT KvShell2d::ShootFiniteRay(KvShell2dPointList& points, const KvVec2& p, const KvVec2& q,
                                   const KvShell2dLattice* lattice, KvShell2dVertexHandle ignore1,
                                   KvShell2dVertexHandle ignore2) {
    KvShell2dEdgeList edges;
    return ShootFiniteRay(points, edges, p, q, lattice, ignore1, ignore2);
}

KVBOOL KvShell2d::CheckIntersectionOfTwoEdges(KvShell2dEdgeHandle e1, KvShell2dEdgeHandle e2) {
    if (!e1 || !e2) return 0;
    UpdateProjectedPosition();
    const KvShell2dVertexHandle va = e1->payload.vertex[0], vb = e1->payload.vertex[1];
    const KvShell2dVertexHandle vc = e2->payload.vertex[0], vd = e2->payload.vertex[1];
    // Neighbours in an outline meet at a shared vertex by design. This also returns 0 for an edge
    // compared with itself, which CheckSelfIntersection relies on.
    if (va == vc || va == vd || vb == vc || vb == vd) return 0;
    const KvVec2 &a = KvShell2dProjected(va), &b = KvShell2dProjected(vb), &c = KvShell2dProjected(vc), &d = KvShell2dProjected(vd);
    if (KvCoincide(a, c) || KvCoincide(a, d) || KvCoincide(b, c) || KvCoincide(b, d)) return 1;
    KvVec2 x;
    // Without a line intersection, edges that overlap must have an end of one lying on the other.
    // All four ends are tested: with (0,0)-(4,0) and (1,0)-(3,0) only the ends of the second pass.
    // The distance test turns away parallel edges lying side by side.
    if (!KvGetLineIntersection2(x, a, b, c, d)) {
        auto onOther = [](const KvVec2& p, const KvVec2& s, const KvVec2& t) {
            return KvCheckInBetween2(p, s, t) && KvGetPointLineDistance2(s, t, p) < KvTolerance;
        };
        return onOther(a, c, d) || onOther(b, c, d) || onOther(c, a, b) || onOther(d, a, b) ? 1 : 0;
    }
    const bool onAB = KvCheckInBetween2(x, a, b), onCD = KvCheckInBetween2(x, c, d);
    if (onAB && onCD) return 1;
    if ((KvCoincide(x, a) || KvCoincide(x, b)) && onCD) return 1;
    if (onAB) return KvCoincide(x, c) || KvCoincide(x, d) ? 1 : 0;
    return 0;
}

KVBOOL KvShell2d::CheckSelfIntersection(const KvShell2dLattice* lattice) {
    UpdateProjectedPosition();
    KvShell2dEdgeList candidates;
    for (KvShell2dEdgeHandle e = FindNextEdge(nullptr); e; e = FindNextEdge(e)) {
        if (lattice) {
            // Only edges registered in the cells under the box of e are compared, so the lattice
            // must hold the shell's current edges.
            lattice->GetEdgeListInRect(candidates, KvShell2dProjected(e->payload.vertex[0]), KvShell2dProjected(e->payload.vertex[1]));
            for (KvShell2dEdgeHandle f : candidates)
                if (CheckIntersectionOfTwoEdges(e, f)) return 1;
        } else {
            for (KvShell2dEdgeHandle f = FindNextEdge(nullptr); f; f = FindNextEdge(f))
                if (CheckIntersectionOfTwoEdges(e, f)) return 1;
        }
    }
    return 0;
}
