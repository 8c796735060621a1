#pragma once
// The one regular grid of the program: nx × ny × nz equal cells over an
// axis-aligned box, each cell owning one block of the caller's type. Points
// map to cells by division; segments, planes and polygons to the cells they
// may pass. Every axis also has a block at index n, an extra layer beyond
// the upper faces that exists and can be addressed but that no point maps to.

#include <cstdint>
#include <new>

#include "foundation/array.h"
#include "foundation/plane.h"
#include "foundation/printf.h"
#include "foundation/types.h"
#include "foundation/vector.h"

// Cell indices as consecutive (x, y, z) triples.
using KvLatticeBlockList = KvArray<int32_t, 64>;

struct KvLatticeBlockIndex {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
};

// An inclusive box of cell indices.
struct KvLatticeBlockRange {
    int32_t x0 = -1, y0 = -1, z0 = -1;
    int32_t x1 = -1, y1 = -1, z1 = -1;

    bool Contains(int64_t x, int64_t y, int64_t z) const {
        return x0 <= x && x <= x1 && y0 <= y && y <= y1 && z0 <= z && z <= z1;
    }
    int64_t GetNumBlock() const {
        return int64_t(x1 - x0 + 1) * int64_t(y1 - y0 + 1) * int64_t(z1 - z0 + 1);
    }
};

// The box, the counts and the cell sizes: everything of a lattice that does
// not depend on its block type.
class KvLattice3dGrid {
public:
    KvVec3 min;
    KvVec3 max;
    int64_t nx = 0, ny = 0, nz = 0;
    double dx = 0.0, dy = 0.0, dz = 0.0;

    int64_t GetCount(int axis) const { return axis == 0 ? nx : (axis == 1 ? ny : nz); }
    double GetCellSize(int axis) const { return axis == 0 ? dx : (axis == 1 ? dy : dz); }

    // 1 and the cell of a point in the box (upper faces open); 0 and all
    // indices 0 for a point outside, without a message.
    KVRESULT GetBlockIndex(int32_t& x, int32_t& y, int32_t& z, const KvVec3& p) const {
        if (!(min.x <= p.x && p.x < max.x && min.y <= p.y && p.y < max.y && min.z <= p.z && p.z < max.z)) {
            x = y = z = 0;
            return KVERR;
        }
        const int32_t ix = static_cast<int32_t>((p.x - min.x) / dx);
        const int32_t iy = static_cast<int32_t>((p.y - min.y) / dy);
        const int32_t iz = static_cast<int32_t>((p.z - min.z) / dz);
        if (ix < 0 || ix >= nx || iy < 0 || iy >= ny || iz < 0 || iz >= nz) {
            KvErrorPrintf("KvLattice3d::GetBlockIndex()\n");
            KvErrorPrintf("  Failed the secondary screening.\n");
            return KVERR;
        }
        x = ix;
        y = iy;
        z = iz;
        return KVOK;
    }

    // The point pulled into [min + tol, max − tol] on each axis first, so that
    // points on or beyond the box answer the nearest border cell.
    KVRESULT GetBlockIndexAutoBound(int32_t& x, int32_t& y, int32_t& z, const KvVec3& p) const;
    // The cells of the two corners of the points' bounding box, auto-bound.
    KVRESULT GetBlockIndexRange(KvLatticeBlockRange& range, int64_t n, const KvVec3* points) const;
    KVRESULT GetBlockIndexRange(KvLatticeBlockRange& range, const KvVec3& c1, const KvVec3& c2) const;

    // Always 1: the cells the segment may pass, in order of its dominant
    // axis, each once (a superset that may reach one cell beyond p2).
    KVRESULT MakeIntersectingBlockList(KvLatticeBlockList& list, const KvVec3& p1, const KvVec3& p2) const;
    // 1: the cells of the inclusive index box that the plane crosses.
    KVRESULT MakeIntersectingBlockListPlane(KvLatticeBlockList& list, int32_t x0, int32_t y0, int32_t z0, int32_t x1,
                                            int32_t y1, int32_t z1, const KvPlane& plane) const;
    // The cells of the points' bounding box that their least-squares plane
    // crosses; 0 when the box cannot be mapped or no plane can be fitted.
    KVRESULT MakePolygonPlaneBlockList(KvLatticeBlockList& list, int64_t n, const KvVec3* points) const;
    // Those of the plane's cells that the polygon itself touches.
    KVRESULT MakeIntersectingBlockListPolygon(KvLatticeBlockList& list, int64_t n, const KvVec3* points) const;

