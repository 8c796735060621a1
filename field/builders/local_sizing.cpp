/*
 * Applies the sizes in a setting to a graded grid, then completes the nodes in between. A field
 * that is already such a grid is changed in place; another kind is first sampled onto a new grid
 * laid over the shell. The steps share the grid's size and fixed arrays, and nodes hold 0.6 times
 * the element size. Explicit sizes are written before the refinements, which can only lower them,
 * and completion comes last. A sub-grid is finished before its face values are copied to the grid
 * around it.
 */
#include "field/builders/local_sizing.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "shelltools/lattice/lattice3d.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

// Sizes at or below the tolerance are kept in the settings but written
// nowhere: a zero size would reach the packing as a bubble radius.

// An explicit size: an unfixed node takes it either way, a fixed one only
// when it is smaller.
void FixNode(KvGradedFieldGrid& g, int i, int j, int k, double v) {
    if (!g.HasNode(i, j, k)) return;
    const int64_t n = g.NodeIndex(i, j, k);
    // A free node at 3 given 5 becomes 5, but a fixed one stays at 3. Where explicit sizes overlap
    // the smallest wins, whatever their order.
    if (g.fixed[n] && g.size[n] <= v) return;
    g.size[n] = v;
    g.fixed[n] = 1;
}

// A refinement: only ever lowers.
void LowerNode(KvGradedFieldGrid& g, int i, int j, int k, double v) {
    if (!g.HasNode(i, j, k)) return;
    const int64_t n = g.NodeIndex(i, j, k);
    // Written as a negated test so that a NaN size also leaves the node alone.
    if (!(v < g.size[n])) return;
    g.size[n] = v;
    // Marks the node as settled, so that a later explicit size can lower it further but not raise
    // it.
    g.fixed[n] = 1;
}

// Calls the rule for the eight nodes of cell (i, j, k). Corners off the grid need no check here,
// since both rules test HasNode themselves.
template <typename Rule>
void ForCellCorners(KvGradedFieldGrid& g, int i, int j, int k, double v, Rule rule) {
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 2; ++c) rule(g, i + a, j + b, k + c, v);
}

// The range of cells along one axis that two cell indices span; the upper
// end is held at the last cell so that a box reaching far out does not loop
// over nodes that do not exist.
void CellSpan(int& lo, int& hi, int a, int b, int n) {
    // The corners may come in either order: with 10 cells, indices 12 and -3 give the span 0 to 9.
    lo = std::clamp(std::min(a, b), 0, n - 1);
    hi = std::min(std::max(a, b), n - 1);
}

// Runs all refinements on one grid. Proximity needs a shell and is skipped without one; a
// reference mesh that does not load is skipped as well.
void RefineLocally(KvGradedFieldGrid& g, const KvTensorFieldSetting& setting, KvShell* shell, KvShlExtInfo* ext,
                   int nThread) {
    g.ApplyBoxAndRegionSizes(setting);
    g.ApplyPointSizes(setting);
    if (setting.proximity == 1 && shell)
        g.ProximityBasedRefinement(shell, ext, setting.proximityCoeff, setting.proximityMinSize, nThread);
    if (setting.refineFromMesh == 1 && setting.refineFromMeshFile.GetLength() > 0) {
        KvShell mesh;
        if (mesh.LoadSrf(setting.refineFromMeshFile.GetText(), nullptr, nullptr) == 1)
            g.RefineFromSurfaceMesh(mesh, setting.refineFromMeshMinSize);
    }
    // The completion takes element sizes; the nodes hold 0.6 times them.
    g.CompleteSizeGrid(g.GetMinSize() / 0.6, g.GetMaxSize() / 0.6, setting.maxSizeOverride, setting);
}

}  // namespace

void KvGradedFieldGrid::ApplyBoxAndRegionSizes(const KvTensorFieldSetting& setting) {
    for (const KvTensorFieldSizeBox& box : setting.sizeBox) SetSizeInBox(box.min, box.max, box.size);
    for (const KvTensorFieldRegion& region : setting.sizeRegion) SetSizeInRegion(region);
}

