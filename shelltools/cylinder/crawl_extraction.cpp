/*
 * Marks edges of a shell as const edges where the surface folds sharply or where its curvature
 * differs strongly between the two sides. For an edge with two polygons, a crawl across it starts
 * in each polygon, MeasureSide turns the crawl into a curvature, Decide compares the two, and
 * MakePiece stores the edge with its ratio. The polygon-crawling entry wraps this pass: it repairs
 * loose ends if asked, builds the cylindrical surface list and chains the pieces. A search table
 * must be present.
 */
#include "shelltools/cylinder/crawl_extraction.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/printf.h"
#include "shell/search_table.h"
#include "shelltools/crawl/crawl_curvature.h"
#include "shelltools/crawl/fit_tools.h"
#include "shelltools/cylinder/cylindrical_surface.h"

namespace {

// Stands in for a jump that has no usable ratio: a sharp fold, or a flat side against a curved
// one.
constexpr double kCreaseRatio = 1e32;

// The curvature a crawl across the edge measures on one side.
struct SideCurvature {
    double k = 0.0;      // |K|
    double turn = 0.0;   // |A| + |B|
    bool valid = true;   // false when the two halves turn opposite ways
};

struct CurvatureScratch {
    KvTwoWayCrawlPath path;
    KvCrawlCurvature fit;
    KvArray<KvVec3, 16> corners;
};

// False when no start point is found inside the polygon.
bool MeasureSide(SideCurvature& out, CurvatureScratch& s, const KvShell& shell, KvShellPolygonHandle p,
                 const KvVec3& normal, const KvVec3& edge, const KvVec3& mid, const double* stepAngle,
                 const double* sharpAngle, const double* twistAngle, const KvShellConstEdgeContainer* stopper) {
    out = SideCurvature();
    // d lies in the polygon's plane at right angles to the edge: normal (0, 0, 1) and edge (1, 0,
    // 0) give (0, 1, 0).
    const KvVec3 d = normal.Cross(edge);
    shell.GetPolygonVertexPositions(s.corners, p);
    KvVec3 start;
    if (!KvFindInsidePointOnLine3(start, s.corners.GetN(), s.corners.GetArray(), mid, d)) return false;
    KvCrawlTwoWay(s.path, shell, p, start, d, twistAngle, sharpAngle, stopper, 0);
    out.k = std::fabs(KvEstimateCrawlCurvature(s.fit, s.path, normal, d, *sharpAngle, *stepAngle, 0));
    const double a = s.fit.angle[0], b = s.fit.angle[1];
    out.turn = std::fabs(a) + std::fabs(b);
    // An S-shaped crawl has no single curvature. With a step angle of 0.1, halves of 0.3 and −0.3
    // are invalid, while 0.3 and −0.05 still pass because the second stays within the step.
    if (a * b < 0.0 && std::fabs(a) > *stepAngle && std::fabs(b) > *stepAngle) out.valid = false;
    return true;
}

// The ratio of a const edge across which the curvature jumps, or a negative
// value when none is made.
double Decide(const SideCurvature& s0, const SideCurvature& s1, double sharp, double threshold) {
    const double tol = KvTolerance;
    const double k0 = s0.k, k1 = s1.k;
    if (s0.valid && s1.valid) {
        // Both sides must have turned by at least the sharp angle in total; otherwise no edge is
        // made, however large the ratio.
        if (s0.turn < sharp || s1.turn < sharp) return -1.0;
        if (k0 <= tol && k1 <= tol) return -1.0;
        if (k0 < tol || k1 < tol) return kCreaseRatio;
        // Both curvatures are at least the tolerance here, so the divisor is not zero. Curvatures
        // 2 and 0.5 give 4, which makes an edge for a threshold of 3.
        const double ratio = std::max(k0, k1) / std::min(k0, k1);
        return ratio > threshold ? ratio : -1.0;
    }
    // One side only: its curvature must stand well above the other's.
    auto oneSided = [&](double big, double small) {
        if (!(big > small)) return -1.0;
        const double ratio = small > 0.0 ? big / small : std::numeric_limits<double>::infinity();
        // The bar is five times higher than with two valid sides: a threshold of 3 asks for more
        // than 15. A zero on the other side gives infinity, which passes for a finite threshold.
        return ratio > 5.0 * threshold ? ratio : -1.0;
    };
    if (s0.valid) return oneSided(k0, k1);
    if (s1.valid) return oneSided(k1, k0);
    return -1.0;
}

void MakePiece(KvShellConstEdgeContainer& ce, const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b,
               double ratio) {
    const KvShellConstEdgeHandle h = ce.CreateConstEdge();
    const KvShellVertexHandle v[2] = {a, b};
    ce.ModifyConstEdgeVtList(h, shell, 2, v);
    ce.SetConstEdgeCurvatureRatio(h, ratio);
}

// Joins loose ends tip to tip along smooth paths (bend 30°, budget 90°),
// first with the reverse test, then without, until neither call changes
// anything.
void ConnectTipsToTips(KvShellConstEdgeContainer& ce, const KvShell& shell) {
    const double bend = 30.0 * M_PI / 180.0, budget = 90.0 * M_PI / 180.0;
    for (;;) {
        // Both results are stored before the test; joining the calls with || would skip the second
        // whenever the first succeeded.
        const bool first = ce.ConnectTipToTip(shell, bend, budget, 1, 0, 0) == 1;
        const bool second = ce.ConnectTipToTip(shell, bend, budget, 0, 0, 0) == 1;
        if (!first && !second) return;
        ce.ReconnectConstEdge(shell, 0, 1);
        ce.DeleteAllFrozenConstEdge();
    }
}

// Repeats a tip repair while it changes something, chaining and dropping
// the frozen const edges after each pass. Every pass joins or removes a
// loose end; the cap only guards against a repair that keeps undoing
// another.
template <typename Repair>
void RepeatRepair(KvShellConstEdgeContainer& ce, const KvShell& shell, Repair repair) {
    const int64_t cap = shell.GetNumVertex() + 1;
    for (int64_t pass = 0; pass < cap && repair() == 1; ++pass) {
        ce.ReconnectConstEdge(shell, 0, 1);
        ce.DeleteAllFrozenConstEdge();
    }
}

void RepairTipsBeforeCylinders(KvShellConstEdgeContainer& ce, const KvShell& shell, double twistAngle) {
    ConnectTipsToTips(ce, shell);
    RepeatRepair(ce, shell, [&] { return ce.ConnectAllTipToNearestConstEdge(shell, 30.0 * M_PI / 180.0, twistAngle, 0); });
}

void RepairTipsAfterCylinders(KvShellConstEdgeContainer& ce, const KvShell& shell, double stepAngle,
                              double sharpAngle) {
    RepeatRepair(ce, shell, [&] { return ce.ExtendAllTipByBestCandidate(shell, 0); });
    RepeatRepair(ce, shell, [&] { return ce.DeleteFoldBackConstEdge(shell, stepAngle, sharpAngle, 0); });
}

}  // namespace

