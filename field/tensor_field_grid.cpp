/*
 * Stores axes and sizes at the nodes of a box-shaped grid and answers point queries by blending
 * the eight corners of one cell. Create lays out the nodes, callers edit them through GetGrid or
 * SetNode, and PrepareCell then copies the corners' matched axes and sizes into the node at the
 * cell's lowest corner. Interpolate reads just those copies, so an edited node stays unseen by
 * queries until the cells around it are prepared again. A query first walks the chain of sub-grids
 * to pick the one grid that answers.
 */
#include "field/tensor_field_grid.h"

#include <cmath>
#include <new>
#include <utility>

#include "field/grid_index.h"
#include "foundation/printf.h"

KvTensorFieldGrid::~KvTensorFieldGrid() = default;

// The counts stay zero until the nodes exist, so an early return leaves a grid that HasNode
// rejects and Interpolate answers with its default tensor.
int KvTensorFieldGrid::Create(int cx, int cy, int cz, const KvVec3& p1, const KvVec3& p2) {
    SetSubGrid(nullptr);
    node.reset();
    nNode = 0;
    nx = ny = nz = 0;
    if (!kvgrid::ValidCounts(cx, cy, cz)) return 0;
    // An axis has one more node than cells: 2 × 3 × 4 cells need 3 × 4 × 5 = 60 nodes. The 1.0
    // terms make the product a double, out of reach of int overflow.
    const int64_t n = static_cast<int64_t>((cx + 1.0) * (cy + 1.0) * (cz + 1.0));
    node.reset(new (std::nothrow) KvTensorGridNode[n]);
    if (!node) return 0;
    nNode = n;
    nx = cx;
    ny = cy;
    nz = cz;
    kvgrid::OrderedBox(min, max, p1, p2);
    xStep.Set((max.x - min.x) / nx, 0.0, 0.0);
    yStep.Set(0.0, (max.y - min.y) / ny, 0.0);
    zStep.Set(0.0, 0.0, (max.z - min.z) / nz);
    return 1;
}

int KvTensorFieldGrid::CreateByCellCount(int nCell, const KvVec3& p1, const KvVec3& p2) {
    int count[3];
    kvgrid::CellCountsForBox(count, nCell, p1, p2);
    return Create(count[0], count[1], count[2], p1, p2);
}

void KvTensorFieldGrid::SetSubGrid(KvTensorFieldGrid* grid) {
    // Resetting the pointer to the grid it already holds would delete that grid and keep its
    // address.
    if (grid == subGrid.get()) return;
    subGrid.reset(grid);
}

KvTensorGridNode* KvTensorFieldGrid::GetGrid(int i, int j, int k) {
    if (!HasNode(i, j, k)) {
        KvErrorPrintf("KvTensorFieldGrid::GetGrid()\n");
        KvErrorPrintf("  Index out of range.\n");
        return node.get();
    }
    return &node[NodeIndex(i, j, k)];
}

const KvTensorGridNode* KvTensorFieldGrid::GetGrid(int i, int j, int k) const {
    return const_cast<KvTensorFieldGrid*>(this)->GetGrid(i, j, k);
}

int KvTensorFieldGrid::GetNode(KvTensorGridNode& out, int i, int j, int k) const {
    if (!HasNode(i, j, k)) return 0;
    out = node[NodeIndex(i, j, k)];
    return 1;
}

int KvTensorFieldGrid::SetNode(const KvTensorGridNode& in, int i, int j, int k) {
    if (!HasNode(i, j, k)) return 0;
    node[NodeIndex(i, j, k)] = in;
    return 1;
}

void KvTensorFieldGrid::GetNodePosition(KvVec3& pos, int i, int j, int k) const {
    // The indices are not checked; one outside the grid continues the same spacing beyond the box.
    pos = min + xStep * i + yStep * j + zStep * k;
}

void KvTensorFieldGrid::GetCellIndex(int& i, int& j, int& k, const KvVec3& pos) const {
    i = kvgrid::FarCell((pos.x - min.x) / xStep.x);
    j = kvgrid::FarCell((pos.y - min.y) / yStep.y);
    k = kvgrid::FarCell((pos.z - min.z) / zStep.z);
}

void KvTensorFieldGrid::GetBoundingBox(KvVec3& boxMin, KvVec3& boxMax) const {
    boxMin = min;
    boxMax = max;
}

void KvTensorFieldGrid::GetNumCell(int& cx, int& cy, int& cz) const {
    cx = nx;
    cy = ny;
    cz = nz;
}