    void GetCellBox(KvVec3& lo, KvVec3& hi, int64_t x, int64_t y, int64_t z) const {
        lo = KvVec3(min.x + static_cast<double>(x) * dx, min.y + static_cast<double>(y) * dy,
                    min.z + static_cast<double>(z) * dz);
        hi = KvVec3(min.x + static_cast<double>(x + 1) * dx, min.y + static_cast<double>(y + 1) * dy,
                    min.z + static_cast<double>(z + 1) * dz);
    }
    KvVec3 GetCellCenter(int64_t x, int64_t y, int64_t z) const {
        return KvVec3(min.x + (static_cast<double>(x) + 0.5) * dx, min.y + (static_cast<double>(y) + 0.5) * dy,
                      min.z + (static_cast<double>(z) + 0.5) * dz);
    }
    // The box of an index range, from the lower corner of its first cell to
    // the upper corner of its last.
    void GetRangeBox(KvVec3& lo, KvVec3& hi, const KvLatticeBlockRange& r) const {
        KvVec3 unused;
        GetCellBox(lo, unused, r.x0, r.y0, r.z0);
        GetCellBox(unused, hi, r.x1, r.y1, r.z1);
    }

    // Whether a block (index 0 to n on each axis) exists.
    bool HasBlock(int64_t x, int64_t y, int64_t z) const {
        return x >= 0 && x <= nx && y >= 0 && y <= ny && z >= 0 && z <= nz;
    }
    int64_t GetBlockOffset(int64_t x, int64_t y, int64_t z) const { return x + (nx + 1) * (y + (ny + 1) * z); }

protected:
    void SetGrid(int64_t x, int64_t y, int64_t z, const KvVec3& c1, const KvVec3& c2);
    void ClearGrid();
    // Number of blocks of a grid with these counts, or -1 when it cannot be
    // had (negative counts, overflow).
    static int64_t CountBlocks(int64_t x, int64_t y, int64_t z);
};

template <typename T>
class KvLattice3d : public KvLattice3dGrid {
public:
    T* blocks = nullptr;

    KvLattice3d() = default;
    ~KvLattice3d() { CleanUp(); }
    KvLattice3d(const KvLattice3d&) = delete;
    KvLattice3d& operator=(const KvLattice3d&) = delete;

    // A fresh grid over the box of the two corners (in any order). On
    // failure the previous grid and its blocks stay.
    KVRESULT Create(int64_t x, int64_t y, int64_t z, const KvVec3& c1, const KvVec3& c2) {
        const int64_t count = CountBlocks(x, y, z);
        T* fresh = count >= 0 ? new (std::nothrow) T[static_cast<size_t>(count)] : nullptr;
        if (!fresh) {
            KvErrorPrintf("KvLattice3d::Create()\n");
            KvErrorPrintf("  Low memory warning!!\n");
            return KVERR;
        }
        CleanUp();
        blocks = fresh;
        SetGrid(x, y, z, c1, c2);
        return KVOK;
    }

    // Null when an index lies below 0 or above n on its axis.
    T* GetBlock(int64_t x, int64_t y, int64_t z) {
        return HasBlock(x, y, z) && blocks ? &blocks[GetBlockOffset(x, y, z)] : nullptr;
    }
    const T* GetBlock(int64_t x, int64_t y, int64_t z) const {
        return HasBlock(x, y, z) && blocks ? &blocks[GetBlockOffset(x, y, z)] : nullptr;
    }
    int64_t GetNumBlock() const { return blocks ? (nx + 1) * (ny + 1) * (nz + 1) : 0; }

    void CleanUp() {
        delete[] blocks;
        blocks = nullptr;
        ClearGrid();
    }
};
