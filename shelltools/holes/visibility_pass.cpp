/*
 * Removes holes whose wall can be gathered by sight from a single polygon. Each polygon of the
 * shell in turn serves as seed: a group grows from it over neighbours that see it, the group is
 * narrowed to a band with two rims, and a band that proves to be a through hole has its rims
 * filled and its wall deleted. The shell and the lattice change while the pass runs, so later
 * seeds work on the surface left by earlier removals.
 */
#include <cstdint>

#include "foundation/printf.h"
#include "shelltools/crawl/polygon_group.h"
#include "shelltools/holes/hole_remover.h"
#include "shelltools/holes/hole_tools.h"
#include "shelltools/lattice/shell_lattice.h"

using namespace kvhole;

namespace {

constexpr double kCosOneDegree = 0.999847695156;

// Whether l, a neighbour reached from the seed's group, sees the seed.
bool SeesSeed(const KvShell& shell, const KvShellLattice& lattice, KvShellPolygonHandle seed,
              KvShellPolygonHandle l, const KvVec3& n0, const KvVec3& c0, double radius) {
    // The cheap distance test comes first, and the ray is cast only for polygons that pass
    // everything else.
    if (!PolygonWithin(shell, l, c0, radius)) return false;
    // A neighbour facing within one degree of the seed's way is accepted without a ray, since a
    // line between two nearly coplanar polygons runs along the surface.
    if (PolygonNormal(shell, l).Dot(n0) > kCosOneDegree) return true;
    const KvVec3 cl = PolygonInsidePoint(shell, l);
    // A point behind the seed's plane cannot face its front, and coinciding points give the ray no
    // direction.
    if (n0.Dot(cl - c0) < 0.0 || !((c0 - cl).Length() > KvTolerance)) return false;
    KvShellPolygonHandle hit = nullptr;
    KvVec3 point;
    return lattice.FindFirstIntersection(hit, point, cl, c0 - cl, l) == 1 && hit == seed;
}

}  // namespace

// Flood fill across shared edges. Rejected polygons are not expanded, so the group stays connected
// to the seed, which is its first entry.
int KvShellMakePolygonSubGroupByVisibility(KvArray<KvShellPolygonHandle>& group, const KvShell& shell,
                                           const KvShellLattice& lattice, KvShellPolygonHandle seed, double radius) {
    if (!shell.GetSearchTable()) {
        KvPrintf("KvShellMakePolygonSubGroupByVisibility()\n");
        KvPrintf("  Need search table.\n");
        return 0;
    }
    const KvVec3 n0 = PolygonNormal(shell, seed);
    const KvVec3 c0 = PolygonInsidePoint(shell, seed);
    KvKeyStore marked(16);
    PrepareVisitedSet(marked, shell.GetNumPolygon() / 4 + 1);
    marked.AddKey(shell.GetSearchKey(seed));
    group.Set(1, &seed);
    KvArray<KvShellPolygonHandle> work;
    work.Set(1, &seed);
    while (work.GetN() > 0) {
        const KvShellPolygonHandle p = work[0];
        const int64_t n = shell.GetNumVertexOfPolygon(p);
        for (int64_t i = 0; i < n; ++i) {
            const KvShellPolygonHandle l = Neighbor(shell, p, i);
            // A polygon is marked before it is tested, so a rejected one is not tested again from
            // another side; the answer depends on the seed and not on the way it was reached.
            if (!l || marked.AddKey(shell.GetSearchKey(l)) != 1) continue;
            if (!SeesSeed(shell, lattice, seed, l, n0, c0, radius)) continue;
            group.Append(l);
            work.Append(l);
        }
        // New entries went to the end, so p is still at index 0. The last entry takes its place,
        // which makes the order of visits neither first-in nor last-in.
        work.DeleteBySwapping(0);
    }
    return 1;
}

