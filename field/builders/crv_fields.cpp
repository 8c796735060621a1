// Graded and anisotropic grids from curvature files.
#include <cmath>
#include <memory>
#include <new>

#include "field/builders/crv_file.h"
#include "field/graded_field_grid.h"
#include "field/tensor_field_grid.h"
#include "foundation/printf.h"

namespace {

// The shell's box scaled about its centre.
void ScaledShellBox(KvVec3& lo, KvVec3& hi, KvShell* shell, double factor) {
    shell->GetBoundingBox(lo, hi);
    const KvVec3 centre = (lo + hi) * 0.5;
    // The total extent grows by the factor, half of the growth at each end: an axis from 0 to 10
    // with factor 1.05 becomes -0.25 to 10.25.
    const KvVec3 half = (hi - lo) * (0.5 * factor);
    lo = centre - half;
    hi = centre + half;
}

void PrintNoGrid(const char* heading) {
    KvErrorPrintf("%s", heading);
    KvErrorPrintf("  Cannot create grid.  (Out of memory?)\n");
}

// The grid over the shell's box grown by boxFactor, with lo and hi set to
// the grid's own box; null (with the message) when the file or the grid
// cannot be had.
template <class Grid>
std::unique_ptr<Grid> OpenCrvGrid(KvCrvReader& reader, KvShell* shell, double boxFactor, const char* heading, int nx,
                                  int ny, int nz, KvVec3& lo, KvVec3& hi) {
    // A missing shell or unopened file returns here before anything is printed; the heading and
    // message are kept for a grid that could not be made.
    if (!shell || !reader.IsOpen()) return nullptr;
    reader.PrintVariant();
    ScaledShellBox(lo, hi, shell, boxFactor);
    // The nothrow form turns a failed allocation into null, so it takes the same exit as a failed
    // Create.
    std::unique_ptr<Grid> grid(new (std::nothrow) Grid);
    if (!grid || !grid->Create(nx, ny, nz, lo, hi)) {
        PrintNoGrid(heading);
        return nullptr;
    }
    // The callers pass these bounds on to ReadAll, where the keyword form uses them to decide
    // which records to keep.
    grid->GetBoundingBox(lo, hi);
    return grid;
}

// Normalised when it has a length to speak of.
KvVec3 Unit(const KvVec3& v) {
    KvVec3 u = v;
    // A vector shorter than the tolerance comes back unchanged, which avoids dividing by a length
    // near zero.
    if (u.SquareLength() > KvTolerance * KvTolerance) u = u * (1.0 / u.Length());
    return u;
}

}  // namespace

// Turns one record into a size and lowers the corners of the cell that holds it. The size is
// worked out in file units, so both it and the position are multiplied by s. A point that is flat
// in both directions leaves the grid as it was.
void KvGradedFieldGrid::SetSizeByCurvature(const KvVec3& position, double s, double k1, double k2, double tau,
                                           double hi, double lo, double c) {
    double m = 0.0;
    if (!KvCurvatureToSize(m, nullptr, k1, k2, tau, c, lo, hi)) return;
    const KvVec3 p = position * s;
    int i = 0, j = 0, k = 0;
    GetCellIndex(i, j, k, p);
    if (!HasNode(i, j, k)) return;
    LowerCellCorners(p, s * m);
}

// Writes one record's frame and sizes to the eight corners of its cell. The frame follows the
// principal directions, with axis1 along the stronger curvature. Records with a near-zero
// direction, or flat both ways, are ignored.
void KvTensorFieldGrid::SetTensorByCurvature(const KvVec3& position, double s, double k1, double k2,
                                             const KvVec3& t1, const KvVec3& t2, double tau, double hi, double lo,
                                             double c) {
    if (t1.Length() < KvTolerance || t2.Length() < KvTolerance) return;
    double f = 0.0, g = 0.0;
    if (!KvCurvatureToSize(f, &g, k1, k2, tau, c, lo, hi)) return;
    // Magnitudes are compared because the sign does not affect the size: k1 = 0.5 and k2 = -2 make
    // t2 the first axis, matching f, which comes from the smaller radius 0.5.
    const bool firstLarger = std::fabs(k1) > std::fabs(k2);
    const KvVec3& a = firstLarger ? t1 : t2;
    const KvVec3& b = firstLarger ? t2 : t1;
    const KvVec3 normal = a.Cross(b);
    KvTensorGridNode frame;
    frame.axis1 = Unit(a);
    frame.axis3 = Unit(normal);
    // Crossing the normal with a gives the part of b at right angles to a, so the frame stays
    // orthogonal even when the file's two directions are not quite perpendicular.
    frame.axis2 = Unit(normal.Cross(a));
    frame.size1 = s * f;
    frame.size2 = s * g;
    // The direction along the normal takes the smaller of the two surface sizes.
    frame.size3 = s * f;
    int i = 0, j = 0, k = 0;
    GetCellIndex(i, j, k, position * s);
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y)
            for (int z = 0; z < 2; ++z) {
                if (!HasNode(i + x, j + y, k + z)) continue;
                KvTensorGridNode* node = GetGrid(i + x, j + y, k + z);
                // The first size decides for the whole node, so its axes and three sizes come from
                // a single record. On a tie the later record replaces the earlier one.
                if (node->size1 < s * f) continue;
                node->axis1 = frame.axis1;
                node->axis2 = frame.axis2;
                node->axis3 = frame.axis3;
                node->size1 = frame.size1;
                node->size2 = frame.size2;
                node->size3 = frame.size3;
            }
}

