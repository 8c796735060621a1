/*
 * Stores scalar sizes on the nodes of a regular box grid and answers size queries by trilinear
 * interpolation. Create sets the counts, box, steps and both node arrays, which the other methods
 * share, so it has to succeed before a size can be stored. A query follows the sub-grid chain for
 * as long as the next grid covers the point and interpolates in the last one reached. Sampling,
 * multiplying and scaling walk the same chain, so that parent and sub-grids stay in step.
 */
#include "field/graded_field_grid.h"

#include <climits>
#include <cmath>
#include <new>

#include "field/grid_index.h"
#include "foundation/printf.h"

namespace {

using kvgrid::ClampedCell;
using kvgrid::ClampUnit;
using kvgrid::FarCell;

// The upper limit n is itself valid, because an axis of n cells has nodes 0 to n.
int ClampIndex(int i, int n) { return i < 0 ? 0 : (i > n ? n : i); }

// A point within the tolerance of either end counts as outside, so rounding cannot turn a node on
// the face into an inner one.
bool StrictlyInside(double p, double lo, double hi) {
    const double tol = KvTolerance;
    return p > lo + tol && p < hi - tol;
}

}  // namespace

// Frees the whole chain, as each sub-grid's destructor deletes the next.
KvGradedFieldGrid::~KvGradedFieldGrid() { delete subGrid; }

int KvGradedFieldGrid::Create(int cx, int cy, int cz, const KvVec3& p1, const KvVec3& p2) {
    SetSubGrid(nullptr);
    // Emptied before anything can fail, so that after an early return HasNode is false for every
    // index.
    nx = ny = nz = 0;
    size.AllocExact(0);
    fixed.AllocExact(0);
    if (!kvgrid::ValidCounts(cx, cy, cz)) return 0;
    // Multiplied as doubles, since the product of int counts could overflow. 2 × 3 × 4 cells give
    // 3 × 4 × 5 = 60 nodes.
    const int64_t n = static_cast<int64_t>((cx + 1.0) * (cy + 1.0) * (cz + 1.0));
    // Exactly sized: 9 bytes a node, no spare capacity.
    if (!size.AllocExact(n) || !fixed.AllocExact(n)) {
        // Both arrays are indexed by NodeIndex and must have the same length, so if one cannot be
        // allocated the other is given up too.
        size.AllocExact(0);
        fixed.AllocExact(0);
        return 0;
    }
    for (int64_t i = 0; i < n; ++i) {
        size[i] = 1.0;
        fixed[i] = 0;
    }
    nx = cx;
    ny = cy;
    nz = cz;
    // The steps below need min and max already set. A box from 0 to 10 with 4 cells gets a step of
    // 2.5.
    kvgrid::OrderedBox(min, max, p1, p2);
    xStep.Set((max.x - min.x) / nx, 0.0, 0.0);
    yStep.Set(0.0, (max.y - min.y) / ny, 0.0);
    zStep.Set(0.0, 0.0, (max.z - min.z) / nz);
    return 1;
}

int KvGradedFieldGrid::CreateByCellCount(int nCell, const KvVec3& p1, const KvVec3& p2) {
    int count[3];
    kvgrid::CellCountsForBox(count, nCell, p1, p2);
    return Create(count[0], count[1], count[2], p1, p2);
}

void KvGradedFieldGrid::SetSubGrid(KvGradedFieldGrid* grid) {
    // Setting the current sub-grid again must not delete it and keep a dangling pointer.
    if (grid == subGrid) return;
    delete subGrid;
    subGrid = grid;
}

int KvGradedFieldGrid::GetNodeSize(double& value, int i, int j, int k) const {
    // Tested first, because clamping in an empty grid would give node 0, which has no storage.
    if (size.GetN() == 0) {
        value = 1.0;
        return 0;
    }
    if (HasNode(i, j, k)) {
        value = size[NodeIndex(i, j, k)];
        return 1;
    }
    value = size[NodeIndex(ClampIndex(i, nx), ClampIndex(j, ny), ClampIndex(k, nz))];
    return 0;
}

int KvGradedFieldGrid::SetNodeSize(int i, int j, int k, double value) {
    if (!HasNode(i, j, k)) return 0;
    size[NodeIndex(i, j, k)] = value;
    return 1;
}

void KvGradedFieldGrid::LowerCellCorners(const KvVec3& p, double s) {
    int i = 0, j = 0, k = 0;
    // The cell is not clamped, so some corners may not exist. For p on the max x face i is nx: the
    // corners at nx are lowered and those at nx + 1 skipped.
    GetCellIndex(i, j, k, p);
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 2; ++c) {
                if (!HasNode(i + a, j + b, k + c)) continue;
                double& node = size[NodeIndex(i + a, j + b, k + c)];
                if (s < node) node = s;
            }
}

