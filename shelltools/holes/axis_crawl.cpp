/*
 * Closes narrow through holes by walking around their walls. For a polygon listed in the remover's
 * short-ray keys, a narrow direction serves as the hole's axis, and a crawl in the plane across it
 * collects a ring of wall polygons. The ring becomes a candidate, is widened by bridges over
 * neighbouring polygons, and must then pass tests of its boundary loops, depth and openness. Only
 * after that is the shell changed: the loops are filled first, then the wall is removed.
 */
#include <cstdint>

#include "foundation/inside.h"
#include "foundation/printf.h"
#include "shelltools/holes/hole_remover.h"
#include "shelltools/holes/hole_tools.h"
#include "shelltools/lattice/shell_lattice.h"

using namespace kvhole;

// Returns 0 only when the crawl cannot step on. A result of 1 does not prove a ring: a normal
// parallel to the axis or a failed start also gives 1 with both arrays empty, so callers must
// check the number of points.
int KvShellHoleRemover::CrawlAroundAxis(KvArray<KvShellPolygonHandle, 64>& ring, KvArray<KvVec3, 64>& points,
                                        KvShellPolygonHandle g, const KvVec3& axis) const {
    KvKeyStore visited(16);
    PrepareVisitedSet(visited, shell->GetNumPolygon() / 4 + 1);
    visited.AddKey(shell->GetSearchKey(g));
    ring.Set(0, nullptr);
    points.Set(0, nullptr);
    KvVec3 c;
    shell->GetInsidePointOfPolygon(c, g);
    const KvVec3 a = NormalizeLoosely(axis);
    // Perpendicular to both axis and normal, so the crawl sets off within the polygon's surface
    // and in the cutting plane.
    KvVec3 d = a.Cross(PolygonNormal(*shell, g));
    if (!NormalizeStrictly(d)) return 1;
    KvShellCrawler crawler;
    if (!StartPlaneCrawler(crawler, *shell, c, a, c, d, g)) return 1;
    ring.Append(g);
    points.Append(c);
    for (;;) {
        if (!StepOnce(crawler, *shell)) return 0;
        const KvShellPolygonHandle q = crawler.currentPolygon;
        // Any polygon met before ends the walk, not just g, which also keeps it from circling
        // forever.
        if (visited.AddKey(shell->GetSearchKey(q)) != 1) return 1;
        ring.Append(q);
        points.Append(crawler.currentPosition);
    }
}

// Largest distance of a point from the line through the first two. The corners (0,0), (1,0),
// (1,2), (0,2) give 2. Too few points or a coincident first pair give 1e32, which fails any
// sensible upper limit.
double KvGetRingWidth(int64_t n, const KvVec3* points) {
    if (n < 2) return 1e32;
    const KvVec3 o = points[0];
    KvVec3 e = points[1] - o;
    if (!(e.Length() > KvTolerance)) return 1e32;
    e.Normalize();
    double width = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        const KvVec3 v = points[i] - o;
        width = std::max(width, (v - e * v.Dot(e)).Length());
    }
    return width;
}

int KvGetRingCenter(KvVec3& center, int64_t n, const KvVec3* points, const KvVec3& axis) {
    if (n < 1) return 0;
    KvVec3 c;
    for (int64_t i = 0; i < n; ++i) c += points[i];
    c /= static_cast<double>(n);
    // The mean of a strongly bent ring, such as a U shape, can fall outside it; then some inside
    // point is used instead.
    if (KvCheckInsidePolygon3(c, static_cast<int>(n), points, axis) == KVINSIDE) {
        center = c;
        return 1;
    }
    return KvGetInsidePointOfPolygon3(center, static_cast<int>(n), points, 1);
}