void KvTensorFieldGrid::PrepareCell(int i, int j, int k) {
    // A cell needs its far corner too, so a node on the last plane of an axis starts no cell and
    // returns here.
    if (!HasNode(i, j, k) || !HasNode(i + 1, j + 1, k + 1)) return;
    KvTensorGridNode& base = node[NodeIndex(i, j, k)];
    const KvVec3 a1 = base.axis1, a2 = base.axis2;
    for (int c = 0; c < 8; ++c) {
        const KvTensorGridNode& corner = node[NodeIndex(i + (c & 1), j + ((c >> 1) & 1), k + ((c >> 2) & 1))];
        KvVec3 u = corner.axis1, v = corner.axis2, w = corner.axis3;
        double su = corner.size1, sv = corner.size2, sw = corner.size3;
        // Picks as u the axis most parallel to a1, then as v the better match to a2 of the other
        // two, each size moving with its axis. With identity axes at the base, a corner with axes
        // (0,1,0), (-1,0,0), (0,0,1) and sizes 2, 3, 4 swaps the first two, flips u, and is cached
        // as (1,0,0), (0,1,0) with sizes 3, 2, 4.
        if (c > 0) {
            // Strict comparisons: on a tie nothing moves.
            if (std::fabs(a1.Dot(v)) > std::fabs(a1.Dot(u))) {
                std::swap(u, v);
                std::swap(su, sv);
            }
            if (std::fabs(a1.Dot(w)) > std::fabs(a1.Dot(u))) {
                std::swap(u, w);
                std::swap(su, sw);
            }
            if (std::fabs(a2.Dot(w)) > std::fabs(a2.Dot(v))) {
                std::swap(v, w);
                std::swap(sv, sw);
            }
            // An axis and its opposite describe the same tensor but would cancel in the weighted
            // sum, so both are turned to the base node's side.
            if (a1.Dot(u) < 0.0) u = -u;
            if (a2.Dot(v) < 0.0) v = -v;
        }
        base.cornerAxis1[c] = u;
        base.cornerAxis2[c] = v;
        base.cornerSize1[c] = su;
        base.cornerSize2[c] = sv;
        base.cornerSize3[c] = sw;
    }
}

void KvTensorFieldGrid::PrepareAllCells() {
    for (KvTensorFieldGrid* g = this; g; g = g->subGrid.get())
        for (int k = 0; k < g->nz; ++k)
            for (int j = 0; j < g->ny; ++j)
                for (int i = 0; i < g->nx; ++i) g->PrepareCell(i, j, k);
}

// Both comparisons are against size1, so size2 and size3 may differ from each other by up to twice
// the tolerance. A grid without nodes counts as isotropic.
void KvTensorFieldGrid::UpdateIsotropicFlag() {
    const double tol = KvTolerance;
    for (KvTensorFieldGrid* g = this; g; g = g->subGrid.get()) {
        g->isotropic = 1;
        for (int64_t n = 0; n < g->nNode; ++n) {
            const KvTensorGridNode& d = g->node[n];
            if (std::fabs(d.size1 - d.size2) > tol || std::fabs(d.size1 - d.size3) > tol) {
                g->isotropic = 0;
                break;
            }
        }
    }
}

const KvTensorFieldGrid* KvTensorFieldGrid::Answering(double x, double y, double z) const {
    const KvTensorFieldGrid* g = this;
    // Descends one level at a time, so a deeper grid is reached only when the boxes of the
    // sub-grids above it cover the point as well.
    while (g->subGrid && kvgrid::CoversWithTolerance(g->subGrid->min, g->subGrid->max, x, y, z))
        g = g->subGrid.get();
    return g;
}

void KvTensorFieldGrid::Interpolate(KvVec3 axis[3], double size[3], double x, double y, double z,
                                    bool isotropicOnly) const {
    if (nNode == 0) {
        axis[0].Set(1, 0, 0);
        axis[1].Set(0, 1, 0);
        axis[2].Set(0, 0, 1);
        size[0] = size[1] = size[2] = 1.0;
        return;
    }
    // Clamping the cell index and the fractions makes a point outside the box take the value at
    // the grid's border. With min.x = 0, a step of 2 and x = 5, i is 2 and s is (5 - 4) / 2 = 0.5.
    const int i = kvgrid::ClampedCell((x - min.x) / xStep.x, nx);
    const int j = kvgrid::ClampedCell((y - min.y) / yStep.y, ny);
    const int k = kvgrid::ClampedCell((z - min.z) / zStep.z, nz);
    const double s = kvgrid::ClampUnit((x - (min.x + i * xStep.x + j * yStep.x + k * zStep.x)) / xStep.x);
    const double t = kvgrid::ClampUnit((y - (min.y + i * xStep.y + j * yStep.y + k * zStep.y)) / yStep.y);
    const double r = kvgrid::ClampUnit((z - (min.z + i * xStep.z + j * yStep.z + k * zStep.z)) / zStep.z);
    const KvTensorGridNode& cell = node[NodeIndex(i, j, k)];
    KvVec3 u, v;
    double s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (int c = 0; c < 8; ++c) {
        // Trilinear weight of corner c, whose bits choose the far side in x, y and z. For s =
        // 0.25, t = 0.5, r = 0, corners 0 to 3 weigh 0.375, 0.125, 0.375 and 0.125, the others 0;
        // the sum is 1.
        const double w = ((c & 1) ? s : 1 - s) * ((c & 2) ? t : 1 - t) * ((c & 4) ? r : 1 - r);
        u += cell.cornerAxis1[c] * w;
        v += cell.cornerAxis2[c] * w;
        s1 += cell.cornerSize1[c] * w;
        s2 += cell.cornerSize2[c] * w;
        s3 += cell.cornerSize3[c] * w;
    }
    u.Normalize();
    // Blended axes are no longer perpendicular. The first keeps its direction, and the cross
    // products leave of v just its part across u, giving a right-handed orthonormal set.
    KvVec3 w = u.Cross(v);
    // The cross product vanishes when the blended v is zero or parallel to u; the frame is then
    // completed with a perpendicular of u.
    if (!w.Normalize()) {
        w = u.GetArbitraryPerpendicularVector();
        w.Normalize();
    }
    axis[0] = u;
    axis[1] = w.Cross(u);
    axis[2] = w;
    size[0] = s1;
    size[1] = isotropicOnly ? s1 : s2;
    size[2] = isotropicOnly ? s1 : s3;
}

