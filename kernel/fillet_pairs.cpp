// The fillet pair search: from each flagged polygon across its fillet, over
// the unflagged middle strip into the next fillet, and across that one; a
// pair of similar fillets over a thin solid is kept.
#include <algorithm>
#include <cmath>

#include "foundation/printf.h"
#include "kernel/fillet_local.h"
#include "kernel/fillets.h"
#include "shelltools/crawl/crawler.h"
#include "shelltools/crawl/max_curvature.h"
#include "shelltools/lattice/shell_lattice.h"

using jdfillet::IsFillet;

namespace {

// The cosine of 5 degrees, the limit on the tilt between the axes of two paired fillets.
constexpr double kCos5 = 0.996194698092;

// One crawl step at a time, counting steps that hardly move.
struct Walk {
    KvShellCrawler crawler;
    int stuck = 0;

    // Resets the stuck count along with the crawler, so one walk can serve for both directions in
    // turn.
    bool Start(const KvShell& shell, const KvVec3& point, const KvVec3& direction, KvShellPolygonHandle polygon) {
        crawler.Initialize();
        stuck = 0;
        return crawler.Start(shell, point, direction, polygon) == 1;
    }
    // 1 moved, 0 failed or ended, -1 the fourth stuck step in a row.
    int Step(const KvShell& shell) {
        const KvVec3 before = crawler.currentPosition;
        const double oneStep = 0.0;
        if (crawler.Crawl(shell, &oneStep, 0) != 1 || crawler.stopped == 1) return 0;
        if ((crawler.currentPosition - before).Length() >= KvTolerance) {
            stuck = 0;
            return 1;
        }
        // Three short steps in a row still count as moved, which lets a walk get past a spot where
        // it changes polygon without advancing. A real move sets the count back to 0.
        return ++stuck >= 4 ? -1 : 1;
    }
};

// The last two distinct polygons a walk reached.
struct Reached {
    // Polygons A, A, B, C leave C as last and B as before; with a single polygon, before stays
    // null.
    KvShellPolygonHandle last = nullptr, before = nullptr;
    void Add(KvShellPolygonHandle p) {
        if (p == last) return;
        before = last;
        last = p;
    }
};

KvVec3 Unit(KvVec3 v) {
    v.Normalize();
    return v;
}

// Walks while the polygon is flagged; false when it comes back to the start.
bool CrawlWhileFlagged(KvArray<KvVec3, 1>& path, KvArray<KvShellPolygonHandle>& polygons, Reached& reached,
                       Walk& walk, const KvShell& shell, KvShellPolygonHandle start) {
    KvShellCrawler& c = walk.crawler;
    reached.Add(start);
    for (;;) {
        // The step that left the fillet has already recorded this point and the unflagged polygon.
        // The point is therefore stored twice, which adds nothing to the path length, and the
        // polygon list ends with one polygon outside the fillet.
        if (!IsFillet(shell, c.currentPolygon)) {
            path.Append(c.currentPosition);
            return true;
        }
        const KvShellPolygonHandle from = c.currentPolygon;
        const int moved = walk.Step(shell);
        // A walk that ends on the surface still counts as a crossing, and the point where it ended
        // is kept.
        if (moved == 0) {
            path.Append(c.currentPosition);
            return true;
        }
        if (moved < 0) return true;
        // Flagged polygons all the way round, as on a full cylinder, have no outer end, so the
        // crossing fails.
        if (c.currentPolygon != from && c.currentPolygon == start) return false;
        path.Append(c.currentPosition);
        polygons.Append(c.currentPolygon);
        reached.Add(c.currentPolygon);
    }
}

double PathLength(const KvArray<KvVec3, 1>& path) {
    double length = 0.0;
    for (int64_t i = 1; i < path.GetN(); ++i) length += (path[i] - path[i - 1]).Length();
    return length;
}

// The span's ends lie on these polygons, so hits on them are no obstacle. Each end has two, the
// last two distinct polygons its walk reached.
bool IsOuter(const JdFilletPair& pair, KvShellPolygonHandle p) {
    return p == pair.outerA[0] || p == pair.outerA[1] || p == pair.outerB[0] || p == pair.outerB[1];
}

// Inside the solid halfway between the outer ends, with nothing but the
// outer polygons between them: the span, or a negative value.
double SpanOverSolid(const JdFilletPair& pair, const KvShell& shell, const KvShellLattice& lattice) {
    // Path A runs from its outer end towards the strip and path B from the strip outwards, so
    // these are the two outer ends. Both paths hold at least one point, or the crossing would have
    // failed.
    const KvVec3 s = pair.pathA[0], e = pair.pathB[pair.pathB.GetN() - 1];
    if (lattice.CheckInsideSolid((s + e) * 0.5) != KVINSIDE) return -1.0;
    KvArray<KvVec3> points;
    KvArray<KvShellPolygonHandle> hit;
    if (shell.ShootFiniteRay(points, hit, s, e, &lattice) != KVOK) return -1.0;
    for (int64_t i = 0; i < hit.GetN(); ++i)
        if (!IsOuter(pair, hit[i]) && (points[i] - s).Length() >= KvTolerance &&
            (points[i] - e).Length() >= KvTolerance)
            return -1.0;
    return (e - s).Length();
}

// Rays from the middle strip across the solid, as deep as the span, meet
// nothing but the strip polygons next to where they start.
bool MiddleStripIsShallow(const JdFilletPair& pair, const KvShell& shell, double span) {
    // Both directions point along the walk. Where it climbs one fillet and descends the other, (0,
    // 1) and (0, -1) give (0, -2), which points from the strip back towards the outer ends. Equal
    // directions cancel out, and the pair is refused.
    KvVec3 v = pair.dirB1 - pair.dirA0;
    if (v.SquareLength() <= KvTolerance * KvTolerance) return false;
    v.Normalize();
    const int64_t count = pair.middlePath.GetN();
    if (count < 2) return true;
    const KvArray<KvShellPolygonHandle>& mp = pair.middlePolygons;
    // The path has one point more than the polygon list, the entry into the second fillet, so
    // piece j lies on polygon j: three polygons give four points and three rays. Hits on that
    // polygon and the ones beside it are ignored.
    auto near = [&](int64_t j, KvShellPolygonHandle p) {
        for (int64_t k : {j - 1, j, j + 1})
            if (k >= 0 && k < mp.GetN() && k <= count - 2 && mp[k] == p) return true;
        return false;
    };
    KvArray<KvVec3> points;
    KvArray<KvShellPolygonHandle> hit;
    for (int64_t j = 0; j + 1 < count; ++j) {
        const KvVec3 g = (pair.middlePath[j] + pair.middlePath[j + 1]) * 0.5;
        if (shell.ShootFiniteRay(points, hit, g, g + v * span, nullptr) != KVOK) return false;
        for (int64_t i = 0; i < hit.GetN(); ++i)
            if (!near(j, hit[i]) && (points[i] - g).Length() >= KvTolerance) return false;
    }
    return true;
}

// One side of the seed's cross section into the slot; false leaves the slot free.
bool MakeSide(JdFilletPair& slot, const KvShell& shell, KvShellPolygonHandle polygon,
              const KvTwoWayCrawlPath& section, const KvCrawlCurvature& arc, int side) {
    KvVec3 d = side == 0 ? arc.direction : -arc.direction;
    if (section.pathPolygon[side].GetN() < 1 || section.pathPoint[side].GetN() <= 1 || d.Normalize() != KVOK)
        return false;
    // A side that failed leaves its partial data in the slot, and the next side may use the same
    // slot, so the arrays are emptied first.
    slot.CleanUp();
    slot.seed = polygon;
    slot.axis = section.crawlPlaneNormal;
    slot.curvatureA = arc.K;
    const KvVec3 p = section.pathPoint[side][0];
    KvVec3 dirs[2];
    KvShellPolygonHandle ignored[2];
    // Of the end polygons only the outer ones are kept: those at the end of A and, further down,
    // at the start of B border the strip and are dropped.
    if (!JdCrawlAcrossFillet(slot.pathA, slot.polygonsA, dirs, slot.outerA, ignored, shell, p, d, polygon))
        return false;
    slot.dirA0 = dirs[0];
    slot.dirA1 = dirs[1];
    KvVec3 entry, entryDirection;
    KvShellPolygonHandle entered = nullptr;
    // Starts again from the seed point, not from the end of A, so the walk first crosses the rest
    // of A and records nothing until it reaches the strip.
    if (!JdCrawlToNextFillet(entry, entryDirection, entered, slot, shell, p, d, polygon)) return false;
    if (!JdCrawlAcrossFillet(slot.pathB, slot.polygonsB, dirs, ignored, slot.outerB, shell, entry, entryDirection,
                             entered) ||
        slot.polygonsB.GetN() < 1)
        return false;
    slot.dirB0 = dirs[0];
    slot.dirB1 = dirs[1];
    KvTwoWayCrawlPath other;
    KvCrawlCurvature otherArc;
    // Measures the second fillet at the middle of its list, index 3 of 7, because the ends of the
    // list can be polygons outside the fillet.
    if (jdfillet::CrossSection(other, otherArc, shell, slot.polygonsB[slot.polygonsB.GetN() / 2]) != 1 ||
        !(otherArc.K > 0.0))
        return false;
    const double ka = std::fabs(slot.curvatureA), kb = std::fabs(otherArc.K);
    // Each curvature must be less than three times the other: 1 and 2.5 pass, 1 and 3 do not. The
    // path lengths below follow the same rule.
    if (!(3 * kb > ka && 3 * ka > kb)) return false;
    const double la = PathLength(slot.pathA), lb = PathLength(slot.pathB);
    if (!(3 * lb > la && 3 * la > lb)) return false;
    // The absolute value accepts opposite plane normals, since only the line of the axis matters.
    // A tilt of 4 degrees (0.998) passes and one of 6 degrees (0.995) fails.
    if (!(std::fabs(slot.axis.Dot(other.crawlPlaneNormal)) > kCos5)) return false;
    slot.curvatureB = otherArc.K;
    return true;
}

}  // namespace

