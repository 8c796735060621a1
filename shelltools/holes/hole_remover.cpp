/*
 * Turns short rays into groups of wall polygons, keeps the groups with two rims as candidates, and
 * closes those that remain. SetShell indexes the rays by start polygon, and
 * MakeShortRayPolygonList marks the polygons whose ray is shorter than the diameter;
 * FindHoleCandidate depends on both. It grows each marked region and tries it as it stands, then
 * as a strip to be closed, then as a ring crawled around a ray. RemoveHole caps the surviving
 * candidates first and takes out their walls only after the last one.
 */
#include <algorithm>
#include <cstdint>

#include "foundation/inside.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "shell/search_table.h"
#include "shelltools/crawl/polygon_group.h"
#include "shelltools/holes/hole_remover.h"
#include "shelltools/holes/hole_tools.h"
#include "shelltools/lattice/shell_lattice.h"

using namespace kvhole;

KvShellHoleRemover::KvShellHoleRemover() { rayTable.EnableAutoResizing(); }

KvShellHoleRemover::~KvShellHoleRemover() { CleanUp(); }

void KvShellHoleRemover::CleanUp() {
    rayTable.CleanUp();
    shortRayPolygon.Set(0, nullptr);
    shortRayKey.CleanUp();
    candidate.CleanUp();
}

// The table stores pointers to the list's own items, so rayList must stay alive and keep those
// items while FindRay is in use.
void KvShellHoleRemover::SetShell(KvShell* s, KvShellRayList* rayList) {
    shell = s;
    rays = rayList;
    rayTable.Resize(rays->GetN() / 2 + 1);
    for (KvShellRayItem* r = rays->FindNext(nullptr); r; r = rays->FindNext(r))
        if (r->payload.startPolygon) rayTable.AddElement(shell->GetSearchKey(r->payload.startPolygon), r);
}

void KvShellHoleRemover::MakeShortRayPolygonList(double diameter) {
    for (KvShellRayItem* r = rays->FindNext(nullptr); r; r = rays->FindNext(r)) {
        // Lengths are compared squared and strictly: for diameter 5, a ray of 4.9 gives 24.01 < 25
        // and counts, while one of exactly 5 does not.
        if (!(r->payload.GetSquareLength() < diameter * diameter)) continue;
        if (shortRayKey.AddKey(shell->GetSearchKey(r->payload.startPolygon)) == 1)
            shortRayPolygon.Append(r->payload.startPolygon);
    }
}

const KvShellRay* KvShellHoleRemover::FindRay(KvShellPolygonHandle p) const {
    KvShellRayItem* item = nullptr;
    if (rayTable.FindElement(shell->GetSearchKey(p), &item) != 1 || !item) return nullptr;
    return &item->payload;
}

int KvShellHoleRemover::MakeMarkedPolygonGroup(KvArray<KvShellPolygonHandle>& group, KvShellPolygonHandle seed) const {
    if (!shell->GetSearchTable()) {
        KvPrintf("KvShellHoleRemover::MakeMarkedPolygonGroup\n");
        KvPrintf("  Need search table.\n");
        return 0;
    }
    // The seed's connected component of short-ray polygons.
    KvArray<KvShellPolygonHandle, 64> component;
    if (KvMakePolygonSubGroup(component, *shell, seed, shortRayKey) != 1) return 0;
    group.Set(component.GetN(), component.GetArray());
    return 1;
}

// Each member's ray has to be short and end on another polygon of the group or on itself by key.
// One member without a ray, or one facing outward, fails the whole group.
int KvShellHoleRemover::IsSelfFacingGroup(int64_t n, const KvShellPolygonHandle* group, double diameter) const {
    KvKeyStore keys(n / 2 + 1);
    for (int64_t i = 0; i < n; ++i) keys.AddKey(shell->GetSearchKey(group[i]));
    for (int64_t i = 0; i < n; ++i) {
        const KvShellRay* ray = FindRay(group[i]);
        if (!ray || !ray->hitPolygon || !keys.IsIncluded(shell->GetSearchKey(ray->hitPolygon))) return 0;
        if (!(ray->GetSquareLength() < diameter * diameter)) return 0;
    }
    return 1;
}