void KvTensorFieldGrid::GetTensor(KvMatrix3x3& axes, double& size1, double& size2, double& size3, const double& x,
                                  const double& y, const double& z, const KvShellPointLocation*) const {
    KvVec3 axis[3];
    double size[3];
    Answering(x, y, z)->Interpolate(axis, size, x, y, z, false);
    // Axis c becomes column c: element r * 3 + c holds its component r.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) axes.m[r * 3 + c] = axis[c][r];
    size1 = size[0];
    size2 = size[1];
    size3 = size[2];
}

void KvTensorFieldGrid::GetTensorIsotropic(KvMatrix3x3& axes, double& s, const double& x, const double& y,
                                           const double& z, const KvShellPointLocation*) const {
    KvVec3 axis[3];
    double size[3];
    Answering(x, y, z)->Interpolate(axis, size, x, y, z, true);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) axes.m[r * 3 + c] = axis[c][r];
    s = size[0];
}

// The cached corner sizes are scaled with the node sizes, so prepared cells remain valid without
// another PrepareCell. The cached axes need no change, because their matching does not depend on
// sizes.
int KvTensorFieldGrid::MultiplySize(const double& factor) {
    for (KvTensorFieldGrid* g = this; g; g = g->subGrid.get())
        for (int64_t n = 0; n < g->nNode; ++n) {
            KvTensorGridNode& d = g->node[n];
            d.size1 *= factor;
            d.size2 *= factor;
            d.size3 *= factor;
            for (int c = 0; c < 8; ++c) {
                d.cornerSize1[c] *= factor;
                d.cornerSize2[c] *= factor;
                d.cornerSize3[c] *= factor;
            }
        }
    return 1;
}

int KvTensorFieldGrid::Scale(double factor) {
    MultiplySize(factor);
    for (KvTensorFieldGrid* g = this; g; g = g->subGrid.get()) {
        g->min *= factor;
        g->max *= factor;
        g->xStep *= factor;
        g->yStep *= factor;
        g->zStep *= factor;
    }
    return 1;
}

int KvTensorFieldGrid::ApplyDirectionBox(const KvVec3& b0, const KvVec3& b1, const KvVec3& direction,
                                         const double& factor) {
    for (KvTensorFieldGrid* g = this; g; g = g->subGrid.get()) {
        // The mark is cleared by the factor alone, without checking which nodes the box reaches;
        // UpdateIsotropicFlag gives the exact answer.
        if (std::fabs(factor - 1.0) > KvTolerance) g->isotropic = 0;
        g->ApplyDirectionBoxHere(b0, b1, direction, factor);
    }
    return 1;
}

void KvTensorFieldGrid::ApplyDirectionBoxHere(const KvVec3& b0, const KvVec3& b1, const KvVec3& d, double f) {
    if (nNode == 0) return;
    // Both ends clamped: a box reaching far outside visits only this grid's
    // nodes, never its own extent.
    int lo[3], hi[3];
    kvgrid::ClampedCellRange(lo[0], hi[0], b0.x, b1.x, min.x, xStep.x, nx);
    kvgrid::ClampedCellRange(lo[1], hi[1], b0.y, b1.y, min.y, yStep.y, ny);
    kvgrid::ClampedCellRange(lo[2], hi[2], b0.z, b1.z, min.z, zStep.z, nz);
    // The ranges count cells, and a cell's far nodes lie one index higher: cells 2..4 touch nodes
    // 2..5. Nodes just outside the box are therefore changed too when their cell meets it.
    for (int i = lo[0]; i <= hi[0] + 1; ++i)
        for (int j = lo[1]; j <= hi[1] + 1; ++j)
            for (int k = lo[2]; k <= hi[2] + 1; ++k) {
                KvTensorGridNode& n = node[NodeIndex(i, j, k)];
                const double a1 = std::fabs(d.Dot(n.axis1));
                const double a2 = std::fabs(d.Dot(n.axis2));
                const double a3 = std::fabs(d.Dot(n.axis3));
                // Only the relative magnitudes count, so d need not be a unit vector. Ties go to
                // the later axis: a1 equal to a2 and above a3 changes size2, and a zero direction
                // changes size3.
                if (a1 > a2 && a1 > a3)
                    n.size1 *= f;
                else if (a2 > a3)
                    n.size2 *= f;
                else
                    n.size3 *= f;
            }
}