// Empties the arrays only; the curvatures, directions and outer polygons keep their old values
// until a new side overwrites them.
void JdFilletPair::CleanUp() {
    pathA.Set(0, nullptr);
    pathB.Set(0, nullptr);
    polygonsA.Set(0, nullptr);
    polygonsB.Set(0, nullptr);
    middlePath.Set(0, nullptr);
    middlePolygons.Set(0, nullptr);
}

int JdCrawlAcrossFillet(KvArray<KvVec3, 1>& path, KvArray<KvShellPolygonHandle>& polygons, KvVec3 dirs[2],
                        KvShellPolygonHandle outerStart[2], KvShellPolygonHandle outerEnd[2], const KvShell& shell,
                        const KvVec3& point, const KvVec3& direction, KvShellPolygonHandle polygon) {
    path.Set(0, nullptr);
    polygons.Set(0, nullptr);
    Walk walk;
    Reached back;
    if (!walk.Start(shell, point, -direction, polygon) ||
        !CrawlWhileFlagged(path, polygons, back, walk, shell, polygon))
        return 0;
    // This walk went backwards, so its direction is negated to point along the crossing like the
    // one at the far end.
    dirs[0] = -Unit(walk.crawler.currentDirection);
    // With the backward half reversed, the forward half can be appended directly, and path and
    // polygons run in the given direction from one end to the other.
    std::reverse(path.begin(), path.end());
    std::reverse(polygons.begin(), polygons.end());
    outerStart[0] = back.last;
    outerStart[1] = back.before;
    // The walks list only polygons they step to, so the seed is added here, between the two
    // halves.
    polygons.Append(polygon);
    Reached ahead;
    if (!walk.Start(shell, point, direction, polygon) ||
        !CrawlWhileFlagged(path, polygons, ahead, walk, shell, polygon))
        return 0;
    outerEnd[0] = ahead.last;
    outerEnd[1] = ahead.before;
    if (path.GetN() < 1) return 0;
    dirs[1] = Unit(walk.crawler.currentDirection);
    return 1;
}