int KvGradedFieldGrid::IsFixedNode(int i, int j, int k) const {
    return HasNode(i, j, k) ? fixed[NodeIndex(i, j, k)] : 0;
}

void KvGradedFieldGrid::GetNodePosition(KvVec3& pos, int i, int j, int k) const {
    pos = min + xStep * i + yStep * j + zStep * k;
}

void KvGradedFieldGrid::GetCellBox(KvVec3& low, KvVec3& high, int i, int j, int k) const {
    GetNodePosition(low, i, j, k);
    high = low + xStep + yStep + zStep;
}

void KvGradedFieldGrid::GetCellIndex(int& i, int& j, int& k, const KvVec3& pos) const {
    // Each step has only its own axis component, so one division gives the position in cells: with
    // min 0 and step 2.5, x = 6 gives 2.4 and cell 2.
    i = FarCell((pos.x - min.x) / xStep.x);
    j = FarCell((pos.y - min.y) / yStep.y);
    k = FarCell((pos.z - min.z) / zStep.z);
}

void KvGradedFieldGrid::GetBoundingBox(KvVec3& boxMin, KvVec3& boxMax) const {
    boxMin = min;
    boxMax = max;
}

void KvGradedFieldGrid::GetNumCell(int& cx, int& cy, int& cz) const {
    cx = nx;
    cy = ny;
    cz = nz;
}

double KvGradedFieldGrid::GetMaxSize() const {
    bool any = false;
    double m = 0.0;
    for (const KvGradedFieldGrid* g = this; g; g = g->subGrid)
        for (double s : g->size) {
            if (!any || s > m) m = s;
            any = true;
        }
    return m;
}

double KvGradedFieldGrid::GetMinSize() const {
    // Makes the first size the starting value; starting from 0.0 would hide every positive
    // minimum.
    bool any = false;
    double m = 0.0;
    for (const KvGradedFieldGrid* g = this; g; g = g->subGrid)
        for (double s : g->size) {
            if (!any || s < m) m = s;
            any = true;
        }
    return m;
}

int KvGradedFieldGrid::SampleFrom(const KvTensorField* field) {
    if (!field) return 0;
    for (KvGradedFieldGrid* g = this; g; g = g->subGrid) {
        // An empty grid has counts of 0, so the loops would still visit node (0, 0, 0), which has
        // no storage.
        if (g->size.GetN() == 0) continue;
        for (int i = 0; i <= g->nx; ++i)
            for (int j = 0; j <= g->ny; ++j)
                for (int k = 0; k <= g->nz; ++k) {
                    KvVec3 pos;
                    g->GetNodePosition(pos, i, j, k);
                    g->size[g->NodeIndex(i, j, k)] = field->GetSize(pos, nullptr);
                }
    }
    return 1;
}

int KvGradedFieldGrid::MakeSubLattice(int i0, int j0, int k0, int i1, int j1, int k1) {
    const char* format = "%10.6lf %10.6lf %10.6lf";
    KvVec3 p0, p1;
    GetNodePosition(p0, i0, j0, k0);
    GetNodePosition(p1, i1, j1, k1);
    KvPrintf("Sub Lattice From (%s)\n", p0.Txt(format));
    KvPrintf("            To   (%s)\n", p1.Txt(format));
    // Computed in 64 bits because the product can exceed int; it is held at INT_MAX for the call
    // below. 10 × 10 × 10 cells ask for 1001.
    const int64_t cells = static_cast<int64_t>(nx) * ny * nz + 1;
    KvGradedFieldGrid* sub = new (std::nothrow) KvGradedFieldGrid;
    if (!sub || !sub->CreateByCellCount(cells > INT_MAX ? INT_MAX : static_cast<int>(cells), p0, p1)) {
        delete sub;
        return 0;
    }
    // Must come before SetSubGrid: GetSize looks into the attached sub-grid first, and would read
    // the new one's own initial 1.0 instead of the sizes known so far.
    FixSubLatticeBoundary(*sub);
    SetSubGrid(sub);
    return 1;
}

