/*
 * Builds a grid of bubble radii from the element sizes assigned to a shell's const edges, face
 * groups and polygons, with requests able to replace the first two. A box of cells is laid over
 * the shell, a lattice finds the cells an item passes through, and the corner nodes of those cells
 * take the item's radius. CompleteSizeGrid then works from these fixed nodes. A sub grid over a
 * dense region goes through the same steps with the same lattice object. Lattice cell numbers are
 * used directly as grid numbers, so both must cover the same box with the same counts.
 */
#include "field/builders/assigned_size.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <string>

#include "foundation/printf.h"
#include "shell/srm.h"
#include "field/builders/local_sizing.h"
#include "shelltools/lattice/shell_lattice.h"

namespace {

// Requests sorted by what they name; a later request for the same item
// replaces an earlier one.
struct RequestTables {
    std::map<int32_t, double> constEdgeId, faceGroupId;
    std::map<std::string, double> constEdgeName, faceGroupName;

    RequestTables(int64_t n, const KvElemSizeRequest* requests) {
        for (int64_t i = 0; i < n; ++i) {
            const KvElemSizeRequest& r = requests[i];
            // A request without a usable size is skipped before it reaches a table, so it cannot
            // wipe out an earlier valid one for the same item.
            if (!(r.elemSize > KvTolerance)) continue;
            // A request sizes one item, by the first key that is set. With const edge 3 and face
            // group 5 both given, only the edge is sized.
            if (r.constEdgeId >= 0)
                constEdgeId[r.constEdgeId] = r.elemSize;
            else if (r.faceGroupId >= 0)
                faceGroupId[r.faceGroupId] = r.elemSize;
            else if (r.constEdgeName.GetLength() > 0)
                constEdgeName[r.constEdgeName.GetText()] = r.elemSize;
            else if (r.faceGroupName.GetLength() > 0)
                faceGroupName[r.faceGroupName.GetText()] = r.elemSize;
        }
    }

    // The item's size: by its list position, then by its label, else its own.
    static double Find(const std::map<int32_t, double>& byId, const std::map<std::string, double>& byName,
                       int32_t position, const KvString& label, double own) {
        // A request by position beats one by label, whichever came later in the list.
        if (auto it = byId.find(position); it != byId.end()) return it->second;
        if (auto it = byName.find(label.GetText()); it != byName.end()) return it->second;
        return own;
    }
};

// Every node reached ends at the smallest radius among the items reaching it.
void TakeRadius(KvGradedFieldGrid& g, int64_t i, int64_t j, int64_t k, double r) {
    // The eight nodes are the corners of cell (i, j, k), from (i, j, k) to (i + 1, j + 1, k + 1).
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 2; ++c) {
                const int x = static_cast<int>(i + a), y = static_cast<int>(j + b), z = static_cast<int>(k + c);
                // Corners outside the grid have no node, and an index made from them would point
                // at the wrong one.
                if (!g.HasNode(x, y, z)) continue;
                const int64_t n = g.NodeIndex(x, y, z);
                // The first radius is taken whatever the node held before, and after that only a
                // smaller one. Radii of 0.6, 0.3 and 0.9 leave 0.3 in any order, so the order in
                // which items are handled does not matter.
                if (!g.fixed[n] || r < g.size[n]) g.size[n] = r;
                g.fixed[n] = 1;
            }
}

void RadiusOnPolygon(KvGradedFieldGrid& g, const KvShellLattice& lattice, KvShellPolygonHandle p, double r) {
    KvArray<KvShellLatticeCellRef> cells;
    if (!lattice.GetCellListOfPolygon(cells, p)) return;
    for (const KvShellLatticeCellRef& c : cells) TakeRadius(g, c.x, c.y, c.z, r);
}

void RadiusOnConstEdge(KvGradedFieldGrid& g, const KvShell& shell, const KvShellLattice& lattice,
                       const KvShlExtConstEdge& edge, double r) {
    const int64_t n = edge.vertex.GetN();
    KvLatticeBlockList cells;
    // A loop starts at -1 to add the closing segment from the last vertex to the first: 4 vertices
    // give 3-0, 0-1, 1-2 and 2-3. An open edge has one segment fewer, and an empty one has none.
    for (int64_t s = edge.isLoop == 1 ? -1 : 0; s + 1 < n; ++s) {
        KvVec3 a, b;
        // A segment with a missing end or almost no length is left out, and the rest of the edge
        // still counts.
        if (!shell.GetVertexPosition(a, edge.vertex[s < 0 ? n - 1 : s]) ||
            !shell.GetVertexPosition(b, edge.vertex[s + 1]) || (b - a).Length() < KvTolerance)
            continue;
        lattice.MakeIntersectingBlockList(cells, a, b);
        // The list is flat, three numbers to a cell.
        for (int64_t c = 0; c + 2 < cells.GetN(); c += 3) TakeRadius(g, cells[c], cells[c + 1], cells[c + 2], r);
    }
}