// Collects the midpoints of edges shared by consecutive polygons, matching an edge in either
// direction. A strip of four quads joined edge to edge gives three points; the edge joining the
// last to the first is not visited, even on a closed strip. Fewer than two points count as
// failure.
int KvMakeStripEdgeMidPointList(KvArray<KvVec3>& points, const KvShell& shell, int64_t n,
                                const KvShellPolygonHandle* strip) {
    points.Set(0, nullptr);
    for (int64_t k = 1; k < n; ++k) {
        int64_t na = 0, nb = 0;
        const KvShellVertexHandle *a = nullptr, *b = nullptr;
        if (!shell.GetVertexListOfPolygon(na, a, strip[k - 1]) || !shell.GetVertexListOfPolygon(nb, b, strip[k]))
            continue;
        for (int64_t i = 0; i < nb; ++i) {
            const KvShellVertexHandle p = b[i], q = b[(i + 1) % nb];
            for (int64_t j = 0; j < na; ++j) {
                const KvShellVertexHandle r = a[j], s = a[(j + 1) % na];
                if ((p == r && q == s) || (p == s && q == r)) {
                    KvVec3 mid;
                    shell.GetCenterOfEdge(mid, p, q);
                    points.Append(mid);
                    break;
                }
            }
        }
    }
    return points.GetN() >= 2 ? 1 : 0;
}

// Each polygon needs corners strictly on both sides, so one that merely touches the plane, with
// sides 1, 0, 0, fails the strip.
int KvShellHoleRemover::IsStripCutByPlane(const KvVec3& origin, const KvVec3& normal, const KvShell& s, int64_t n,
                                          const KvShellPolygonHandle* strip) const {
    KvPlane plane;
    plane.origin = origin;
    plane.normal = NormalizeLoosely(normal);
    for (int64_t k = 0; k < n; ++k) {
        KvArray<KvVec3, 16> corners;
        s.GetPolygonVertexPositions(corners, strip[k]);
        bool above = false, below = false;
        for (const KvVec3& v : corners) {
            const int side = plane.GetSideOfPlane(v);
            above = above || side > 0;
            below = below || side < 0;
        }
        if (!above || !below) return 0;
    }
    return 1;
}

// Bridges the gap of an open strip by walking the cut plane from its head, away from the second
// polygon, until the tail is reached. The polygons stepped on are returned in crawled, without the
// tail that ends the walk. Coming back to the head or to a visited polygon, or being unable to
// step, clears the list and fails.
int KvShellHoleRemover::CrawlAlongCutPlane(KvArray<KvShellPolygonHandle>& crawled, const KvVec3& origin,
                                           const KvVec3& normal, const KvShell& s, int64_t n,
                                           const KvShellPolygonHandle* strip, int verbose) const {
    crawled.Set(0, nullptr);
    if (n < 2) return 0;
    const KvVec3 unitNormal = NormalizeLoosely(normal);
    KvShellCrawler crawler;
    crawler.mode = KVCRAWL_ALONGPLANE;
    crawler.cuttingPlane.origin = origin;
    crawler.cuttingPlane.normal = unitNormal;
    const KvShellPolygonHandle head = strip[0], second = strip[1], tail = strip[n - 1];
    if (verbose == 1) {
        KvPrintf("Cut Pln Org %s\n", origin.Txt("%10.6lf %10.6lf %10.6lf"));
        KvPrintf("Cut Pln Nom %s\n", unitNormal.Txt("%10.6lf %10.6lf %10.6lf"));
    }
    KvVec3 d = PolygonNormal(s, head).Cross(unitNormal);
    if (!NormalizeStrictly(d)) return 0;
    KvVec3 start;
    if (s.GetCenterOfPolygonSection(start, head, crawler.cuttingPlane) != 1) return 0;
    if (crawler.Start(s, start, d, head) != 1) return 0;
    if (verbose == 1) KvPrintf("Starting on %d (%s)\n", s.GetSearchKey(head), start.Txt("%10.6lf %10.6lf %10.6lf"));
    const double zero = 0.0;
    if (crawler.Crawl(s, &zero, verbose) != 1) return 0;
    // The cross product gives a direction along the plane but not which way the strip runs.
    // Landing on the second polygon means the walk went into the strip, so it restarts the
    // opposite way.
    if (crawler.currentPolygon == second) {
        if (verbose == 1) KvPrintf("Back Fired to %d\n", s.GetSearchKey(second));
        if (crawler.Start(s, start, -d, head) != 1 || crawler.Crawl(s, &zero, verbose) != 1) return 0;
    }
    if (verbose == 1) KvPrintf("Stepped on %d\n", s.GetSearchKey(crawler.currentPolygon));
    KvKeyStore visited(16);
    for (;;) {
        const KvShellPolygonHandle current = crawler.currentPolygon;
        if (verbose == 1) KvPrintf("Crawling %d\n", s.GetSearchKey(current));
        visited.AddKey(s.GetSearchKey(current));
        crawled.Append(current);
        if (!StepOnce(crawler, s)) break;
        const KvShellPolygonHandle next = crawler.currentPolygon;
        if (next == tail) {
            if (verbose == 1) KvPrintf("Reached Tail. %d\n", s.GetSearchKey(tail));
            return 1;
        }
        if (next == head || visited.IsIncluded(s.GetSearchKey(next))) break;
    }
    crawled.Set(0, nullptr);
    return 0;
}