// Crosses the given edge of b and crawls across the axis over polygons outside the candidate until
// it meets the candidate again. The path holds a usable bridge only when the result is 1; a
// failure can leave it partly filled.
int KvShellHoleCandidate::FindBridge(KvArray<KvShellPolygonHandle>& path, const KvShell& shell, const KvVec3& axis,
                                     KvShellPolygonHandle b, int edge, const KvVec3& origin, const KvVec3& chord,
                                     double diameter) const {
    KvKeyStore marked(16);
    PrepareVisitedSet(marked, shell.GetNumPolygon() / 4 + 1);
    path.Set(0, nullptr);
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) return 0;
    const KvShellPolygonHandle p = table->GetNeighborPolygon(&shell, b, edge);
    if (!p || Includes(shell, p)) return 0;
    int64_t nb = 0;
    const KvShellVertexHandle* vb = nullptr;
    if (!shell.GetVertexListOfPolygon(nb, vb, b) || nb == 0) return 0;
    KvVec3 m;
    shell.GetCenterOfEdge(m, vb[edge], vb[(edge + 1) % nb]);
    const KvVec3 a = NormalizeLoosely(axis);
    KvPlane plane;
    plane.origin = m;
    plane.normal = a;
    KvVec3 s;
    if (shell.GetCenterOfPolygonSection(s, p, plane) != 1) return 0;
    // Heading from the edge's midpoint to the middle of the section through p points the crawl
    // away from b.
    KvVec3 dir = s - m;
    if (dir.Normalize() != 1) return 0;
    KvShellCrawler crawler;
    if (!StartPlaneCrawler(crawler, shell, m, a, s, dir, p)) return 0;
    path.Append(p);
    marked.AddKey(shell.GetSearchKey(p));
    if (!StepOnce(crawler, shell)) return 0;
    for (;;) {
        const KvShellPolygonHandle x = crawler.currentPolygon;
        // Must come before the membership test below: b belongs to the candidate when called from
        // GrowByBridge, so a crawl that loops back to it would otherwise pass as a bridge.
        if (marked.IsIncluded(shell.GetSearchKey(x)) || x == b) return 0;
        if (Includes(shell, x)) break;
        KvArray<KvVec3, 16> corners;
        shell.GetPolygonVertexPositions(corners, x);
        for (const KvVec3& v : corners) {
            const KvVec3 off = v - a * (v - origin).Dot(a);
            const KvVec3 r = v - origin - chord * (off - origin).Dot(chord);
            // One corner too far from the line along the chord rejects the whole bridge, not just
            // its polygon.
            if (r.SquareLength() > diameter * diameter) return 0;
        }
        marked.AddKey(shell.GetSearchKey(x));
        path.Append(x);
        if (!StepOnce(crawler, shell)) return 0;
    }
    // Edges between two path polygons count on neither side. A single 1 by 4 quad touching the
    // candidate along both long edges has contact 8 against free 2 and is accepted; touching along
    // its short edges it has 2 against 8 and is refused, as is a tie.
    double contact = 0.0, free = 0.0;
    for (KvShellPolygonHandle q : path) {
        int64_t n = 0;
        const KvShellVertexHandle* v = nullptr;
        shell.GetVertexListOfPolygon(n, v, q);
        for (int64_t i = 0; i < n; ++i) {
            const KvShellPolygonHandle other = table->GetNeighborPolygon(&shell, q, i);
            const double length = shell.GetEdgeLength(v[i], v[(i + 1) % n]);
            if (other && Includes(shell, other))
                contact += length;
            else if (!other || !marked.IsIncluded(shell.GetSearchKey(other)))
                free += length;
        }
    }
    return contact > free ? 1 : 0;
}

int KvShellHoleCandidate::GrowByBridge(const KvShell& shell, const KvVec3& axis, const KvVec3& origin,
                                       const KvVec3& chord, double diameter) {
    KvArray<KvShellPolygonHandle> bridge;
    // Counting down from the size at entry means polygons appended during the loop are not used as
    // starting points themselves. The result is 1 even when no bridge was found.
    for (int64_t k = polygon.GetN() - 1; k >= 0; --k) {
        const KvShellPolygonHandle b = polygon[k];
        const int64_t n = shell.GetNumVertexOfPolygon(b);
        for (int64_t j = 0; j < n; ++j)
            if (FindBridge(bridge, shell, axis, b, static_cast<int>(j), origin, chord, diameter) == 1)
                AddPolygon(shell, bridge.GetN(), bridge.GetArray());
    }
    return 1;
}

// Crawls straight from an inside point of q both ways along the axis and measures between the two
// ends. The axis must have unit length for the result to be a distance.
int KvShellHoleCandidate::GetDepthAlongAxis(double& depth, const KvShell& shell, const KvVec3& axis,
                                            KvShellPolygonHandle q) const {
    depth = 0.0;
    KvVec3 c;
    shell.GetInsidePointOfPolygon(c, q);
    KvVec3 exit[2] = {c, c};
    for (int k = 0; k < 2; ++k) {
        const KvVec3 d = k == 0 ? axis : -axis;
        KvShellCrawler crawler;
        crawler.mode = KVCRAWL_STRAIGHT;
        if (crawler.Start(shell, c, d, q) != 1) return 0;
        while (StepOnce(crawler, shell)) {
            // Recorded before the exit test, so the step that leaves the candidate or turns back
            // still counts. If no step succeeds, this end stays at the starting point.
            exit[k] = crawler.currentPosition;
            if (!Includes(shell, crawler.currentPolygon) || crawler.currentDirection.Dot(d) < 0.0) break;
        }
    }
    depth = std::fabs((exit[1] - exit[0]).Dot(axis));
    return 1;
}