KvGradedFieldGrid* KvTensorFieldGrid::CreateGradedTensorFromCRV(KvShell* shell, const char* fileName, double s,
                                                                const double& tolerance, const double& maxSize,
                                                                const double& minSize, const double& threshold,
                                                                int nx, int ny, int nz) {
    KvCrvReader reader(fileName);
    KvVec3 lo, hi;
    auto grid = OpenCrvGrid<KvGradedFieldGrid>(reader, shell, 1.05, "KvTensorFieldGrid::CreateGradedTensorFromCRV()\n",
                                               nx, ny, nz, lo, hi);
    if (!grid) return nullptr;
    // Nodes hold 0.6 times an element size, so the limits and the threshold are converted before
    // use: maxSize 10 gives upper 6. The sagitta tolerance is a distance on the surface and is not
    // converted.
    const double upper = 0.6 * maxSize, lower = 0.6 * minSize, c = 0.6 * threshold;
    // Starting at the cap lets the records work by lowering alone; nodes that no record reaches
    // keep s * upper.
    for (double& v : grid->size) v = s * upper;
    KvGradedFieldGrid& g = *grid;
    reader.ReadAll(lo, hi, false, [&](const KvCrvRecord& r) {
        g.SetSizeByCurvature(r.position, s, r.k1, r.k2, tolerance, upper, lower, c);
    });
    // Ownership passes to the caller here; on the earlier return the smart pointer has nothing
    // left to free.
    return grid.release();
}

KvTensorFieldGrid* KvTensorFieldGrid::CreateAnisotropyTensorFromCRV(KvShell* shell, const char* fileName, double s,
                                                                    const double& tolerance, const double& maxSize,
                                                                    const double& minSize, const double& threshold,
                                                                    int nx, int ny, int nz) {
    KvCrvReader reader(fileName);
    KvVec3 lo, hi;
    auto grid = OpenCrvGrid<KvTensorFieldGrid>(reader, shell, 1.02,
                                               "KvTensorFieldGrid::CreateAnisotropyTensorFromCRV()\n", nx, ny, nz, lo, hi);
    if (!grid) return nullptr;
    const double upper = 0.6 * maxSize, lower = 0.6 * minSize, c = 0.6 * threshold;
    // The bounds are inclusive because an axis with nx cells has nx + 1 nodes. Each node starts
    // with the coordinate axes and the same size in all three directions.
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                KvTensorGridNode* node = grid->GetGrid(i, j, k);
                node->axis1 = KvVec3(1, 0, 0);
                node->axis2 = KvVec3(0, 1, 0);
                node->axis3 = KvVec3(0, 0, 1);
                node->size1 = node->size2 = node->size3 = s * upper;
            }
    KvTensorFieldGrid& g = *grid;
    // The flag asks for directions, which the keyword form otherwise skips and
    // SetTensorByCurvature needs.
    reader.ReadAll(lo, hi, true, [&](const KvCrvRecord& r) {
        g.SetTensorByCurvature(r.position, s, r.k1, r.k2, r.t1, r.t2, tolerance, upper, lower, c);
    });
    // Runs over cells, not nodes, and after the last record, since a record can still rewrite
    // corners that several cells share.
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) grid->PrepareCell(i, j, k);
    grid->UpdateIsotropicFlag();
    return grid.release();
}
