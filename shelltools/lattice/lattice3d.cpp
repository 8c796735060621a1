/*
 * Finds the grid cells that points, boxes, segments, planes and polygons may pass. Box corners and
 * segment slices go through the clamped point lookup and become inclusive index ranges, whose
 * cells are appended to the list as x, y, z triples. A polygon passes three stages: the index
 * range of its grown box, the cells of that range its fitted plane crosses, and a collision test
 * on each of those. The queries read the box, counts and cell sizes, so SetGrid has to run first.
 */
#include "shelltools/lattice/lattice3d.h"

#include <cmath>

#include "foundation/bounding_box.h"
#include "foundation/clip.h"
#include "foundation/inside.h"
#include "foundation/polygon_collision.h"
#include "foundation/polygon_measure.h"

namespace {

// A double index cut towards zero, kept inside the int32 range so that far
// planes cannot overflow the conversion.
int64_t TruncIndex(double v) {
    // Written as a negation so that NaN, which fails the comparison, also takes the low limit and
    // does not reach the cast, where it would be undefined.
    if (!(v > -2.0e9)) return -2000000000;
    if (v > 2.0e9) return 2000000000;
    return static_cast<int64_t>(v);
}

double Clamp(double v, double lo, double hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

void AppendBlock(KvLatticeBlockList& list, int64_t x, int64_t y, int64_t z) {
    list.Append(static_cast<int32_t>(x));
    list.Append(static_cast<int32_t>(y));
    list.Append(static_cast<int32_t>(z));
}

}  // namespace

// Each axis has one block more than it has cells: counts 10, 10, 10 give 11 * 11 * 11 = 1331.
int64_t KvLattice3dGrid::CountBlocks(int64_t x, int64_t y, int64_t z) {
    if (x < 0 || y < 0 || z < 0) return -1;
    int64_t xy = 0, xyz = 0;
    if (__builtin_mul_overflow(x + 1, y + 1, &xy) || __builtin_mul_overflow(xy, z + 1, &xyz)) return -1;
    // With blocks of up to 256 bytes, the count times the block size still fits size_t.
    if (static_cast<uint64_t>(xyz) > SIZE_MAX / 256) return -1;
    return xyz;
}

// The size divides by the cell count, not the block count: 0 to 10 in 5 cells gives 2, and the
// extra block at index 5 lies past max.
void KvLattice3dGrid::SetGrid(int64_t x, int64_t y, int64_t z, const KvVec3& c1, const KvVec3& c2) {
    nx = x;
    ny = y;
    nz = z;
    min = KvVec3(std::fmin(c1.x, c2.x), std::fmin(c1.y, c2.y), std::fmin(c1.z, c2.z));
    max = KvVec3(std::fmax(c1.x, c2.x), std::fmax(c1.y, c2.y), std::fmax(c1.z, c2.z));
    dx = (max.x - min.x) / static_cast<double>(nx);
    dy = (max.y - min.y) / static_cast<double>(ny);
    dz = (max.z - min.z) / static_cast<double>(nz);
}

// With min equal to max, the half-open test in GetBlockIndex turns down every point. HasBlock
// still answers true for 0, 0, 0, so GetBlock depends on its own test of the block pointer.
void KvLattice3dGrid::ClearGrid() {
    min = max = KvVec3();
    nx = ny = nz = 0;
    dx = dy = dz = 0.0;
}

KVRESULT KvLattice3dGrid::GetBlockIndexAutoBound(int32_t& x, int32_t& y, int32_t& z, const KvVec3& p) const {
    const double tol = KvTolerance;
    // The upper faces are open, so a point on max has to move inward to find a cell: for 0 to 10
    // in 5 cells, 12 becomes 10 - tol and answers cell 4. On an axis thinner than tol both limits
    // fall outside the box and the lookup fails, as it does for NaN, which Clamp passes on.
    const KvVec3 q(Clamp(p.x, min.x + tol, max.x - tol), Clamp(p.y, min.y + tol, max.y - tol),
                   Clamp(p.z, min.z + tol, max.z - tol));
    return GetBlockIndex(x, y, z, q);
}

KVRESULT KvLattice3dGrid::GetBlockIndexRange(KvLatticeBlockRange& range, const KvVec3& c1, const KvVec3& c2) const {
    KvBoundingBoxMaker3 box;
    box.Begin(c1);
    box.Add(c2);
    // If the lower corner fails, x1, y1 and z1 keep their old values: use the range only after
    // KVOK.
    return GetBlockIndexAutoBound(range.x0, range.y0, range.z0, box.min) &&
                   GetBlockIndexAutoBound(range.x1, range.y1, range.z1, box.max)
               ? KVOK
               : KVERR;
}

KVRESULT KvLattice3dGrid::GetBlockIndexRange(KvLatticeBlockRange& range, int64_t n, const KvVec3* points) const {
    if (n < 1 || !points) return KVERR;
    KvBoundingBoxMaker3 box;
    box.Make(n, points);
    return GetBlockIndexRange(range, box.min, box.max);
}

KVRESULT KvLattice3dGrid::MakeIntersectingBlockList(KvLatticeBlockList& list, const KvVec3& p1,
                                                    const KvVec3& p2) const {
    list.Set(0, nullptr);
    KvVec3 a = p1, b = p2;
    if (!KvCheckInsideBoundingBox3(a, min, max) || !KvCheckInsideBoundingBox3(b, min, max)) {
        KvVec3 ca, cb;
        if (!KvClipLineSegment3(ca, cb, a, b, min, max)) return KVOK;
        a = ca;
        b = cb;
    }
    KvVec3 d = b - a;
    // Strict comparisons send ties to the later axis: (1, 1, 0) walks along y, (1, 1, 1) along z.
    const int m = std::fabs(d.x) > std::fabs(d.y) && std::fabs(d.x) > std::fabs(d.z) ? 0
                  : std::fabs(d.y) > std::fabs(d.z)                                  ? 1
                                                                                     : 2;
    if (d[m] == 0.0) {
        // A segment of no length is the cell of its point.
        int32_t x, y, z;
        if (GetBlockIndexAutoBound(x, y, z, a)) AppendBlock(list, x, y, z);
        return KVOK;
    }
    // Dividing by the signed component makes d[m] equal to 1, so the walk runs upwards whichever
    // end came first: (4, 2, 0) and (-4, -2, 0) both give (1, 0.5, 0).
    d /= d[m];
    KvLatticeBlockRange whole;
    if (!GetBlockIndexRange(whole, a, b)) return KVOK;
    const int32_t i0 = m == 0 ? whole.x0 : (m == 1 ? whole.y0 : whole.z0);
    const int32_t i1 = m == 0 ? whole.x1 : (m == 1 ? whole.y1 : whole.z1);
    const KvVec3 base = a[m] < b[m] ? a : b;
    const double s = GetCellSize(m);
    KvLatticeBlockRange previous;
    // Slices are one cell long but start at the segment's lower end, not on a cell face, so
    // neighbours share cells. With cell size 1 and a segment from 0.6 to 2.3, they run 0.6 to 1.6,
    // 1.6 to 2.6 and 2.6 to 3.6; cell 1 falls in the first two and is dropped from the second by
    // the test against the previous range.
    for (int64_t i = i0; i <= i1; ++i) {
        const KvVec3 from = base + d * (static_cast<double>(i - i0) * s);
        const KvVec3 to = base + d * (static_cast<double>(i - i0 + 1) * s);
        KvLatticeBlockRange r;
        if (!GetBlockIndexRange(r, from, to)) continue;
        for (int64_t x = r.x0; x <= r.x1; ++x)
            for (int64_t y = r.y0; y <= r.y1; ++y)
                for (int64_t z = r.z0; z <= r.z1; ++z)
                    if (!previous.Contains(x, y, z)) AppendBlock(list, x, y, z);
        previous = r;
    }
    return KVOK;
}

KVRESULT KvLattice3dGrid::MakeIntersectingBlockListPlane(KvLatticeBlockList& list, int32_t x0, int32_t y0,
                                                         int32_t z0, int32_t x1, int32_t y1, int32_t z1,
                                                         const KvPlane& plane) const {
    list.Set(0, nullptr);
    int32_t lo[3] = {x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, z0 < z1 ? z0 : z1};
    int32_t hi[3] = {x0 < x1 ? x1 : x0, y0 < y1 ? y1 : y0, z0 < z1 ? z1 : z0};
    const KvVec3& n = plane.normal;
    // The largest normal component is nonzero for any real normal, so lines along w meet the
    // plane, and at the steepest angle of the three axes.
    const int w = std::fabs(n.x) > std::fabs(n.y) && std::fabs(n.x) > std::fabs(n.z) ? 0
                  : std::fabs(n.y) > std::fabs(n.z)                                  ? 1
                                                                                     : 2;
    const int u = w == 0 ? 1 : 0;
    const int v = w == 2 ? 1 : 2;
    // Corners, not cells: indices 2 to 4 are 3 cells with 4 corners, 4 - 2 + 2.
    const int64_t nu = int64_t(hi[u]) - lo[u] + 2, nv = int64_t(hi[v]) - lo[v] + 2;
    if (nu < 2 || nv < 2) return KVOK;
    KvVec3 axis;
    axis[w] = 1.0;
    // Heights of the plane over the cell corners, seen along w.
    KvArray<double, 64> h;
    if (!h.Set(nu * nv, nullptr)) return KVOK;
    for (int64_t i = 0; i < nu; ++i)
        for (int64_t j = 0; j < nv; ++j) {
            KvVec3 corner;
            corner[u] = min[u] + static_cast<double>(lo[u] + i) * GetCellSize(u);
            corner[v] = min[v] + static_cast<double>(lo[v] + j) * GetCellSize(v);
            corner[w] = min[w];
            KvVec3 x;
            if (!plane.GetIntersection(x, corner, axis)) return KVOK;  // a plane without a normal crosses nothing
            h[i * nv + j] = x[w];
        }
    const double tol = KvTolerance;
    const double dw = GetCellSize(w);
    for (int64_t i = 0; i + 1 < nu; ++i)
        for (int64_t j = 0; j + 1 < nv; ++j) {
            // A plane is linear, so its lowest and highest points over a cell column lie at the
            // column's four corners.
            const double c[4] = {h[i * nv + j], h[(i + 1) * nv + j], h[i * nv + j + 1], h[(i + 1) * nv + j + 1]};
            const double hmin = std::fmin(std::fmin(c[0], c[1]), std::fmin(c[2], c[3]));
            const double hmax = std::fmax(std::fmax(c[0], c[1]), std::fmax(c[2], c[3]));
            int64_t k0 = TruncIndex((hmin - tol - min[w]) / dw);
            int64_t k1 = TruncIndex((hmax + tol - min[w]) / dw);
            // A plane beyond the index box leaves an empty loop: with hi 4 and heights in cell 6,
            // k0 is 6 and k1 becomes 4.
            if (k0 < lo[w]) k0 = lo[w];
            if (k1 > hi[w]) k1 = hi[w];
            for (int64_t k = k0; k <= k1; ++k) {
                int64_t cell[3];
                cell[u] = lo[u] + i;
                cell[v] = lo[v] + j;
                cell[w] = k;
                AppendBlock(list, cell[0], cell[1], cell[2]);
            }
        }
    return KVOK;
}

KVRESULT KvLattice3dGrid::MakePolygonPlaneBlockList(KvLatticeBlockList& list, int64_t n,
                                                    const KvVec3* points) const {
    list.Set(0, nullptr);
    if (n < 1 || !points) return KVERR;
    const double tol = KvTolerance;
    KvBoundingBoxMaker3 box;
    box.Make(n, points);
    const KvVec3 grow(tol, tol, tol);
    KvLatticeBlockRange r;
    // Growing by tol takes in both neighbours of a polygon lying on a cell face: at z = 2 with
    // cells of size 1 from 0, layers 1 and 2.
    if (!GetBlockIndexRange(r, box.min - grow, box.max + grow)) return KVERR;
    KvVec3 fitted, normal;
    if (!KvGetLeastSquarePlane(fitted, normal, n, points)) return KVERR;
    KvVec3 centroid;
    for (int64_t i = 0; i < n; ++i) centroid += points[i];
    centroid /= static_cast<double>(n);
    return MakeIntersectingBlockListPlane(list, r.x0, r.y0, r.z0, r.x1, r.y1, r.z1, KvPlane(centroid, normal));
}

KVRESULT KvLattice3dGrid::MakeIntersectingBlockListPolygon(KvLatticeBlockList& list, int64_t n,
                                                           const KvVec3* points) const {
    list.Set(0, nullptr);
    KvLatticeBlockList candidates;
    if (!MakePolygonPlaneBlockList(candidates, n, points)) return KVERR;
    KvCollisionOfPolygon polygon;
    polygon.SetPolygon1(static_cast<int>(n), points);
    for (int64_t i = 0; i + 2 < candidates.GetN(); i += 3) {
        KvVec3 lo, hi;
        GetCellBox(lo, hi, candidates[i], candidates[i + 1], candidates[i + 2]);
        // The plane's cells can lie beyond the polygon's outline, so each is tested as a box;
        // those kept stay in candidate order.
        if (polygon.CheckIntersectionBetweenPolygon1AndBlock(lo, hi) == 1)
            AppendBlock(list, candidates[i], candidates[i + 1], candidates[i + 2]);
    }
    return KVOK;
}
