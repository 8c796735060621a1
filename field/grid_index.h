#pragma once
// Index arithmetic shared by the regular field grids: offsets in cells are
// clamped in double before they become ints, so far or NaN coordinates
// never reach an undefined conversion.

#include <cmath>
#include <cstdint>

#include "foundation/vector.h"

namespace kvgrid {

// No grid holds more nodes than this: well beyond any memory, and it keeps
// the node count's product clear of 64-bit overflow.
inline constexpr double kMaxNodes = 1099511627776.0;  // 2^40
// Most cells along one axis (so that a count plus one stays an int).
inline constexpr int kMaxCount = 1 << 30;
// Cell indices of far points are held here, so that callers may still add
// or subtract a few without overflow.
inline constexpr double kFarCell = 1073741824.0;  // 2^30

// The cell along one axis for the offset d in cells, clamped into 0..n-1 in
// double before converting; a NaN offset gives cell 0.
inline int ClampedCell(double d, int n) {
    if (!(d > 0.0)) return 0;
    if (d > n - 1) return n - 1;
    return static_cast<int>(d);
}

inline double ClampUnit(double s) {
    if (!(s > 0.0)) return 0.0;
    return s < 1.0 ? s : 1.0;
}

// Truncation toward zero of an offset in cells, held within ±2^30.
inline int FarCell(double d) {
    if (std::isnan(d)) return -1;
    if (d > kFarCell) d = kFarCell;
    if (d < -kFarCell) d = -kFarCell;
    return static_cast<int>(d);
}

// 1 when the counts make a grid whose nodes can be counted.
inline bool ValidCounts(int cx, int cy, int cz) {
    if (cx < 1 || cy < 1 || cz < 1 || cx > kMaxCount || cy > kMaxCount || cz > kMaxCount) return false;
    return (cx + 1.0) * (cy + 1.0) * (cz + 1.0) <= kMaxNodes;
}

// Roughly nCell cubic cells over the box of p1 and p2; an axis gets at least
// one. A box without volume (≤ tol³) gets one cell on every axis, and an
// axis no longer than the tolerance one cell.
void CellCountsForBox(int count[3], int nCell, const KvVec3& p1, const KvVec3& p2);

// The box of p1 and p2 with its corners ordered.
inline void OrderedBox(KvVec3& lo, KvVec3& hi, const KvVec3& p1, const KvVec3& p2) {
    for (int a = 0; a < 3; ++a) {
        lo[a] = p1[a] < p2[a] ? p1[a] : p2[a];
        hi[a] = p1[a] < p2[a] ? p2[a] : p1[a];
    }
}

// Whether p lies in the box enlarged by the tolerance.
inline bool CoversWithTolerance(const KvVec3& lo, const KvVec3& hi, double x, double y, double z) {
    const double tol = KvTolerance;
    return x >= lo.x - tol && x <= hi.x + tol && y >= lo.y - tol && y <= hi.y + tol && z >= lo.z - tol &&
           z <= hi.z + tol;
}

// The inclusive cell range [lo, hi] along one axis that the coordinates a
// and b reach, both ends clamped into 0..n-1 in double.
inline void ClampedCellRange(int& lo, int& hi, double a, double b, double origin, double step, int n) {
    const double da = (a - origin) / step, db = (b - origin) / step;
    lo = ClampedCell(da < db ? da : db, n);
    hi = ClampedCell(da < db ? db : da, n);
}

}  // namespace kvgrid
