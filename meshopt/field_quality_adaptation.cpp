// "-tfdqualadp": sizes of a graded grid scaled down around elements whose
// edge-height ratio is too large, so that a remesh from the field makes them
// smaller there.

#include <algorithm>
#include <cmath>
#include <vector>

#include "field/graded_field_grid.h"
#include "meshopt/mesh_quality.h"

namespace {

// The cell of coordinate v on an axis of n cells from lo with cell size
// step, the coordinate first held inside the box by the tolerance. A
// rounding that still lands outside is held to the last cell.
int AxisCell(double v, double lo, double hi, double step, int n) {
    const double tol = KvTolerance;
    v = std::max(lo + tol, std::min(hi - tol, v));
    if (!(step > 0.0)) return 0;
    const double c = std::floor((v - lo) / step);
    if (!(c >= 0.0)) return 0;
    return c >= n ? n - 1 : static_cast<int>(c);
}

}  // namespace

int KvMeshQuality::AdaptFieldToQuality(const KvHexDominantMesh* mesh, KvGradedFieldGrid* grid, double minScale,
                                       double aspectThreshold) const {
    if (!mesh || !grid || grid->GetNumNode() == 0) return 0;
    int nx = 0, ny = 0, nz = 0;
    grid->GetNumCell(nx, ny, nz);
    KvVec3 lo, hi;
    grid->GetBoundingBox(lo, hi);
    // One factor per grid node; the grid already holds as many sizes, so
    // this allocation is no larger than one the grid survived.
    std::vector<double> factor(static_cast<size_t>(grid->GetNumNode()), 1.0);
    const auto at = [&](int i, int j, int k) -> double& {
        return factor[static_cast<size_t>(i) +
                      static_cast<size_t>(nx + 1) * (static_cast<size_t>(j) + static_cast<size_t>(ny + 1) * k)];
    };
    const KvVec3 step((hi.x - lo.x) / nx, (hi.y - lo.y) / ny, (hi.z - lo.z) / nz);
    int exceeded = 0;
    for (KvMeshElem3dHandle e = mesh->FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = mesh->FindNextElem3d(e)) {
        const double r = GetElem3dQualityMeasure(mesh, e, nullptr, KVMESH_EDGEHEIGHTRATIO);
        if (!(r > aspectThreshold)) continue;
        const double b = aspectThreshold / r;
        KvVec3 bmin, bmax;
        mesh->GetElem3dBoundingBox(bmin, bmax, e);
        const int i0 = AxisCell(bmin.x, lo.x, hi.x, step.x, nx), i1 = AxisCell(bmax.x, lo.x, hi.x, step.x, nx);
        const int j0 = AxisCell(bmin.y, lo.y, hi.y, step.y, ny), j1 = AxisCell(bmax.y, lo.y, hi.y, step.y, ny);
        const int k0 = AxisCell(bmin.z, lo.z, hi.z, step.z, nz), k1 = AxisCell(bmax.z, lo.z, hi.z, step.z, nz);
        for (int i = i0; i <= i1; ++i)
            for (int j = j0; j <= j1; ++j)
                for (int k = k0; k <= k1; ++k) {
                    double& f = at(i, j, k);
                    f = b < minScale ? minScale : std::min(f, b);
                }
        exceeded = 1;
    }
    if (exceeded)
        for (int i = 0; i <= nx; ++i)
            for (int j = 0; j <= ny; ++j)
                for (int k = 0; k <= nz; ++k) {
                    double s = 0.0;
                    grid->GetNodeSize(s, i, j, k);
                    grid->SetNodeSize(i, j, k, s * at(i, j, k));
                }
    if (KvGradedFieldGrid* sub = grid->GetSubGrid())
        if (AdaptFieldToQuality(mesh, sub, minScale, aspectThreshold)) exceeded = 1;
    return exceeded;
}