// Compares each pair of distinct vertices, so the limit applies to the depth of the group as well
// as its width: a hole 3 wide and 10 deep fails for diameter 5. Shared vertices are entered once,
// which keeps the quadratic pair loop smaller.
int KvShellHoleRemover::IsGroupWithinDiameter(const KvShell& s, int64_t n, const KvShellPolygonHandle* group,
                                              double diameter) const {
    KvKeyStore seen(16);
    seen.EnableAutoResizing();
    KvArray<KvVec3> points;
    for (int64_t k = 0; k < n; ++k) {
        int64_t m = 0;
        const KvShellVertexHandle* v = nullptr;
        if (!s.GetVertexListOfPolygon(m, v, group[k])) continue;
        for (int64_t i = 0; i < m; ++i) {
            if (seen.AddKey(s.GetSearchKey(v[i])) != 1) continue;
            KvVec3 p;
            s.GetVertexPosition(p, v[i]);
            points.Append(p);
        }
    }
    for (int64_t i = 0; i < points.GetN(); ++i)
        for (int64_t j = i + 1; j < points.GetN(); ++j)
            if (!((points[i] - points[j]).SquareLength() < diameter * diameter)) return 0;
    return 1;
}

// Crawls from g in a plane square to the narrowest direction found there, and succeeds if the path
// returns to g and encloses mid. Any polygon revisited earlier, or outside the diameter around the
// start, ends the attempt. The allowed keys only steer the search for the axis; the ring itself
// may include other polygons. The ring can hold a partial path when 0 is returned.
int KvShellHoleRemover::MakeRingThroughRayMidPoint(KvPlane& plane, KvArray<KvShellPolygonHandle>& ring,
                                                   const KvShell& s, KvShellPolygonHandle g,
                                                   const KvKeyStore& allowed, const KvVec3& mid,
                                                   double diameter) const {
    const KvVec3 p = PolygonInsidePoint(s, g);
    KvShellCrawler search[2];
    KvVec3 axis;
    double length = 0.0;
    if (KvShellFindNarrowestDirection(search, axis, length, s, g, p, allowed, 0) != 1) return 0;
    plane.origin = p;
    plane.normal = axis;
    plane.normal.Normalize();
    KvVec3 d = PolygonNormal(s, g).Cross(axis);
    if (!NormalizeStrictly(d)) return 0;
    KvShellCrawler crawler;
    if (!StartPlaneCrawler(crawler, s, plane.origin, plane.normal, p, d, g)) return 0;
    // The start polygon g is deliberately not entered: the return to it must pass the visited test
    // to be recognised as closing the ring.
    KvKeyStore visited(16);
    PrepareVisitedSet(visited, s.GetNumPolygon() / 4 + 1);
    ring.Set(0, nullptr);
    for (;;) {
        ring.Append(crawler.currentPolygon);
        if (!StepOnce(crawler, s)) return 0;
        const KvShellPolygonHandle q = crawler.currentPolygon;
        if (visited.IsIncluded(s.GetSearchKey(q)) || !PolygonWithin(s, q, p, diameter)) return 0;
        visited.AddKey(s.GetSearchKey(q));
        if (q != g) continue;
        const KvArray<KvVec3, 32>& path = crawler.pathPoint;
        return KvCheckInsidePolygon3(mid, static_cast<int>(path.GetN()), path.GetArray(), axis) == KVINSIDE ? 1 : 0;
    }
}