void KvGradedFieldGrid::SetSizeInBox(const KvVec3& c1, const KvVec3& c2, double elemSize) {
    if (size.GetN() == 0 || !(elemSize > KvTolerance)) return;
    int a[3], b[3];
    GetCellIndex(a[0], a[1], a[2], c1);
    GetCellIndex(b[0], b[1], b[2], c2);
    int lo[3], hi[3];
    const int n[3] = {nx, ny, nz};
    for (int axis = 0; axis < 3; ++axis) CellSpan(lo[axis], hi[axis], a[axis], b[axis], n[axis]);
    const double v = 0.6 * elemSize;
    // Cells lo to hi have nodes lo to hi + 1, so all corners of the cells that the box spans are
    // set, including those just outside the box.
    for (int i = lo[0]; i <= hi[0] + 1; ++i)
        for (int j = lo[1]; j <= hi[1] + 1; ++j)
            for (int k = lo[2]; k <= hi[2] + 1; ++k) FixNode(*this, i, j, k, v);
}

// Lowers the nodes covered by a region and leaves nodes that are already smaller. A hexahedron is
// tested cell by cell, other types node by node.
void KvGradedFieldGrid::SetSizeInRegion(const KvTensorFieldRegion& region) {
    if (size.GetN() == 0 || !(region.value > KvTolerance)) return;
    const double v = 0.6 * region.value;
    if (region.type != KV_REGION_HEXAHEDRON) {
        for (int i = 0; i <= nx; ++i)
            for (int j = 0; j <= ny; ++j)
                for (int k = 0; k <= nz; ++k) {
                    KvVec3 pos;
                    GetNodePosition(pos, i, j, k);
                    if (region.IsInside(pos)) LowerNode(*this, i, j, k, v);
                }
        return;
    }
    // A lattice whose blocks are this grid's cells classifies them against
    // the hexahedron; the lattice may touch its shell, so it gets a copy.
    KvTensorFieldRegion hex = region;
    KvShellLattice lattice(256);
    lattice.SetIsSubLattice(1);
    lattice.DisablePolygonToCellTable();
    // If the lattice cannot be set up, the region has no effect and the grid stays as it was.
    if (!lattice.SetDomain(&hex.shell, min, max, nx, ny, nz)) return;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k) {
                const KvShellLatticeElem* block = lattice.GetBlock(i, j, k);
                // Cells cut by the surface count as well as those inside, so all eight corners are
                // lowered, even ones outside the hexahedron.
                if (block && block->side != KVOUTSIDE) ForCellCorners(*this, i, j, k, v, LowerNode);
            }
}

void KvGradedFieldGrid::ApplyPointSizes(const KvTensorFieldSetting& setting) {
    for (const KvTensorFieldPointSize& point : setting.pointSize) {
        if (!(point.size > KvTolerance)) continue;
        int i, j, k;
        GetCellIndex(i, j, k, point.pos);
        // The size goes to all corners of the cell that holds the point, as the point itself
        // seldom falls on a node.
        ForCellCorners(*this, i, j, k, 0.6 * point.size, FixNode);
    }
}

// Lowers nodes to match the local edge length of a reference mesh, polygon by polygon, in this
// grid and in the sub-grids nested below it. Repeating it on a sub-grid does no harm, since nodes
// are only lowered.
int KvGradedFieldGrid::RefineFromSurfaceMesh(const KvShell& mesh, double minSize) {
    for (KvGradedFieldGrid* g = this; g; g = g->subGrid) {
        KvLattice3d<char> cells;
        // The lattice has the same box and cell counts as the grid, so its block indices can be
        // used as grid indices.
        if (g->size.GetN() == 0 || !cells.Create(g->nx, g->ny, g->nz, g->min, g->max)) continue;
        KvArray<KvVec3, 8> corner;
        KvLatticeBlockList list;
        for (KvShellPolygonHandle p = mesh.FindNextPolygon(nullptr); p; p = mesh.FindNextPolygon(p)) {
            mesh.GetPolygonVertexPositions(corner, p);
            const int64_t q = corner.GetN();
            if (q == 0) continue;
            if (!cells.MakeIntersectingBlockListPolygon(list, q, corner.GetArray())) continue;
            double perimeter = 0.0;
            for (int64_t f = 0; f < q; ++f) perimeter += (corner[(f + 1) % q] - corner[f]).Length();
            const double mean = perimeter / static_cast<double>(q);
            // A triangle with sides 3, 4 and 5 has mean 4 and gives 2.4. minSize bounds this node
            // value, after the factor 0.6.
            const double v = 0.6 * mean > minSize ? 0.6 * mean : minSize;
            // The list is flat, with three indices for each block.
            for (int64_t c = 0; c + 2 < list.GetN(); c += 3) LowerNode(*g, list[c], list[c + 1], list[c + 2], v);
        }
    }
    return 1;
}

