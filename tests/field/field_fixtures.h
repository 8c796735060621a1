#pragma once
// Graded grids for the field tests.

#include <functional>

#include "field/graded_field_grid.h"

namespace kvtest {

// Every node of the grid set to f(node position).
inline void FillGrid(KvGradedFieldGrid& g, const std::function<double(const KvVec3&)>& f) {
    for (int i = 0; i <= g.nx; ++i)
        for (int j = 0; j <= g.ny; ++j)
            for (int k = 0; k <= g.nz; ++k) {
                KvVec3 p;
                g.GetNodePosition(p, i, j, k);
                g.SetNodeSize(i, j, k, f(p));
            }
}

// A size that trilinear interpolation reproduces exactly.
inline double Linear(const KvVec3& p) { return 1.0 + 0.5 * p.x + 0.25 * p.y + 2.0 * p.z; }

}  // namespace kvtest
