// Turning fields into tensor grids, and shrinking graded sizes where a
// second shell passes.

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "field/graded_field_grid.h"
#include "field/grid_index.h"
#include "field/tensor_field_grid.h"
#include "foundation/bounding_box.h"
#include "foundation/polygon_collision.h"
#include "foundation/printf.h"

namespace {

// Every node of the grid gets s on all three axes; the axes stay as made.
template <typename SizeAt>
void FillIsotropic(KvTensorFieldGrid& grid, SizeAt sizeAt) {
    // Nodes outnumber cells by one on each axis, hence the inclusive upper bounds.
    for (int i = 0; i <= grid.nx; ++i)
        for (int j = 0; j <= grid.ny; ++j)
            for (int k = 0; k <= grid.nz; ++k) {
                KvTensorGridNode n;
                // The node is read before it is written back so that its axes survive; only the
                // three sizes are replaced.
                grid.GetNode(n, i, j, k);
                n.size1 = n.size2 = n.size3 = sizeAt(i, j, k);
                grid.SetNode(n, i, j, k);
            }
}

// Copies node by node into a tensor grid with the same cell counts and box, so no size is
// interpolated. Sub-grids are converted by recursion. The caller owns the result, which is null
// when the grid cannot be allocated or created.
KvTensorFieldGrid* ConvertGraded(const KvGradedFieldGrid& graded) {
    std::unique_ptr<KvTensorFieldGrid> grid(new (std::nothrow) KvTensorFieldGrid);
    if (!grid || !grid->Create(graded.nx, graded.ny, graded.nz, graded.min, graded.max)) return nullptr;
    FillIsotropic(*grid, [&](int i, int j, int k) {
        double s = 1.0;
        graded.GetNodeSize(s, i, j, k);
        return s;
    });
    if (graded.subGrid) grid->SetSubGrid(ConvertGraded(*graded.subGrid));
    return grid.release();
}

KvTensorFieldGrid* ConvertBySampling(const KvTensorField& field, const KvVec3& b0, const KvVec3& b1, int nCell) {
    KvVec3 lo, hi;
    // The two box corners may come in any order; from here on lo and hi are the sorted ones.
    kvgrid::OrderedBox(lo, hi, b0, b1);
    const KvVec3 extent = hi - lo;
    // One hundredth of the longest side. A box of 10 by 4 by 0 gives u = 0.1, and its flat axis
    // then runs from 0.1 below to 0.1 above.
    const double u = std::fmax(extent.x, std::fmax(extent.y, extent.z)) / 100.0;
    // A flat axis is widened so that the grid has volume.
    for (int a = 0; a < 3; ++a)
        if (!(extent[a] > KvTolerance)) {
            lo[a] -= u;
            hi[a] += u;
        }
    std::unique_ptr<KvTensorFieldGrid> grid(new (std::nothrow) KvTensorFieldGrid);
    if (!grid || !grid->CreateByCellCount(nCell, lo, hi)) return nullptr;
    // The field is evaluated at each node position, so detail finer than the cells made from nCell
    // is lost.
    FillIsotropic(*grid, [&](int i, int j, int k) {
        KvVec3 p;
        grid->GetNodePosition(p, i, j, k);
        return field.GetSize(p, nullptr);
    });
    return grid.release();
}

}  // namespace

// A field that is already a tensor grid comes back as the same pointer, otherwise the result is a
// new object and the field passed in is not deleted. A caller that frees both must compare the
// pointers first. The box and nCell are used only when the field has to be sampled.
KvTensorField* KvConvertToTensorFieldGrid(KvTensorField* field, const KvVec3& boxMin, const KvVec3& boxMax,
                                          int nCell) {
    if (!field) return nullptr;
    if (field->GetFieldType() == KV_FIELD_TENSOR_GRID) return field;
    if (field->GetFieldType() == KV_FIELD_GRADED_GRID) {
        KvPrintf("GRD1 -> TFD1\n");
        return ConvertGraded(*static_cast<const KvGradedFieldGrid*>(field));
    }
    KvPrintf(" -> TFD1\n");
    return ConvertBySampling(*field, boxMin, boxMax, nCell);
}

// Each grid in the chain finds and scales its own nodes, so a sub-grid is tested with its own,
// separate cells. The shell is dereferenced and must not be null.
int KvGradedFieldGrid::ScaleByIntersection(KvShell* shell, const double& factor) {
    for (KvGradedFieldGrid* g = this; g; g = g->subGrid) g->ScaleByIntersectionHere(*shell, factor);
    return 1;
}

// Marks the corner nodes of each cell that a polygon passes through, then scales the marked ones.
// The fixed marks are not changed.
void KvGradedFieldGrid::ScaleByIntersectionHere(const KvShell& shell, double factor) {
    if (size.GetN() == 0) return;
    // One mark per node: a node under several polygons shrinks once.
    std::vector<uint8_t> mark(static_cast<size_t>(size.GetN()), 0);
    KvArray<KvVec3, 16> corners;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        // Fewer than three corners span no area, so there is nothing to collide with.
        if (!shell.GetPolygonVertexPositions(corners, p) || corners.GetN() < 3) continue;
        KvBoundingBoxMaker3 box;
        box.Begin();
        for (const KvVec3& c : corners) box.Add(c);
        KvCollisionOfPolygon collision;
        collision.SetPolygon1(static_cast<int>(corners.GetN()), corners.GetArray());
        // The projections are prepared once for a polygon and reused for all the cells tested
        // against it below.
        if (!collision.PrecomputeProjectionOfPolygon1()) continue;
        // Off the grid on the high side the range is empty (lo > hi).
        const int lo[3] = {std::max(0, kvgrid::FarCell((box.min.x - min.x) / xStep.x)),
                           std::max(0, kvgrid::FarCell((box.min.y - min.y) / yStep.y)),
                           std::max(0, kvgrid::FarCell((box.min.z - min.z) / zStep.z))};
        // The polygon's bounding box limits the cells to test, clamped to the last cell and not
        // the last node, because the marking below reaches one node further on each axis.
        const int hi[3] = {std::min(nx - 1, kvgrid::FarCell((box.max.x - min.x) / xStep.x)),
                           std::min(ny - 1, kvgrid::FarCell((box.max.y - min.y) / yStep.y)),
                           std::min(nz - 1, kvgrid::FarCell((box.max.z - min.z) / zStep.z))};
        for (int i = lo[0]; i <= hi[0]; ++i)
            for (int j = lo[1]; j <= hi[1]; ++j)
                for (int k = lo[2]; k <= hi[2]; ++k) {
                    KvVec3 c0, c1;
                    GetCellBox(c0, c1, i, j, k);
                    // The bounding box of a slanted polygon covers many cells the polygon never
                    // enters, so the exact test is still needed.
                    if (!collision.CheckIntersectionBetweenPolygon1AndBlock(c0, c1)) continue;
                    // The bits of c choose the corner: the lowest moves i, the next j and the
                    // highest k. For example, c = 5 marks node (i + 1, j, k + 1).
                    for (int c = 0; c < 8; ++c) mark[NodeIndex(i + (c & 1), j + ((c >> 1) & 1), k + (c >> 2))] = 1;
                }
    }
    // Scaling waits until all polygons have been marked. With a factor of 0.5, a node of size 4
    // touched by three polygons becomes 2 and not 0.5.
    for (int64_t n = 0; n < size.GetN(); ++n)
        if (mark[n]) size[n] *= factor;
}