// Cell counts and box: cells of about equal edge t over the extents above
// the tolerance; an axis without extent (a flat or thin shell) gets one cell
// of edge t centred on the shell. False when the shell has no extent at all.
bool LayOut(int count[3], KvVec3& lo, KvVec3& hi, KvShell& shell, int nCell) {
    shell.GetBoundingBox(lo, hi);
    const KvVec3 e = hi - lo;
    double product = 1.0;
    int wide = 0;
    for (int a = 0; a < 3; ++a)
        if (e[a] > KvTolerance) product *= e[a], ++wide;
    if (wide == 0) return false;
    if (wide < 3) KvPrintf("2D Mode\n");
    // The root matches the number of axes with extent, so the edge is a length in 1, 2 or 3
    // dimensions. A shell of 4 x 2 x 0 with 8 cells asked for gives t = sqrt(8 / 8) = 1 and counts
    // of 5, 3 and 1. The total is a guide, not a limit.
    const double t = std::pow(product / (nCell < 1 ? 1 : nCell), 1.0 / wide);
    for (int a = 0; a < 3; ++a) {
        if (e[a] > KvTolerance) {
            const double cells = std::floor(e[a] / t) + 1.0;
            // The limit is applied before the cast, as a double beyond the range of int has no
            // defined result there.
            count[a] = cells > 1e6 ? 1000000 : static_cast<int>(cells);
            // A margin of a hundredth of a cell keeps the outermost parts of the shell off the
            // faces of the box.
            lo[a] -= t / 100.0;
            hi[a] += t / 100.0;
        } else {
            const double mid = 0.5 * (lo[a] + hi[a]);
            // Without a thickness of its own this axis would give cells of no volume; half an edge
            // on either side puts the shell in the middle of one layer.
            count[a] = 1;
            lo[a] = mid - t / 2.0;
            hi[a] = mid + t / 2.0;
        }
    }
    return true;
}

}  // namespace

int KvGradedFieldGrid::SetBubbleRadius(const KvShell& shell, const KvShlExtInfo& ext, double s,
                                       const KvShellLattice& lattice, int useConstEdge, int useFaceGroup,
                                       int usePolygon, double spreadRadius, int64_t nRequest,
                                       const KvElemSizeRequest* requests) {
    const double h[3] = {xStep.Length(), yStep.Length(), zStep.Length()};
    const char* lines[3] = {"XR=%d(%lf)\n", "YR=%d(%lf)\n", "ZR=%d(%lf)\n"};
    for (int a = 0; a < 3; ++a) {
        // A grid step of zero length would divide by zero, so it gets the half cell alone.
        const double reach = h[a] > 0.0 ? spreadRadius / h[a] + 0.5 : 0.5;
        KvPrintf(lines[a], static_cast<int>(std::floor(reach)), reach);
    }
    const RequestTables table(nRequest, requests);
    const double tol = KvTolerance;
    for (int64_t c = 0; useConstEdge == 1 && c < ext.constEdge.GetN(); ++c) {
        const KvShlExtConstEdge& edge = ext.constEdge[c];
        // The position in the list is what a request's const edge id is compared with, so the
        // order of ext.constEdge matters.
        const double size = RequestTables::Find(table.constEdgeId, table.constEdgeName, static_cast<int32_t>(c),
                                                edge.label, edge.elemSize);
        // The radius is 0.6 of the scaled edge length: s = 2 and a size of 1 give 1.2. An item
        // without a size gets no radius and leaves its nodes as they are.
        const double r = s * size * 0.6;
        if (r > tol) RadiusOnConstEdge(*this, shell, lattice, edge, r);
    }
    for (int64_t f = 0; useFaceGroup == 1 && f < ext.faceGroup.GetN(); ++f) {
        const KvShlExtFaceGroup& group = ext.faceGroup[f];
        const double size = RequestTables::Find(table.faceGroupId, table.faceGroupName, static_cast<int32_t>(f),
                                                group.label, group.elemSize);
        const double r = s * size * 0.6;
        KvPrintf("FcId=%d BubbleRadius=%lf NPLG=%d\n", static_cast<int>(f), r,
                 static_cast<int>(group.polygon.GetN()));
        if (r > tol)
            for (KvShellPolygonHandle p : group.polygon) RadiusOnPolygon(*this, lattice, p, r);
    }
    // Polygon sizes come from the record alone; requests have no key for a polygon.
    for (int64_t i = 0; usePolygon == 1 && i < ext.polygonInfo.GetN(); ++i) {
        const KvShlExtPolygon& record = ext.polygonInfo[i];
        const double r = s * record.valueZP * 0.6;
        if (!(r > tol)) continue;
        KvPrintf("PlId=%d BubbleRadius=%lf\n", static_cast<int>(i), r);
        RadiusOnPolygon(*this, lattice, record.polygon, r);
    }
    return 1;
}