void KvGradedFieldGrid::FixSubLatticeBoundary(KvGradedFieldGrid& sub) const {
    for (int i = 0; i <= sub.nx; ++i)
        for (int j = 0; j <= sub.ny; ++j)
            for (int k = 0; k <= sub.nz; ++k) {
                const bool endI = i == 0 || i == sub.nx;
                const bool endJ = j == 0 || j == sub.ny;
                const bool endK = k == 0 || k == sub.nz;
                if (!endI && !endJ && !endK) continue;
                KvVec3 pos;
                sub.GetNodePosition(pos, i, j, k);
                // With this grid's box from 0 to 10 and the sub-grid's from 0 to 5 on each axis,
                // node (5, 2, 2) is inside and taken, (0, 2, 2) lies on the shared face and is
                // left, and (0, 5, 2) is taken as part of an edge along z.
                const bool inX = StrictlyInside(pos.x, min.x, max.x);
                const bool inY = StrictlyInside(pos.y, min.y, max.y);
                const bool inZ = StrictlyInside(pos.z, min.z, max.z);
                // Inside this grid, or on an edge of the sub-grid's box that
                // runs through this grid's inside.
                const bool take = (inX && inY && inZ) || (endI && endJ && inZ) || (endI && endK && inY) ||
                                  (endJ && endK && inX);
                if (!take) continue;
                const int64_t n = sub.NodeIndex(i, j, k);
                sub.size[n] = GetSize(pos, nullptr);
                sub.fixed[n] = 1;
            }
}

bool KvGradedFieldGrid::CoversWithTolerance(double x, double y, double z) const {
    return kvgrid::CoversWithTolerance(min, max, x, y, z);
}

double KvGradedFieldGrid::Interpolate(double x, double y, double z) const {
    if (size.GetN() == 0) return 1.0;
    // The cell must stay at or below nx - 1, since the corner at i + 1 is read as well.
    const int i = ClampedCell((x - min.x) / xStep.x, nx);
    const int j = ClampedCell((y - min.y) / yStep.y, ny);
    const int k = ClampedCell((z - min.z) / zStep.z, nz);
    // s, t and r are the fractions of the way through the cell along x, y and z.
    const double s = ClampUnit((x - (min.x + i * xStep.x + j * yStep.x + k * zStep.x)) / xStep.x);
    const double t = ClampUnit((y - (min.y + i * xStep.y + j * yStep.y + k * zStep.y)) / yStep.y);
    const double r = ClampUnit((z - (min.z + i * xStep.z + j * yStep.z + k * zStep.z)) / zStep.z);
    const int64_t n = NodeIndex(i, j, k);
    // Distances in the array to the next node along j and along k: with nx = 2 and ny = 3 they are
    // 3 and 12.
    const int64_t dj = nx + 1;
    const int64_t dk = static_cast<int64_t>(nx + 1) * (ny + 1);
    const double* v = size.GetArray();
    // Blends the four corners at k by s and t; high does the same at k + 1, and r mixes the two.
    // Along x alone, sizes 1 and 2 at s = 0.25 give 1.25.
    const double low = (1 - t) * ((1 - s) * v[n] + s * v[n + 1]) + t * ((1 - s) * v[n + dj] + s * v[n + dj + 1]);
    const double high =
        (1 - t) * ((1 - s) * v[n + dk] + s * v[n + dk + 1]) + t * ((1 - s) * v[n + dk + dj] + s * v[n + dk + dj + 1]);
    return (1 - r) * low + r * high;
}

double KvGradedFieldGrid::GetSize(const double& x, const double& y, const double& z,
                                  const KvShellPointLocation*) const {
    // The finest covering grid wins, even where its nodes differ from this grid's.
    const KvGradedFieldGrid* g = this;
    while (g->subGrid && g->subGrid->CoversWithTolerance(x, y, z)) g = g->subGrid;
    return g->Interpolate(x, y, z);
}

void KvGradedFieldGrid::GetTensor(KvMatrix3x3& axes, double& size1, double& size2, double& size3, const double& x,
                                  const double& y, const double& z, const KvShellPointLocation* location) const {
    axes.LoadIdentity();
    size1 = size2 = size3 = GetSize(x, y, z, location);
}

void KvGradedFieldGrid::GetTensorIsotropic(KvMatrix3x3& axes, double& s, const double& x, const double& y,
                                           const double& z, const KvShellPointLocation* location) const {
    axes.LoadIdentity();
    s = GetSize(x, y, z, location);
}

int KvGradedFieldGrid::MultiplySize(const double& factor) {
    // Sub-grids are included because queries inside their boxes never reach this grid's nodes. The
    // fixed marks stay.
    for (KvGradedFieldGrid* g = this; g; g = g->subGrid)
        for (double& s : g->size) s *= factor;
    return 1;
}

int KvGradedFieldGrid::Scale(double factor) {
    // Called once outside the loop, as it already walks the chain; inside, deeper grids would be
    // multiplied repeatedly.
    MultiplySize(factor);
    for (KvGradedFieldGrid* g = this; g; g = g->subGrid) {
        // Box and steps change by the same factor, so a scaled point falls in the same cell at the
        // same fractions as before.
        g->min *= factor;
        g->max *= factor;
        g->xStep *= factor;
        g->yStep *= factor;
        g->zStep *= factor;
    }
    return 1;
}
