/*
 * Splits a box into roughly cubic cells: the volume divided by the wanted number gives one cell's
 * edge, and each axis gets as many whole edges as fit.
 */
#include "field/grid_index.h"

namespace kvgrid {

void CellCountsForBox(int count[3], int nCell, const KvVec3& p1, const KvVec3& p2) {
    const double tol = KvTolerance;
    const double target = nCell < 1 ? 1.0 : nCell;
    const KvVec3 d = p2 - p1;
    const double volume = std::fabs(d.x * d.y * d.z);
    count[0] = count[1] = count[2] = 1;
    // Without volume the cell edge would be 0: one cell on every axis.
    if (!(volume > tol * tol * tol)) return;
    const double edge = std::cbrt(volume / target);
    for (int a = 0; a < 3; ++a) {
        const double extent = std::fabs(d[a]);
        if (!(extent > tol)) continue;
        double c = extent / edge;
        if (!(c >= 1.0)) c = 1.0;
        if (c > kMaxCount) c = kMaxCount;
        // Truncates: a 4 × 2 × 1 box with target 8 has edge 1, so 4, 2 and 1 cells.
        count[a] = static_cast<int>(c);
    }
}

}  // namespace kvgrid