int KvGradedFieldGrid::SetAssignedSize(const KvShell& shell, const KvShlExtInfo& ext,
                                       const KvTensorFieldSetting& settings, double s, const KvShellLattice& lattice,
                                       int64_t nRequest, const KvElemSizeRequest* requests) {
    setting = settings;
    const double tol = KvTolerance;
    // These starting values give way to the first usable size. Without one the minimum stays at
    // 1e32 and the maximum at 0.
    double minimum = 1e32, maximum = 0.0;
    // Sizes at or below the tolerance size nothing and must not become the
    // smallest size the completion starts from.
    auto take = [&](double size) {
        maximum = std::fmax(maximum, size);
        if (size > tol && size <= minimum) minimum = size;
    };
    for (const KvShlExtFaceGroup& group : ext.faceGroup) take(group.elemSize);
    for (const KvShlExtConstEdge& edge : ext.constEdge) take(edge.elemSize);
    for (const KvShlExtPolygon& record : ext.polygonInfo) take(record.valueZP);
    for (const KvTensorFieldSizeBox& box : settings.sizeBox) take(box.size);
    for (int64_t i = 0; i < nRequest; ++i) take(requests[i].elemSize);
    // The radii must be on the nodes before the grid is completed.
    SetBubbleRadius(shell, ext, s, lattice, 1, 1, 1, 0.0, nRequest, requests);
    return CompleteSizeGrid(minimum, maximum, settings.maxSizeOverride, settings);
}

KvGradedFieldGrid* KvCreateGradedTensorFromAssignedSize(KvShell* shell, const KvShlExtInfo* ext,
                                                       const KvTensorFieldSetting& setting, double s, int nCell,
                                                       int useSubGrid, int64_t nRequest,
                                                       const KvElemSizeRequest* requests) {
    if (!shell || !ext) return nullptr;
    int count[3];
    KvVec3 lo, hi;
    if (!LayOut(count, lo, hi, *shell, nCell)) return nullptr;
    KvShellLattice lattice(255);
    lattice.DisableInsideOutsideInfo();
    // The same call is made before each SetDomain, here and for the sub grid.
    lattice.SetDomain(shell, lo, hi, count[0], count[1], count[2]);
    // The grid takes the box the lattice ended up with, so cell (x, y, z) is the same place in
    // both.
    if (lattice.GetNumBlock() > 0) lo = lattice.min, hi = lattice.max;
    auto* grid = new (std::nothrow) KvGradedFieldGrid;
    // The tests run in order, so sizes are set only on a grid that exists and was created. On any
    // failure the grid is deleted; on success it belongs to the caller.
    if (!grid || !grid->Create(count[0], count[1], count[2], lo, hi) ||
        grid->SetAssignedSize(*shell, *ext, setting, s, lattice, nRequest, requests) != 1) {
        delete grid;
        return nullptr;
    }
    // The dense region is found with the lattice still set for the main grid, so this has to come
    // before the lattice is given the sub grid's box.
    if (useSubGrid == 1 && KvMakeSubGridOverDenseRegion(grid, lattice)) {
        KvGradedFieldGrid* sub = grid->GetSubGrid();
        lattice.DisableInsideOutsideInfo();
        lattice.SetIsSubLattice(1);
        if (lattice.SetDomain(shell, sub->min, sub->max, sub->nx, sub->ny, sub->nz))
            sub->SetAssignedSize(*shell, *ext, setting, s, lattice, nRequest, requests);
        // This comes last, once both grids have been through their sizing.
        grid->CopySubGridBoundary();
    }
    return grid;
}

KvGradedFieldGrid* KvCreateGradedTensorFromSrmFile(const char* fileName, const KvTensorFieldSetting& setting,
                                                  double s, int nCell, int useSubGrid, int64_t nRequest,
                                                  const KvElemSizeRequest* requests) {
    KvShell shell;
    KvShlExtInfo ext;
    if (!fileName || KvShellLoadSrm(shell, ext, fileName) != 1) return nullptr;
    // A null handle starts the walk over the vertices, and a null result ends it.
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) {
        KvVec3 p;
        shell.GetVertexPosition(p, v);
        // Radii are multiplied by s in SetBubbleRadius, so the coordinates must be too, and before
        // the box is measured. With s = 2 a vertex at (1, 0, 0) moves to (2, 0, 0). Callers that
        // pass their own shell to KvCreateGradedTensorFromAssignedSize get no such scaling.
        shell.ModifyVertexPosition(v, p * s);
    }
    return KvCreateGradedTensorFromAssignedSize(&shell, &ext, setting, s, nCell, useSubGrid, nRequest, requests);
}