int JdCrawlToNextFillet(KvVec3& entryPoint, KvVec3& entryDirection, KvShellPolygonHandle& entryPolygon,
                        JdFilletPair& pair, const KvShell& shell, const KvVec3& point, const KvVec3& direction,
                        KvShellPolygonHandle seed) {
    enum { kFillet, kMiddle, kEntered } state = kFillet;
    Walk walk;
    if (!walk.Start(shell, point, direction, seed)) return 0;
    KvShellCrawler& c = walk.crawler;
    // An unflagged seed already lies on the strip, so its point and polygon open the strip's
    // record.
    if (!IsFillet(shell, seed)) {
        pair.middlePath.Append(point);
        pair.middlePolygons.Append(seed);
        state = kMiddle;
    }
    while (state != kEntered) {
        const KvShellPolygonHandle from = c.currentPolygon;
        // A walk that ends or gets stuck before the next fillet leaves the loop with the result 0,
        // though the strip recorded so far stays in the pair.
        if (walk.Step(shell) != 1) break;
        if (c.currentPolygon != from && c.currentPolygon == seed) return 0;
        const bool flagged = IsFillet(shell, c.currentPolygon);
        if (state == kFillet && !flagged) {
            state = kMiddle;
            pair.middlePath.Append(c.currentPosition);
            pair.middlePolygons.Append(c.currentPolygon);
        } else if (state == kMiddle && flagged) {
            entryPoint = c.currentPosition;
            entryPolygon = c.currentPolygon;
            entryDirection = c.currentDirection;
            // Only the point is added, not the flagged polygon, which gives the path its one extra
            // point.
            pair.middlePath.Append(c.currentPosition);
            state = kEntered;
        } else if (state == kMiddle) {
            pair.middlePath.Append(c.currentPosition);
            pair.middlePolygons.Append(c.currentPolygon);
        }
        // Gives up once the walk has turned more than 90 degrees from its first direction without
        // entering a second fillet. The step that enters one is exempt.
        if (state != kEntered && c.currentDirection.Dot(direction) < 0.0) break;
    }
    return state == kEntered ? 1 : 0;
}

