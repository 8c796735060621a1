#pragma once
// A grid of cells over a planar shell. Each cell keeps the vertices and edges
// it holds and an inside/outside mark, so that most inside questions are
// answered from one cell and geometric tests find their candidates nearby.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/inside.h"
#include "foundation/types.h"
#include "foundation/vector.h"
#include "shell2d/shell2d.h"

struct KvShell2dLatticeCell {
    int32_t state = KVUNKNOWNSIDE;  // KvSide; boundary = crossed by an opaque edge
    KvArray<KvShell2dVertexHandle, 1> vertices;
    KvArray<KvShell2dEdgeHandle, 1> edges;
};

class KvShell2dLattice {
public:
    KvVec2 min;  // lower-left corner of the covered rectangle
    KvVec2 max;  // upper-right corner
    int64_t nx = 0;
    int64_t ny = 0;
    double cellWidth = 0.0;
    double cellHeight = 0.0;
    // (nx + 1) × (ny + 1) records; cell (column j, row i) is j + i × (nx + 1).
    KvShell2dLatticeCell* cells = nullptr;
    KvShell2d* shell = nullptr;

    KvShell2dLattice() = default;
    ~KvShell2dLattice() { CleanUp(); }
    KvShell2dLattice(const KvShell2dLattice&) = delete;
    KvShell2dLattice& operator=(const KvShell2dLattice&) = delete;

    void CleanUp();

    // About n cells over the shell's 2-D box (or the given box), nearly
    // square. 0 when the box has no extent along an axis (a single vertex,
    // collinear vertices) or the cells cannot be had.
    KVRESULT SetDomain(KvShell2d* shell, int64_t n);
    KVRESULT SetDomain(KvShell2d* shell, int64_t n, const KvVec2& corner1, const KvVec2& corner2);
    KVRESULT SetDomainXY(KvShell2d* shell, int64_t nx, int64_t ny);
    // Allocates nx × ny empty cells over the rectangle of the two corners. 0
    // when a count is below 1, the rectangle has no extent or no storage is
    // obtained; the lattice is then empty.
    KVRESULT Create(int64_t nx, int64_t ny, const KvVec2& corner1, const KvVec2& corner2);

    KVRESULT AddVertex(KvShell2dVertexHandle v);
    KVRESULT AddEdge(KvShell2dEdgeHandle e);
    KVRESULT DeleteVertex(KvShell2dVertexHandle v);
    KVRESULT DeleteEdge(KvShell2dEdgeHandle e, int newState);
    KVRESULT SetTriangleOutside(KvShell2d* shell, KvShell2dVertexHandle a, KvShell2dVertexHandle b,
                                KvShell2dVertexHandle c);

    int CheckInsidePolygon(const KvVec2& p, int verbose) const;
    int SophisticatedCheckInsidePolygonWhenTheCellIsMarkedAsBoundary(const KvVec2& p, int verbose) const;

    // Everything registered in the cells under the box of the two corners,
    // each item once, in search-key order. 0 when the box misses the lattice.
    KVRESULT GetEdgeListInRect(KvShell2dEdgeList& out, const KvVec2& corner1, const KvVec2& corner2) const;
    KVRESULT GetVertexListInRect(KvShell2dVertexList& out, const KvVec2& corner1, const KvVec2& corner2) const;

    // --- cell access ---
    // Column and row of the cell holding p (min ≤ p < max); false when none.
    bool GetCellIndex(const KvVec2& p, int64_t& column, int64_t& row) const;
    // The cell at (column, row), or null outside the grid.
    KvShell2dLatticeCell* GetCell(int64_t column, int64_t row) const;
    KvVec2 GetCellCenter(int64_t column, int64_t row) const;
    void GetCellRect(int64_t column, int64_t row, KvVec2& lo, KvVec2& hi) const;
    bool InGrid(int64_t column, int64_t row) const { return column >= 0 && column < nx && row >= 0 && row < ny; }

private:
    KVRESULT Build(KvShell2d* shell, int64_t nx, int64_t ny, const KvVec2& boxMin, const KvVec2& boxMax);
    void FillUndecidedCells();
    // Cells of the two corners of a query box after clamping into the
    // rectangle shrunk by the tolerance; false when the box misses it.
    bool GetRectCells(const KvVec2& corner1, const KvVec2& corner2, int64_t& c0, int64_t& r0, int64_t& c1,
                      int64_t& r1) const;
};
