#include <cmath>
#include <cstdio>

#include "field/graded_field_grid.h"
#include "foundation/printf.h"

namespace {

bool IsUsableLimit(double p) { return std::isfinite(p) && p > 1.0; }

// The largest size difference per unit length between neighbours that a
// growth ratio p between neighbouring elements allows: 2(p - 1)/(p + 1).
double Slope(double p) { return (p - 1.0) / (0.5 * p + 0.5); }

// The slope of every node: the first region containing the node decides,
// else the global limit. Empty when there are no regions.
KvTightArray<double> NodeSlopes(const KvGradedFieldGrid& g, double globalSlope, int nRegion,
                                const KvTensorFieldRegion* region) {
    KvTightArray<double> slope;
    if (nRegion <= 0 || !region || !slope.Alloc(g.GetNumNode(), 0)) return slope;
    for (int i = 0; i <= g.nx; ++i)
        for (int j = 0; j <= g.ny; ++j)
            for (int k = 0; k <= g.nz; ++k) {
                KvVec3 pos;
                g.GetNodePosition(pos, i, j, k);
                double q = globalSlope;
                for (int r = 0; r < nRegion; ++r) {
                    if (!region[r].IsInside(pos)) continue;
                    if (IsUsableLimit(region[r].value)) q = Slope(region[r].value);
                    break;
                }
                slope[g.NodeIndex(i, j, k)] = q;
            }
    return slope;
}

// One sweep, i outermost, k innermost; a lowered size is stored at once so
// that later nodes of the sweep see it. The number of lowered nodes.
int64_t Sweep(KvGradedFieldGrid& g, double globalSlope, const KvTightArray<double>& slope) {
    const double tol = KvTolerance;
    const double h[3] = {g.xStep.Length(), g.yStep.Length(), g.zStep.Length()};
    const int64_t stride[3] = {1, g.nx + 1, static_cast<int64_t>(g.nx + 1) * (g.ny + 1)};
    const int last[3] = {g.nx, g.ny, g.nz};
    double* v = g.size.GetArray();
    int64_t count = 0;
    int at[3];
    for (at[0] = 0; at[0] <= g.nx; ++at[0])
        for (at[1] = 0; at[1] <= g.ny; ++at[1])
            for (at[2] = 0; at[2] <= g.nz; ++at[2]) {
                const int64_t n = g.NodeIndex(at[0], at[1], at[2]);
                const double q = slope.GetN() > 0 ? slope[n] : globalSlope;
                double u = v[n];
                bool lowered = false;
                for (int a = 0; a < 3; ++a) {
                    const double step = q * h[a];
                    if (at[a] > 0 && u > v[n - stride[a]] + step + tol) {
                        u = v[n - stride[a]] + step;
                        lowered = true;
                    }
                    if (at[a] < last[a] && u > v[n + stride[a]] + step + tol) {
                        u = v[n + stride[a]] + step;
                        lowered = true;
                    }
                }
                if (!lowered) continue;
                v[n] = u;
                ++count;
            }
    return count;
}

void LimitOneGrid(KvGradedFieldGrid& g, double gradLimit, int nRegion, const KvTensorFieldRegion* region) {
    const double globalSlope = Slope(gradLimit);
    // Straight to standard output, past any redirection of the printer.
    std::printf("%lf\n", globalSlope);
    if (g.GetNumNode() == 0) return;
    const KvTightArray<double> slope = NodeSlopes(g, globalSlope, nRegion, region);
    int64_t count;
    do {
        count = Sweep(g, globalSlope, slope);
        KvPrintf("Applying Grading Limit: adjusted %lld nodes.\n", static_cast<long long>(count));
    } while (count != 0);
}

}  // namespace

void KvApplyGradingLimit(KvGradedFieldGrid* grid, const double& gradLimit, int nRegion,
                         const KvTensorFieldRegion* region) {
    // 0 < limit < 1 would lower nodes on every sweep for ever, and -1
    // divides by zero.
    if (!IsUsableLimit(gradLimit)) return;
    for (KvGradedFieldGrid* g = grid; g; g = g->subGrid) LimitOneGrid(*g, gradLimit, nRegion, region);
}
