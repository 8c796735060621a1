// Which polygons are removable fillets: a curved polygon with room behind
// it for its whole round (nothing but itself within about its diameter),
// then a vote by area over each region bounded by const edges.
#include <numbers>

#include "foundation/polygon_measure.h"
#include "foundation/printf.h"
#include "kernel/fillet_local.h"
#include "kernel/fillets.h"
#include "shelltools/crawl/max_curvature.h"
#include "shelltools/lattice/shell_lattice.h"

namespace jdfillet {

// The cross-section limits both fillet tests use, in radians. The curvature
// fit reads a walk in stretches that each turn less than the step angle and
// answers 0 unless the walk turns by more than one step, while the range it
// fits ends once the turning reaches the sharp angle: the step angle must stay
// well below a fillet's facet angle and the sharp angle, or a fillet measures
// flat (or its radius is diluted by the walls either side).
const double kTwistAngle = 45.0 * std::numbers::pi / 180.0;
const double kSharpAngle = 60.0 * std::numbers::pi / 180.0;
const double kStepAngle = 5.0 * std::numbers::pi / 180.0;

int CrossSection(KvTwoWayCrawlPath& path, KvCrawlCurvature& arc, const KvShell& shell, KvShellPolygonHandle p) {
    double minCurvature = 0.0;
    return KvFindMaxCurvatureCrawl(path, arc, minCurvature, shell, p, &kTwistAngle, &kSharpAngle, &kStepAngle,
                                   nullptr, 0);
}

}  // namespace jdfillet

namespace {

// The segment meets no polygon but the one given.
bool ClearBehind(const KvShell& shell, const KvShellLattice& lattice, KvShellPolygonHandle own, const KvVec3& from,
                 const KvVec3& to) {
    KvArray<KvVec3> points;
    KvArray<KvShellPolygonHandle> hit;
    if (shell.ShootFiniteRay(points, hit, from, to, &lattice) != KVOK) return false;
    for (KvShellPolygonHandle p : hit)
        if (p != own) return false;
    return true;
}

}  // namespace

int JdIsRemovableFillet(KvTwoWayCrawlPath& crossSection, KvCrawlCurvature& arc, const KvShell& shell,
                        KvShellPolygonHandle polygon, const KvShellLattice& lattice) {
    if (jdfillet::CrossSection(crossSection, arc, shell, polygon) != 1) return 0;
    if (crossSection.pathPoint[0].GetN() < 1 || crossSection.pathPoint[1].GetN() < 1 || !(arc.K > KvTolerance))
        return 0;
    const KvVec3 p = crossSection.pathPoint[0][0];
    const double r = 1.0 / arc.K;
    KvVec3 m = shell.GetNormalOfPolygon(polygon);
    if (m.Normalize() != KVOK) {
        KvArray<KvVec3, 16> at;
        shell.GetPolygonVertexPositions(at, polygon);
        if (KvGetLargestTriangleNormal(m, static_cast<int>(at.GetN()), at.GetArray()) != KVOK ||
            m.Normalize() != KVOK)
            return 0;
    }
    m = -m;
    KvVec3 d = arc.direction;
    if (d.Normalize() != KVOK) return 0;
    return ClearBehind(shell, lattice, polygon, p, p + m * (2 * r)) &&
           ClearBehind(shell, lattice, polygon, p, p + m * r + d * (0.9 * r)) &&
           ClearBehind(shell, lattice, polygon, p, p + m * r - d * (0.9 * r));
}

int JdMarkRemovableFillet(JdShellGroup& group, JdShellHandle shell, const KvShellLattice& lattice) {
    if (!shell) return 0;
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    const KvShell& shl = s->shl;
    int32_t savedStep = 0;
    group.BeginUndoGroup(savedStep);
    KvProgressCounter progress;
    progress.Begin(shl.GetNumPolygon());
    KvTwoWayCrawlPath section;
    KvCrawlCurvature arc;
    for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p)) {
        progress.Increment();
        const int verdict = JdIsRemovableFillet(section, arc, shl, p, lattice);
        if (verdict != s->GetPolygonZIFlag(p)) group.SetPolygonZIFlag(shell, p, verdict);
    }
    progress.End();
    group.EndUndoGroup(savedStep);
    return 1;
}

int JdUnifyFilletFlagByRegion(JdShellGroup& group, JdShellHandle shell) {
    if (!shell) return 0;
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    const KvShell& shl = s->shl;
    int32_t savedStep = 0;
    group.BeginUndoGroup(savedStep);
    for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p))
        group.SetPolygonScratch(shell, p, 0);
    KvArray<KvShellPolygonHandle> region;
    for (KvShellPolygonHandle seed = shl.FindNextPolygon(nullptr); seed; seed = shl.FindNextPolygon(seed)) {
        if (group.GetPolygonScratch(shell, seed) != 0) continue;
        s->constEdge.MakePolygonGroupBoundedByConstEdge(region, shl, seed);
        double total = 0.0, flagged = 0.0;
        for (KvShellPolygonHandle p : region) {
            const double area = shl.GetAreaOfPolygon(p);
            total += area;
            if (s->GetPolygonZIFlag(p)) flagged += area;
        }
        const int verdict = flagged > 0.5 * total ? 1 : 0;
        for (KvShellPolygonHandle p : region) {
            if (s->GetPolygonZIFlag(p) != verdict) group.SetPolygonZIFlag(shell, p, verdict);
            group.SetPolygonScratch(shell, p, 1);
        }
    }
    group.EndUndoGroup(savedStep);
    return 1;
}