// Gives this grid's nodes on the faces of the sub-grid's box the size found there, so that the two
// grids agree where they meet. The values replace what was there, fixed or not.
void KvGradedFieldGrid::CopySubGridBoundary() {
    if (!subGrid || size.GetN() == 0) return;
    const double tol = KvTolerance;
    const KvVec3 lo = subGrid->min, hi = subGrid->max;
    for (int i = 0; i <= nx; ++i)
        for (int j = 0; j <= ny; ++j)
            for (int k = 0; k <= nz; ++k) {
                KvVec3 pos;
                GetNodePosition(pos, i, j, k);
                bool inBox = true, onFace = false;
                for (int a = 0; a < 3; ++a) {
                    inBox = inBox && pos[a] >= lo[a] - tol && pos[a] <= hi[a] + tol;
                    // This tests the unbounded planes of the faces, so inBox is needed too: for a
                    // unit box, (0, 5, 0) lies on the plane x = 0 but not on the box.
                    onFace = onFace || std::fabs(pos[a] - lo[a]) <= tol || std::fabs(pos[a] - hi[a]) <= tol;
                }
                if (!inBox || !onFace) continue;
                const int64_t n = NodeIndex(i, j, k);
                size[n] = subGrid->GetSize(pos, nullptr);
                fixed[n] = 1;
            }
}

// Returns the same pointer for a graded grid and a new grid, owned by the caller, for another
// field, which is not freed here. Null means no field, or for the second case no shell, lattice or
// grid.
KvTensorField* KvApplyLocalSizing(KvTensorField* field, int nCell, KvShell* shell, KvShlExtInfo* ext,
                                  const KvTensorFieldSetting& setting, int useSubLattice, int nThread) {
    if (!field) return nullptr;
    if (field->GetFieldType() == KV_FIELD_GRADED_GRID) {
        auto* grid = static_cast<KvGradedFieldGrid*>(field);
        RefineLocally(*grid, setting, shell, ext, nThread);
        if (KvGradedFieldGrid* sub = grid->GetSubGrid()) {
            // The call handles deeper sub-grids in turn, and the copy after it picks up finished
            // values.
            KvApplyLocalSizing(sub, nCell, shell, ext, setting, useSubLattice, nThread);
            grid->CopySubGridBoundary();
        }
        return grid;
    }
    KvShellLattice lattice(256);
    lattice.DisablePolygonToCellTable();
    lattice.DisableInsideOutsideInfo();
    if (!shell || !lattice.SetDomain(shell, nCell)) return nullptr;
    auto* grid = new (std::nothrow) KvGradedFieldGrid;
    if (!grid || !grid->Create(static_cast<int>(lattice.nx), static_cast<int>(lattice.ny),
                               static_cast<int>(lattice.nz), lattice.min, lattice.max)) {
        delete grid;
        return nullptr;
    }
    // Sampling comes first so that the refinements start from the field's own sizes.
    grid->SampleFrom(field);
    RefineLocally(*grid, setting, shell, ext, nThread);
    if (useSubLattice == 1 && KvMakeSubGridOverDenseRegion(grid, lattice)) {
        // The new sub-grid is filled from the original field and then refined by the graded branch
        // above.
        grid->GetSubGrid()->SampleFrom(field);
        KvApplyLocalSizing(grid->GetSubGrid(), nCell, shell, ext, setting, 1, nThread);
        grid->CopySubGridBoundary();
    }
    return grid;
}

// Returns 0 when the lattice finds no dense region. Otherwise the range is widened and held within
// the grid: with nx = 20, dense blocks 4 to 6 become 3 to 8, while a start at 0 stays at 0.
int KvMakeSubGridOverDenseRegion(KvGradedFieldGrid* grid, KvShellLattice& lattice) {
    KvLatticeBlockRange dense;
    KvVec3 denseMin, denseMax;
    int polygonPercent = 0, volumePercent = 0;
    if (!lattice.FindDenseRegion(dense, denseMin, denseMax, polygonPercent, volumePercent)) return 0;
    // One cell of margin, so the sub-grid's fixed boundary lies outside the
    // dense blocks.
    return grid->MakeSubLattice(std::max(dense.x0 - 1, 0), std::max(dense.y0 - 1, 0), std::max(dense.z0 - 1, 0),
                                std::min(dense.x1 + 2, grid->nx), std::min(dense.y1 + 2, grid->ny),
                                std::min(dense.z1 + 2, grid->nz));
}