int JdMakeFilletPair(int& count, JdFilletPair pairs[2], const KvShell& shell, KvShellPolygonHandle polygon) {
    count = 0;
    KvTwoWayCrawlPath section;
    KvCrawlCurvature arc;
    if (jdfillet::CrossSection(section, arc, shell, polygon) != 1 || !(arc.K > 0.0)) return 0;
    // A failed first side leaves its slot to the second, so with a count of 1 the pair in slot 0
    // may come from either side.
    for (int side = 0; side < 2; ++side)
        if (MakeSide(pairs[count], shell, polygon, section, arc, side)) ++count;
    return count > 0 ? 1 : 0;
}

int JdFindFilletPairs(JdFilletPairList& list, const KvShell& shell, const KvShellLattice& lattice) {
    list.CleanUp();
    KvProgressCounter progress;
    progress.Begin(shell.GetNumPolygon());
    JdFilletPair candidates[2];
    for (KvShellPolygonHandle g = shell.FindNextPolygon(nullptr); g; g = shell.FindNextPolygon(g)) {
        progress.Increment();
        int count = 0;
        if (!IsFillet(shell, g) || !JdMakeFilletPair(count, candidates, shell, g)) continue;
        double span[2] = {-1.0, -1.0};
        for (int i = 0; i < count; ++i) span[i] = SpanOverSolid(candidates[i], shell, lattice);
        int chosen = -1;
        // The shorter span wins and a tie goes to the second: spans of 3 and 5 choose 0, spans of
        // 4 and 4 choose 1.
        if (count == 2 && span[0] >= 0.0 && span[1] >= 0.0) chosen = span[1] <= span[0] ? 1 : 0;
        else if (count == 2 && (span[0] >= 0.0 || span[1] >= 0.0)) chosen = span[0] >= 0.0 ? 0 : 1;
        else if (count == 1 && span[0] >= 0.0) chosen = 0;
        if (chosen < 0) continue;
        const JdFilletPair& pair = candidates[chosen];
        // Only the chosen candidate is tested; if it fails, the other one is not tried in its
        // place.
        if (!MiddleStripIsShallow(pair, shell, span[chosen])) continue;
        KvListItem<JdFilletPair>* item = list.Create();
        // The candidates are reused for the next seed, so the list gets a copy. Each flagged
        // polygon can add a pair, so the same two fillets may appear many times.
        if (item) item->payload = pair;
    }
    progress.End();
    return 1;
}