int KvShellHoleCandidate::CheckDepthRatio(const KvShell& shell, const KvVec3& axis, double ratio) const {
    double smallest = 1e32, largest = 0.0;
    for (KvShellPolygonHandle q : polygon) {
        double depth = 0.0;
        if (GetDepthAlongAxis(depth, shell, axis, q) != 1) return 0;
        smallest = std::min(smallest, depth);
        largest = std::max(largest, depth);
    }
    // With a ratio of 2, depths from 3 to 5 pass since 5 < 6, while 3 to 6 fail. A single polygon
    // of zero depth fails the whole candidate.
    return largest < smallest * ratio ? 1 : 0;
}

namespace {

// One attempt of the pass from polygon g; true when a hole was closed.
struct AxisCrawlAttempt {
    KvShell& shell;
    KvShellLattice& lattice;
    const KvShellHoleRemover& remover;
    double diameter;
    double depthRatioLimit;
    // These members are scratch storage reused from one polygon to the next; Run refills them
    // before reading.
    KvShellCrawler search[2];
    KvShellHoleCandidate candidate;
    KvArray<KvShellPolygonHandle, 64> ring;
    KvArray<KvVec3, 64> points;

    bool Run(KvShellPolygonHandle g) {
        const KvVec3 p = PolygonInsidePoint(shell, g);
        KvVec3 axis;
        double length = 0.0;
        if (KvShellFindNarrowestDirection(search, axis, length, shell, g, p, remover.shortRayKey, 0) != 1)
            return false;
        // More than two points are required because CrawlAroundAxis also reports 1 for an empty or
        // degenerate walk.
        if (remover.CrawlAroundAxis(ring, points, g, axis) != 1 || points.GetN() <= 2) return false;
        if (!(diameter > KvGetRingWidth(points.GetN(), points.GetArray()))) return false;
        KvVec3 center;
        // A crawl around a solid pin closes just as well as one around a hole; only an outside
        // centre tells them apart.
        if (KvGetRingCenter(center, points.GetN(), points.GetArray(), axis) != 1 ||
            lattice.CheckInsideSolid(center) != KVOUTSIDE)
            return false;
        candidate.CleanUp();
        candidate.SetPolygon(shell, ring.GetN(), ring.GetArray());
        const KvVec3 o = points[0];
        KvVec3 u = points[1] - o;
        // Needs no length check: coincident first points would have given a ring width of 1e32 and
        // been rejected above.
        u.Normalize();
        candidate.GrowByBridge(shell, axis, o, u, diameter);
        // A wall open at both ends has two boundary loops, one at each mouth.
        if (candidate.MakeBoundaryLoop(shell) != 1 || candidate.loop.GetN() != 2) return false;
        if (candidate.CheckDepthRatio(shell, axis, depthRatioLimit) != 1) return false;
        if (candidate.IsThroughHole(shell, lattice) != 1 || candidate.FillBoundaryLoop(shell, lattice, 0) != 1)
            return false;
        // Comes last so that a failed fill leaves the wall in place.
        RemoveWall(shell, lattice, candidate);
        return true;
    }
};

}  // namespace

// The remover's short-ray keys must be filled beforehand, since polygons without a key there are
// only counted for progress. A failed attempt is ignored and the walk goes on.
void KvShellRemoveHoleByAxisCrawling(KvShell& shell, KvShellLattice& lattice, const KvShellHoleRemover& remover,
                                     double diameter, double depthRatioLimit) {
    KvProgressCounter progress;
    progress.Begin(shell.GetNumPolygon());
    AxisCrawlAttempt attempt{shell, lattice, remover, diameter, depthRatioLimit, {}, {}, {}, {}};
    shell.RewindPolygonCursor();
    while (KvShellPolygonHandle g = shell.StepPolygonCursor()) {
        progress.Increment();
        if (remover.shortRayKey.IsIncluded(shell.GetSearchKey(g)) != 1) continue;
        attempt.Run(g);
    }
    progress.End();
}