// Crawls a ring from each member around the same axis but through that member's own inside point,
// so rings at other heights can bring in new polygons. A ring counts only if it closes on its
// member within the diameter, and visited keeps polygons already in the group out of added.
int KvShellHoleRemover::ExpandRingGroup(KvArray<KvShellPolygonHandle>& added, const KvVec3& axis, int64_t n,
                                        const KvShellPolygonHandle* group, double diameter) const {
    KvKeyStore visited(n + 1);
    for (int64_t k = 0; k < n; ++k) visited.AddKey(shell->GetSearchKey(group[k]));
    added.Set(0, nullptr);
    const KvVec3 a = NormalizeLoosely(axis);
    for (int64_t k = 0; k < n; ++k) {
        const KvShellPolygonHandle c = group[k];
        KvVec3 p;
        shell->GetInsidePointOfPolygon(p, c);
        KvVec3 d = a.Cross(PolygonNormal(*shell, c));
        if (!NormalizeStrictly(d)) continue;
        KvShellCrawler crawler;
        if (!StartPlaneCrawler(crawler, *shell, p, a, p, d, c)) continue;
        KvArray<KvShellPolygonHandle> ring;
        ring.Set(1, &c);
        // One step is taken before the loop, because the crawler still stands on c and would
        // otherwise count as having closed the ring at once.
        if (!StepOnce(crawler, *shell)) continue;
        for (;;) {
            const KvShellPolygonHandle q = crawler.currentPolygon;
            if (!PolygonWithin(*shell, q, p, diameter)) break;
            if (q == c) {
                for (KvShellPolygonHandle r : ring)
                    if (visited.AddKey(shell->GetSearchKey(r)) == 1) added.Append(r);
                break;
            }
            ring.Append(q);
            if (!StepOnce(crawler, *shell)) break;
        }
    }
    return added.GetN() > 0 ? 1 : 0;
}

// Facing itself is required in either case. Beyond that, a closed strip is enough; a wall that
// does not form one is still accepted if a trial trace finds exactly two rims.
int KvShellHoleRemover::AcceptGroupAsIs(const KvArray<KvShellPolygonHandle>& group, int stripOk, int isLoop,
                                        double diameter) const {
    if (!IsSelfFacingGroup(group.GetN(), group.GetArray(), diameter)) return 0;
    if (stripOk && isLoop) return 1;
    KvShellHoleCandidate trial;
    trial.SetPolygon(*shell, group.GetN(), group.GetArray());
    return trial.MakeBoundaryLoop(*shell) == 1 && trial.loop.GetN() == 2 ? 1 : 0;
}

// The strip must lie along one plane, fitted through its shared edge midpoints, that cuts every
// polygon in it. An open strip is then completed by the crawl before the size test. Crawled
// polygons stay in group even if that test fails, so FindRingGroup tries them too.
int KvShellHoleRemover::CloseStripGroup(KvArray<KvShellPolygonHandle>& group,
                                        const KvArray<KvShellPolygonHandle>& strip, int isLoop,
                                        double diameter) const {
    KvArray<KvVec3> mids;
    KvVec3 origin, normal;
    if (!KvMakeStripEdgeMidPointList(mids, *shell, strip.GetN(), strip.GetArray())) return 0;
    if (KvGetLeastSquarePlane(origin, normal, mids.GetN(), mids.GetArray()) != 1) return 0;
    if (!IsStripCutByPlane(origin, normal, *shell, strip.GetN(), strip.GetArray())) return 0;
    if (isLoop == 0) {
        KvArray<KvShellPolygonHandle> crawled;
        if (!CrawlAlongCutPlane(crawled, origin, normal, *shell, strip.GetN(), strip.GetArray(), 0)) return 0;
        for (KvShellPolygonHandle p : crawled) group.Append(p);
    }
    return IsGroupWithinDiameter(*shell, group.GetN(), group.GetArray(), diameter);
}

// Tries each member's ray until a closed ring is found around the ray's midpoint: a ray from
// (0,0,0) to (4,0,0) is tested at (2,0,0). On success the ring replaces the group; on failure the
// group is unchanged.
int KvShellHoleRemover::FindRingGroup(KvArray<KvShellPolygonHandle>& group, double diameter) const {
    for (int64_t k = 0; k < group.GetN(); ++k) {
        const KvShellRay* ray = FindRay(group[k]);
        if (!ray || !ray->hitPolygon) continue;
        const KvVec3 mid = (ray->startPoint + ray->hitPoint) * 0.5;
        KvPlane plane;
        KvArray<KvShellPolygonHandle> ring, strip;
        if (!MakeRingThroughRayMidPoint(plane, ring, *shell, group[k], shortRayKey, mid, diameter)) continue;
        int isLoop = 0;
        if (!KvShellMakePolygonStrip(isLoop, strip, *shell, static_cast<int>(ring.GetN()), ring.GetArray()) ||
            !isLoop)
            continue;
        group = ring;
        KvArray<KvShellPolygonHandle> added;
        // Each round adds at least one polygon that was not in the group, so on a finite shell the
        // growth comes to an end.
        while (ExpandRingGroup(added, plane.normal, group.GetN(), group.GetArray(), diameter))
            for (KvShellPolygonHandle p : added) group.Append(p);
        return 1;
    }
    return 0;
}