int KvExtractConstEdgeByCurvature(KvShellConstEdgeContainer& constEdges, const KvShell& shell,
                                  const double* stepAngle, const double* sharpAngle, const double* twistAngle,
                                  const double* ratioThreshold, int stopAtConstEdges) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) return 0;
    KvProgressCounter progress;
    KvPrintf("<< curvature >>\n");
    progress.Begin(table->GetNumEdge());
    // The stopper is the container this loop adds to, so with stopAtConstEdges 1 pieces made early
    // can stop later crawls, and the result can depend on the edge order.
    const KvShellConstEdgeContainer* stopper = stopAtConstEdges == 1 ? &constEdges : nullptr;
    const double cosSharp = std::cos(*sharpAngle);
    CurvatureScratch scratch;
    KvShellEdgeHandle edge = nullptr;
    while (table->FindNextEdge(&shell, edge)) {
        progress.Increment();
        KvShellVertexHandle va = nullptr, vb = nullptr;
        table->GetEdge(&shell, va, vb, edge);
        // Keeps an edge from getting a second piece and leaves the existing one as it is.
        if (constEdges.IsEdgePieceConstrained(shell, va, vb) == 1) continue;
        int64_t count = 0;
        KvShellPolygonView users;
        table->FindPolygonListByEdge(count, users, &shell, va, vb);
        if (count != 2) continue;
        const KvVec3 n[2] = {shell.GetNormalOfPolygon(users[0]), shell.GetNormalOfPolygon(users[1])};
        // A smaller cosine means a larger angle: for a sharp angle of 60°, unit normals with a dot
        // product below 0.5 fold more than that. Such an edge is marked without a crawl.
        if (n[0].Dot(n[1]) < cosSharp) {
            MakePiece(constEdges, shell, va, vb, kCreaseRatio);
            continue;
        }
        KvVec3 pa, pb;
        shell.GetVertexPosition(pa, va);
        shell.GetVertexPosition(pb, vb);
        KvVec3 e = pb - pa;
        // An edge of no length gives no direction to crawl across.
        if (!e.Normalize()) continue;
        const KvVec3 mid = (pa + pb) / 2.0;
        SideCurvature side[2];
        bool measured = true;
        for (int i = 0; i < 2 && measured; ++i)
            measured = MeasureSide(side[i], scratch, shell, users[i], n[i], e, mid, stepAngle, sharpAngle, twistAngle,
                                   stopper);
        if (!measured) continue;
        const double ratio = Decide(side[0], side[1], *sharpAngle, *ratioThreshold);
        if (ratio >= 0.0) MakePiece(constEdges, shell, va, vb, ratio);
    }
    progress.End();
    return 1;
}

int KvExtractConstEdgeByPolygonCrawling(KvShellConstEdgeContainer& constEdges, KvShell& shell,
                                        const double* stepAngle, const double* sharpAngle, const double* twistAngle,
                                        const double* minAngle, const double* ratioThreshold, int replace,
                                        int nThread, int repairTips) {
    if (!shell.GetSearchTable()) return 0;
    KvPrintf("<< Extracting Const-Edges by Polygon Crawling >>\n");
    // Without replace, the const edges already present stay, and the curvature pass skips their
    // edges.
    if (replace == 1) constEdges.CleanUp();
    // The final 0 passes no stopper, so crawls are not held up by const edges.
    KvExtractConstEdgeByCurvature(constEdges, shell, stepAngle, sharpAngle, twistAngle, ratioThreshold, 0);
    if (repairTips == 1) RepairTipsBeforeCylinders(constEdges, shell, *twistAngle);
    KvMakeCylindricalSurfaceList(constEdges, shell, 0, nullptr, stepAngle, sharpAngle, twistAngle, minAngle, nThread);
    if (repairTips == 1) RepairTipsAfterCylinders(constEdges, shell, *stepAngle, *sharpAngle);
    // Runs without tip repair as well, because the curvature pass makes its pieces one edge at a
    // time.
    constEdges.ReconnectConstEdge(shell, 0, 1);
    return 1;
}
