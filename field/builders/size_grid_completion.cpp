// Completion of a graded grid of which only some nodes carry a known size.
#include <cmath>
#include <cstdio>

#include "field/graded_field_grid.h"
#include "foundation/printf.h"

namespace {

// A limit at or below 1 would shrink sizes outward forever; it means none.
bool IsUsableLimit(double p) { return std::isfinite(p) && p > 1.0; }

// The size a node may gain per unit length away from a neighbour.
double Growth(double p) { return (p - 1.0) / (0.5 * p + 0.5); }

double NodeGrowth(const KvVec3& pos, double gradLimit, int nRegion, const KvTensorFieldRegion* region) {
    for (int r = 0; r < nRegion; ++r) {
        if (!region[r].IsInside(pos)) continue;
        if (IsUsableLimit(region[r].value)) return Growth(region[r].value);
        break;
    }
    return Growth(gradLimit);
}

// The mean of those of the six axis neighbours of node n that exist.
double NeighbourMean(const KvGradedFieldGrid& g, int i, int j, int k) {
    const int at[3] = {i, j, k};
    const int last[3] = {g.nx, g.ny, g.nz};
    // The first index runs fastest in the node arrays. With nx = 4 and ny = 3 the strides are 1, 5
    // and 20, and they must agree with NodeIndex.
    const int64_t stride[3] = {1, g.nx + 1, static_cast<int64_t>(g.nx + 1) * (g.ny + 1)};
    const int64_t n = g.NodeIndex(i, j, k);
    double sum = 0.0;
    int count = 0;
    for (int a = 0; a < 3; ++a) {
        if (at[a] > 0) sum += g.size[n - stride[a]], ++count;
        if (at[a] < last[a]) sum += g.size[n + stride[a]], ++count;
    }
    // Border nodes average fewer neighbours, three at a corner. A grid without any cells leaves
    // the node's own size.
    return count > 0 ? sum / count : g.size[n];
}

}  // namespace

int KvGradedFieldGrid::SetFixedNode(int i, int j, int k, int on) {
    if (!HasNode(i, j, k)) return 0;
    // Only the value 1 marks a node; anything else clears the mark.
    fixed[NodeIndex(i, j, k)] = on == 1 ? 1 : 0;
    return 1;
}

// Chooses how nodes without a known size are filled, from whether an override and a usable
// gradation limit are given. The minimum matters only for smoothing, and with a gradation limit
// but no override the maximum is merely checked for being positive.
int KvGradedFieldGrid::CompleteSizeGrid(double minimum, double maximum, double override,
                                        const KvTensorFieldSetting& setting) {
    const double tol = KvTolerance;
    const bool hasOverride = override >= tol;
    const bool graded = IsUsableLimit(setting.gradLimit);
    const int nRegion = static_cast<int>(setting.gradLimitRegion.GetN());
    const KvTensorFieldRegion* region = setting.gradLimitRegion.GetArray();
    // With no positive maximum there is nothing to grade toward: an override fills the whole grid,
    // fixed nodes included, and without one the call fails and changes nothing.
    if (maximum <= tol) {
        if (!hasOverride) return 0;
        for (double& s : size) s = 0.6 * override;
        return 1;
    }
    if (hasOverride && graded)
        CompleteByOverride(override, setting.gradLimit, nRegion, region);
    else if (hasOverride)
        CompleteBySmoothing(minimum, override);
    else if (graded) {
        // The limiter needs a size at each node, so the unknown ones are filled outward from the
        // fixed ones first.
        InitialConditionForGradingLimit(setting.gradLimit, nRegion, region);
        KvApplyGradingLimit(this, setting.gradLimit, nRegion, region);
    } else
        CompleteBySmoothing(minimum, maximum);
    return 1;
}

void KvGradedFieldGrid::CompleteByOverride(double override, double gradLimit, int nRegion,
                                           const KvTensorFieldRegion* region) {
    const double v = 0.6 * override;
    // Free nodes take the override size and fixed ones are only capped by it. An override of 10
    // gives v = 6, so a fixed 8 drops to 6 while a fixed 2 stays.
    for (int64_t n = 0; n < size.GetN(); ++n)
        if (fixed[n] == 0 || size[n] > v) size[n] = v;
    KvApplyGradingLimit(this, gradLimit, nRegion, region);
}

// Free nodes start from the middle of the range and are then relaxed toward the mean of their
// neighbours, while fixed nodes hold still and act as boundary values. With low 2 and high 10,
// free nodes start at 3.6 and fixed ones are capped at 6.
void KvGradedFieldGrid::CompleteBySmoothing(double low, double high) {
    for (int64_t n = 0; n < size.GetN(); ++n)
        size[n] = fixed[n] ? std::fmin(size[n], 0.6 * high) : 0.6 * (low + high) / 2.0;
    const uint32_t start = KvGetProcessClock();
    KvPrintf("Smoothing\n");
    KvProgressCounter progress;
    progress.Begin(2000);
    // The number of sweeps is constant and does not depend on convergence, so the time grows
    // directly with the number of nodes.
    for (int sweep = 0; sweep < 2000; ++sweep) {
        progress.Increment();
        SmoothOnce();
    }
    // This is one more sweep that also changes the grid, not just a measurement.
    std::printf("Diff at the end %lf\n", SmoothOnce());
    progress.End();
    std::printf("%d ms\n", static_cast<int>(KvGetProcessClock() - start));
}