// The item is created in the list first and deleted again unless it has exactly two rims, so a
// pocket with a single opening does not remain as a candidate.
void KvShellHoleRemover::AcceptCandidate(const KvArray<KvShellPolygonHandle>& group) {
    KvShellHoleCandidateItem* item = candidate.Create();
    if (!item) return;
    KvShellHoleCandidate& c = item->payload;
    c.CleanUp();
    c.SetPolygon(*shell, group.GetN(), group.GetArray());
    if (c.MakeBoundaryLoop(*shell) != 1 || c.loop.GetN() != 2) candidate.Delete(item);
}

void KvShellHoleRemover::FindHoleCandidate(double diameter) {
    KvKeyStore visited(shell->GetNumPolygon() / 2 + 1);
    KvProgressCounter progress;
    progress.Begin(shell->GetNumPolygon());
    for (KvShellPolygonHandle o = shell->FindNextPolygon(nullptr); o; o = shell->FindNextPolygon(o)) {
        progress.Increment();
        const uint32_t key = shell->GetSearchKey(o);
        KvArray<KvShellPolygonHandle> group, strip;
        if (visited.IsIncluded(key) || !shortRayKey.IsIncluded(key) || !MakeMarkedPolygonGroup(group, o)) continue;
        // The whole region is marked before the tests because FindRingGroup may replace group by a
        // ring. It therefore yields at most one candidate; the second marking below covers
        // polygons added from outside the region.
        for (KvShellPolygonHandle p : group) visited.AddKey(shell->GetSearchKey(p));
        int isLoop = 0;
        const int stripOk =
            KvShellMakePolygonStrip(isLoop, strip, *shell, static_cast<int>(group.GetN()), group.GetArray());
        // The order matters: each later test runs only if the earlier ones fail, and the last two
        // may change group, which is what gets accepted.
        const bool accepted = AcceptGroupAsIs(group, stripOk, isLoop, diameter) ||
                              (stripOk && CloseStripGroup(group, strip, isLoop, diameter)) ||
                              FindRingGroup(group, diameter);
        if (accepted) AcceptCandidate(group);
        for (KvShellPolygonHandle p : group) visited.AddKey(shell->GetSearchKey(p));
    }
    progress.End();
}

void KvShellHoleRemover::DeleteNonThroughHoleCandidate(const KvShellLattice& lattice) {
    KvShellHoleCandidateItem* item = candidate.FindNext(nullptr);
    while (item) {
        // The successor is fetched first, since the item may be deleted before the loop moves on.
        KvShellHoleCandidateItem* next = candidate.FindNext(item);
        if (item->payload.IsThroughHole(*shell, lattice) != 1) candidate.Delete(item);
        item = next;
    }
}

// A polygon belongs to one closed hole at most: if an earlier candidate has claimed any member,
// this one is skipped. Walls are only recorded here, so they are still in place while later
// candidates are capped.
int KvShellHoleRemover::RemoveOneHole(KvArray<KvShellPolygonHandle>& removal, KvKeyStore& used,
                                      KvShellHoleCandidate& c, KvShell& s, KvShellLattice& lattice) {
    for (KvShellPolygonHandle p : c.polygon)
        if (used.IsIncluded(s.GetSearchKey(p))) return 0;
    if (c.FillBoundaryLoop(s, lattice, 0) != 1) return 0;
    for (KvShellPolygonHandle p : c.polygon) {
        removal.Append(p);
        used.AddKey(s.GetSearchKey(p));
    }
    // Only the list is emptied; the keys stay, so Includes still recognises the removed walls.
    c.polygon.Set(0, nullptr);
    return 1;
}

int KvShellHoleRemover::RemoveHole(KvArray<KvShellPolygonHandle>& removal, KvKeyStore& used, KvShell& s,
                                   KvShellLattice& lattice) {
    removal.Set(0, nullptr);
    used.CleanUp();
    used.Resize(256);
    used.EnableAutoResizing(256, s.GetNumPolygon() / 4 + 256);
    int closed = 0;
    // The bitwise or does not short-circuit, so every candidate is tried even after one has been
    // closed.
    for (KvShellHoleCandidateItem* c = candidate.FindNext(nullptr); c; c = candidate.FindNext(c))
        closed |= RemoveOneHole(removal, used, c->payload, s, lattice);
    // unique drops only adjacent repeats, hence the sort: handles 7, 3, 7 become 3, 7, 7 and then
    // 3, 7. Each polygon is thus taken out of the lattice and frozen once.
    std::sort(removal.begin(), removal.end());
    const int64_t n = std::unique(removal.begin(), removal.end()) - removal.begin();
    removal.Set(n, removal.GetArray());
    for (KvShellPolygonHandle p : removal) {
        lattice.DeletePolygon(p);
        s.FreezePolygon(p);
    }
    return closed;
}