// Cuts the surface at g with a plane square to the axis and follows the cut until it returns to g.
// Leaving the allowed set, meeting a polygon twice or going beyond the diameter gives 0, and the
// ring then holds only the part walked so far. A polygon facing along the axis has no such
// direction and also gives 0.
int KvShellCrawlRingInGroup(KvArray<KvShellPolygonHandle, 16>& ring, const KvShell& shell, KvShellPolygonHandle g,
                            const KvVec3& axis, const KvKeyStore& allowed, double diameter) {
    ring.Set(0, nullptr);
    KvVec3 n = PolygonNormal(shell, g);
    if (!NormalizeStrictly(n)) return 0;
    KvVec3 d = n.Cross(axis);
    if (!NormalizeStrictly(d)) return 0;
    const KvVec3 p = PolygonInsidePoint(shell, g);
    const KvVec3 a = NormalizeLoosely(axis);
    KvShellCrawler crawler;
    if (!StartPlaneCrawler(crawler, shell, p, a, p, d, g)) return 0;
    ring.Append(g);
    KvKeyStore visited(16);
    PrepareVisitedSet(visited, allowed.GetN());
    for (;;) {
        if (!StepOnce(crawler, shell)) return 0;
        const KvShellPolygonHandle q = crawler.currentPolygon;
        // This test must precede the one on the visited set, which does not hold g. A return after
        // fewer than three polygons is no ring.
        if (q == g) return ring.GetN() >= 3 ? 1 : 0;
        const uint32_t key = shell.GetSearchKey(q);
        if (!allowed.IsIncluded(key) || visited.IsIncluded(key) || !PolygonWithin(shell, q, p, diameter)) return 0;
        ring.Append(q);
        visited.AddKey(key);
    }
}

namespace {

// Steps 2 to 5 of one attempt: the candidate narrowed to the polygons whose
// rings close around the rims' axis; false when the group is no band.
bool MakeBandCandidate(KvShellHoleCandidate& c, const KvShell& shell, const KvArray<KvShellPolygonHandle>& group,
                       double diameter) {
    c.CleanUp();
    c.SetPolygon(shell, group.GetN(), group.GetArray());
    double deviation[2];
    KvPlane plane[2];
    if (c.MakeBoundaryLoop(shell) != 1 || c.loop.GetN() != 2 || c.FitBoundaryLoopPlane(deviation, plane, shell) != 1)
        return false;
    // The rim that fits its plane better gives the axis: deviations 0.1 and 0.3 choose plane[0].
    const KvVec3 axis = deviation[1] > deviation[0] ? plane[0].normal : plane[1].normal;
    KvArray<KvShellPolygonHandle> closing;
    KvArray<KvShellPolygonHandle, 16> ring;
    for (KvShellPolygonHandle s : group)
        if (KvShellCrawlRingInGroup(ring, shell, s, axis, c.polygonKey, diameter) == 1) closing.Append(s);
    if (closing.GetN() == 0) return false;
    if (closing.GetN() == group.GetN()) return true;
    c.SetPolygon(shell, closing.GetN(), closing.GetArray());
    // Dropping polygons can open new rims or split the band, so the two loops are checked again,
    // and a fill from one polygon must reach all the others.
    if (c.MakeBoundaryLoop(shell) != 1 || c.loop.GetN() != 2) return false;
    KvArray<KvShellPolygonHandle, 64> connected;
    return KvMakePolygonSubGroup(connected, shell, closing[0], c.polygonKey) == 1 &&
           connected.GetN() == closing.GetN();
}

}  // namespace

void kvhole::RemoveWall(KvShell& shell, KvShellLattice& lattice, const KvShellHoleCandidate& c) {
    // The lattice entry goes first, while the handle still refers to a polygon of the shell.
    for (KvShellPolygonHandle p : c.polygon) {
        lattice.DeletePolygon(p);
        shell.DeletePolygon(p);
    }
}

void KvShellRemoveHoleByVisibility(KvShell& shell, KvShellLattice& lattice, double diameter) {
    KvProgressCounter progress;
    progress.Begin(shell.GetNumPolygon());
    shell.RewindPolygonCursor();
    KvShellHoleCandidate c;
    KvArray<KvShellPolygonHandle> group;
    while (KvShellPolygonHandle a = shell.StepPolygonCursor()) {
        progress.Increment();
        if (!KvShellMakePolygonSubGroupByVisibility(group, shell, lattice, a, diameter)) continue;
        if (!MakeBandCandidate(c, shell, group, diameter)) continue;
        // The rims are filled before the wall is taken out, so a failed fill leaves the wall in
        // place.
        if (c.IsThroughHole(shell, lattice) != 1 || c.FillBoundaryLoop(shell, lattice, 0) != 1) continue;
        RemoveWall(shell, lattice, c);
    }
    progress.End();
}