// One relaxation sweep in place: a node already visited passes its new value to the nodes after
// it, so the visiting order affects the result. Returns the largest relative change, for example
// 0.25 when a size goes from 4 to 3.
double KvGradedFieldGrid::SmoothOnce() {
    const double tol = KvTolerance;
    double largest = 0.0;
    auto relax = [&](int i, int j, int k) {
        const int64_t n = NodeIndex(i, j, k);
        if (fixed[n]) return;
        const double old = size[n];
        size[n] = NeighbourMean(*this, i, j, k);
        // The new value is kept even when the change is too small to report. Past this test the
        // two sizes differ, so the larger magnitude below cannot be zero.
        if (std::fabs(size[n] - old) <= tol) return;
        const double a = std::fabs(size[n]), b = std::fabs(old);
        largest = std::fmax(largest, std::fabs(a - b) / std::fmax(a, b));
    };
    for (int i = 1; i < nx; ++i)
        for (int j = 1; j < ny; ++j)
            for (int k = 1; k < nz; ++k) relax(i, j, k);
    // The border comes after the interior and so follows its new values. Nodes on the grid's edges
    // and corners lie on two or three faces and are relaxed once for each.
    for (int i : {0, nx})
        for (int j = 0; j <= ny; ++j)
            for (int k = 0; k <= nz; ++k) relax(i, j, k);
    for (int j : {0, ny})
        for (int i = 0; i <= nx; ++i)
            for (int k = 0; k <= nz; ++k) relax(i, j, k);
    for (int k : {0, nz})
        for (int i = 0; i <= nx; ++i)
            for (int j = 0; j <= ny; ++j) relax(i, j, k);
    return largest;
}

// Gives the free nodes a first size by spreading outward from the fixed ones, growing by the local
// limit times the node spacing. The grid and its chain of sub-grids are filled independently of
// each other.
void KvGradedFieldGrid::InitialConditionForGradingLimit(double gradLimit, int nRegion,
                                                       const KvTensorFieldRegion* region) {
    if (!IsUsableLimit(gradLimit)) return;
    const double tol = KvTolerance;
    for (KvGradedFieldGrid* g = this; g; g = g->subGrid) {
        std::printf("Initial-conditioning for complying gradient limit constraint\n");
        bool anyFixed = false;
        for (uint8_t f : g->fixed) anyFixed = anyFixed || f != 0;
        // A negative size stands for unknown. Without any fixed node there would be nothing to
        // spread from, so the sizes are then left as they are.
        if (anyFixed)
            for (int64_t n = 0; n < g->size.GetN(); ++n)
                if (!g->fixed[n]) g->size[n] = -1.0;
        const double h[3] = {g->xStep.Length(), g->yStep.Length(), g->zStep.Length()};
        const int64_t stride[3] = {1, g->nx + 1, static_cast<int64_t>(g->nx + 1) * (g->ny + 1)};
        const int last[3] = {g->nx, g->ny, g->nz};
        // Passes repeat until one fills nothing. A filled node becomes positive and is not visited
        // again, so the loop ends.
        for (int64_t count = 1; count > 0;) {
            count = 0;
            int at[3];
            for (at[0] = 0; at[0] <= g->nx; ++at[0])
                for (at[1] = 0; at[1] <= g->ny; ++at[1])
                    for (at[2] = 0; at[2] <= g->nz; ++at[2]) {
                        const int64_t n = g->NodeIndex(at[0], at[1], at[2]);
                        if (!(g->size[n] < 0.0)) continue;
                        KvVec3 pos;
                        g->GetNodePosition(pos, at[0], at[1], at[2]);
                        const double q = NodeGrowth(pos, gradLimit, nRegion, region);
                        double s = g->size[n];
                        bool taken = false;
                        for (int a = 0; a < 3; ++a)
                            for (int side : {-1, 1}) {
                                if ((side < 0 && at[a] == 0) || (side > 0 && at[a] == last[a])) continue;
                                // Values set earlier in the same pass already count, so a front
                                // crosses the grid in one pass toward higher indices but moves one
                                // node per pass toward lower ones.
                                const double v = g->size[n + side * stride[a]];
                                if (!(v > 0.0)) continue;
                                const double candidate = v + q * h[a];
                                // The largest candidate wins, apart from near ties within the
                                // tolerance. With q = 0.4 and a spacing of 1, neighbours of 2 and
                                // 3 offer 2.4 and 3.4, and the node gets 3.4.
                                if (candidate + tol > s) s = candidate, taken = true;
                            }
                        if (!taken) continue;
                        g->size[n] = s;
                        ++count;
                    }
            KvPrintf("Applying Grading Limit: adjusted %d nodes.\n", static_cast<int>(count));
        }
    }
}
